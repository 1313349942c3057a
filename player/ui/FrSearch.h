// TF_FrSearch: the search frame. A date field and the list of that day's
// recordings in one folder, by start time; a click selects a recording, a
// double click or Enter hands it to OnSelect; every change of the selection
// (the list emptied too) is told to OnSelectionChange. Main thread only.
#pragma once

#include "core/DayList.h"

#include <QFrame>

#include <functional>
#include <string>
#include <vector>

class QDateEdit;
class QLabel;
class QListWidget;
class QToolButton;

namespace mirel::player {

class TF_FrSearch : public QFrame {
    Q_OBJECT
public:
    explicit TF_FrSearch(QWidget* parent = nullptr);

    // DT: whole day number (days since 1899-12-30; 0 = today); fills the list for it.
    void Initialize(int DT, const std::string& _Path, bool _isPopup, std::function<void()> _OnSelect);
    void Finalize();

    // Fills the list for the date in the field (nothing while DisableFileList
    // is set, or for a day before 2001-04-19).
    void dxDE_DateDateChange();
    void LB1Click();
    void LB1DblClick();

    // Lists the day again, keeping the selected file selected when it is still there.
    void Refresh();
    // Shows day (a whole day number) and selects the entry of path there; false when it is not listed.
    bool ShowAndSelect(int day, const std::string& path);
    // The recording of the selected entry (nullptr when none).
    const Recording* Selected() const;

    int Count() const;
    int CurrentRow() const;

    std::string Path;
    std::vector<Recording> MyItems; // in the order found; entries point into it by index
    bool DisableFileList = false;
    bool isPopup = false;
    std::function<void()> OnSelect;
    std::function<void()> OnSelectionChange; // Selected() may have changed
    bool Initializing = false;
    std::string SelectedFN; // full path of the selected recording, or empty
    std::string NextFN;     // full path of the next entry with the same prefix, or empty
    int LastDT = 0;         // the day last searched

    QLabel* L_Date = nullptr;
    QDateEdit* dxDE_Date = nullptr;
    QToolButton* B_Today = nullptr;
    QListWidget* LB1 = nullptr;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void SelectCurrentRow();
    void SelectionChanged();
};

// Whole day numbers (days since 1899-12-30) of the local calendar.
int TodayDayNumber();

} // namespace mirel::player
