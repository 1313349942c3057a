/*
 * General test helpers. TempFolder creates a unique folder under /tmp and removes it through the
 * shell when destroyed. ScopedLocale swaps the process locale for its lifetime. The remaining
 * functions read and write whole files, run shell commands, load a language table from a temporary
 * file, and ask the kernel for a free loopback port.
 */
#include "TestUtil.h"

#include "language/LngWriter.h"
#include "language/ML.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace mirel::test {

ScopedLocale::ScopedLocale(const std::string& name) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // The name is copied before the next setlocale call, which may overwrite the string old points
    // to.
    old_ = old ? old : "C";
    if (!std::setlocale(LC_ALL, name.c_str()))
        throw std::runtime_error("the locale " + name +
                                 " is not installed on this machine (scripts/install-deps.sh generates it)");
}

ScopedLocale::~ScopedLocale() { std::setlocale(LC_ALL, old_.c_str()); }

TempFolder::TempFolder() {
    char tmpl[] = "/tmp/mirel-test-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so tmpl then holds the created folder's name.
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = std::string(tmpl) + "/";
}

TempFolder::~TempFolder() {
    // Give back write access first, so read-only test folders go too.
    const std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    // A failed removal is ignored; the empty branch only consumes the return value.
    if (std::system(cmd.c_str()) != 0) {
    }
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    // A missing file leaves the stream failed and gives an empty string.
    ss << f.rdbuf();
    return ss.str();
}

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string RunCommand(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // Only stdout is captured; pclose's exit status is dropped.
    pclose(p);
    return out;
}

void LoadTestLanguage(const std::map<int, std::string>& texts) {
    // The temporary file is removed when dir goes out of scope, after the table has been read.
    TempFolder dir;
    WriteFile(dir.File("t.lng"), BuildLanguageFile(1, "Test", texts));
    if (ReadLanguageFile(dir.File("t.lng")) != 0) throw std::runtime_error("test language not loaded");
}

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 in the zeroed address lets the kernel choose, and getsockname reads its choice back.
    // The socket is closed before returning, so another process may take the port in between.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(fd);
    return ok ? ntohs(a.sin_port) : 0;
}

} // namespace mirel::test
