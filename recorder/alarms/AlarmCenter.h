// Where the engine's alarms are decided and sent: the detectors run on each
// 1-second tick's snapshot; every raise and clear goes into the alarm journal,
// one line of the error log and each of the engine's alarm sinks (which must
// not block: the notifiers queue). Alarms a previous run left raised (a
// crash) are cleared when the center opens; those still raised when the
// engine stops are cleared then.
//
// Threads: main thread only (the engine's).
#pragma once

#include "alarms/AlarmDetectors.h"
#include "alarms/AlarmJournal.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mirel {
class ErrorLog;
}

namespace mirel::rec {

using AlarmSink = std::function<void(const AlarmEvent&)>;

class AlarmCenter {
public:
    // journalPath empty: no journal (an engine without a settings folder).
    AlarmCenter(std::string journalPath, const ErrorLog& log, std::vector<AlarmSink> sinks,
                const AlarmSettings& settings);

    // Prunes the journal and clears what a previous run left raised.
    void Open(TDateTime now);
    // One tick.
    void Step(const AlarmSnapshot& snap);
    // The engine stops: every raised alarm is cleared.
    void Close(TDateTime now);
    void SetSettings(const AlarmSettings& s) { detectors_.SetSettings(s); }

    std::vector<AlarmEvent> Active() const { return detectors_.Active(); }
    const std::string& JournalPath() const { return journalPath_; }

private:
    void Publish(const AlarmEvent& e);

    std::string journalPath_;
    std::unique_ptr<AlarmJournal> journal_;
    const ErrorLog& log_;
    std::vector<AlarmSink> sinks_;
    AlarmDetectors detectors_;
    bool journalFailSaid_ = false;
    bool closed_ = false;
};

} // namespace mirel::rec
