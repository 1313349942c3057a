// Decoding streams over every recording format; fixtures made by ffmpeg.
#include "Signal.h"
#include "TestUtil.h"
#include "audio/DecodeStream.h"
#include "audio/FrameScan.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using namespace mirel;
using namespace mirel::audio;
using namespace mirel::test;

namespace {

struct Format {
    const char* ext;
    const char* codec;
    int frame; // samples per codec frame: how far a length or a seek may be off
    int rate, channels;
};

const Format Formats[] = {
    {"mp3", "-c:a libmp3lame -b:a 128k", 1152, 44100, 2}, {"mp2", "-c:a mp2 -b:a 192k", 1152, 44100, 2},
    {"ogg", "-c:a libvorbis -q:a 4", 2048, 44100, 2},     {"flac", "-c:a flac", 0, 44100, 2},
    {"aac", "-c:a aac -b:a 96k -f adts", 1024, 44100, 2}, {"m4a", "-c:a aac -b:a 96k", 1024, 44100, 2},
    {"wma", "-c:a wmav2 -b:a 128k", 2048, 44100, 2},      {"wav", "-c:a pcm_s16le", 0, 44100, 2},
    {"mp3", "-c:a libmp3lame -b:a 32k -ac 1 -ar 22050", 576, 22050, 1},
};

class Fixtures {
public:
    static Fixtures& Get() {
        static Fixtures f;
        return f;
    }
    std::string File(size_t i) const { return dir_.File("f" + std::to_string(i) + "." + Formats[i].ext); }
    const std::string& Reference(size_t i) const { return refs_[i]; }

private:
    Fixtures() {
        const auto pcm = ProgrammeSignal(4.0);
        WriteFile(dir_.File("src.raw"), std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2));
        for (size_t i = 0; i < std::size(Formats); ++i) {
            RunCommand("ffmpeg -v error -y -f s16le -ar 44100 -ac 2 -i " + dir_.File("src.raw") + " " + Formats[i].codec +
                       " " + File(i));
            refs_.push_back(RunCommand("ffmpeg -v error -i " + File(i) + " -f s16le -ac " +
                                       std::to_string(Formats[i].channels) + " pipe:1"));
        }
    }
    TempFolder dir_;
    std::vector<std::string> refs_;
};

class EveryFormat : public ::testing::TestWithParam<size_t> {
protected:
    const Format& F() const { return Formats[GetParam()]; }
    std::string File() const { return Fixtures::Get().File(GetParam()); }
    const std::string& Ref() const { return Fixtures::Get().Reference(GetParam()); }
};

std::string ReadAll(DecodeStream& s, int block) {
    std::string out;
    std::vector<char> buf(static_cast<size_t>(block));
    int n;
    while ((n = s.Read(buf.data(), block)) > 0) out.append(buf.data(), static_cast<size_t>(n));
    return out;
}

} // namespace

TEST_P(EveryFormat, InfoLengthAndBlocks) {
    DecodeStream s;
    ASSERT_TRUE(s.Open(File())) << s.LastError();
    EXPECT_EQ(s.Info().freq, F().rate);
    EXPECT_EQ(s.Info().channels, F().channels);
    EXPECT_EQ(s.Info().bits, 16);
    const int fb = F().channels * 2;
    ASSERT_GT(Ref().size(), 0u);
    const int64_t trueFrames = static_cast<int64_t>(Ref().size()) / fb;
    EXPECT_LE(std::llabs(s.LengthBytes() / fb - trueFrames), F().frame) << s.LengthBytes() / fb << " vs " << trueFrames;
    EXPECT_NEAR(s.LengthMs(), trueFrames * 1000.0 / F().rate, F().frame * 1000.0 / F().rate + 1);
    // Decode-only blocks of the save dialog's size concatenate to the full decode.
    const std::string all = ReadAll(s, 132300 / 4 * fb / fb * fb);
    EXPECT_EQ(all.size(), Ref().size());
    EXPECT_TRUE(all == Ref());
    EXPECT_TRUE(s.AtEnd());
    EXPECT_EQ(s.Position(), static_cast<int64_t>(all.size()));
    EXPECT_NEAR(s.BytesToSeconds(s.SecondsToBytes(1.5)), 1.5, 1.0 / F().rate);
}

TEST_P(EveryFormat, SeeksLandOnTheRightSamples) {
    DecodeStream s;
    ASSERT_TRUE(s.Open(File()));
    const int fb = F().channels * 2;
    for (double t : {2.5, 0.5, 1.2345, 3.0, 0.0}) {
        SCOPED_TRACE(t);
        const int64_t at = s.SecondsToBytes(t);
        ASSERT_TRUE(s.SetPosition(at));
        EXPECT_EQ(s.Position(), at);
        std::string got(static_cast<size_t>(fb) * 4410, '\0');
        ASSERT_EQ(s.Read(got.data(), static_cast<int>(got.size())), static_cast<int>(got.size()));
        // Sample-accurate for WAV and FLAC; within one frame for the others.
        // Lossy decoders do not give bit-identical samples after a jump (AAC's
        // noise substitution, for one): the stretch must match closely.
        const auto* g = reinterpret_cast<const int16_t*>(got.data());
        const auto* r = reinterpret_cast<const int16_t*>(Ref().data());
        const int64_t base = at / 2;
        int bestOff = 0;
        double bestErr = 1e300, level = 0;
        for (int off = -F().frame; off <= F().frame; ++off) {
            const int64_t from = base + static_cast<int64_t>(off) * F().channels;
            if (from < 0 || from + static_cast<int64_t>(got.size() / 2) > static_cast<int64_t>(Ref().size() / 2)) continue;
            double e = 0;
            for (size_t k = 0; k < got.size() / 2; k += 7) e += std::abs(g[k] - r[from + static_cast<int64_t>(k)]);
            if (e < bestErr) {
                bestErr = e;
                bestOff = off;
            }
        }
        for (size_t k = 0; k < got.size() / 2; k += 7) level += std::abs(g[k]);
        ASSERT_LT(bestErr, 1e300);
        if (F().frame == 0) {
            EXPECT_EQ(bestOff, 0);
            EXPECT_EQ(bestErr, 0.0);
        } else {
            EXPECT_LT(bestErr, level * 0.20) << "offset " << bestOff; // a wrong place gives ~100 %
        }
    }
    EXPECT_FALSE(s.SetPosition(s.LengthBytes() + 100000 * fb));
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, ::testing::Range<size_t>(0, std::size(Formats)), [](const auto& info) {
    return std::string(Formats[info.param].ext) + std::to_string(info.param);
});

TEST(DecodeStreamGrowing, AFileBeingWrittenIsReadToItsRealEnd) {
    // As a recorder writes them: no length in the header yet.
    struct Case {
        const char* ext;
        const char* codec;
    } cases[] = {{"mp3", "-c:a libmp3lame -b:a 128k -write_xing 0 -f mp3"}, {"flac", "-c:a flac -f flac"},
                 {"ogg", "-c:a libvorbis -q:a 4 -f ogg"}, {"aac", "-c:a aac -b:a 96k -f adts"}};
    TempFolder d;
    const auto pcm = ProgrammeSignal(4.0);
    WriteFile(d.File("src.raw"), std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        // Written to a pipe, as a stream: nothing is filled in afterwards.
        const std::string whole = RunCommand("ffmpeg -v error -f s16le -ar 44100 -ac 2 -i " + d.File("src.raw") + " " +
                                             c.codec + " pipe:1");
        ASSERT_GT(whole.size(), 10000u);
        const std::string ref = RunCommand("ffmpeg -v error -f s16le -ar 44100 -ac 2 -i " + d.File("src.raw") + " " +
                                           c.codec + " pipe:1 | ffmpeg -v error -i pipe:0 -f s16le pipe:1");
        const std::string growing = d.File(std::string("g.") + c.ext);
        const size_t start = whole.size() / 2;
        WriteFile(growing, whole.substr(0, start));
        DecodeStream s;
        ASSERT_TRUE(s.Open(growing));
        const int64_t firstLength = s.LengthBytes();
        std::thread writer([&] {
            for (size_t at = start; at < whole.size(); at += 8192) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                FILE* f = std::fopen(growing.c_str(), "ab");
                std::fwrite(whole.data() + at, 1, std::min<size_t>(8192, whole.size() - at), f);
                std::fclose(f);
            }
        });
        // Read slowly, as a player does; the writer stays ahead of the reader.
        std::string all;
        std::vector<char> buf(4096 * 4);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int n;
        while ((n = s.Read(buf.data(), static_cast<int>(buf.size()))) > 0) {
            all.append(buf.data(), static_cast<size_t>(n));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        writer.join();
        // Whatever the reader had not reached when the writer finished, it reads now.
        while ((n = s.Read(buf.data(), static_cast<int>(buf.size()))) > 0) all.append(buf.data(), static_cast<size_t>(n));
        EXPECT_NEAR(static_cast<double>(all.size()), static_cast<double>(ref.size()), 2048.0 * 4);
        EXPECT_GT(s.LengthBytes(), firstLength + static_cast<int64_t>(ref.size() / 4));
    }
}

// A FLAC read at its live edge while it is written in pieces of every size:
// the decoded PCM is the source, sample for sample, in every run. A frame cut
// by the file's end must never be handed over (nor counted) before its end has
// arrived; runs are repeated because the reader meets the cut at a different
// byte each time.
TEST(DecodeStreamGrowing, FlacReadAtTheLiveEdgeIsExact) {
    TempFolder d;
    const auto pcm = ProgrammeSignal(2.0);
    const std::string src(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
    WriteFile(d.File("src.raw"), src);
    const std::string whole =
        RunCommand("ffmpeg -v error -f s16le -ar 44100 -ac 2 -i " + d.File("src.raw") + " -c:a flac -f flac pipe:1");
    ASSERT_GT(whole.size(), 50000u);
    const int runs = 30;
    int bad = 0;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(run);
        const std::string growing = d.File("live" + std::to_string(run) + ".flac");
        const size_t start = 20000 + static_cast<size_t>(run) * 977 % 16384; // the header and a few frames
        WriteFile(growing, whole.substr(0, start));
        DecodeStream s;
        ASSERT_TRUE(s.Open(growing)) << s.LastError();
        std::atomic<bool> done{false};
        std::thread writer([&, run] {
            FILE* f = std::fopen(growing.c_str(), "ab");
            uint32_t r = 12345u + static_cast<uint32_t>(run) * 7919u;
            for (size_t at = start; at < whole.size();) {
                r = r * 1664525u + 1013904223u;
                const size_t n = std::min<size_t>(1 + (r >> 8) % 3000, whole.size() - at);
                std::fwrite(whole.data() + at, 1, n, f);
                std::fflush(f);
                at += n;
                std::this_thread::sleep_for(std::chrono::microseconds(200 + (r >> 20) % 800));
            }
            std::fclose(f);
            done = true;
        });
        // The reader keeps up with the writer, so most reads end at the cut.
        std::string all;
        std::vector<char> buf(4096);
        for (int idle = 0; idle < 2000;) {
            const bool finished = done;
            const int n = s.Read(buf.data(), static_cast<int>(buf.size()));
            if (n > 0) {
                all.append(buf.data(), static_cast<size_t>(n));
                idle = 0;
                continue;
            }
            if (finished) break;
            ++idle;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        writer.join();
        int n;
        while ((n = s.Read(buf.data(), static_cast<int>(buf.size()))) > 0) all.append(buf.data(), static_cast<size_t>(n));
        EXPECT_EQ(s.LengthBytes(), static_cast<int64_t>(src.size())); // counted: a stream has no total
        if (all != src) {
            ++bad;
            size_t at = 0;
            while (at < std::min(all.size(), src.size()) && all[at] == src[at]) ++at;
            ADD_FAILURE() << "decoded " << all.size() << " bytes of " << src.size() << ", first difference at sample "
                          << at / 4 << " (frame " << at / 4 / 4608 << ")";
        }
    }
    EXPECT_EQ(bad, 0) << "of " << runs << " runs";
}

// A FLAC whose writer was killed before it wrote the total into STREAMINFO
// (0 there: unknown). The length is counted from its frames and is what
// decoding gives, sample for sample: whole, cut inside a frame, and with a
// long run of zeros after the audio (a file extended but never written, as
// after a power loss).
TEST(DecodeStreamFlacWithoutTotal, TheLengthIsCountedFromItsFrames) {
    TempFolder d;
    const auto pcm = ProgrammeSignal(3.5);
    const std::string src(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
    WriteFile(d.File("src.raw"), src);
    RunCommand("ffmpeg -v error -f s16le -ar 44100 -ac 2 -i " + d.File("src.raw") + " -c:a flac " + d.File("full.flac"));
    std::string full = ReadFile(d.File("full.flac"));
    ASSERT_GT(full.size(), 100000u);
    ASSERT_EQ(full.substr(0, 4), "fLaC");
    {
        DecodeStream s;
        ASSERT_TRUE(s.Open(d.File("full.flac")));
        ASSERT_EQ(s.LengthBytes(), static_cast<int64_t>(src.size())); // the total is there
    }
    // STREAMINFO's body starts at byte 8; the 36-bit total ends it at 13..17.
    full[8 + 13] = static_cast<char>(full[8 + 13] & 0xF0);
    for (size_t i = 14; i < 18; ++i)
        full[8 + i] = '\0';
    struct Case {
        const char* name;
        std::string bytes;
        bool exactToSource; // decodes to the whole source
    } cases[] = {
        {"no total", full, true},
        {"cut inside a frame", full.substr(0, full.size() * 2 / 3 + 333), false},
        {"zeros after the audio", full + std::string(700 * 1024, '\0'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = d.File("t.flac");
        WriteFile(file, c.bytes);
        DecodeStream s;
        ASSERT_TRUE(s.Open(file)) << s.LastError();
        const int64_t length = s.LengthBytes();
        const std::string all = ReadAll(s, 16384);
        EXPECT_EQ(length, static_cast<int64_t>(all.size()));
        EXPECT_EQ(s.LengthMs(), std::llround(static_cast<double>(all.size()) / 4 * 1000.0 / 44100));
        EXPECT_TRUE(all == src.substr(0, all.size())) << "the decoded audio is the source's start";
        if (c.exactToSource) EXPECT_EQ(all.size(), src.size());
        else EXPECT_NEAR(static_cast<double>(all.size()), src.size() * 2.0 / 3, 4608.0 * 4 * 2);
        // A seek near the counted end lands exactly.
        const int64_t at = length - 44100 / 4 * 4;
        ASSERT_TRUE(s.SetPosition(at));
        std::string tail(static_cast<size_t>(length - at), '\0');
        EXPECT_EQ(s.Read(tail.data(), static_cast<int>(tail.size())), static_cast<int>(tail.size()));
        EXPECT_TRUE(tail == src.substr(static_cast<size_t>(at), tail.size()));
    }
}

// A tagged MP3 whose first look finds only a few bytes (just created): the
// tag is still skipped once it is there (its bytes here look like a frame),
// and the count is the whole file's.
TEST(FrameScanGrowing, ATagArrivingAfterTheFirstLookIsSkipped) {
    TempFolder d;
    const auto pcm = ProgrammeSignal(2.0);
    WriteFile(d.File("src.raw"), std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2));
    const std::string audio = RunCommand("ffmpeg -v error -f s16le -ar 44100 -ac 2 -i " + d.File("src.raw") +
                                         " -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3 pipe:1");
    ASSERT_GT(audio.size(), 10000u);
    // An ID3v2 tag of 1000 bytes whose body holds a 128 kbps frame header.
    std::string tag = std::string("ID3\x03\x00\x00", 6) + std::string("\x00\x00\x07\x68", 4) + std::string(1000, '\0');
    tag.replace(20, 4, "\xFF\xFB\x90\x64");
    const std::string whole = tag + audio;
    WriteFile(d.File("plain.mp3"), audio);
    FrameScan ref(FrameScan::Mpeg, 44100);
    const int64_t total = ref.Continue(d.File("plain.mp3"));
    ASSERT_GT(total, 44100);
    for (size_t first : {0, 3, 9, 10, 200}) {
        SCOPED_TRACE(first);
        WriteFile(d.File("g.mp3"), whole.substr(0, first));
        FrameScan g(FrameScan::Mpeg, 44100);
        EXPECT_EQ(g.Continue(d.File("g.mp3")), 0);
        WriteFile(d.File("g.mp3"), whole);
        EXPECT_EQ(g.Continue(d.File("g.mp3")), total);
    }
}

// The player opens one recording after another on the same stream: what it
// learned about the last file (where the audio begins, how many samples come
// before it) must not move seeks in the next. Here the first MP3 carries an
// Info frame and an ID3v2 tag, the second neither.
TEST(DecodeStreamReused, TheNextFileSeeksLikeOnAFreshStream) {
    TempFolder d;
    const auto pcm = ProgrammeSignal(3.0);
    WriteFile(d.File("src.raw"), std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2));
    const std::string in = "ffmpeg -v error -f s16le -ar 44100 -ac 2 -i " + d.File("src.raw") + " -c:a libmp3lame -b:a 128k ";
    RunCommand(in + "-metadata title=first " + d.File("a.mp3"));
    RunCommand(in + "-write_xing 0 -id3v2_version 0 -f mp3 " + d.File("b.mp3"));
    auto stretchAt = [](DecodeStream& s, double t) {
        std::string got(4410 * 4, '\0');
        if (!s.SetPosition(s.SecondsToBytes(t))) return std::string("no seek");
        got.resize(static_cast<size_t>(std::max(s.Read(got.data(), static_cast<int>(got.size())), 0)));
        return got;
    };
    DecodeStream reused;
    ASSERT_TRUE(reused.Open(d.File("a.mp3")));
    ASSERT_EQ(stretchAt(reused, 1.0).size(), 4410u * 4);
    ASSERT_TRUE(reused.Open(d.File("b.mp3")));
    DecodeStream fresh;
    ASSERT_TRUE(fresh.Open(d.File("b.mp3")));
    for (double t : {1.0, 2.2}) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(stretchAt(reused, t) == stretchAt(fresh, t));
    }
}

TEST(DecodeStreamBadInput, FailsCleanly) {
    TempFolder d;
    DecodeStream s;
    EXPECT_FALSE(s.Open(d.File("missing.mp3")));
    EXPECT_EQ(s.LastError(), StreamErrFileOpen);
    WriteFile(d.File("junk.mp3"), std::string(5000, '\x55'));
    EXPECT_FALSE(s.Open(d.File("junk.mp3")));
    WriteFile(d.File("notes.txt"), "hello, this is not audio\n");
    EXPECT_FALSE(s.Open(d.File("notes.txt")));
    WriteFile(d.File("empty.wav"), "");
    EXPECT_FALSE(s.Open(d.File("empty.wav")));
    char buf[64];
    EXPECT_EQ(s.Read(buf, 64), -1);
    // A file cut in half plays to the cut.
    for (size_t i : {0u, 3u, 4u, 7u}) {
        const std::string whole = ReadFile(Fixtures::Get().File(i));
        const std::string cut = d.File(std::string("cut.") + Formats[i].ext);
        WriteFile(cut, whole.substr(0, whole.size() / 2));
        DecodeStream c;
        ASSERT_TRUE(c.Open(cut)) << Formats[i].ext;
        const std::string all = ReadAll(c, 16384);
        EXPECT_NEAR(c.BytesToSeconds(static_cast<int64_t>(all.size())), 2.0, 0.3) << Formats[i].ext;
    }
}
