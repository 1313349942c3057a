/*
 * Sends every box of the options dialog through ShowBox. When a hook is installed with SetBoxHook,
 * it answers instead of a real box. Otherwise the matching QMessageBox is opened and its button is
 * mapped to a BoxAnswer. The three captions come from the language texts.
 */
#include "options/OptionsBoxes.h"

#include "language/ML.h"

#include <QMessageBox>

namespace mirel::opt {

namespace {
// A function-local static, created at first use and shared by SetBoxHook and ShowBox.
BoxHook& Hook() {
    static BoxHook hook;
    return hook;
}
} // namespace

void SetBoxHook(BoxHook hook) { Hook() = std::move(hook); }

BoxAnswer ShowBox(QWidget* parent, BoxKind kind, const QString& caption, const QString& text) {
    if (Hook()) return Hook()(kind, caption, text);
    switch (kind) {
    case BoxKind::Warning:
        QMessageBox::warning(parent, caption, text);
        return BoxAnswer::Ok;
    case BoxKind::Error:
        QMessageBox::critical(parent, caption, text);
        return BoxAnswer::Ok;
    case BoxKind::YesNo:
        // No is the default button, so Enter declines.
        return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
                       QMessageBox::Yes
                   ? BoxAnswer::Yes
                   : BoxAnswer::No;
    case BoxKind::YesNoCancel: {
        const auto a = QMessageBox::question(parent, caption, text,
                                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                             QMessageBox::Cancel);
        // Any answer other than Yes or No counts as Cancel.
        return a == QMessageBox::Yes ? BoxAnswer::Yes : a == QMessageBox::No ? BoxAnswer::No : BoxAnswer::Cancel;
    }
    }
    // Reached only for a value outside the four kinds.
    return BoxAnswer::Ok;
}

QString MsgTitle() { return QString::fromStdString(GetText(18004)); }
QString AskTitle() { return QString::fromStdString(GetText(18005)); }
QString ErrTitle() { return QString::fromStdString(GetText(18184)); }

} // namespace mirel::opt
