// File helpers with the safety the recorder needs: settings and plans are
// replaced atomically, so a crash or a full disk never leaves half a file, and
// they are read only when they are ordinary files of a sane size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace mirel {

// Writes data to path through a new temporary file in the same folder and a
// rename, so the old file stays whole until the new one is complete. mode:
// permission bits of the file. keepMode: an existing file keeps its own bits
// instead. Refuses (false, with why) when path is a symbolic link or anything
// but a regular file, and when the folder does not take the temporary file:
// a file is never rewritten in place.
bool WriteFileAtomic(const std::string& path, const void* data, size_t size, mode_t mode, bool keepMode = false,
                     std::string* why = nullptr);

// Writes all of size bytes to fd, retrying short writes and interruptions.
bool WriteAll(int fd, const void* data, size_t size);

enum class ReadResult { Ok, Missing, NotRegular, TooLarge, Unreadable };

// Reads a whole regular file of at most maxBytes. Never blocks on a FIFO or a
// device and never reads an endless one: anything that is not a regular file
// is refused after opening it without waiting (O_NONBLOCK) and looking at it
// (fstat). why: a readable reason for every result but Ok and Missing.
ReadResult ReadRegularFile(const std::string& path, size_t maxBytes, std::string& out, std::string* why = nullptr);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates the folder and its parents (mode for the ones it creates).
bool ForceDirectories(const std::string& path, mode_t mode = 0755);

// The whole lines a growing file (a journal, a log) has gained: reads fd
// from offset up to size and calls line() for each line (without its '\n');
// offset moves past each whole line, so a torn last line is read again next
// time. A "line" longer than maxLine is skipped.
void ForNewLines(int fd, uint64_t& offset, uint64_t size, size_t maxLine,
                 const std::function<void(std::string_view)>& line);

} // namespace mirel
