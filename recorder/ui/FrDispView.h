// F_FrDisp1..3: the view of one channel controller (TF_FrDisp). It draws the
// controller's model state and hands the buttons to its handlers.
#pragma once

#include "settings/DateTime.h"

#include <QWidget>

#include <functional>

class QGroupBox;
class QLabel;
class QToolButton;

namespace mirel::rec {

class TF_FrDisp;

class TF_FrDispView : public QWidget {
    Q_OBJECT
public:
    TF_FrDispView(TF_FrDisp& fr, QWidget* parent = nullptr);

    // Draws the controller's state (main thread).
    void Refresh();
    // The language texts (FrameDblClick without sender).
    void ApplyLanguage();

    void SB_StartClick();
    void SB_StopClick();
    void SB_EventsClick();
    void SB_OpenClick();

    TF_FrDisp& Fr() const { return fr_; }
    // The engine's time for the events window (its last tick; 0: the wall clock).
    std::function<TDateTime()> Clock;

    QGroupBox* GB1 = nullptr;
    QLabel *L_DefFormat = nullptr, *L_OutProp = nullptr, *L_File_Url = nullptr, *L_Path = nullptr;
    QLabel *L_StartDT_A = nullptr, *L_StartDT = nullptr, *L_Duration_A = nullptr, *L_Duration = nullptr;
    QLabel *L_ListenerCt0 = nullptr, *L_ListenerCt = nullptr;
    QToolButton *SB_Open = nullptr, *SB_Events = nullptr, *SB_Start = nullptr, *SB_Stop = nullptr;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    TF_FrDisp& fr_;
};

} // namespace mirel::rec
