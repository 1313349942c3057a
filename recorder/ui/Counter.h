// TF_Counter: the countdown confirmation. A message, the seconds left in
// large figures, OK and cancel. It never blocks: the answer (0 cancelled,
// 1 OK, 2 the count ran out) reaches a callback when the window closes, so
// the ticks go on while it is shown.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

class QLabel;
class QToolButton;

namespace mirel::rec {

class TF_Counter : public QDialog {
    Q_OBJECT
public:
    // answer, milliseconds the window was shown
    using Done = std::function<void(int, qint64)>;

    // Ct seconds; _Left/_Top -1968 keeps it centred; _MonitorNo 1 primary
    // screen, 2 the screen of the parent, else the default; an empty button
    // caption disables that button. Shows the window and returns at once.
    static TF_Counter* Goster(int Ct, int _Left, int _Top, int _MonitorNo, const QString& Cap, const QString& lOk,
                              const QString& lCancel, Done done, QWidget* parent = nullptr);

    QLabel* L_Msg = nullptr;
    QLabel* L_1 = nullptr;
    QLabel* L_2 = nullptr;
    QToolButton* SB_Ok = nullptr;
    QToolButton* SB_Cancel = nullptr;
    QTimer Timer1;
    int Answer() const { return tag_; }
    int SecondsLeft() const { return timerTag_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void done(int r) override;

private:
    explicit TF_Counter(QWidget* parent);
    void Timer1Timer();
    void MySBClick(QToolButton* sb);
    void MarkDefault();

    int tag_ = 0;       // the answer
    int timerTag_ = 0;  // seconds still to show
    int okTag_ = 1, cancelTag_ = 0;
    bool finished_ = false;
    Done done_;
    QElapsedTimer shown_;
};

} // namespace mirel::rec
