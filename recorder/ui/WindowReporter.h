// The engine's reporter in window mode: boxes that never block (open()), the
// blinking error line, the countdown window, hiding to the tray, and a
// redraw when a channel's state changes. Before the window exists it falls
// back to the headless lines.
//
// Threads: called on the main thread only (the engine's contract).
#pragma once

#include "engine/Reporter.h"

#include <QPointer>

namespace mirel::rec {

class TF_MirelRecMF;

class WindowReporter : public EngineReporter {
public:
    void SetWindow(TF_MirelRecMF* w) { window_ = w; }
    void Message(MsgIcon icon, const std::string& caption, const std::string& text) override;
    bool Ask(const std::string& caption, const std::string& text, bool defaultAnswer) override;
    void ErrorLine(int channel, const std::string& text, bool logged) override;
    void HideErrorLine() override;
    void Countdown(int seconds, const std::string& message, std::function<void(int)> done) override;
    void HideWindow() override;
    void ChannelChanged(int channel) override;

private:
    QPointer<TF_MirelRecMF> window_;
    HeadlessReporter fallback_;
};

} // namespace mirel::rec
