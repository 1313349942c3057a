// The journals that tie the recorder to the archiver: MirelRecFinished.jsonl
// (every recording the recorder has closed) and MirelArchive.jsonl (every
// recording the archiver has copied and checked). Both are JSON Lines in the
// settings folder, appended one whole line per write() (O_APPEND), never
// rewritten; readers skip a torn last line and lines that are not theirs.
//
// Threads: every function may be called from any thread except a real-time
// path (they open files and allocate).
#pragma once

#include "settings/JsonLine.h"

#include "settings/DateTime.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mirel {

inline constexpr const char* FinishedJournalName = "MirelRecFinished.jsonl";
inline constexpr const char* ArchiveJournalName = "MirelArchive.jsonl";

// One recording the recorder has finished (closed, header written).
struct FinishedRecording {
    std::string File;          // full path
    int Channel = 0;           // recording channel 1 or 2
    TDateTime Start = 0;       // local start time; written as ISO 8601 with offset
    std::string StartIso;      // as read back (and written when Start is 0)
    int64_t LengthSamples = 0; // per channel
    int64_t SizeBytes = 0;
};

// Appends rec to settingsDir's MirelRecFinished.jsonl with one write().
// False, the reason in error, when the line cannot be written whole.
bool AppendFinished(const std::string& settingsDir, const FinishedRecording& rec,
                    std::string* error = nullptr);

// The finished recordings of a journal file, in order. Torn, damaged and
// foreign lines (no "file") are skipped. A missing file gives none.
// fromOffset/endOffset: read from that byte on; endOffset receives the byte
// after the last whole line read (a torn last line is read again next time).
std::vector<FinishedRecording> ReadFinished(const std::string& path);
std::vector<FinishedRecording> ReadFinished(const std::string& path, uint64_t fromOffset,
                                            uint64_t* endOffset);

// One recording the archiver has copied and checked.
struct ArchivedRecording {
    std::string File;   // full local path as the finished journal named it
    std::string Remote; // where it went (credentials masked)
    int64_t SizeBytes = 0;
    std::string Checked; // how it was checked: a hash name ("md5", "sha1"...) or "size"
    std::string Time;    // when (ISO 8601 with offset)
};
bool AppendArchived(const std::string& settingsDir, const ArchivedRecording& rec, std::string* error);
std::vector<ArchivedRecording> ReadArchived(const std::string& path);

// Appends one whole line (a '\n' is added) to path with a single write()
// on an O_APPEND descriptor (file made with mode 0600 when missing).
bool AppendJournalLine(const std::string& path, const std::string& line, std::string* error);

} // namespace mirel
