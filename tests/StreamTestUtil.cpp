/*
 * Support for stream sender tests. StreamEvents turns a stream's status and log callbacks into
 * mutex-guarded lists that a test can wait on through a condition variable. Feeder runs its own
 * thread that Puts a looping test tone into a TEncStreamThread at a steady pace and records how
 * long each Put took. StreamParams and OpenStream build a stream with fixed settings and the
 * plug-in found by PluginPathOf, which relies on the globals set by InitStreamGlobals.
 */
#include "StreamTestUtil.h"

#include "settings/rGlobals.h"

#include <cmath>

namespace mirel::test {

void InitStreamGlobals() {
    InitGlobals(std::string(MIREL_BIN_DIR) + "/MirelRec");
    CheckPlugins();
}

std::vector<uint8_t> TonePcm(double seconds) {
    const size_t frames = static_cast<size_t>(seconds * 44100);
    std::vector<uint8_t> pcm(frames * 4);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        // Left 440 Hz, right 660 Hz, amplitude 8000; each 16-bit sample is stored low byte first.
        const auto l = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
        const auto r = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 660 * t));
        pcm[i * 4] = static_cast<uint8_t>(l & 0xFF);
        pcm[i * 4 + 1] = static_cast<uint8_t>((l >> 8) & 0xFF);
        pcm[i * 4 + 2] = static_cast<uint8_t>(r & 0xFF);
        pcm[i * 4 + 3] = static_cast<uint8_t>((r >> 8) & 0xFF);
    }
    return pcm;
}

tOnStreamEncodeMessage StreamEvents::Status() {
    // The second argument is ignored. The code is appended under the lock, and waiters are woken
    // after the lock is released.
    return [this](int code, int) {
        {
            std::lock_guard<std::mutex> g(m_);
            codes_.push_back(code);
        }
        cv_.notify_all();
    };
}

StreamLogFn StreamEvents::Log() {
    return [this](const std::string& line) {
        std::lock_guard<std::mutex> g(m_);
        lines_.push_back(line);
    };
}

// The list is searched again from index from after each wake-up, so a code reported before the
// call still counts. Passing a Count() taken earlier ignores older codes.
bool StreamEvents::WaitFor(int code, std::chrono::milliseconds timeout, size_t from) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, timeout, [&] {
        for (size_t i = from; i < codes_.size(); ++i)
            if (codes_[i] == code) return true;
        return false;
    });
}

size_t StreamEvents::Count() const {
    std::lock_guard<std::mutex> g(m_);
    return codes_.size();
}

std::vector<int> StreamEvents::Codes() const {
    std::lock_guard<std::mutex> g(m_);
    return codes_;
}

std::vector<std::string> StreamEvents::Lines() const {
    std::lock_guard<std::mutex> g(m_);
    return lines_;
}

// Lines() copies under the lock, so joining runs without holding it.
std::string StreamEvents::AllLines() const {
    std::string s;
    for (const auto& l : Lines()) s += l + "\n";
    return s;
}

Feeder::Feeder(TEncStreamThread* s, double speed) : s_(s) {
    t_ = std::thread([this, speed] {
        const std::vector<uint8_t> pcm = TonePcm(2.0);
        // 4410 frames × 4 bytes. The 2 s tone is 352800 bytes, exactly 20 blocks, so off wraps to
        // 0 and no Put reads past the end.
        const size_t block = 17640; // 100 ms
        size_t off = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; !stop_.load(); ++n) {
            const auto t0 = std::chrono::steady_clock::now();
            s_->Put(pcm.data() + off, static_cast<int>(block), nullptr);
            const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
            // The read and the store are separate steps, but only this thread writes slowest_.
            if (ns > slowest_.load()) slowest_ = ns;
            {
                std::lock_guard<std::mutex> g(m_);
                lat_.push_back(ns);
            }
            off = (off + block) % pcm.size();
            // Deadlines count from the start rather than the last wake, so a slow Put does not
            // push later blocks back. At speed 2, block n+1 is due at (n+1) × 50 ms.
            std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>((n + 1) * 100000 / speed)));
        }
    });
}

void Feeder::Stop() {
    stop_ = true;
    // The joinable check lets Stop run again from the destructor without a second join.
    if (t_.joinable()) t_.join();
}

std::vector<int64_t> Feeder::Latencies() const {
    std::lock_guard<std::mutex> g(m_);
    return lat_;
}

std::string PluginPathOf(int encFmt) {
    // Formats outside 1..PluginSlots, or empty table entries, give an empty path.
    if (encFmt < 1 || encFmt > PluginSlots || PluginFiles[static_cast<size_t>(encFmt)].empty()) return {};
    return ProgramDir + PluginFiles[static_cast<size_t>(encFmt)];
}

std::unique_ptr<TEncStreamThread> OpenStream(rec::TStreamEncoderParams p, tOnStreamEncodeMessage status,
                                             StreamLogFn log) {
    p.Log = std::move(log);
    return std::make_unique<TEncStreamThread>(p, std::move(status));
}

rec::TStreamEncoderParams StreamParams(int type, int encFmt, int bitrate, const std::string& address,
                                       const std::string& mount, const std::string& password) {
    rec::TStreamEncoderParams p;
    p.StreamType = type;
    // Fixed stream identity: channel 3, stream 1, 44.1 kHz stereo output.
    p.Channel = 3;
    p.StreamNo = 1;
    p.EncFmt = encFmt;
    p.Bitrate = bitrate;
    p.OutSampleRate = 44100;
    p.OutChannels = 2;
    p.TempDir = "/tmp";
    p.PluginPath = PluginPathOf(encFmt);
    p.SrvAddress = address;
    p.MountPoint = mount;
    p.Password = password;
    p.StationName = "Mirel Test";
    p.WebAddress = "example.org";
    p.Genre = "Test";
    p.HostAppName = "MirelRec 3.97.4";
    p.Utf8 = true;
    return p;
}

} // namespace mirel::test
