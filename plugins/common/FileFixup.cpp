/*
 * Small POSIX helpers that open a file by name on each call, write, read or size it at an absolute
 * offset, and close it.
 */
#include "plugins/common/FileFixup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirel::plug {

bool PatchFile(const char* filename, long offset, const void* data, size_t size) {
    if (!filename || !*filename) return false;
    // Without O_CREAT or O_TRUNC, a missing file fails and the existing contents stay.
    const int fd = ::open(filename, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::pwrite(fd, data, size, offset) == static_cast<ssize_t>(size);
    // A short write fails, and so does an error on close.
    return (::close(fd) == 0) && ok;
}

bool ReadFileAt(const char* filename, long offset, void* data, size_t size) {
    if (!filename || !*filename) return false;
    const int fd = ::open(filename, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::pread(fd, data, size, offset) == static_cast<ssize_t>(size);
    ::close(fd);
    return ok;
}

long long FileSize(const char* filename) {
    struct stat st {};
    if (!filename || ::stat(filename, &st) != 0) return -1;
    return st.st_size;
}

} // namespace mirel::plug
