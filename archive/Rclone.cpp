// rclone as a child process: fork + execvp with an argument list.
#include "Rclone.h"
#include "settings/TextUtil.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mirel::archive {

namespace {

constexpr size_t MaxErr = 64 * 1024, MaxOut = 16u << 20;

// Appends, then drops bytes from the front so only the last max bytes stay: with max 10, holding 8
// and adding 5 leaves the last 10.
void Keep(std::string& into, const char* data, size_t n, size_t max) {
    into.append(data, n);
    if (into.size() > max) into.erase(0, into.size() - max);
}

// Owns a descriptor and closes it on every return path; Close sets -1 so the destructor does not
// close it a second time.
struct Fd {
    int v = -1;
    ~Fd() { Close(); }
    void Close() {
        if (v >= 0) ::close(v);
        v = -1;
    }
};

// Ends the child: SIGTERM, then SIGKILL after a grace time.
void EndChild(pid_t pid) {
    ::kill(pid, SIGTERM);
    // 40 waits of 50 ms give rclone 2 s to end on SIGTERM before SIGKILL; the final waitpid reaps
    // it so no zombie is left.
    for (int i = 0; i < 40; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        ::usleep(50 * 1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

std::string RunResult::Reason() const {
    if (!Started) return StartError;
    if (Stopped) return "stopped";
    size_t end = Err.size();
    // Walks Err backwards line by line, strips trailing CR and spaces, and returns the first line
    // that still has text.
    while (end > 0) {
        const size_t from = Err.rfind('\n', end - 1);
        const size_t b = from == std::string::npos ? 0 : from + 1;
        std::string line = Err.substr(b, end - b);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        // rclone's own time stamp "2026/12/13 22:23:11 " is left out.
        if (line.size() > 20 && line[4] == '/' && line[7] == '/' && line[10] == ' ' && line[13] == ':' &&
            line[19] == ' ')
            line.erase(0, 20);
        if (!line.empty()) return MaskRemote(line);
        if (from == std::string::npos) break;
        end = from;
    }
    // Only reached when stderr holds no text at all.
    return "rclone ended with status " + std::to_string(ExitCode);
}

RunResult Rclone::Run(const std::vector<std::string>& args) {
    RunResult r;
    std::vector<std::string> all{program_};
    if (!config_.empty()) {
        all.push_back("--config");
        all.push_back(config_);
    }
    all.insert(all.end(), args.begin(), args.end());
    // argv points into the strings of all, which must stay alive and unchanged until execvp.
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2], fail[2];
    // O_CLOEXEC keeps these pipes out of children that other threads fork at the same time; dup2
    // in the child gives 1 and 2 without that flag.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        r.StartError = "pipe: " + ErrnoMessage(errno);
        return r;
    }
    Fd outR{out[0]}, outW{out[1]};
    if (::pipe2(err, O_CLOEXEC) != 0) {
        r.StartError = "pipe: " + ErrnoMessage(errno);
        return r;
    }
    Fd errR{err[0]}, errW{err[1]};
    if (::pipe2(fail, O_CLOEXEC) != 0) {
        r.StartError = "pipe: " + ErrnoMessage(errno);
        return r;
    }
    Fd failR{fail[0]}, failW{fail[1]};
    const pid_t parent = ::getpid();
    const sigset_t& stopSet = stop_.Set();
    const pid_t pid = ::fork();
    if (pid < 0) {
        r.StartError = "fork: " + ErrnoMessage(errno);
        return r;
    }
    if (pid == 0) {
        // The child: dies with the archiver, takes signals again, no stdin.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the archiver died between fork and prctl, the death signal would never come, so the
        // child gives up at once.
        if (::getppid() != parent) ::_exit(127);
        ::pthread_sigmask(SIG_UNBLOCK, &stopSet, nullptr);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        ::dup2(outW.v, 1);
        ::dup2(errW.v, 2);
        ::execvp(argv[0], argv.data());
        // Only reached when execvp failed: its errno goes through the fail pipe, which a
        // successful exec closes through O_CLOEXEC instead.
        const int e = errno;
        [[maybe_unused]] ssize_t n = ::write(failW.v, &e, sizeof e);
        ::_exit(127);
    }
    // The parent's copies of the write ends must be closed, or the reads below would never see end
    // of file.
    outW.Close();
    errW.Close();
    failW.Close();
    int e = 0;
    ssize_t n;
    do {
        n = ::read(failR.v, &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    // A full errno means exec failed; a read of 0 means the pipe closed on exec and rclone is
    // running.
    if (n == static_cast<ssize_t>(sizeof e)) {
        ::waitpid(pid, nullptr, 0);
        r.StartError = "rclone cannot be run (" + program_ + "): " + ErrnoMessage(e);
        return r;
    }
    r.Started = true;

    char buf[16384];
    // A closed stream's fd is -1, which poll skips, and the loop ends when both streams reach end
    // of file; the 100 ms timeout lets a stop signal be seen.
    while (outR.v >= 0 || errR.v >= 0) {
        if (stop_.Stopped()) {
            EndChild(pid);
            r.Stopped = true;
            return r;
        }
        pollfd fds[2] = {{outR.v, POLLIN, 0}, {errR.v, POLLIN, 0}};
        const int k = ::poll(fds, 2, 100);
        if (k < 0 && errno != EINTR) break;
        if (k <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                if (i == 0)
                    Keep(r.Out, buf, static_cast<size_t>(got), MaxOut);
                else
                    Keep(r.Err, buf, static_cast<size_t>(got), MaxErr);
            } else if (got == 0 || errno != EINTR) {
                (i == 0 ? outR : errR).Close();
            }
        }
    }
    // Output is finished but the child may not have exited yet; non-blocking waitpid alternates
    // with 50 ms waits on the stop signal.
    int status = 0;
    for (;;) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) break;
        if (stop_.WaitFor(std::chrono::milliseconds(50))) {
            EndChild(pid);
            r.Stopped = true;
            return r;
        }
    }
    // Exit status 3 gives 3; an end by a signal gives -1.
    r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

RunResult RunOnce::Run(Rclone& rclone, const std::vector<std::string>& args) {
    // The '\0' separators keep the argument lists ("ab","c") and ("a","bc") apart.
    std::string key = rclone.Program() + '\0' + rclone.Config();
    for (const std::string& a : args)
        key += '\0' + a;
    // The lock is held through the whole run, so every other call here waits, including calls with
    // different arguments.
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = done_.find(key);
    if (it != done_.end()) return it->second;
    RunResult r = rclone.Run(args);
    if (!r.Stopped) done_.emplace(std::move(key), r); // a stopped run answered nothing
    return r;
}

std::string MaskRemote(const std::string& text) {
    std::string s = text;
    // Connection-string parameters: "name,key=value,...:path" or ":backend,...:path".
    const size_t comma = s.find(',');
    const size_t colon = s.rfind(':');
    // Everything from the first comma to the last colon becomes ",***":
    // ":s3,secret_access_key=K:bucket" gives ":s3,***:bucket".
    if (comma != std::string::npos && colon != std::string::npos && colon > comma)
        s = s.substr(0, comma) + ",***" + s.substr(colon);
    // user:password@ in URLs.
    for (size_t at = s.find("://"); at != std::string::npos; at = s.find("://", at + 3)) {
        const size_t from = at + 3;
        const size_t end = s.find_first_of("/ \t'\"", from);
        const size_t atSign = s.find('@', from);
        if (atSign != std::string::npos && (end == std::string::npos || atSign < end))
            s.replace(from, atSign - from, "***");
    }
    return s;
}

std::string RemoteJoin(const std::string& remote, const std::string& name) {
    if (remote.empty() || remote.back() == '/' || remote.back() == ':') return remote + name;
    return remote + "/" + name;
}

} // namespace mirel::archive
