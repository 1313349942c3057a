// The audio input against a real PulseAudio daemon, the virtual inputs, and
// the compressor on its own.
#include "PulseDaemon.h"
#include "Signal.h"
#include "TestUtil.h"
#include "audio/AudioInput.h"
#include "audio/WavChunks.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace mirel;
using namespace mirel::audio;
using namespace mirel::test;

namespace {

// Collects delivered blocks for a test thread to wait on.
struct Blocks {
    // Guards blocks, errors and ends, which the delivery threads write and the test thread reads.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<int16_t>> blocks;
    std::vector<std::string> errors;
    int ends = 0;
    // Sleeps once, in the first delivered block, and is then cleared. This lets tests hold the
    // consumer back while the backend keeps capturing.
    int stallFirstMs = 0;
    int stallEachMs = 0;

    BlockCallback OnBlock() {
        return [this](const uint8_t* pcm, int bytes) {
            if (stallFirstMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(stallFirstMs));
                stallFirstMs = 0;
            }
            // Delays every block, to model a consumer slower than the producer.
            if (stallEachMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stallEachMs));
            // bytes is a byte count, so the copy holds bytes / 2 16-bit samples.
            std::vector<int16_t> b(static_cast<size_t>(bytes) / 2);
            std::memcpy(b.data(), pcm, static_cast<size_t>(bytes));
            std::lock_guard<std::mutex> g(m);
            blocks.push_back(std::move(b));
            cv.notify_all();
            return true;
        };
    }
    ErrorCallback OnError() {
        return [this](const std::string& e) {
            std::lock_guard<std::mutex> g(m);
            errors.push_back(e);
            cv.notify_all();
        };
    }
    EndCallback OnEnd() {
        return [this] {
            std::lock_guard<std::mutex> g(m);
            ++ends;
            cv.notify_all();
        };
    }
    // Returns false if fewer than n blocks have arrived after the given seconds.
    bool WaitBlocks(size_t n, int seconds) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(seconds), [&] { return blocks.size() >= n; });
    }
    bool WaitErrors(size_t n, int seconds) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(seconds), [&] { return errors.size() >= n; });
    }
    bool WaitEnds(int n, int seconds) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(seconds), [&] { return ends >= n; });
    }
    // Once delivery is over: everything delivered, in order.
    std::string Bytes() {
        std::lock_guard<std::mutex> g(m);
        std::string all;
        for (const auto& b : blocks) all.append(reinterpret_cast<const char*>(b.data()), b.size() * 2);
        return all;
    }
    // Once delivery is over: full blocks, only the last one shorter (whole frames).
    bool FullBlocksThenAShortOne() {
        std::lock_guard<std::mutex> g(m);
        for (size_t i = 0; i < blocks.size(); ++i) {
            const size_t bytes = blocks[i].size() * 2;
            if (bytes == static_cast<size_t>(BlockBytes)) continue;
            if (i + 1 != blocks.size() || bytes == 0 || bytes > static_cast<size_t>(BlockBytes) || bytes % RecFrameBytes) {
                ADD_FAILURE() << "block " << i << " of " << blocks.size() << " has " << bytes << " bytes";
                return false;
            }
        }
        return true;
    }
};

// A generated WAV, 16-bit stereo at 44100 Hz with this many frames: two
// different non-periodic signals, so a lost, repeated or swapped frame shows.
std::string MakeWav(const TempFolder& d, const std::string& name, int frames) {
    std::string path = d.File(name);
    // The '|' gives aevalsrc two channels: a 440 Hz sine on the left and a rising chirp on the
    // right. The duration rounds up to whole seconds and atrim then cuts to the exact frame count.
    // For 145531 frames, d=4 and the trim stops at 145531.
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*(300+200*t)*t):s=44100:d=" +
                            std::to_string(frames / RecRate + 1) + "' -af atrim=end_sample=" + std::to_string(frames) +
                            " -c:a pcm_s16le " + path;
    // A failed ffmpeg run is recorded but does not stop the test, and the path is returned anyway.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return path;
}

// The PCM of a WAV file's data chunk, after checking that it is 16-bit stereo at 44100 Hz.
std::string WavData(const std::string& path) {
    const std::string f = ReadFile(path);
    const auto w = ParseWavLayout(f);
    // Anything other than PCM (format tag 1), 16-bit, RecChannels channels at RecRate yields an
    // empty string, so a size check by the caller fails.
    if (!w || w->FormatTag != 1 || w->Channels != RecChannels || w->SampleRate != RecRate || w->BitsPerSample != 16)
        return {};
    return f.substr(w->DataOffset, w->DataSize);
}

// Writes a signal into the pipe source's fifo until stopped.
class Feeder {
public:
    // gen fills n frames of interleaved stereo and is given the index of the first frame, so a
    // signal stays continuous across chunks.
    Feeder(const std::string& fifo, std::function<void(int16_t*, int, uint64_t)> gen) {
        thread_ = std::thread([this, fifo, gen = std::move(gen)] {
            // A blocking write-only open of a fifo waits until the pipe source has opened the read
            // end.
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            // 441 frames are 10 ms at 44100 Hz, matching the 10 ms step of the schedule below.
            std::vector<int16_t> chunk(441 * 2);
            uint64_t frame = 0;
            auto next = std::chrono::steady_clock::now();
            while (!stop_) {
                gen(chunk.data(), 441, frame);
                frame += 441;
                if (::write(fd, chunk.data(), chunk.size() * 2) < 0) break;
                // Sleeping until an absolute time keeps the average rate at real time even when a
                // write or generation runs late.
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
            ::close(fd);
        });
    }
    // Setting stop_ ends the loop after the current chunk. Joining then waits for the fifo to be
    // closed.
    ~Feeder() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Returns the index of the device with this id, or -1 when none has it.
int FindDevice(const AudioInput& in, const std::string& id) {
    for (size_t i = 0; i < in.Devices().size(); ++i)
        if (in.Devices()[i].id == id) return static_cast<int>(i);
    return -1;
}

// Frequency from zero crossings of the left side, and its peak.
void Analyse(const std::vector<int16_t>& b, double& hz, int& peak) {
    int crossings = 0;
    peak = 0;
    // Only left samples (even indices) are read, starting at the second frame, so each is compared
    // with the previous left sample.
    for (size_t i = 2; i < b.size(); i += 2) {
        if ((b[i - 2] < 0) != (b[i] < 0)) ++crossings;
        peak = std::max(peak, std::abs(static_cast<int>(b[i])));
    }
    const size_t frames = b.size() / 2;
    // A sine crosses zero twice per cycle. For example, 1500 crossings in 33075 frames (0.75 s at
    // 44100 Hz) give 1000 Hz.
    hz = crossings / 2.0 / (double(frames) / RecRate);
}

class PulseInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pa.Start());
        // The pipe source reads from this fifo. The "mic" source the tests select is what a Feeder
        // writes into.
        fifo = pa.AddPipeSource();
        input = AudioInput::Open(AudioInput::Choice::Pulse);
        ASSERT_NE(input, nullptr);
        // Fails the setup if Open fell back to some other backend.
        ASSERT_NE(input->BackendName().find("PulseAudio"), std::string::npos) << input->BackendName();
    }
    PulseDaemon pa;
    std::string fifo;
    std::unique_ptr<AudioInput> input;
};

} // namespace

TEST_F(PulseInput, ListsSourcesWithTheLoopbackFlag) {
    const int monitor = FindDevice(*input, "test.monitor"), mic = FindDevice(*input, "mic");
    ASSERT_GE(monitor, 0);
    ASSERT_GE(mic, 0);
    // The monitor of a sink is flagged as loopback, while an ordinary source is not.
    EXPECT_TRUE(input->Devices()[static_cast<size_t>(monitor)].loopback);
    EXPECT_FALSE(input->Devices()[static_cast<size_t>(mic)].loopback);
    EXPECT_EQ(input->Devices().back().name, "Mirel test signal"); // the virtual input is offered too
    // A source without ports has one line; volume set is volume read.
    ASSERT_TRUE(input->SelectDevice(mic, nullptr));
    auto lines = input->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].on);
    int code = 0;
    EXPECT_TRUE(input->SetLine(0, true, 0.5f, &code));
    EXPECT_NEAR(input->Lines()[0].volume, 0.5f, 0.01f);
    EXPECT_TRUE(input->SetLine(0, true, 1.0f, &code));
    EXPECT_NEAR(input->Lines()[0].volume, 1.0f, 0.01f);
    EXPECT_FALSE(input->SetLine(3, true, -1, &code));
    EXPECT_EQ(code, 37);
}

TEST_F(PulseInput, CapturesAToneInBlocksAndMetersIt) {
    ASSERT_TRUE(input->SelectDevice(FindDevice(*input, "mic"), nullptr));
    Feeder feed(fifo, [](int16_t* p, int n, uint64_t f) {
        for (int i = 0; i < n; ++i) {
            // 16384 is half of full scale. Using the absolute frame index f + i keeps the phase
            // continuous between chunks.
            const auto v = static_cast<int16_t>(std::lround(16384 * std::sin(2 * M_PI * 1000.0 * double(f + i) / RecRate)));
            p[2 * i] = p[2 * i + 1] = v;
        }
    });
    Blocks got;
    // Level() reports LevelFailed while nothing is being captured.
    EXPECT_EQ(input->Level(), LevelFailed); // nothing recording yet
    std::string err;
    ASSERT_TRUE(input->Start(got.OnBlock(), got.OnError(), &err)) << err;
    ASSERT_TRUE(got.WaitBlocks(3, 20));
    // The level is read while capture is still running. The checks below expect each of its two
    // 16-bit halves to be near the tone's peak.
    const uint32_t level = input->Level();
    input->Stop();
    for (size_t k = 1; k < 3; ++k) { // the first block may hold the stream's start
        ASSERT_EQ(got.blocks[k].size() * 2, static_cast<size_t>(BlockBytes));
        double hz;
        int peak;
        Analyse(got.blocks[k], hz, peak);
        EXPECT_NEAR(hz, 1000.0, 5.0);
        EXPECT_NEAR(peak, 16384, 200);
    }
    EXPECT_NEAR(static_cast<int>(level & 0xFFFF), 16384, 300);
    EXPECT_NEAR(static_cast<int>(level >> 16), 16384, 300);
    EXPECT_TRUE(got.errors.empty());
}

TEST_F(PulseInput, AStalledConsumerLosesNothing) {
    ASSERT_TRUE(input->SelectDevice(FindDevice(*input, "mic"), nullptr));
    // A counter in the left channel shows any lost or repeated frame.
    Feeder feed(fifo, [](int16_t* p, int n, uint64_t f) {
        for (int i = 0; i < n; ++i) {
            // Each left sample is its frame number modulo 0x8000, so any gap or repeat breaks the
            // sequence. The right channel stays zero.
            p[2 * i] = static_cast<int16_t>((f + static_cast<uint64_t>(i)) & 0x7FFF);
            p[2 * i + 1] = 0;
        }
    });
    Blocks got;
    // The first block stalls for 5 s, so the input has to buffer that time rather than drop it.
    got.stallFirstMs = 5000;
    ASSERT_TRUE(input->Start(got.OnBlock(), got.OnError(), nullptr));
    ASSERT_TRUE(got.WaitBlocks(10, 30));
    input->Stop();
    // No bytes may have been dropped while the consumer was stalled.
    EXPECT_EQ(input->OverrunBytes(), 0u);
    EXPECT_TRUE(got.errors.empty());
    // The pipe source fills with silence when the writer is late; apart from
    // such zeros, every frame must follow its predecessor.
    int prev = -1;
    size_t breaks = 0, frames = 0;
    for (const auto& b : got.blocks)
        for (size_t i = 0; i < b.size(); i += 2) {
            const int v = b[i];
            ++frames;
            if (v == 0) continue;
            // A frame must be prev + 1 modulo 0x8000. After 32767 the counter reaches 0, which the
            // line above skips as silence, so a following 1 is accepted too.
            if (prev >= 0 && v != ((prev + 1) & 0x7FFF) && !(((prev + 1) & 0x7FFF) == 0 && v == 1)) ++breaks;
            prev = v;
        }
    // Each block holds BlockBytes / 4 frames, so ten blocks set the minimum.
    EXPECT_GE(frames, 10u * BlockBytes / 4);
    // frames also counts the silent frames, so it equals everything the input captured, including
    // the rest that Stop delivered.
    EXPECT_EQ(frames, input->CapturedFrames()); // the stop handed over the rest
    EXPECT_TRUE(got.FullBlocksThenAShortOne());
    EXPECT_EQ(breaks, 0u);
}

TEST_F(PulseInput, AServerThatDiesIsReportedOnceAndStartWorksAgain) {
    ASSERT_TRUE(input->SelectDevice(FindDevice(*input, "test.monitor"), nullptr));
    Blocks got;
    ASSERT_TRUE(input->Start(got.OnBlock(), got.OnError(), nullptr));
    // Lets capture run before the daemon is killed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pa.Kill();
    ASSERT_TRUE(got.WaitErrors(1, 10));
    // Waits a further 500 ms to show that the death is not reported a second time.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(got.errors.size(), 1u);
    EXPECT_NE(got.errors[0].find("sound server"), std::string::npos) << got.errors[0];
    EXPECT_EQ(input->Level(), LevelFailed);
    input->Stop();
    // The server comes back: recording works again.
    ASSERT_TRUE(pa.Start());
    Blocks again;
    // The daemon is a new process, so the devices are listed again before one is selected.
    input->RefreshDevices();
    ASSERT_TRUE(input->SelectDevice(FindDevice(*input, "test.monitor"), nullptr));
    std::string err;
    ASSERT_TRUE(input->Start(again.OnBlock(), again.OnError(), &err)) << err;
    EXPECT_TRUE(again.WaitBlocks(1, 10));
    input->Stop();
}

TEST(VirtualInput, DeliversRealTimePacedBlocksWithPauses) {
    auto input = AudioInput::Open(AudioInput::Choice::Virtual);
    // Without a file, the virtual input offers a single device.
    ASSERT_EQ(input->Devices().size(), 1u);
    ASSERT_TRUE(input->SelectDevice(0, nullptr));
    Blocks got;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(input->Start(got.OnBlock(), got.OnError(), nullptr));
    ASSERT_TRUE(got.WaitBlocks(4, 20));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const uint32_t level = input->Level();
    input->Stop();
    // If the input were not paced, the blocks would arrive almost at once.
    EXPECT_GT(secs, 2.5); // four blocks are three seconds of audio: paced, not flooded
    // The low 16 bits of the level must show a clearly audible signal.
    EXPECT_GT(level & 0xFFFF, 1000u);
    double hz;
    int peak;
    Analyse(got.blocks[1], hz, peak);
    EXPECT_GT(peak, 5000);
}

TEST(VirtualInput, PlaysAFileInALoop) {
    TempFolder d;
    // The file's 22050 Hz rate differs from RecRate. Analyse assumes RecRate, so the 440 Hz check
    // below only passes if the audio arrives at its own pitch.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -ac 2 -ar 22050 " +
                           d.File("tone.ogg"))
                              .c_str()),
              0);
    auto input = AudioInput::Open(AudioInput::Choice::Virtual, d.File("tone.ogg"));
    // With a file, the file becomes a second device at index 1.
    ASSERT_EQ(input->Devices().size(), 2u);
    ASSERT_TRUE(input->SelectDevice(1, nullptr));
    Blocks got;
    ASSERT_TRUE(input->Start(got.OnBlock(), got.OnError(), nullptr));
    ASSERT_TRUE(got.WaitBlocks(2, 10)); // 1.5 s from a 1 s file: it looped
    input->Stop();
    double hz;
    int peak;
    Analyse(got.blocks[1], hz, peak);
    EXPECT_NEAR(hz, 440.0, 10.0);
    EXPECT_TRUE(got.errors.empty());
    // A file that cannot be decoded fails the start with a reason.
    WriteFile(d.File("junk.mp3"), std::string(1000, 'x'));
    auto bad = AudioInput::Open(AudioInput::Choice::Virtual, d.File("junk.mp3"));
    ASSERT_TRUE(bad->SelectDevice(1, nullptr));
    std::string err;
    EXPECT_FALSE(bad->Start(got.OnBlock(), got.OnError(), &err));
    EXPECT_FALSE(err.empty());
}

TEST(Compressor, FollowsItsCurveAndSwitchesWithoutAClick) {
    struct Case {
        double inDb;
        double outDb;
    } cases[] = {{-60, -37}, {-40, -17}, {-20, -12}, {0, -7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inDb);
        Compressor comp;
        comp.SetEnabled(true);
        EXPECT_NEAR(comp.CurveDb(static_cast<float>(c.inDb)), c.outDb, 0.01);
        // The amplitude is 10^(dB/20) of full scale. For example, -20 dB gives 0.1.
        auto tone = Sine(3.0, 1000, std::pow(10.0, c.inDb / 20.0));
        comp.Process(tone.data(), static_cast<int>(tone.size() / 2));
        int peak = 0;
        // Only the left channel of the second half is measured, so the compressor has settled on
        // the tone first.
        for (size_t i = tone.size() / 2; i < tone.size(); i += 2) peak = std::max(peak, std::abs(static_cast<int>(tone[i])));
        const double outDb = 20 * std::log10(peak / 32768.0);
        EXPECT_NEAR(outDb, c.outDb, 1.0);
    }
    // Switching on in the middle of a steady tone: no step bigger than the tone's own.
    Compressor comp;
    auto tone = Sine(1.0, 200, 0.01);
    // The first 22050 frames (half of the tone) pass through while the compressor is still off.
    comp.Process(tone.data(), 22050);
    comp.SetEnabled(true);
    // An offset of 44100 samples is 22050 stereo frames, so the second half is processed with the
    // compressor on.
    comp.Process(tone.data() + 44100, 22050);
    int maxStep = 0, steadyStep = 0;
    for (size_t i = 2; i < tone.size(); i += 2) {
        const int step = std::abs(tone[i] - tone[i - 2]);
        maxStep = std::max(maxStep, step);
        // The last fifth of the tone is taken as the settled, compressed level.
        if (i > tone.size() * 8 / 10) steadyStep = std::max(steadyStep, step);
    }
    // At -40 dB, the curve raises the tone to -17 dB, about 4630 in amplitude. Its largest step at
    // 200 Hz is then near 2π × 200 / 44100 × 4630 ≈ 132.
    EXPECT_GT(steadyStep, 100); // the tone is raised by about 23 dB
    // A jump at the switch larger than 1.2 times the steady step would fail this check.
    EXPECT_LE(maxStep, steadyStep * 12 / 10);
}

namespace {
// A capture side that pours audio in much faster than real time.
class FloodBackend : public CaptureBackend {
public:
    std::string Name() const override { return "flood"; }
    std::vector<CaptureDevice> Devices() override { return {{"flood", false, "flood"}}; }
    bool SelectDevice(const CaptureDevice&, std::string*) override { return true; }
    std::vector<InputLine> Lines() override { return {{"x", false, true, 1}}; }
    bool SetLine(int, bool, float, int*) override { return true; }
    bool Start(Sink* sink, std::string*) override {
        thread_ = std::thread([sink] {
            // 882 frames are 20 ms at 44100 Hz, and every sample has the value 100.
            std::vector<int16_t> chunk(882 * 2, 100);
            // 1000 chunks of 20 ms are pushed with no pacing. Stop joins this thread, so it waits
            // until all of them have been put.
            for (int i = 0; i < 50 * 20; ++i) sink->Put(chunk.data(), 882); // 20 s at once
        });
        return true;
    }
    void Stop() override {
        if (thread_.joinable()) thread_.join();
    }
    std::thread thread_;
};
} // namespace

TEST(AudioInputDelivery, AnOverrunIsCountedAndReportedOnce) {
    std::vector<std::unique_ptr<CaptureBackend>> b;
    b.push_back(std::make_unique<FloodBackend>());
    // Builds an AudioInput directly from a single backend, so device 0 is the flood.
    AudioInput input(std::move(b));
    ASSERT_TRUE(input.SelectDevice(0, nullptr));
    Blocks got;
    // While the first block stalls for 1.5 s, far more than the ring holds is poured in, forcing
    // an overrun.
    got.stallFirstMs = 1500;
    ASSERT_TRUE(input.Start(got.OnBlock(), got.OnError(), nullptr));
    ASSERT_TRUE(got.WaitErrors(1, 10));
    // If a block is three quarters of a second, as the virtual input's pacing check assumes, this
    // is about one ring's worth of blocks.
    ASSERT_TRUE(got.WaitBlocks(RingSeconds * 4 / 3 - 1, 10)); // what the ring held arrives
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    input.Stop();
    EXPECT_EQ(got.errors.size(), 1u);
    EXPECT_NE(got.errors[0].find("overrun"), std::string::npos);
    EXPECT_GT(input.OverrunBytes(), 0u);
    // Every byte was either delivered (the stop handed over the rest) or counted as lost.
    const uint64_t total = 20ull * RecRate * RecFrameBytes, delivered = got.Bytes().size();
    EXPECT_EQ(delivered, input.CapturedFrames() * RecFrameBytes);
    // Each byte is accounted for exactly once, either as delivered or as overrun.
    EXPECT_EQ(delivered + input.OverrunBytes(), total);
    EXPECT_TRUE(got.FullBlocksThenAShortOne());
}

TEST(VirtualInput, PlaysAFileOnceExactlyThenEnds) {
    TempFolder d;
    // 145531 frames are neither a whole number of blocks nor a whole number of chunks, so the
    // final block must be a short one.
    constexpr int Frames = 145531; // 3.3 s, not a whole number of blocks or chunks
    const std::string wav = MakeWav(d, "in.wav", Frames);
    const std::string pcm = WavData(wav);
    ASSERT_EQ(pcm.size(), static_cast<size_t>(Frames) * RecFrameBytes);
    // once plays the file a single time and then ends. unpaced decodes it as fast as the consumer
    // takes it.
    auto input = AudioInput::Open(AudioInput::Choice::Virtual, wav, {.once = true, .unpaced = true});
    ASSERT_TRUE(input->SelectDevice(1, nullptr));
    Blocks got;
    input->SetEndCallback(got.OnEnd());
    std::string err;
    ASSERT_TRUE(input->Start(got.OnBlock(), got.OnError(), &err)) << err;
    ASSERT_TRUE(got.WaitEnds(1, 60));
    // Polls for up to 5 s for the input to report that it is no longer running after the end.
    for (int i = 0; i < 500 && input->Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(input->Running()); // the input ended by itself
    EXPECT_TRUE(got.Bytes() == pcm); // sample for sample: nothing padded, lost or repeated
    EXPECT_TRUE(got.FullBlocksThenAShortOne());
    // All full blocks plus one short one. This holds only because the byte count is not a multiple
    // of BlockBytes.
    EXPECT_EQ(got.blocks.size(), static_cast<size_t>(Frames) * RecFrameBytes / BlockBytes + 1);
    EXPECT_EQ(input->CapturedFrames(), static_cast<uint64_t>(Frames));
    EXPECT_EQ(input->OverrunBytes(), 0u);
    EXPECT_TRUE(got.errors.empty());

    // Started again without a stop in between: the file once more, and the count goes on.
    Blocks again;
    input->SetEndCallback(again.OnEnd());
    ASSERT_TRUE(input->Start(again.OnBlock(), again.OnError(), &err)) << err;
    ASSERT_TRUE(again.WaitEnds(1, 60));
    // Stop after the input has ended must not deliver more data or fire the end callback again.
    input->Stop(); // after the end: joins, nothing more is delivered or ended
    EXPECT_TRUE(again.Bytes() == pcm);
    // CapturedFrames is not reset by Start, so two plays count twice the frames.
    EXPECT_EQ(input->CapturedFrames(), 2ull * Frames);
    EXPECT_EQ(got.ends, 1);
    EXPECT_EQ(again.ends, 1);
    EXPECT_FALSE(input->Running());
}

TEST(VirtualInput, AnUnpacedFileWaitsForASlowConsumer) {
    TempFolder d;
    // A little over 20 s of audio, far more than the ring is expected to hold.
    constexpr int Frames = 20 * RecRate + 1234;
    const std::string wav = MakeWav(d, "long.wav", Frames);
    const std::string pcm = WavData(wav);
    ASSERT_EQ(pcm.size(), static_cast<size_t>(Frames) * RecFrameBytes);
    auto input = AudioInput::Open(AudioInput::Choice::Virtual, wav, {.once = true, .unpaced = true});
    ASSERT_TRUE(input->SelectDevice(1, nullptr));
    Blocks got;
    // 30 ms per block is much slower than decoding. The unpaced input must wait for the consumer
    // rather than overrun.
    got.stallEachMs = 30; // far slower than the file is decoded: the ring fills
    input->SetEndCallback(got.OnEnd());
    ASSERT_TRUE(input->Start(got.OnBlock(), got.OnError(), nullptr));
    ASSERT_TRUE(got.WaitEnds(1, 120));
    input->Stop();
    EXPECT_EQ(input->OverrunBytes(), 0u);
    EXPECT_TRUE(got.errors.empty());
    EXPECT_TRUE(got.Bytes() == pcm);
    EXPECT_TRUE(got.FullBlocksThenAShortOne());
}

TEST(VirtualInput, StopHandsOverTheRestOfTheRing) {
    auto input = AudioInput::Open(AudioInput::Choice::Virtual);
    ASSERT_TRUE(input->SelectDevice(0, nullptr));
    Blocks got;
    ASSERT_TRUE(input->Start(got.OnBlock(), got.OnError(), nullptr));
    ASSERT_TRUE(got.WaitBlocks(1, 20));
    input->Stop();
    EXPECT_FALSE(input->Running());
    // More than one block's worth of frames was captured, and Stop must deliver the part not yet
    // handed over.
    EXPECT_GT(input->CapturedFrames(), static_cast<uint64_t>(BlockBytes / RecFrameBytes));
    EXPECT_EQ(got.Bytes().size(), input->CapturedFrames() * RecFrameBytes);
    EXPECT_TRUE(got.FullBlocksThenAShortOne());
    EXPECT_TRUE(got.errors.empty());
    EXPECT_EQ(got.ends, 0); // a stop is not an end
}

TEST(VirtualInput, CapturedFramesCountOnAcrossRestarts) {
    // An empty file name selects only the generated signal. unpaced lets blocks arrive quickly.
    auto input = AudioInput::Open(AudioInput::Choice::Virtual, "", {.unpaced = true});
    ASSERT_TRUE(input->SelectDevice(0, nullptr));
    EXPECT_EQ(input->CapturedFrames(), 0u);
    Blocks first, second;
    ASSERT_TRUE(input->Start(first.OnBlock(), first.OnError(), nullptr));
    ASSERT_TRUE(first.WaitBlocks(2, 20));
    input->Stop();
    const uint64_t afterFirst = input->CapturedFrames();
    EXPECT_EQ(first.Bytes().size(), afterFirst * RecFrameBytes);
    ASSERT_TRUE(input->Start(second.OnBlock(), second.OnError(), nullptr));
    ASSERT_TRUE(second.WaitBlocks(2, 20));
    input->Stop();
    // The second run's bytes are exactly what the counter grew by since the first stop.
    EXPECT_EQ(second.Bytes().size(), (input->CapturedFrames() - afterFirst) * RecFrameBytes);
    EXPECT_TRUE(first.FullBlocksThenAShortOne());
    EXPECT_TRUE(second.FullBlocksThenAShortOne());
    EXPECT_EQ(input->OverrunBytes(), 0u); // unpaced: never more than the ring takes
}
