/*
 * A frameless, always-on-top countdown box showing a message, a large number that counts down once
 * a second, and up to two buttons. Goster builds and shows it without making it modal and returns
 * at once. The answer reaches the caller only through the done callback, which gets tag_ (1 for
 * OK, 2 when the count ran out, else the value it already held) and the milliseconds since the box
 * was built. The window deletes itself when closed.
 */
#include "ui/Counter.h"

#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QToolButton>

namespace mirel::rec {

namespace {
// When passed as _Left or _Top, this value keeps the centred coordinate instead of a fixed one.
constexpr int Centred = -1968;
}

TF_Counter::TF_Counter(QWidget* parent) : QDialog(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Dialog) {
    setObjectName(QStringLiteral("TF_Counter"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(196, 151);
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setGeometry(0, 0, 196, 151);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    panel->setLineWidth(2);
    panel->setStyleSheet(QStringLiteral("#Panel1 { background: black; border: 2px outset #404040; }"));

    L_Msg = new QLabel(panel);
    L_Msg->setObjectName(QStringLiteral("L_Msg"));
    L_Msg->setGeometry(8, 8, 180, 50);
    L_Msg->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    L_Msg->setWordWrap(true);
    L_Msg->setStyleSheet(QStringLiteral("color: white; background: black;"));

    QFont big(QStringLiteral("Tahoma"));
    big.setPixelSize(56);
    big.setBold(true);
    // L_2 is grey, sits two pixels right of and below L_1, and is created first so that it lies
    // beneath L_1 and draws as a shadow.
    L_2 = new QLabel(panel);
    L_2->setObjectName(QStringLiteral("L_2"));
    L_2->setGeometry(2, 56, 196, 62);
    L_2->setFont(big);
    L_2->setAlignment(Qt::AlignCenter);
    L_2->setStyleSheet(QStringLiteral("color: grey; background: transparent;"));
    L_1 = new QLabel(panel);
    L_1->setObjectName(QStringLiteral("L_1"));
    L_1->setGeometry(0, 54, 196, 62);
    L_1->setFont(big);
    L_1->setAlignment(Qt::AlignCenter);
    L_1->setStyleSheet(QStringLiteral("color: white; background: transparent;"));

    auto button = [&](const char* name, int x) {
        auto* b = new QToolButton(panel);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(x, 120, 65, 22);
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setStyleSheet(QStringLiteral("QToolButton { color: yellow; background: #202020; border: 1px solid #606060; }"
                                        "QToolButton:disabled { color: #707050; }"));
        // Both buttons share MySBClick, which tells them apart by pointer.
        connect(b, &QToolButton::clicked, this, [this, b] { MySBClick(b); });
        return b;
    };
    SB_Ok = button("SB_Ok", 28);
    SB_Cancel = button("SB_Cancel", 103);

    Timer1.setInterval(1000);
    Timer1.setTimerType(Qt::PreciseTimer);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

TF_Counter* TF_Counter::Goster(int Ct, int _Left, int _Top, int _MonitorNo, const QString& Cap, const QString& lOk,
                               const QString& lCancel, Done done, QWidget* parent) {
    auto* f = new TF_Counter(parent);
    f->shown_.start();
    f->done_ = std::move(done);
    f->L_Msg->setText(Cap);
    f->SB_Ok->setText(lOk);
    f->SB_Cancel->setText(lCancel);
    f->SB_Ok->setEnabled(!lOk.isEmpty());
    f->SB_Cancel->setEnabled(!lCancel.isEmpty());
    f->MarkDefault();
    f->timerTag_ = Ct;
    // With Ct = 3 the figures 3, 2, 1 and 0 are shown, and the fourth tick after the start closes
    // the box with tag 2.
    f->Timer1Timer(); // the first figure shows before the window opens
    f->Timer1.start();

    QScreen* screen = QGuiApplication::primaryScreen();
    // Monitor 2 means the parent's screen, and only when more than one screen exists; otherwise
    // the primary screen is used.
    if (_MonitorNo == 2 && parent && parent->screen() && QGuiApplication::screens().size() > 1) screen = parent->screen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        QPoint pos(area.center().x() - f->width() / 2, area.center().y() - f->height() / 2);
        if (_Left != Centred) pos.setX(_Left);
        if (_Top != Centred) pos.setY(_Top);
        f->move(pos);
    }
    f->setModal(false);
    f->show();
    f->raise();
    f->activateWindow();
    return f;
}

void TF_Counter::Timer1Timer() {
    if (timerTag_ < 0) {
        Timer1.stop();
        tag_ = 2;
        close();
        return;
    }
    L_1->setText(QString::number(timerTag_));
    L_2->setText(QString::number(timerTag_));
    --timerTag_;
}

void TF_Counter::MySBClick(QToolButton* sb) {
    if (!sb->isEnabled()) return;
    // Cancel only closes, leaving tag_ as it was.
    if (sb == SB_Ok) tag_ = 1;
    close();
}

void TF_Counter::MarkDefault() {
    QFont on = SB_Ok->font(), off = SB_Ok->font();
    on.setBold(true);
    off.setBold(false);
    SB_Ok->setFont(okTag_ == 1 ? on : off);
    SB_Cancel->setFont(cancelTag_ == 1 ? on : off);
}

void TF_Counter::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter presses the marked button (even one without a caption: a
        // disabled cancel still answers 0 only when it carries the mark).
        if (okTag_ == 1) tag_ = 1;
        close();
        break;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const int old = okTag_;
        // Left and Right swap the bold mark: okTag_ flips between 0 and 1 and cancel takes its old
        // value.
        okTag_ = 1 - okTag_;
        cancelTag_ = old;
        MarkDefault();
        break;
    }
    default: break;
    }
    e->accept(); // every key is consumed (Escape included)
}

// close() arrives here through QDialog's reject. finished_ lets the callback run only once, and it
// is moved out before the call so it is cleared even if done is entered again.
void TF_Counter::done(int r) {
    Timer1.stop();
    if (!finished_) {
        finished_ = true;
        if (done_) {
            auto cb = std::move(done_);
            cb(tag_, shown_.elapsed());
        }
    }
    QDialog::done(r);
}

} // namespace mirel::rec
