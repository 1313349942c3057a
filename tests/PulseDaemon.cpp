/*
 * Runs a private PulseAudio server for one test. The constructor points the PulseAudio client
 * variables into a temporary folder. Start launches the daemon there, with a null sink and an
 * anonymous unix socket, and waits until pactl answers. Kill or the destructor end the daemon by
 * the PID read from its pid file. AddPipeSource and Pactl reach the server through pactl, which
 * finds it through those same variables, so the constructor must run before any client in this
 * process connects.
 */
#include "PulseDaemon.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mirel::test {

PulseDaemon::PulseDaemon() {
    // Everything of this daemon lives in the test's folder; clients find it through PULSE_SERVER.
    ::mkdir((dir_.Path() + "run").c_str(), 0700);
    ::mkdir((dir_.Path() + "home").c_str(), 0700);
    // setenv with overwrite 1 changes the whole process's environment, so every later pactl run
    // and PulseAudio client in this process uses these paths.
    setenv("XDG_RUNTIME_DIR", (dir_.Path() + "run").c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (dir_.Path() + "run/pulse").c_str(), 1);
    setenv("PULSE_STATE_PATH", (dir_.Path() + "home").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + dir_.Path() + "run/pulse/native").c_str(), 1);
}

PulseDaemon::~PulseDaemon() {
    // Only a PID read by a successful Start is signalled; pid_ stays -1 after a failed Start or a
    // Kill.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Signal 0 only probes whether the process exists, for up to 100 × 20 ms = 2 s, before the
        // unconditional SIGKILL.
        for (int i = 0; i < 100 && ::kill(pid_, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(pid_, SIGKILL);
    }
}

bool PulseDaemon::Start() {
    const std::string cmd =
        "HOME='" + dir_.Path() + "home' pulseaudio --daemonize=yes --system=false --exit-idle-time=-1 -n "
        "--use-pid-file=yes --load='module-null-sink sink_name=test rate=44100 channels=2' "
        "--load='module-native-protocol-unix auth-anonymous=1 socket=" + dir_.Path() + "run/pulse/native' "
        "--log-target=file:" + dir_.Path() + "pa.log >/dev/null 2>&1";
    // The command returning does not show that the socket answers yet, so pactl info is polled up
    // to 200 × 25 ms = 5 s.
    if (std::system(cmd.c_str()) != 0) return false;
    for (int i = 0; i < 200; ++i) {
        if (std::system("pactl info >/dev/null 2>&1") == 0) {
            // An empty or unreadable pid file gives atoi 0, and Start then fails.
            pid_ = std::atoi(ReadFile(dir_.Path() + "run/pulse/pid").c_str());
            return pid_ > 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

void PulseDaemon::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Waits up to 200 × 10 ms = 2 s for the process to vanish, then removes its pid file before
    // forgetting the PID.
    for (int i = 0; i < 200 && ::kill(pid_, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::unlink((dir_.Path() + "run/pulse/pid").c_str());
    pid_ = -1;
}

std::string PulseDaemon::AddPipeSource() {
    std::string fifo = dir_.Path() + "mic.fifo";
    // The fifo path is returned whatever pactl printed; its output is not inspected.
    Pactl("load-module module-pipe-source source_name=mic file=" + fifo + " format=s16le rate=44100 channels=2");
    return fifo;
}

std::string PulseDaemon::Pactl(const std::string& args) { return RunCommand("pactl " + args + " 2>&1"); }

} // namespace mirel::test
