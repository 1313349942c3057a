#include "ui/WindowReporter.h"

#include "ui/MainWindow.h"

namespace mirel::rec {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}

void WindowReporter::Message(MsgIcon icon, const std::string& caption, const std::string& text) {
    if (!window_) return fallback_.Message(icon, caption, text);
    window_->ShowMessage(icon, Q(caption), Q(text));
}

bool WindowReporter::Ask(const std::string& caption, const std::string& text, bool defaultAnswer) {
    if (!window_) return fallback_.Ask(caption, text, defaultAnswer);
    if (window_->AskHook) return window_->AskHook(Q(caption), Q(text));
    // The engine asks from its ticks and requests, where a modal box would
    // stop the plan: its question takes the default answer, and the operator
    // is told which one in a box that does not block.
    window_->ShowMessage(MsgIcon::Question, Q(caption),
                         Q(text) + QStringLiteral("\n\n-> ") + (defaultAnswer ? QStringLiteral("Yes") : QStringLiteral("No")));
    return defaultAnswer;
}

void WindowReporter::ErrorLine(int channel, const std::string& text, bool logged) {
    if (!window_) return fallback_.ErrorLine(channel, text, logged);
    window_->ShowErrorLine(Q(text));
}

void WindowReporter::HideErrorLine() {
    if (window_) window_->HideErrorLine();
}

void WindowReporter::Countdown(int seconds, const std::string& message, std::function<void(int)> done) {
    if (!window_) return fallback_.Countdown(seconds, message, std::move(done));
    window_->ShowCountdown(seconds, Q(message), std::move(done));
}

void WindowReporter::HideWindow() {
    if (window_) window_->SB_HideClick();
}

void WindowReporter::ChannelChanged(int channel) {
    if (window_) window_->ChannelChanged(channel);
}

} // namespace mirel::rec
