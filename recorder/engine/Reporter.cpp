/*
 * Turns every report, question, error line and countdown into one stderr line, stamped with the
 * error log's time when there is a log and the wall clock otherwise. Questions get their default
 * answer and countdowns go on at once.
 */
#include "engine/Reporter.h"

#include "settings/ErrorLog.h"

#include <cstdio>

namespace mirel::rec {

void PrintHeadlessLine(const std::string& text, TDateTime when) {
    double now = when;
    if (now == 0.0) now = Now();
    DateParts d;
    TimeParts t;
    DecodeDateTime(now, d, t);
    std::string line;
    // Newlines and carriage returns become spaces, so each report stays a single line.
    for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    std::fprintf(stderr, "%04d.%02d.%02d\t%02d:%02d:%02d\t%s\n", d.Year, d.Month, d.Day, t.Hour, t.Min, t.Sec,
                 line.c_str());
    std::fflush(stderr);
}

void HeadlessReporter::Print(const std::string& text) const {
    PrintHeadlessLine(text, log_ ? log_->Time() : 0);
}

void HeadlessReporter::Message(MsgIcon, const std::string& caption, const std::string& text) {
    Print(caption.empty() ? text : caption + ": " + text);
}

bool HeadlessReporter::Ask(const std::string&, const std::string& text, bool defaultAnswer) {
    Print(text + (defaultAnswer ? " -> yes" : " -> no"));
    return defaultAnswer;
}

void HeadlessReporter::ErrorLine(int, const std::string& text, bool logged) {
    // Headless runs echo the error log on stderr; print only what it lacks.
    if (!logged || !log_ || !log_->Echo()) Print(text);
}

void HeadlessReporter::Countdown(int, const std::string& message, std::function<void(int)> done) {
    Print(message);
    // Calling done(1) at once means the start-up pass goes on without waiting.
    if (done) done(1);
}

} // namespace mirel::rec
