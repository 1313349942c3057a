// The engine's alarm center: detectors to journal, log and sinks.
#include "alarms/AlarmCenter.h"

#include "alarms/AlarmTexts.h"
#include "settings/ErrorLog.h"

namespace mirel::rec {

AlarmCenter::AlarmCenter(std::string journalPath, const ErrorLog& log, std::vector<AlarmSink> sinks,
                         const AlarmSettings& settings)
    : journalPath_(std::move(journalPath)), log_(log), sinks_(std::move(sinks)), detectors_(settings) {
    if (!journalPath_.empty()) journal_ = std::make_unique<AlarmJournal>(journalPath_);
}

void AlarmCenter::Open(TDateTime now) {
    if (!journal_) return;
    std::string why;
    if (!journal_->Open(now, &why))
        log_.Write("The alarm journal " + journalPath_ + " cannot be tidied: " + why);
    // Raised by a run that ended without clearing them: that run's alarms end here.
    for (AlarmEvent e : ReadAlarmJournal(journalPath_).Active) {
        e.When = now;
        e.Raised = false;
        e.Text = alarmtext::Text(alarmtext::StartedAgain);
        Publish(e);
    }
}

void AlarmCenter::Step(const AlarmSnapshot& snap) {
    if (closed_) return;
    for (const AlarmEvent& e : detectors_.Step(snap))
        Publish(e);
}

void AlarmCenter::Close(TDateTime now) {
    if (closed_) return;
    closed_ = true;
    // Each clear says why in front of its raise's text.
    for (AlarmEvent& e : detectors_.ClearAll(now, std::string())) {
        e.Text = alarmtext::Text(alarmtext::RecorderStops, {e.Text});
        Publish(e);
    }
}

void AlarmCenter::Publish(const AlarmEvent& e) {
    log_.Write(std::string("Alarm ") + (e.Raised ? "raised" : "cleared") + " (" + AlarmKindName(e.Kind) +
               ", Ch=" + std::to_string(e.Channel) + "): " + e.Text);
    if (journal_) {
        std::string why;
        if (journal_->Append(e, &why)) {
            journalFailSaid_ = false;
        } else if (!journalFailSaid_) {
            // Said once until it works again, not at every alarm.
            log_.Write("The alarm journal " + journalPath_ + " cannot be written: " + why);
            journalFailSaid_ = true;
        }
    }
    for (const AlarmSink& sink : sinks_)
        if (sink) sink(e);
}

} // namespace mirel::rec
