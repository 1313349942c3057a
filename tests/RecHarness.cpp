/*
 * Test scaffolding around the recorder engine. RecSetup builds a settings folder and one recording
 * folder per channel, writes INI text and plan files, and has the program's globals read them.
 * EngineRun builds a TRecEngine from those process-wide values, with a settable clock and a
 * scripted reporter, and drives it by hand. Run splits audio into stretches that end on whole
 * seconds and calls Tick1 at each second boundary. Feed pushes blocks, moves the clock by the
 * frames fed and calls Timer2Timer after each block. Qt events are processed between steps. The
 * rest writes and reads WAV data and spawns the recorder binary as a child process.
 */
#include "RecHarness.h"

#include "audio/WavChunks.h"
#include "language/ML.h"
#include "settings/Catalogue.h"
#include "settings/FileUtil.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>

namespace mirel::test {

RecSetup::RecSetup() {
    // Each failure below throws, so a test never runs on half-prepared globals.
    InitGlobals(std::string(MIREL_BIN_DIR) + "/MirelRec");
    if (!SetSettingsDir(SetDir())) throw std::runtime_error("settings folder");
    // Folders rec1/ and rec2/ under the temp root, one per channel.
    for (int ch = 1; ch <= 2; ++ch) ForceDirectories(RecDir(ch), 0755);
    if (ReadLanguageFile(std::string(MIREL_BIN_DIR) + "/MirelRec02.lng") != 0)
        throw std::runtime_error("language file");
    BuildErrorLogHeader();
    CheckPlugins();
    // Errors stay off stderr; tests read them from the error log file instead.
    ErrorLogToStderr = false;
}

void RecSetup::Settings(const std::string& ini) {
    std::string text = ini;
    // Text that has its own [GENERAL] section keeps whatever it says about the counter; otherwise
    // the counter is switched off.
    if (text.find("[GENERAL]") == std::string::npos) text = "[GENERAL]\nSHOW_COUNTER_ON_START=0\n" + text;
    WriteFile(SettingsFile, text);
    const Outcome r = ReadSettings();
    if (!r.Ok()) throw std::runtime_error("settings: " + r.Text);
}

void RecSetup::Plan(int ch, const std::vector<Period>& periods) {
    tBelts b;
    // Each day begins with the end mark in slot 1, so days without periods stay empty.
    for (int d = 1; d <= 7; ++d) b(d, 1).OutPropId = BeltEndMark;
    std::array<int, 8> slot{};
    for (const Period& p : periods) {
        // Slots are counted per day from 1, and slot is indexed by Day, so Day must lie in 0..7.
        // For example, two periods on day 3 land in slots 1 and 2. After each one the next slot is
        // cleared and marked as the end, so the list always ends right after its last period.
        const int s = ++slot[static_cast<size_t>(p.Day)];
        tBelt& t = b(p.Day, s);
        t.StartTm = p.Start;
        t.EndTm = p.End;
        t.MaxSize = static_cast<uint8_t>(p.MaxSize);
        // Kind fills the top two bits of the byte and leaves the folder index bits at 0; kind 1
        // gives 64.
        t.RecType_FolderIndex = static_cast<uint8_t>(p.Kind << 6);
        t.OutPropId = static_cast<uint16_t>(p.FormatId);
        b(p.Day, s + 1) = tBelt{};
        b(p.Day, s + 1).OutPropId = BeltEndMark;
    }
    if (!SavePlan(ch, b)) throw std::runtime_error("plan file");
    const Outcome r = ReadSettings(); // the plans are read with the settings
    if (!r.Ok()) throw std::runtime_error("settings: " + r.Text);
}

std::vector<std::string> RecSetup::Files(int ch) const {
    std::vector<std::string> out;
    // A missing folder gives an empty list.
    if (DIR* d = ::opendir(RecDir(ch).c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            // The day logs beside the recordings are not recordings.
            const bool dayLog = name.size() > 6 && name.compare(name.size() - 6, 6, ".jsonl") == 0;
            // The leading-dot test drops . and .. as well as hidden files.
            if (name[0] != '.' && !dayLog) out.push_back(name);
        }
        ::closedir(d);
    }
    // readdir order is unspecified, so names are sorted for comparisons.
    std::sort(out.begin(), out.end());
    return out;
}

void UseProcessValues(rec::EngineOptions& o, ErrorLog& log) {
    o.Settings = ProcessSettings();
    o.Paths = ProcessPaths();
    o.Log = &log;
    // Each time the engine reports is copied into the global NowDT.
    o.OnTime = [](TDateTime now) { NowDT = now; };
}

EngineRun::EngineRun(TDateTime start, rec::StreamSenderFactory factory) : clock_(start, false), start_(start) {
    rec::EngineOptions o;
    UseProcessValues(o, log_);
    o.Clock = &clock_;
    o.Reporter = &reporter_;
    // Timers off: the test calls the 1-second and 50 ms handlers itself through Tick1 and Feed.
    o.Timers = false;
    o.SenderFactory = std::move(factory);
    // ahead is read at call time, so a test may change it between calls. The lambda captures this,
    // so the engine must not call it after this EngineRun is gone.
    o.CapturedFrames = [this] { return fed_ + ahead; };
    engine_ = std::make_unique<rec::TRecEngine>(std::move(o));
}

EngineRun::~EngineRun() { Shutdown(); }

void EngineRun::Start() {
    engine_->Start();
    QCoreApplication::processEvents();
}

void EngineRun::Tick1() {
    engine_->Timer1Timer();
    QCoreApplication::processEvents();
}

void EngineRun::Feed(const std::vector<int16_t>& source, uint64_t frames, int blockFrames) {
    while (frames > 0) {
        const uint64_t n = std::min<uint64_t>(frames, static_cast<uint64_t>(blockFrames));
        const uint64_t have = source.size() / 2;
        std::vector<int16_t> block(n * 2, 0);
        // f counts from the total fed so far, so consecutive calls continue in source. Frames past
        // its end stay zero, which gives silence.
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t f = fed_ + i;
            if (f < have) {
                block[2 * i] = source[2 * f];
                block[2 * i + 1] = source[2 * f + 1];
            }
        }
        // Each frame is 4 bytes, so the default 33075 frames give 132300 bytes.
        engine_->RecordProc(reinterpret_cast<const uint8_t*>(block.data()), static_cast<int>(n * 4));
        fed_ += n;
        frames -= n;
        // TDateTime counts days, so fed_/44100 seconds are divided by 86400. After 44100 frames
        // the clock reads start + 1/86400, one second later.
        clock_.Set(start_ + static_cast<double>(fed_) / 44100.0 / 86400.0);
        // The 50 ms handler runs once per block, after the clock has moved to the block's end.
        engine_->Timer2Timer();
        QCoreApplication::processEvents();
    }
}

void EngineRun::Run(const std::vector<int16_t>& source, double seconds, int blockFrames) {
    const auto total = static_cast<uint64_t>(std::llround(seconds * 44100));
    uint64_t done = 0;
    while (done < total) {
        // The tick falls on the whole second of the audio position.
        if (fed_ % 44100 == 0) Tick1();
        const uint64_t toSecond = 44100 - fed_ % 44100;
        const uint64_t n = std::min(total - done, toSecond);
        Feed(source, n, blockFrames);
        done += n;
    }
}

void EngineRun::Shutdown() {
    // With no engine this does nothing; otherwise queued events posted during shutdown are run.
    if (!engine_) return;
    engine_->Shutdown();
    QCoreApplication::processEvents();
}

std::string WavData(const std::string& path) { return WavSampleData(ReadFile(path)); }

std::string PcmBytes(const std::vector<int16_t>& pcm, uint64_t fromFrame, uint64_t frames) {
    // Two samples and four bytes per frame; fromFrame + frames must lie within pcm.
    return std::string(reinterpret_cast<const char*>(pcm.data() + fromFrame * 2), frames * 4);
}

TDateTime At(int y, int mo, int d, int h, int mi, double s) {
    // Seconds are added as a day fraction so fractions survive: 30.5 s adds 30.5/86400.
    return EncodeDateTime(y, mo, d, h, mi, 0) + s / 86400.0;
}

// A WAV file of 16-bit stereo 44.1 kHz PCM (the canonical 44-byte header).
void WriteWav(const std::string& path, const std::vector<int16_t>& pcm) {
    // Two bytes per sample: 1 s of stereo (88200 samples) gives 176400.
    const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
    std::string h = "RIFF";
    auto u32 = [&h](uint32_t v) { h.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&h](uint16_t v) { h.append(reinterpret_cast<const char*>(&v), 2); };
    // The RIFF size counts everything after its own 8 bytes: the 36 header bytes that follow plus
    // the data.
    u32(36 + data);
    h += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    // Byte rate 44100 × 4 and block align 4: two channels of two bytes each.
    u32(44100 * 4);
    u16(4);
    u16(16);
    h += "data";
    u32(data);
    h.append(reinterpret_cast<const char*>(pcm.data()), data);
    WriteFile(path, h);
}

pid_t SpawnRecorder(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::string& outFile, const std::string& errFile) {
    const std::string exe = std::string(MIREL_BIN_DIR) + "/MirelRec";
    // argv and envp point into these local copies, which stay alive until posix_spawn returns.
    std::vector<std::string> all = {exe}, envCopy = env;
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    argv.reserve(all.size() + 1);
    envp.reserve(envCopy.size() + 1);
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The file actions run in the child in this order: stdout truncated into outFile, stderr
    // either duplicated from it or opened as its own file, then stdin from /dev/null.
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (errFile == outFile)
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
    else
        posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // posix_spawn gets the exact path and only env as the environment, so nothing of this
    // process's environment is inherited.
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

} // namespace mirel::test
