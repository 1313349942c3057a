// Rewriting a finished file's header in place, after the caller closed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mirel::plug {

// Writes size bytes at offset of an existing file; false when it cannot.
bool PatchFile(const char* filename, long offset, const void* data, size_t size);
// Reads size bytes at offset; false when the file is shorter.
bool ReadFileAt(const char* filename, long offset, void* data, size_t size);
// Size of a file, -1 when it cannot be read.
long long FileSize(const char* filename);

} // namespace mirel::plug
