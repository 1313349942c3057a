// Runs a program the way a station's script would (an argument list, no
// shell) and hands back what it printed on stdout and its exit code. Header
// only: the tests that run MirelPla, ffmpeg or python include it.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mirel::test {

struct ChildRunOptions {
    std::string StderrFile = "/dev/null"; // where the child's stderr goes
    std::string Locale;                   // LANG and LC_ALL for the child; empty: inherited
    int TimeoutS = 120;                   // killed (and a test failure) past this
};

// argv[0] is looked up on PATH when it has no "/". Without a display either
// way: the programs must not need one.
inline std::string RunChild(const std::vector<std::string>& argv, int& rc, const ChildRunOptions& opt = {}) {
    rc = -1;
    int out[2];
    if (argv.empty() || pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return {};
    }
    if (pid == 0) {
        dup2(out[1], 1);
        const int e = open(opt.StderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (e >= 0) dup2(e, 2);
        close(out[0]);
        if (!opt.Locale.empty()) {
            setenv("LANG", opt.Locale.c_str(), 1);
            setenv("LC_ALL", opt.Locale.c_str(), 1);
        }
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        std::vector<char*> a;
        a.reserve(argv.size() + 1);
        for (const std::string& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    close(out[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opt.TimeoutS);
    int status = 0;
    for (;;) {
        char buf[65536];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            while (read(out[0], buf, sizeof buf) > 0) {
            }
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << argv[0] << " timed out";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(n == 0 ? 2 : 5));
    }
    close(out[0]);
    rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return text;
}

} // namespace mirel::test
