// Seconds from a real Icecast's restart to a source on air again.
//   bench_icecast_restart mirel|mirel-unbuffered|darkice FILE.wav DOWN_S [ROUNDS]
// A private Icecast 2 (the tests' own) takes an MP3 128 kbit/s source on
// /live fed in real time from FILE.wav: our stream sender (with the default
// input buffer of 1 s, or unbuffered: each block coded as it comes), or darkice
// reading the same file through a PulseAudio null sink's monitor (a private
// daemon; darkice with its own configuration in a temporary folder). Each
// round kills Icecast with SIGKILL, starts it again DOWN_S seconds later
// (plus a part of a second that moves on each round, so the returns fall
// at different points between two tries), and measures from the moment its
// port accepts connections again to a listener's first audio byte on the
// mount. The last line gives the median and the maximum over the rounds.
#include "BenchStream.h"
#include "IcecastServer.h"
#include "PulseDaemon.h"
#include "TestUtil.h"
#include "recorder/streaming/EncStream.h"
#include "settings/rGlobals.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace mirel;
using Clock = std::chrono::steady_clock;

namespace {

bool PortAccepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A listener's first audio byte on /live: true when the server answers 200
// and audio follows within waitMs (Icecast's status page lags the mount by
// up to its statistics interval, a listener does not).
bool ListenerHearsAudio(int port, int waitMs) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool heard = false;
    const char req[] = "GET /live HTTP/1.0\r\nUser-Agent: bench\r\n\r\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, req, sizeof req - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof req - 1)) {
        std::string got;
        char buf[4096];
        const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
        while (Clock::now() < end) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
            const size_t head = got.find("\r\n\r\n");
            if (head == std::string::npos) continue;
            heard = got.compare(0, 12, "HTTP/1.0 200") == 0 && got.size() > head + 4;
            if (heard || got.compare(0, 12, "HTTP/1.0 200") != 0) break;
        }
    }
    ::close(fd);
    return heard;
}

bool WaitOnAir(const test::IcecastServer& server, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (ListenerHearsAudio(server.Port(), 2000)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A source that keeps itself on air: ours or darkice.
class Source {
public:
    virtual ~Source() = default;
    virtual bool Start(const test::IcecastServer& server, const std::string& wav) = 0;
    virtual std::string Name() const = 0;
    // Whether the source says it is connected; false when it cannot tell.
    virtual bool Connected() const { return false; }
};

// Our stream sender, fed 100 ms blocks of the file in real time (looped),
// as the recorder hands them over.
class OurSource : public Source {
public:
    explicit OurSource(bool unbuffered) : unbuffered_(unbuffered) {}
    ~OurSource() override {
        stop_ = true;
        if (feed_.joinable()) feed_.join();
        if (s_) s_->Close();
    }
    std::string Name() const override { return unbuffered_ ? "mirel-unbuffered" : "mirel"; }
    bool Connected() const override { return s_ && s_->Connected(); }
    bool Start(const test::IcecastServer& server, const std::string& wav) override {
        std::ifstream f(wav, std::ios::binary);
        // The first minute, looped: the fixture may be an hour long.
        const size_t len = std::min<size_t>(bench::SeekWavData(f), 60 * 176400);
        pcm_.resize(len);
        if (len == 0 || !f.read(reinterpret_cast<char*>(pcm_.data()), static_cast<std::streamsize>(len))) {
            std::fprintf(stderr, "cannot read %s\n", wav.c_str());
            return false;
        }
        rec::TStreamEncoderParams p = bench::Mp3IcecastParams(server.Address(), server.SourcePassword());
        if (unbuffered_) p.InputBufferIndex = 0;
        s_ = std::make_unique<TEncStreamThread>(p, nullptr);
        if (!s_) return false;
        feed_ = std::thread([this] {
            const size_t block = 17640; // 100 ms of 16-bit stereo 44.1 kHz
            const auto start = Clock::now();
            size_t at = 0;
            for (int n = 0; !stop_.load(); ++n) {
                if (at + block > pcm_.size()) at = 0;
                s_->Put(pcm_.data() + at, static_cast<int>(std::min(block, pcm_.size())), nullptr);
                at += block;
                std::this_thread::sleep_until(start + std::chrono::milliseconds((n + 1) * 100));
            }
        });
        s_->Connect(nullptr);
        return true;
    }

private:
    bool unbuffered_;
    std::unique_ptr<TEncStreamThread> s_;
    std::vector<uint8_t> pcm_;
    std::atomic<bool> stop_{false};
    std::thread feed_;
};

pid_t Spawn(const std::vector<std::string>& args, const std::string& logFile) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

void Reap(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 150; ++i) {
        int st;
        if (::waitpid(pid, &st, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    int st;
    ::waitpid(pid, &st, 0);
}

// darkice recording the monitor of a private PulseAudio null sink into
// which paplay plays the file (looped by playing it again when it ends).
class DarkiceSource : public Source {
public:
    ~DarkiceSource() override {
        stop_ = true;
        if (player_.joinable()) player_.join();
        Reap(darkice_);
    }
    std::string Name() const override { return "darkice"; }
    bool Start(const test::IcecastServer& server, const std::string& wav) override {
        if (!pulse_.Start()) {
            std::fprintf(stderr, "PulseAudio did not start\n");
            return false;
        }
        const std::string cfg = dir_.File("darkice.cfg");
        {
            std::ofstream c(cfg);
            c << "[general]\nduration = 0\nbufferSecs = 1\nreconnect = yes\n"
                 "[input]\ndevice = pulseaudio\npaSourceName = test.monitor\nsampleRate = 44100\n"
                 "bitsPerSample = 16\nchannel = 2\n"
                 "[icecast2-0]\nbitrateMode = cbr\nformat = mp3\nbitrate = 128\nserver = 127.0.0.1\n"
              << "port = " << server.Port() << "\npassword = " << server.SourcePassword()
              << "\nmountPoint = live\nname = bench\n";
        }
        log_ = dir_.File("darkice.log");
        player_ = std::thread([this, wav] {
            while (!stop_.load()) {
                const pid_t p = Spawn({"paplay", "-d", "test", wav}, dir_.File("paplay.log"));
                while (!stop_.load()) {
                    int st;
                    if (::waitpid(p, &st, WNOHANG) == p) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                if (stop_.load()) Reap(p);
            }
        });
        darkice_ = Spawn({"darkice", "-c", cfg}, log_);
        return darkice_ > 0;
    }
    bool Alive() const {
        int st;
        return darkice_ > 0 && ::waitpid(darkice_, &st, WNOHANG) == 0;
    }
    std::string Log() const { return test::ReadFile(log_); }

private:
    test::PulseDaemon pulse_;
    test::TempFolder dir_;
    std::string log_;
    pid_t darkice_ = -1;
    std::atomic<bool> stop_{false};
    std::thread player_;
};

int Run(const std::string& tool, const std::string& wav, double downS, int rounds) {
    test::IcecastServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "Icecast did not start\n");
        return 1;
    }
    std::unique_ptr<Source> src;
    if (tool == "darkice")
        src = std::make_unique<DarkiceSource>();
    else
        src = std::make_unique<OurSource>(tool == "mirel-unbuffered");
    if (!src->Start(server, wav) || !WaitOnAir(server, 20)) {
        std::fprintf(stderr, "%s: the source did not go on air\n", tool.c_str());
        if (auto* d = dynamic_cast<DarkiceSource*>(src.get())) std::fprintf(stderr, "%s\n", d->Log().c_str());
        return 1;
    }
    std::vector<double> back;
    int rc = 0;
    for (int r = 0; r < rounds; ++r) {
        std::this_thread::sleep_for(std::chrono::seconds(2)); // on air for a while
        server.Kill();
        const double away = downS + std::fmod(0.37 * r, 1.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(away * 1000)));
        // The moments the port accepts again and then the source says it is
        // connected, seen from a watcher polling both.
        // (Only once the source has noticed the server gone.)
        const bool noticed = !src->Connected();
        std::atomic<bool> watching{true};
        std::atomic<int64_t> upNs{0}, connectedNs{0};
        std::thread watch([&] {
            while (watching.load() && upNs.load() == 0) {
                if (PortAccepts(server.Port()))
                    upNs = Clock::now().time_since_epoch().count();
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            while (watching.load() && !src->Connected())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (src->Connected()) connectedNs = Clock::now().time_since_epoch().count();
        });
        const bool started = server.Start();
        const bool onAir = started && WaitOnAir(server, 120);
        const auto listedAt = Clock::now();
        watching = false;
        watch.join();
        if (!started || upNs.load() == 0) {
            std::fprintf(stderr, "Icecast did not start again\n");
            rc = 1;
            break;
        }
        if (!onAir) {
            std::fprintf(stderr, "%s: not back on air within 120 s\n", tool.c_str());
            rc = 1;
            break;
        }
        const Clock::time_point up{Clock::duration(upNs.load())};
        back.push_back(std::chrono::duration<double>(listedAt - up).count());
        std::string connected;
        if (noticed && connectedNs.load() != 0) {
            const Clock::time_point c{Clock::duration(connectedNs.load())};
            char text[64];
            std::snprintf(text, sizeof text, "; the sender connected %.3f s after",
                          std::chrono::duration<double>(c - up).count());
            connected = text;
        }
        std::printf("  %s: Icecast away %.2f s, on air %.3f s after its port accepted again%s\n",
                    tool.c_str(), away, back.back(), connected.c_str());
        std::fflush(stdout);
    }
    if (!back.empty()) {
        std::sort(back.begin(), back.end());
        std::printf("%-16s Icecast killed, back after %.1f-%.1f s: on air after its return median %6.3f s, "
                    "max %6.3f s (%zu rounds)\n",
                    tool.c_str(), downS, downS + 1, back[back.size() / 2], back.back(), back.size());
    }
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    InitGlobals(std::string(MIREL_BIN_DIR) + "/MirelRec");
    const std::string tool = argc > 1 ? argv[1] : "";
    if (argc < 4 || (tool != "mirel" && tool != "mirel-unbuffered" && tool != "darkice")) {
        std::fprintf(
            stderr, "usage: bench_icecast_restart mirel|mirel-unbuffered|darkice FILE.wav DOWN_S [ROUNDS]\n");
        return 1;
    }
    // Locale-free numbers.
    double downS = -1;
    int rounds = 5;
    const char* d = argv[3];
    const auto dr = std::from_chars(d, d + std::strlen(d), downS);
    if (dr.ec != std::errc() || *dr.ptr != '\0' || downS < 0 || downS > 3600) {
        std::fprintf(stderr, "DOWN_S: seconds, e.g. 2 or 5.5\n");
        return 1;
    }
    if (argc > 4) {
        const char* r = argv[4];
        const auto rr = std::from_chars(r, r + std::strlen(r), rounds);
        if (rr.ec != std::errc() || *rr.ptr != '\0' || rounds < 1 || rounds > 1000) {
            std::fprintf(stderr, "ROUNDS: 1 to 1000\n");
            return 1;
        }
    }
    return Run(tool, argv[2], downS, rounds);
}
