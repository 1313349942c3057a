// The save job and its planning against real recordings (generated with
// ffmpeg), the real encoder plug-ins, and ffmpeg/ffprobe to read the results.
#include "TestUtil.h"
#include "settings/TextUtil.h"

#include "core/RecordingName.h"
#include "language/ML.h"
#include "save/SaveJob.h"
#include "save/SavePlan.h"
#include "settings/Catalogue.h"
#include "settings/rGlobals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace mirel;
using namespace mirel::player;
using mirel::test::TempFolder;

namespace {

class SaveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(ReadLanguageFile(std::string(MIREL_BIN_DIR) + "/MirelRec02.lng"), LngOk);
    }
};

// A recording made by ffmpeg from a lavfi source expression.
void Make(const std::string& path, const std::string& expr, double seconds, int rate = 44100, int channels = 2) {
    const std::string codec = path.ends_with(".wav") ? "pcm_s16le" : path.ends_with(".mp3") ? "libmp3lame -b:a 128k" : "flac";
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i \"aevalsrc=" + expr + ":s=" + std::to_string(rate) +
                            ":d=" + FormatFixed(seconds, 6) + "\" -ac " + std::to_string(channels) + " -c:a " + codec +
                            " '" + path + "' 2>&1";
    ASSERT_EQ(test::RunCommand(cmd), "") << cmd;
}

// The decoded audio of a file as 16-bit PCM (rate and channels given, or the file's own).
std::string Pcm(const std::string& path, int rate = 44100, int channels = 2) {
    return test::RunCommand("ffmpeg -v error -i '" + path + "' -f s16le -acodec pcm_s16le -ar " + std::to_string(rate) +
                            " -ac " + std::to_string(channels) + " -");
}

constexpr size_t FrameBytes = 4;
size_t Bytes(double seconds, int rate = 44100) { return static_cast<size_t>(std::llround(seconds * rate)) * FrameBytes; }

int IdOf(int fmt, int rate, int channels, int bitRate = -1) {
    for (const tOutProperty& r : OutCatalogue) {
        if (r.Id == 0) break;
        if (r.encFormat == fmt && r.SampleRate == rate && r.Channels == channels && (bitRate < 0 || r.BitRate == bitRate))
            return r.Id;
    }
    return 0;
}

int64_t StampMs(const std::string& name) {
    StartStamp s;
    EXPECT_TRUE(ParseStartStamp(name, s));
    return static_cast<int64_t>(StampToUnix(s).Early) * 1000;
}

// The request with the encoder plug-ins built beside the programs.
SaveRequest WithPlugins(SaveRequest req) {
    if (req.PluginFile.empty())
        req.PluginFile = EncoderPluginFor(PluginSet::Find(MIREL_BIN_DIR), req.OutPropId);
    return req;
}

SaveResult RunJob(const SaveRequest& req) {
    SaveJob job;
    std::promise<SaveResult> done;
    job.OnFinished = [&](const SaveResult& r) { done.set_value(r); };
    EXPECT_TRUE(job.Start(WithPlugins(req)));
    auto f = done.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::minutes(3)), std::future_status::ready);
    job.Wait();
    return f.get();
}

// A request for the stretch [from, from + dur) planned from the recording covering from.
SaveRequest Stretch(const std::string& folder, const std::string& from, int64_t durMs, int id, const std::string& target,
                    StretchPlan* planOut = nullptr) {
    StretchPlan plan;
    const std::optional<int64_t> f = ParseLocalStamp(from);
    EXPECT_TRUE(f);
    EXPECT_EQ(PlanCovering(folder, std::nullopt, *f, plan), PlanError::None) << from;
    EXPECT_EQ(CheckStretch(plan, *f, durMs), 0);
    SaveRequest r;
    r.SelectedFN = plan.Selected.Path;
    r.NextFN = plan.Next ? plan.Next->Path : "";
    r.GapMs = plan.GapMs;
    r.StartMs = plan.OffsetOf(*f);
    r.DurationMs = durMs;
    r.OutPropId = id;
    r.Target = target;
    if (planOut) *planOut = plan;
    return r;
}

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(dir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

const char* ToneA = "0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t)";
const char* ToneB = "0.4*sin(2*PI*550*t)+0.1*sin(2*PI*3000*t)|0.2*sin(2*PI*220*t)";

} // namespace

// A stretch of a lossless source, re-encoded losslessly, is the source's PCM exactly.
TEST_F(SaveTest, LosslessStretchEqualsTheSourcePcm) {
    TempFolder d;
    for (const std::string ext : {".wav", ".flac"}) {
        const std::string src = d.File("A_20200101_120000" + ext);
        Make(src, ToneA, 10);
        const std::string ref = Pcm(src);
        ASSERT_EQ(ref.size(), Bytes(10));
        for (const int id : {IdOf(efWAV, 44100, 2), IdOf(efFLAC, 44100, 2, 800)}) {
            ASSERT_NE(id, 0);
            const std::string out = d.File("out" + std::to_string(id) + ext);
            const SaveRequest req = Stretch(d.Path(), "2020-01-01 12:00:02", 5250, id, out);
            EXPECT_TRUE(req.NextFN.empty());
            const SaveResult r = RunJob(req);
            ASSERT_EQ(r.Status, SaveStatus::Done) << r.Text;
            const std::string got = Pcm(out);
            ASSERT_EQ(got.size(), Bytes(5.25)) << ext << " -> " << id;
            EXPECT_TRUE(got == ref.substr(Bytes(2), Bytes(5.25))) << ext << " -> " << id;
            std::filesystem::remove(out);
        }
    }
    EXPECT_EQ(FilesIn(d.Path()), (std::vector<std::string>{"A_20200101_120000.flac", "A_20200101_120000.wav"}));
}

// Every lossy format of the catalogue at 44.1 kHz stereo: the stretch's length
// as ffprobe reads it is the asked one within one codec frame.
TEST_F(SaveTest, LossyFormatsHaveTheAskedLength) {
    TempFolder d;
    Make(d.File("A_20200101_120000.flac"), ToneA, 12);
    struct Case {
        int fmt, bitRate;
        double frameSeconds;
    };
    const Case cases[] = {{efMP3, 128, 1152 / 44100.0}, {efOGG, 128, 2048 / 44100.0}, {efMP2, 256, 1152 / 44100.0},
                          {efAACPlus, 64, 1024 / 44100.0}, {efWMA, 128, 2048 / 44100.0}};
    for (const Case& c : cases) {
        const int id = IdOf(c.fmt, 44100, 2, c.bitRate);
        if (id == 0 || !PluginSet::Find(MIREL_BIN_DIR).Has(c.fmt)) {
            ADD_FAILURE() << "no catalogue row or plug-in for format " << c.fmt;
            continue;
        }
        const std::string out = d.File("out" + std::to_string(id) + AudioFileExtension(c.fmt));
        const SaveResult r = RunJob(Stretch(d.Path(), "2020-01-01 12:00:01", 7500, id, out));
        ASSERT_EQ(r.Status, SaveStatus::Done) << r.Text;
        // The decoded samples as ffprobe counts them, frame by frame.
        const std::string probed = test::RunCommand("ffprobe -v error -select_streams a:0 -show_entries frame=nb_samples -of csv=p=0 '" + out + "'");
        long samples = 0;
        for (size_t at = 0; at < probed.size();) {
            samples += std::atol(probed.c_str() + at);
            const size_t nl = probed.find('\n', at);
            at = nl == std::string::npos ? probed.size() : nl + 1;
        }
        const double seconds = samples / 44100.0;
        EXPECT_NEAR(seconds, 7.5, c.frameSeconds + 1e-3) << "format " << c.fmt << " (" << out << "): " << probed;
        // and it is sound, not silence
        const std::string pcm = Pcm(out);
        double e = 0;
        for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
            const int16_t s = static_cast<int16_t>(static_cast<uint8_t>(pcm[i]) | static_cast<uint8_t>(pcm[i + 1]) << 8);
            e += double(s) * s;
        }
        EXPECT_GT(std::sqrt(e / std::max<size_t>(1, pcm.size() / 2)), 2000) << "format " << c.fmt;
    }
}

// Two FLAC recordings of one channel with gaps of 0 s, 2 s and 3 s; another
// channel's file in the same folder never continues.
TEST_F(SaveTest, NextRecordingAndTheGapRule) {
    struct Case {
        const char* second;
        bool continues;
        double silence;
    };
    for (const Case c : {Case{"A_20200101_120010.flac", true, 0}, Case{"A_20200101_120012.flac", true, 2},
                         Case{"A_20200101_120013.flac", false, 0}, Case{"B_20200101_120010.flac", false, 0}}) {
        TempFolder d;
        Make(d.File("A_20200101_120000.flac"), ToneA, 10);
        Make(d.File(c.second), ToneB, 10);
        const std::string a = Pcm(d.File("A_20200101_120000.flac")), b = Pcm(d.File(c.second));
        StretchPlan plan;
        ASSERT_EQ(PlanFromFile(d.File("A_20200101_120000.flac"), plan), PlanError::None);
        EXPECT_EQ(plan.SelectedDurMs, 10000);
        EXPECT_EQ(plan.Next.has_value(), c.continues) << c.second;
        const int64_t from = StampMs("A_20200101_120008.flac");
        const int64_t dur = 6000;
        if (!c.continues) {
            EXPECT_EQ(CheckStretch(plan, from, dur), 14084) << c.second;
            EXPECT_EQ(CheckStretch(plan, from, 2000), 0) << "a stretch ending exactly at the end is accepted";
            EXPECT_EQ(GetTextFmt(14084, {"x"}), "The stretch cannot end after x !");
            continue;
        }
        EXPECT_EQ(plan.GapMs, static_cast<int64_t>(c.silence * 1000));
        ASSERT_EQ(CheckStretch(plan, from, dur), 0);
        const std::string out = d.File("out.flac");
        const SaveResult r = RunJob(Stretch(d.Path(), "2020-01-01 12:00:08", dur, IdOf(efFLAC, 44100, 2, 800), out));
        ASSERT_EQ(r.Status, SaveStatus::Done) << r.Text;
        const std::string expected = a.substr(Bytes(8)) + std::string(Bytes(c.silence), '\0') +
                                     b.substr(0, Bytes(6 - 2 - c.silence));
        const std::string got = Pcm(out);
        ASSERT_EQ(got.size(), expected.size()) << c.second;
        EXPECT_TRUE(got == expected) << c.second;
    }
}

// A start after the first recording's end begins in the next one at the
// right offset: inside the gap's silence, or inside the next recording.
TEST_F(SaveTest, StartAfterTheSelectedRecordingsEnd) {
    TempFolder d;
    Make(d.File("A_20200101_120000.flac"), ToneA, 10);
    Make(d.File("A_20200101_120012.flac"), ToneB, 10);
    const std::string b = Pcm(d.File("A_20200101_120012.flac"));
    const int id = IdOf(efFLAC, 44100, 2, 800);
    // Planned from the first recording (as the dialog does), starting in the silence.
    StretchPlan plan;
    ASSERT_EQ(PlanFromFile(d.File("A_20200101_120000.flac"), plan), PlanError::None);
    ASSERT_TRUE(plan.Next);
    SaveRequest req;
    req.SelectedFN = plan.Selected.Path;
    req.NextFN = plan.Next->Path;
    req.GapMs = plan.GapMs;
    req.StartMs = 11000;
    req.DurationMs = 3000;
    req.OutPropId = id;
    req.Target = d.File("silence-start.flac");
    SaveResult r = RunJob(req);
    ASSERT_EQ(r.Status, SaveStatus::Done) << r.Text;
    EXPECT_TRUE(Pcm(req.Target) == std::string(Bytes(1), '\0') + b.substr(0, Bytes(2)));
    // Well inside the next recording.
    req.StartMs = 15500;
    req.DurationMs = 2000;
    req.Target = d.File("next-start.flac");
    r = RunJob(req);
    ASSERT_EQ(r.Status, SaveStatus::Done) << r.Text;
    EXPECT_TRUE(Pcm(req.Target) == b.substr(Bytes(3.5), Bytes(2)));
}

// The next recording at 22 050 Hz mono is decoded at the first one's 44.1 kHz stereo.
TEST_F(SaveTest, NextRecordingWithAnotherRateAndChannelCount) {
    TempFolder d;
    Make(d.File("A_20200101_120000.flac"), ToneA, 10);
    Make(d.File("A_20200101_120010.flac"), "0.5*sin(2*PI*1000*t)", 10, 22050, 1);
    const std::string out = d.File("out.wav");
    const SaveResult r = RunJob(Stretch(d.Path(), "2020-01-01 12:00:08", 4000, IdOf(efWAV, 44100, 2), out));
    ASSERT_EQ(r.Status, SaveStatus::Done) << r.Text;
    EXPECT_EQ(test::RunCommand("ffprobe -v error -show_entries stream=sample_rate,channels -of csv=p=0 '" + out + "'"),
              "44100,2\n");
    const std::string got = Pcm(out);
    ASSERT_EQ(got.size(), Bytes(4));
    // The second half is the 1 kHz tone on both sides: about 2000 sign changes a second.
    const auto* s = reinterpret_cast<const int16_t*>(got.data() + Bytes(2.1));
    const size_t frames = Bytes(1.8) / FrameBytes;
    int crossings = 0;
    double left = 0, right = 0;
    for (size_t i = 1; i < frames; ++i) {
        if ((s[2 * i] >= 0) != (s[2 * i - 2] >= 0)) ++crossings;
        left += std::abs(s[2 * i]);
        right += std::abs(s[2 * i + 1]);
    }
    EXPECT_NEAR(crossings / 1.8, 2000, 20);
    EXPECT_NEAR(left / right, 1.0, 0.01);
    EXPECT_GT(left / frames, 5000);
}

// A recording that began before midnight covers a start after midnight; the
// proposed name carries the stretch's own date.
TEST_F(SaveTest, StartAfterMidnightInARecordingOfTheDayBefore) {
    TempFolder d;
    Make(d.File("A_20200101_235955.flac"), ToneA, 10);
    const std::string a = Pcm(d.File("A_20200101_235955.flac"));
    StretchPlan plan;
    const int64_t from = *ParseLocalStamp("2020-01-02 00:00:02");
    ASSERT_EQ(PlanCovering(d.Path(), std::string("A_"), from, plan), PlanError::None);
    EXPECT_EQ(plan.Selected.Name, "A_20200101_235955.flac");
    EXPECT_EQ(CheckStretch(plan, from, 3000), 0);
    EXPECT_EQ(ProposedStretchName(plan, from, 3000, ".mp3"), d.File("A_20200102_000002_000005.mp3"));
    const SaveResult r = RunJob(Stretch(d.Path(), "2020-01-02 00:00:02", 3000, IdOf(efFLAC, 44100, 2, 800), d.File("m.flac")));
    ASSERT_EQ(r.Status, SaveStatus::Done) << r.Text;
    EXPECT_TRUE(Pcm(d.File("m.flac")) == a.substr(Bytes(7), Bytes(3)));
    // Nothing covers a moment after the end, another prefix or a start before.
    EXPECT_EQ(PlanCovering(d.Path(), std::nullopt, *ParseLocalStamp("2020-01-02 00:00:05"), plan), PlanError::NotARecording);
    EXPECT_EQ(PlanCovering(d.Path(), std::string("B_"), from, plan), PlanError::NotARecording);
    EXPECT_EQ(PlanCovering(d.Path(), std::nullopt, *ParseLocalStamp("2020-01-01 23:59:54"), plan), PlanError::NotARecording);
    EXPECT_EQ(ProposedCopyName(d.File("A_20200101_120000.flac")), d.File("A_20200101_120000 - copy.flac"));
}

// Across the spring daylight-saving switch the recordings are continuous in
// absolute time although their names are an hour and ten seconds apart.
TEST_F(SaveTest, DaylightSavingSwitchInAbsoluteTime) {
    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    {
        TempFolder d;
        Make(d.File("A_20200329_015955.flac"), ToneA, 10); // ends 03:00:05 summer time
        Make(d.File("A_20200329_030005.flac"), ToneB, 10);
        const std::string a = Pcm(d.File("A_20200329_015955.flac")), b = Pcm(d.File("A_20200329_030005.flac"));
        StretchPlan plan;
        ASSERT_EQ(PlanFromFile(d.File("A_20200329_015955.flac"), plan), PlanError::None);
        ASSERT_TRUE(plan.Next);
        EXPECT_EQ(plan.GapMs, 0);
        const int64_t from = *ParseLocalStamp("2020-03-29 01:59:59");
        EXPECT_EQ(ProposedStretchName(plan, from, 8000, ".flac"), d.File("A_20200329_015959_030007.flac"));
        const SaveResult r = RunJob(Stretch(d.Path(), "2020-03-29 01:59:59", 8000, IdOf(efFLAC, 44100, 2, 800), d.File("o.flac")));
        ASSERT_EQ(r.Status, SaveStatus::Done) << r.Text;
        EXPECT_TRUE(Pcm(d.File("o.flac")) == a.substr(Bytes(4)) + b.substr(0, Bytes(2)));
    }
    if (oldTz) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// The target is never a source, a stop or a failing write leaves nothing
// behind, and an existing target stays as it was until a save succeeds.
TEST_F(SaveTest, TargetSafety) {
    TempFolder d;
    const std::string src = d.File("A_20200101_120000.flac");
    Make(src, ToneA, 10);
    ASSERT_EQ(::symlink(src.c_str(), d.File("link.flac").c_str()), 0);
    ASSERT_EQ(::mkdir(d.File("sub").c_str(), 0755), 0);
    for (const std::string& t : {src, d.File("link.flac"), d.File("sub/../A_20200101_120000.flac"),
                                 d.Path() + "./A_20200101_120000.flac"}) {
        EXPECT_TRUE(TargetIsSource(t, src, "")) << t;
        for (const bool copy : {true, false}) {
            SaveRequest req = Stretch(d.Path(), "2020-01-01 12:00:00", 1000, IdOf(efFLAC, 44100, 2, 800), t);
            req.Copy = copy;
            const SaveResult r = RunJob(req);
            EXPECT_EQ(r.Status, SaveStatus::OutputError);
            EXPECT_EQ(r.Text, "The target file cannot be one of the source recordings !");
        }
    }
    EXPECT_FALSE(TargetIsSource(d.File("sub/A_20200101_120000.flac"), src, ""));
    const std::string before = test::ReadFile(src);

    const std::string target = d.File("existing.flac");
    test::WriteFile(target, std::string("keep me"));
    // Stop: the job ends at its next block, removes its file and keeps the old target.
    {
        SaveJob job;
        std::promise<SaveResult> done;
        job.OnFinished = [&](const SaveResult& r) { done.set_value(r); };
        SaveRequest req = Stretch(d.Path(), "2020-01-01 12:00:00", 10000, IdOf(efFLAC, 44100, 2, 800), target);
        job.UserBreak = true; // Start clears it ...
        ASSERT_TRUE(job.Start(WithPlugins(req)));
        job.Stop(); // ... a stop right after the start is seen at the first block
        auto f = done.get_future();
        ASSERT_EQ(f.wait_for(std::chrono::minutes(1)), std::future_status::ready);
        EXPECT_EQ(f.get().Status, SaveStatus::Stopped);
        job.Wait();
    }
    EXPECT_EQ(test::ReadFile(target), "keep me");
    // A failing writer: the file size limit makes every write past 64 KiB fail.
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 65536;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    SaveResult failedEncode, failedCopy;
    {
        SaveRequest req = Stretch(d.Path(), "2020-01-01 12:00:00", 10000, IdOf(efWAV, 44100, 2), target);
        failedEncode = RunJob(req);
        req.Copy = true;
        failedCopy = RunJob(req);
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(failedEncode.Status, SaveStatus::OutputError);
    EXPECT_EQ(failedCopy.Status, SaveStatus::OutputError);
    EXPECT_TRUE(failedEncode.Text.starts_with("The file \"" + target + "\" could not be written !")) << failedEncode.Text;
    EXPECT_TRUE(failedCopy.Text.starts_with("The file \"" + target + "\" could not be written !")) << failedCopy.Text;
    EXPECT_EQ(test::ReadFile(target), "keep me");
    // No hidden temporary file is left, the source is untouched.
    EXPECT_EQ(FilesIn(d.Path()), (std::vector<std::string>{"A_20200101_120000.flac", "existing.flac", "link.flac", "sub"}));
    EXPECT_EQ(test::ReadFile(src), before);
    // A successful copy replaces the target with the whole recording.
    SaveRequest copy = Stretch(d.Path(), "2020-01-01 12:00:00", 1000, 0, target);
    copy.Copy = true;
    const SaveResult ok = RunJob(copy);
    ASSERT_EQ(ok.Status, SaveStatus::Done) << ok.Text;
    EXPECT_EQ(test::ReadFile(target), before);
    // A source below the format's rate is refused (the player never up-samples).
    Make(d.File("C_20200101_120000.flac"), ToneA, 2, 22050, 2);
    SaveRequest low = Stretch(d.Path(), "2020-01-01 12:00:00", 1000, IdOf(efMP3, 44100, 2, 128), d.File("low.mp3"));
    low.SelectedFN = d.File("C_20200101_120000.flac");
    const SaveResult refused = RunJob(low);
    EXPECT_EQ(refused.Status, SaveStatus::InputError);
    EXPECT_EQ(refused.Text, GetTextFmt(14080, {22050LL}));
    EXPECT_FALSE(test::Exists(d.File("low.mp3")));
}
