// Drives the recorder engine the way the program does, without a display,
// an input device or timers: a settable clock, ticks called in order, audio
// fed in blocks, requests processed between them.
#pragma once

#include "TestUtil.h"
#include "engine/RecEngine.h"
#include "settings/Plan.h"
#include "settings/rGlobals.h"

#include <QCoreApplication>

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mirel::test {

struct ScriptedReporter : rec::EngineReporter {
    std::vector<std::string> boxes, lines, countdowns;
    int countdownAnswer = 1;
    void Message(rec::MsgIcon, const std::string&, const std::string& text) override { boxes.push_back(text); }
    bool Ask(const std::string&, const std::string&, bool def) override { return def; }
    void ErrorLine(int, const std::string& text, bool) override { lines.push_back(text); }
    void Countdown(int, const std::string& message, std::function<void(int)> done) override {
        countdowns.push_back(message);
        done(countdownAnswer);
    }
};

// A settings folder, a recording folder per channel, the program's plug-ins
// and English texts. Settings are written as INI lines, then read.
class RecSetup {
public:
    RecSetup();
    std::string SetDir() const { return dir_.Path() + "set/"; }
    std::string RecDir(int ch) const { return dir_.Path() + "rec" + std::to_string(ch) + "/"; }
    std::string Root() const { return dir_.Path(); }
    // Writes MirelRec.ini (a [GENERAL] section with the counter off comes first
    // unless the text has its own) and reads every setting and plan.
    void Settings(const std::string& ini);
    // Writes channel ch's plan file from (day, start, end, kind, maxSize, formatId) rows.
    struct Period {
        int Day;
        double Start, End;
        int Kind; // 0 closed, 1 open
        int MaxSize;
        int FormatId;
    };
    void Plan(int ch, const std::vector<Period>& periods);
    std::vector<std::string> Files(int ch) const; // sorted names of the recordings in the channel's folder

private:
    TempFolder dir_;
};

// The process's settings and paths as they now stand (what RecSetup wrote and
// read), log as the engine's log and the windows' clock (NowDT) following the
// engine: what the program hands its engine.
void UseProcessValues(rec::EngineOptions& o, ErrorLog& log);

// A log into the process's error log file (the one the tests read).
class ProcessLog : public ErrorLog {
public:
    ProcessLog() : ErrorLog(ErrorLogFile, ErrorLogHeader) {}
};

class EngineRun {
public:
    explicit EngineRun(TDateTime start, rec::StreamSenderFactory factory = {});
    ~EngineRun();
    rec::TRecEngine& Engine() { return *engine_; }
    rec::TF_FrDisp& Fr(int n) { return engine_->Fr(n); }
    ScriptedReporter& Reporter() { return reporter_; }
    rec::SettableClock& Clock() { return clock_; }

    void Start(); // Initialize the channels; no tick yet
    // The 1-second tick at the clock's time, then `seconds` of pcm (frames
    // are taken from `source` from where the last call stopped) fed in
    // blocks of blockFrames with a 50 ms tick after each block, the clock
    // moving with the audio. The capture position runs `ahead` frames in
    // front of what was fed.
    void Run(const std::vector<int16_t>& source, double seconds, int blockFrames = 33075);
    void Feed(const std::vector<int16_t>& source, uint64_t frames, int blockFrames = 33075);
    void Tick1();
    void Shutdown();
    uint64_t Fed() const { return fed_; }
    uint64_t ahead = 0;

private:
    rec::SettableClock clock_;
    ScriptedReporter reporter_;
    ProcessLog log_;
    std::unique_ptr<rec::TRecEngine> engine_;
    uint64_t fed_ = 0;
    TDateTime start_;
};

// Starts MirelRec (of this build) with args and exactly the environment env,
// stdin from /dev/null, stdout into outFile and stderr into errFile (one
// file for both when they are the same). -1 when it cannot start.
pid_t SpawnRecorder(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::string& outFile, const std::string& errFile);
// A WAV file of 16-bit stereo 44.1 kHz PCM (the canonical 44-byte header).
void WriteWav(const std::string& path, const std::vector<int16_t>& pcm);
// The data chunk of a WAV file (by walking its chunks).
std::string WavData(const std::string& path);
std::string PcmBytes(const std::vector<int16_t>& pcm, uint64_t fromFrame, uint64_t frames);
TDateTime At(int y, int mo, int d, int h, int mi, double s);

} // namespace mirel::test
