// The engine-facing side of the day log (see DayLog.h).
#include "daylog/DayLog.h"

#include "daylog/DayLogLines.h"

namespace mirel::rec {

// The line goes only to channel's own log when the writer knows that channel. Otherwise (channel 0
// or one with no log) it goes to every logged channel that has a file open now. If none is open,
// the line is dropped. Example: logs for 1 and 2, channel 0, only 2 recording: only 2's log gets
// it.
void DayLog::ToChannels(int channel, TDateTime t, const std::string& line) {
    const std::vector<int> all = writer_.Channels();
    bool known = false;
    for (int c : all)
        known = known || c == channel;
    if (known) {
        writer_.Append(channel, t, line);
        return;
    }
    for (int c : all)
        if (recording_.count(c) != 0) writer_.Append(c, t, line);
}

void DayLog::OnTitle(int channel, TDateTime t, const std::string& text) {
    ToChannels(channel, t, TitleLine(t, text));
}

void DayLog::OnFileStart(int channel, TDateTime t, const std::string& name, int formatId,
                         uint64_t startFrame) {
    // Written straight to channel with no fallback; Append returns false when channel has no log.
    writer_.Append(channel, t, FileStartLine(t, name, formatId));
    // The meter keeps the start frame so that MarkFileEnd can work out the file's end frame.
    meter_.MarkFileStart(channel, startFrame, name);
    recording_.insert(channel);
}

void DayLog::OnFileEnd(int channel, TDateTime t, const std::string& name, uint64_t samples) {
    // No line is written here: the loudness worker writes the end line, with the file's figures,
    // once it has measured up to the end frame.
    meter_.MarkFileEnd(channel, t, name, samples);
    recording_.erase(channel);
}

void DayLog::OnAlarm(const AlarmEvent& e) {
    ToChannels(e.Channel, e.When, AlarmLine(e.When, e.Raised, AlarmKindName(e.Kind), e.Id, e.Text));
}

} // namespace mirel::rec
