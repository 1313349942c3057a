/*
 * Thin helpers over POSIX file calls: complete writes, replacing a file through a temporary and a
 * rename, size-bounded reads of regular files, folder creation and reading newly appended lines.
 * Errors are reported as errno's message through an optional why string, and errno is left set
 * where a function returns false. WriteFileAtomic builds on WriteAll, and both WriteFileAtomic and
 * ReadRegularFile use KindName to describe a target that is not a regular file.
 */
#include "settings/FileUtil.h"

#include "settings/TextUtil.h"

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mirel {

namespace {

void SetWhy(std::string* why, const std::string& text) {
    if (why) *why = text;
}

// "a.ini" gives ".", "/a.ini" gives "/", "/etc/a.ini" gives "/etc".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

const char* KindName(mode_t m) {
    if (S_ISDIR(m)) return "a folder";
    if (S_ISFIFO(m)) return "a FIFO";
    if (S_ISCHR(m)) return "a character device";
    if (S_ISBLK(m)) return "a block device";
    if (S_ISSOCK(m)) return "a socket";
    if (S_ISLNK(m)) return "a symbolic link";
    return "not a regular file";
}

} // namespace

// write may take fewer bytes than asked, so it loops; EINTR is retried, and any other error
// returns false with errno set. n of 0 returns true without a call.
bool WriteAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool WriteFileAtomic(const std::string& path, const void* data, size_t size, mode_t mode, bool keepMode,
                     std::string* why) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        // A link is neither followed (that would rewrite whatever it points to)
        // nor replaced by a file (the operator put it there on purpose).
        if (S_ISLNK(st.st_mode)) {
            SetWhy(why, "it is a symbolic link; it is not rewritten (replace the link by a file to save settings)");
            errno = ELOOP;
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            SetWhy(why, std::string("it is ") + KindName(st.st_mode) + ", not a file");
            errno = EINVAL;
            return false;
        }
        // With keepMode the existing file's permission bits win over the mode argument; a new file
        // gets mode.
        if (keepMode) mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        const int e = errno;
        SetWhy(why, ErrnoMessage(e));
        errno = e;
        return false;
    }

    // The temporary gets a name in the target's own folder, e.g. "/etc/a.ini.XXXXXX", so the
    // rename stays on one file system and replaces the target in one step.
    std::vector<char> tmp(path.begin(), path.end());
    for (const char c : std::string(".XXXXXX")) tmp.push_back(c);
    tmp.push_back(0);
    // mkostemp creates the name exclusively (O_EXCL, mode 0600): never another's file.
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        SetWhy(why, "the folder " + FolderOf(path) + " takes no new file (" + ErrnoMessage(e) +
                        "); the file is kept as it was");
        errno = e;
        return false;
    }
    // fchmod is needed because mkostemp creates the file 0600; fsync comes before the rename so
    // the new name never points at unwritten data. The first failing call's errno is kept.
    bool ok = WriteAll(fd, data, size) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    int e = ok ? 0 : errno;
    // A close error counts only when everything before it succeeded, so an earlier errno is not
    // overwritten.
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok && ::rename(tmp.data(), path.c_str()) != 0) {
        ok = false;
        e = errno;
    }
    // On any failure the temporary is removed and the target is left untouched.
    if (!ok) {
        ::unlink(tmp.data());
        SetWhy(why, ErrnoMessage(e) + "; the file is kept as it was");
        errno = e;
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure to open or sync the folder is ignored; the file has already been replaced.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

ReadResult ReadRegularFile(const std::string& path, size_t maxBytes, std::string& out, std::string* why) {
    out.clear();
    // O_NONBLOCK keeps the open from waiting on a FIFO. A missing file sets no why.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT) return ReadResult::Missing;
        SetWhy(why, ErrnoMessage(e));
        return ReadResult::Unreadable;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        SetWhy(why, ErrnoMessage(errno));
        ::close(fd);
        return ReadResult::Unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        SetWhy(why, std::string("it is ") + KindName(st.st_mode) + ", not a file");
        ::close(fd);
        return ReadResult::NotRegular;
    }
    auto tooLarge = [&] {
        SetWhy(why, "it is larger than " + std::to_string(maxBytes) + " bytes");
        ::close(fd);
        out.clear();
        return ReadResult::TooLarge;
    };
    // Refused before any buffer is sized.
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) return tooLarge();
    // The file may grow while it is read: never more than maxBytes + 1.
    out.resize(static_cast<size_t>(st.st_size) + 1);
    size_t have = 0;
    for (;;) {
        if (have == out.size()) {
            if (have > maxBytes) return tooLarge();
            // Doubling is capped at maxBytes + 1: with maxBytes 100 and a file grown past its stat
            // size of 10, the buffer goes 11, 23, 47, 95, 101, after which a full buffer means
            // TooLarge.
            out.resize(std::min(maxBytes + 1, out.size() * 2 + 1));
        }
        const ssize_t r = ::read(fd, out.data() + have, out.size() - have);
        if (r < 0) {
            if (errno == EINTR) continue;
            SetWhy(why, ErrnoMessage(errno));
            ::close(fd);
            out.clear();
            return ReadResult::Unreadable;
        }
        if (r == 0) break;
        have += static_cast<size_t>(r);
    }
    ::close(fd);
    if (have > maxBytes) {
        SetWhy(why, "it is larger than " + std::to_string(maxBytes) + " bytes");
        out.clear();
        return ReadResult::TooLarge;
    }
    out.resize(have);
    return ReadResult::Ok;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // Follows symbolic links and is true for anything that is not a folder, FIFOs and devices
    // included.
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path, mode_t mode) {
    if (path.empty()) return false;
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (DirectoryExists(p)) return true;
    const size_t slash = p.find_last_of('/');
    // Parents are created first, recursively; a name with no slash, or only a leading one, is
    // created directly.
    if (slash != std::string::npos && slash > 0 && !ForceDirectories(p.substr(0, slash), mode)) return false;
    // EEXIST counts as success, e.g. when another process created the folder meanwhile.
    return ::mkdir(p.c_str(), mode) == 0 || errno == EEXIST;
}

// Reads from offset up to size in 64 KiB chunks and calls line for each complete line without its
// '\n'. offset advances only past delivered lines, so an unfinished last line is read again on the
// next call.
void ForNewLines(int fd, uint64_t& offset, uint64_t size, size_t maxLine,
                 const std::function<void(std::string_view)>& line) {
    std::string pending;
    char chunk[65536];
    uint64_t at = offset;
    while (at < size) {
        const ssize_t n =
            ::pread(fd, chunk, std::min<uint64_t>(sizeof chunk, size - at), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        // A read error or an early end stops the scan; offset still reflects only the lines
        // delivered.
        if (n <= 0) break;
        at += static_cast<uint64_t>(n);
        pending.append(chunk, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            offset += nl - start + 1;
            line(std::string_view(pending.data() + start, nl - start));
        }
        pending.erase(0, start);
        // An unfinished piece longer than maxLine is dropped and offset moves past it.
        if (pending.size() > maxLine) {
            offset += pending.size();
            pending.clear();
        }
    }
}

} // namespace mirel
