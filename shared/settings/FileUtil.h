// File helpers with the safety the recorder needs: settings and plans are
// replaced atomically, so a crash or a full disk never leaves half a file.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace mirel {

// Writes data to path through a temporary file in the same folder and a
// rename. mode: permission bits of the file. keepMode: an existing file keeps
// its own bits instead. Falls back to writing in place when the folder refuses
// new files but the file itself is writable.
bool WriteFileAtomic(const std::string& path, const void* data, size_t size, mode_t mode, bool keepMode = false);

// Writes all of size bytes to fd, retrying short writes and interruptions.
bool WriteAll(int fd, const void* data, size_t size);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates the folder and its parents (mode for the ones it creates).
bool ForceDirectories(const std::string& path, mode_t mode = 0755);

} // namespace mirel
