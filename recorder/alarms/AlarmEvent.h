// One alarm raise or clear, as every place an alarm goes sees it: the alarm
// journal, the error log, the webhook, the mail, the recorder's status reply.
// Plain values; the JSON form is the one the journal and the webhook carry.
#pragma once

#include "settings/DateTime.h"

#include <optional>
#include <string>
#include <string_view>

namespace mirel::rec {

enum class AlarmKind {
    Silence,          // "silence": no sound on either side
    OneSideSilent,    // "one-side-silent": one side silent, the other not
    Clipping,         // "clipping": too many blocks at full scale in a minute
    RecordingStopped, // "recording-stopped": a channel the plan wants recording is idle or its file stalls
    StreamDown,       // "stream-down": the network channel off air too long
    DiskLow,          // "disk-low": a recording folder fills up within DISK_HOURS or is below 1 GB
    InputLost,        // "input-lost": the capture device is gone
    WriteFailed,      // "write-failed": a recording could not be written
    ArchiveBehind,    // "archive-behind": off-site copies lag behind
};

// The kind's name in journals, metrics and the webhook ("silence", ...).
const char* AlarmKindName(AlarmKind kind);
std::optional<AlarmKind> AlarmKindFromName(std::string_view name);

struct AlarmEvent {
    TDateTime When = 0; // local time of the raise or clear (the engine's clock)
    bool Raised = true; // raised, or cleared
    AlarmKind Kind = AlarmKind::Silence;
    int Channel = 0;  // 0 the input, 1-3 the recording channels
    std::string Text; // what happened, in the window's language
    std::string Id;   // the same for a raise and its clear; unique across restarts
};

// One JSON object, no newline: {"time": ISO 8601 with offset, "event":
// "raised"|"cleared", "kind", "channel", "text", "id"}.
std::string AlarmEventJson(const AlarmEvent& e);
// Reads a line of the journal back; nullopt for a torn or foreign line.
std::optional<AlarmEvent> AlarmEventFromJson(std::string_view line);

} // namespace mirel::rec
