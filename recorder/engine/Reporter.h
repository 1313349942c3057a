// How the recorder engine reports and asks: message boxes, yes/no questions,
// the blinking error line and the start-up countdown. The window shows boxes
// (never modal inside a tick); headless runs write stderr lines in the error
// log's layout and take the default answers; tests script the answers.
//
// Threads: every method is called on the engine's (main) thread.
#pragma once

#include "settings/DateTime.h"

#include <functional>
#include <string>

namespace mirel {
class ErrorLog;
}

namespace mirel::rec {

enum class MsgIcon { Information, Warning, Error, Question };

class EngineReporter {
public:
    virtual ~EngineReporter() = default;
    // A message for the operator (a box in the window).
    virtual void Message(MsgIcon icon, const std::string& caption, const std::string& text) = 0;
    // A yes/no question; headless runs answer with defaultAnswer.
    virtual bool Ask(const std::string& caption, const std::string& text, bool defaultAnswer) = 0;
    // The blinking error line of the main window (channel 1..3, 0 for none).
    // logged: the text went into the error log as well.
    virtual void ErrorLine(int channel, const std::string& text, bool logged) = 0;
    // Hides the error line again (a status text that is no longer current).
    virtual void HideErrorLine() {}
    // The start-up countdown. done(1) to go on, done(0) when cancelled. The
    // window shows it without blocking and calls done later; headless runs
    // call it at once.
    virtual void Countdown(int seconds, const std::string& message, std::function<void(int)> done) = 0;
    // Hide the window to the notification area (the start-up pass asks).
    virtual void HideWindow() {}
    // A channel's displayed state changed (buttons, times, format).
    virtual void ChannelChanged(int /*channel*/) {}
};

// stderr lines in the error log's layout (date, time, text); default answers.
// log: the engine's log, for its time and whether it echoes on stderr (none:
// the wall clock, no echo).
class HeadlessReporter : public EngineReporter {
public:
    explicit HeadlessReporter(const ErrorLog* log = nullptr) : log_(log) {}
    void Message(MsgIcon icon, const std::string& caption, const std::string& text) override;
    bool Ask(const std::string& caption, const std::string& text, bool defaultAnswer) override;
    void ErrorLine(int channel, const std::string& text, bool logged) override;
    void Countdown(int seconds, const std::string& message, std::function<void(int)> done) override;

private:
    void Print(const std::string& text) const;
    const ErrorLog* log_;
};

// One stderr line "yyyy.mm.dd<TAB>hh:mm:ss<TAB>text" stamped with when (the
// engine's time; 0: the wall clock).
void PrintHeadlessLine(const std::string& text, TDateTime when = 0);

} // namespace mirel::rec
