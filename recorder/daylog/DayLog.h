// The day log of the recording channels as the engine sees it: titles, file
// starts and ends, alarms and the input's loudness, into
// <prefix><yyyymmdd>.jsonl beside each channel's recordings.
//
// The engine's part:
//   DayLog log;                              // one per engine
//   log.SetChannel(1, folderA, "A_");        // each recording channel, at start and after new settings
//   log.Start(firstFrame, time);             // when the input starts
//   log.OnTime(frame, time);                 // each tick: the audio position and its time
//   log.OnTitle(channel, time, text);        // a title change (text after the #@# cut)
//   log.OnFileStart(channel, time, name, formatId, startFrame);
//   log.OnFileEnd(channel, time, name, samples);  // samples: the file's length in frames
//   log.OnAlarm(event);
//   log.Feed(pcm, frames, frameIndex);       // delivery thread, every block of input PCM
//   log.Stop();                              // before the engine goes (writes what is pending)
//
// Threads: everything on the main thread except Feed (delivery thread; never
// blocks, allocates or locks). File end lines are written by the loudness
// worker once its measurement has reached the file's last frame.
#pragma once

#include "alarms/AlarmEvent.h"
#include "daylog/DayLogWriter.h"
#include "daylog/LoudnessMeter.h"

#include <cstdint>
#include <set>
#include <string>

namespace mirel::rec {

class DayLog {
public:
    DayLog() : meter_(writer_) {}
    ~DayLog() { Stop(); }

    void SetChannel(int channel, const std::string& folder, const std::string& prefix) {
        writer_.SetChannel(channel, folder, prefix);
    }
    void ClearChannel(int channel) { writer_.ClearChannel(channel); }

    // Before Start: every frame fed is measured, Feed waiting when the
    // worker is behind (replays at full speed).
    void SetLossless(bool on) { meter_.SetLossless(on); }
    void Start(uint64_t firstFrame, TDateTime t) { meter_.Start(firstFrame, t); }
    void Stop() { meter_.Stop(); }
    void OnTime(uint64_t frame, TDateTime t) { meter_.Anchor(frame, t); }

    // channel 0 (or one without a log): the log of every channel that records now.
    void OnTitle(int channel, TDateTime t, const std::string& text);
    void OnFileStart(int channel, TDateTime t, const std::string& name, int formatId, uint64_t startFrame);
    void OnFileEnd(int channel, TDateTime t, const std::string& name, uint64_t samples);
    // The alarm goes into its channel's log (1, 2), else into the log of
    // every channel that records now.
    void OnAlarm(const AlarmEvent& e);

    void Feed(const int16_t* pcm, size_t frames, uint64_t frameIndex) {
        meter_.Feed(pcm, frames, frameIndex);
    }

    DayLogWriter& Writer() { return writer_; }
    const LoudnessMeter& Meter() const { return meter_; }

private:
    void ToChannels(int channel, TDateTime t, const std::string& line);

    DayLogWriter writer_;
    LoudnessMeter meter_;
    std::set<int> recording_; // main thread: the channels with a file open
};

} // namespace mirel::rec
