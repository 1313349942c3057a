// Every catalogue row through the host and its real plug-in, checked by
// FFmpeg's own tools; plus what each format promises beyond that.
#include "Signal.h"
#include "TestUtil.h"
#include "encoder/waEncode.h"
#include "plugins/oggvorbis/VorbisCoder.h"
#include "settings/Catalogue.h"
#include "settings/rGlobals.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

using namespace mirel;
using namespace mirel::test;

namespace {

// Each path below is this folder plus the matching PluginFiles entry with its first eight
// characters dropped.
const std::string PluginDir = std::string(MIREL_BIN_DIR) + "/Plugins/";

// The results of one encode. -99 marks a call that was never made: when the open fails,
// closeResult keeps -99.
struct Encoded {
    int openResult = -99, closeResult = -99;
    std::string file;
    uint32_t fourCC = 0;
    std::string ext;
};

// FLAC rows keep their compression level in the BitRate field: 700 gives quality 100, 900 gives 0,
// and any other value gives 50. Every other format gets 0.
int OutQualityFor(const tOutProperty& r) {
    if (r.encFormat != efFLAC) return 0;
    return r.BitRate == 700 ? 100 : r.BitRate == 900 ? 0 : 50;
}

// Encodes pcm through the host with the row's configuration text into dir.
Encoded EncodeRow(const tOutProperty& row, const std::vector<int16_t>& pcm, const std::string& dir,
                  const std::string& name, bool finish = true, size_t block = 132300) {
    Encoded e;
    TwaEncode host(PluginDir + PluginFiles[static_cast<size_t>(row.encFormat)].substr(8), dir, row.encFormat);
    e.fourCC = host.FourCC;
    int fmt = 0;
    // The extension comes from the FourCC the host reports, so the file name follows whatever the
    // loaded plug-in says it writes.
    FormatOfFourCC(host.FourCC, &fmt, &e.ext);
    e.file = dir + name + e.ext;
    // The descriptor reaches the callback as fdv through ExVal1. A short write throws, so a full
    // disk cannot pass unnoticed.
    int fd = ::open(e.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    host.EncodeCallBack = [](const uint8_t* b, int n, intptr_t fdv, intptr_t) {
        if (::write(static_cast<int>(fdv), b, static_cast<size_t>(n)) != n) throw std::runtime_error("write");
    };
    TwaEncode_OpenParams p;
    p.ConfigStr = host.GetConfigText(row.SampleRate, static_cast<int16_t>(row.BitRate), static_cast<int16_t>(row.Channels),
                                     OutQualityFor(row), false);
    p.ExVal1 = fd;
    e.openResult = host.OpenEncoder(&p);
    // If the open fails, only the descriptor is closed and the result comes back with closeResult
    // still at -99.
    if (e.openResult != 0) {
        ::close(fd);
        return e;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
    const size_t total = pcm.size() * 2;
    // The PCM goes in as blocks of `block` bytes, and the last block may be shorter. The default
    // of 132300 bytes is 0.75 s of 16-bit stereo at 44.1 kHz, so 3 s (529200 bytes) makes exactly
    // four blocks, while 2 s (352800 bytes) makes two full blocks and one of 88200.
    for (size_t pos = 0; pos < total; pos += block)
        EXPECT_GE(host.EncodeBuffer(bytes + pos, static_cast<int>(std::min(block, total - pos))), 0);
    if (finish) {
        e.closeResult = host.CloseEncoder(e.file, &fd, true);
    } else {
        ::close(fd); // as if the power failed: no flush, no header rewrite
        e.closeResult = 0;
        host.CloseEncoder("", nullptr, false);
    }
    return e;
}

struct Probe {
    std::string codec, format;
    int rate = 0, channels = 0;
    double decodedSeconds = 0;
    double payloadKbps = 0;
};

// Reads ffprobe's key=value lines for the first audio stream. Any line without '=' is skipped, and
// any key it does not know is ignored.
Probe ProbeFile(const std::string& f) {
    Probe p;
    const std::string out = RunCommand("ffprobe -v error -select_streams a:0 -show_entries "
                                       "stream=codec_name,sample_rate,channels:format=format_name -of default=nw=1 '" +
                                       f + "'");
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        if (k == "codec_name") p.codec = v;
        else if (k == "sample_rate") p.rate = std::atoi(v.c_str());
        else if (k == "channels") p.channels = std::atoi(v.c_str());
        else if (k == "format_name") p.format = v;
    }
    // The file is decoded to mono s16le at its own rate and the bytes are counted, so seconds =
    // bytes / 2 / rate. For example, 264600 bytes at 44100 Hz gives 3.0 s.
    if (p.rate > 0) {
        const std::string n = RunCommand("ffmpeg -v error -i '" + f + "' -f s16le -ac 1 -ar " + std::to_string(p.rate) +
                                         " pipe:1 | wc -c");
        p.decodedSeconds = std::atof(n.c_str()) / 2.0 / p.rate;
        // Codec payload: the sum of the packets over the decoded time.
        const std::string sizes = RunCommand("ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 '" +
                                             f + "' | awk '{s+=$1} END {print s}'");
        // The packet sizes are summed and turned into kbit/s over the decoded time. For example,
        // 48000 bytes over 3 s gives 48000 * 8 / 1000 / 3 = 128.
        if (p.decodedSeconds > 0) p.payloadKbps = std::atof(sizes.c_str()) * 8 / 1000.0 / p.decodedSeconds;
    }
    return p;
}

struct Expect {
    const char* codec;
    const char* format;
};

Expect ExpectFor(int fmt) {
    switch (fmt) {
    case efOGG: return {"vorbis", "ogg"};
    case efMP2: return {"mp2", "mp3"};
    case efMP3: return {"mp3", "mp3"};
    case efWMA: return {"wmav2", "asf"};
    case efWAV: return {"pcm_", "wav"};
    case efFLAC: return {"flac", "flac"};
    case efAACPlus: return {"aac", "aac"};
    default: return {"?", "?"};
    }
}

// Each parameter is an index into OutCatalogue. The globals are set up once for the whole suite,
// not once per row.
class CatalogueRow : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() { InitGlobals(std::string(MIREL_BIN_DIR) + "/MirelRec"); }
    TempFolder dir;
};

} // namespace

TEST_P(CatalogueRow, EncodesAFileFfmpegReadsRight) {
    const tOutProperty row = OutCatalogue[static_cast<size_t>(GetParam())];
    SCOPED_TRACE("Id " + std::to_string(row.Id));
    // Static, so the 3 s signal is built once and shared by all rows.
    static const auto pcm = ProgrammeSignal(3.0);
    const Encoded e = EncodeRow(row, pcm, dir.Path(), "A_20200408_080001");
    ASSERT_EQ(e.openResult, 0);
    ASSERT_EQ(e.closeResult, 0);
    const Probe p = ProbeFile(e.file);
    const Expect want = ExpectFor(row.encFormat);
    EXPECT_EQ(p.codec.rfind(want.codec, 0), 0u) << p.codec;
    EXPECT_NE(p.format.find(want.format), std::string::npos) << p.format;

    // Channels after the configuration rules.
    int channels = row.Channels == 4 ? 2 : row.Channels;
    if (row.encFormat == efMP2) channels = 2;
    if (row.encFormat == efAACPlus && row.BitRate < 24) channels = 1;
    if (row.encFormat == efFLAC) channels = 2;
    EXPECT_EQ(p.channels, channels);

    // The AAC encoder may lower the sample rate, but never below 16 kHz or above what the row asks
    // for. Every other format must keep the row's rate exactly.
    if (row.encFormat == efAACPlus) {
        EXPECT_LE(p.rate, row.SampleRate);
        EXPECT_GE(p.rate, 16000);
    } else {
        EXPECT_EQ(p.rate, row.SampleRate);
    }

    // Duration: AAC in ADTS carries its encoder delay (1024 samples) and a
    // padded last frame, which at 16 kHz exceed 2 % of 3 s. FFmpeg applies the
    // LAME tag's delay and padding to MPEG-1 files only: MPEG-2 and 2.5 files
    // (below 32 kHz) decode with up to three extra frames, as the lame
    // command-line tool's own files do.
    double slack = 0.0;
    // For example, at 16 kHz the slack is 2048 / 16000 = 0.128 s, added to the 0.06 s base
    // tolerance.
    if (row.encFormat == efAACPlus) slack = 2048.0 / p.rate;
    // For example, at 22050 Hz the slack is 3 * 576 / 22050, about 0.078 s.
    if (row.encFormat == efMP3 && p.rate < 32000) slack = 3 * 576.0 / p.rate;
    EXPECT_NEAR(p.decodedSeconds, 3.0, 3.0 * 0.02 + slack) << e.file;

    // Constant bit rates.
    double kbps = row.BitRate;
    double tolerance = 0.05;
    bool cbr = false;
    switch (row.encFormat) {
    case efMP3:
    case efMP2:
        cbr = true;
        if (row.BitRate == 144) kbps = 128; // no such MPEG rate: the configuration snaps 121..150 to 128
        break;
    // WMA rows below 24 kbit/s are expected to come out at 24.
    case efWMA: cbr = true; kbps = std::max(row.BitRate, 24); break;
    case efAACPlus:
        // FFmpeg's AAC encoder overshoots at the lowest rates (measured over
        // 3 s: 8 -> 10.1, 10 -> 11.2, 16 -> 17.9, 20 -> 22.3 kbit/s; from 24 on within 4 %).
        cbr = true;
        tolerance = row.BitRate <= 16 ? 0.30 : row.BitRate <= 20 ? 0.15 : 0.05;
        break;
    default: break;
    }
    // Only the formats marked cbr have their payload rate checked. FLAC, WAV and OGG fall through
    // to the default and are not checked.
    if (cbr) {
        EXPECT_NEAR(p.payloadKbps, kbps, kbps * tolerance) << "payload " << p.payloadKbps << " kbit/s";
    }
}

// The range covers indices 0 to 91. Each test is named after the row's Id, so a failure names the
// catalogue entry rather than its position.
INSTANTIATE_TEST_SUITE_P(AllRows, CatalogueRow, ::testing::Range(0, 92), [](const auto& info) {
    return "Id" + std::to_string(OutCatalogue[static_cast<size_t>(info.param)].Id);
});

namespace {
class PluginFormats : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitGlobals(std::string(MIREL_BIN_DIR) + "/MirelRec"); }
    // Looks the row up by its catalogue Id rather than by its position.
    const tOutProperty& Row(int id) { return OutCatalogue[static_cast<size_t>(FindOutPropInx(id))]; }
    // Returns ffmpeg's raw s16le output, so decoded files can be compared byte for byte.
    std::string Decode(const std::string& f, const char* extra = "") {
        return RunCommand("ffmpeg -v error -i '" + f + "' " + extra + " -f s16le pipe:1");
    }
    TempFolder dir;
};
} // namespace

TEST_F(PluginFormats, FlacLevelsDecodeToTheSameSamples) {
    const auto pcm = ProgrammeSignal(2.0);
    const Encoded best = EncodeRow(Row(430), pcm, dir.Path(), "best");
    const Encoded fast = EncodeRow(Row(410), pcm, dir.Path(), "fast");
    ASSERT_EQ(best.closeResult, 0);
    ASSERT_EQ(fast.closeResult, 0);
    const std::string a = Decode(best.file), b = Decode(fast.file);
    EXPECT_EQ(a, b);
    // Both compression levels must give back the fed samples exactly, and the higher level must
    // give the smaller file.
    EXPECT_EQ(a, std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2));
    EXPECT_LT(ReadFile(best.file).size(), ReadFile(fast.file).size());
    // STREAMINFO carries the length after the finish.
    EXPECT_NE(RunCommand("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 '" + best.file + "'")
                  .find(std::to_string(pcm.size() / 2)),
              std::string::npos);
}

TEST_F(PluginFormats, WavReadsBackBitIdentical) {
    const auto pcm = ProgrammeSignal(2.0);
    const Encoded w = EncodeRow(Row(666), pcm, dir.Path(), "w");
    ASSERT_EQ(w.closeResult, 0);
    const std::string file = ReadFile(w.file);
    // The file must be exactly a 44-byte header followed by the samples as fed.
    ASSERT_EQ(file.size(), 44 + pcm.size() * 2);
    EXPECT_EQ(file.compare(44, std::string::npos, std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2)), 0);
    uint32_t riff, data;
    // The RIFF size at offset 4 must be the file size minus 8, and the data chunk size at offset
    // 40 must be the PCM byte count. Both are read in host byte order.
    std::memcpy(&riff, file.data() + 4, 4);
    std::memcpy(&data, file.data() + 40, 4);
    EXPECT_EQ(riff, file.size() - 8);
    EXPECT_EQ(data, pcm.size() * 2);
}

TEST_F(PluginFormats, CutOffRecordingsStillPlayToTheCut) {
    // The process dies mid-recording: no flush, no header rewrite; and a
    // finished file cut in the middle. Both decode up to where they end.
    const auto pcm = ProgrammeSignal(6.0);
    // Each Id is encoded twice: once killed without a finish, and once finished and then cut in
    // half.
    for (int id : {380, 296, 165, 420, 666, 65, 565}) {
        SCOPED_TRACE(id);
        const Encoded killed = EncodeRow(Row(id), pcm, dir.Path(), "killed" + std::to_string(id), false);
        ASSERT_EQ(killed.openResult, 0);
        const Probe k = ProbeFile(killed.file);
        // ASF is checked only in the cut-in-half case.
        if (id != 565) { // ASF cannot play before its header is complete
            EXPECT_GT(k.decodedSeconds, 5.0) << killed.file;
        }
        const Encoded whole = EncodeRow(Row(id), pcm, dir.Path(), "whole" + std::to_string(id));
        std::string bytes = ReadFile(whole.file);
        // Halving a 6 s file should leave about 3 s. The 0.35 s tolerance absorbs the header and
        // the partial last frame.
        bytes.resize(bytes.size() / 2);
        WriteFile(whole.file, bytes);
        const Probe c = ProbeFile(whole.file);
        EXPECT_NEAR(c.decodedSeconds, 3.0, 0.35) << whole.file;
    }
}

TEST_F(PluginFormats, BadConfigurationsGiveNoCoder) {
    struct Case {
        int fmt;
        const char* text;
    } cases[] = {
        {efMP3, ""},
        {efMP3, "[audio_mp3l]\r\nconf=80000000E0"},
        {efMP3, "[audio_mp3l]\r\nconf=ZZ000000E000000080000000000000000000000001000000FFFFFFFF2C"},
        {efOGG, "[audio_oggvorbis]\r\nChannels=7\r\nSampleRate=44100\r\n"},
        {efOGG, "[audio_oggvorbis]\r\nChannels=2\r\nSampleRate=44100\r\nUseQualityMode=1\r\nQuality=abc\r\nNomBitrate=1\r\n"},
        {efOGG, "[audio_oggvorbis]\r\nChannels=2\r\nSampleRate=44100\r\nUseQualityMode=1\r\nQuality=nan\r\nNomBitrate=1\r\n"},
        {efOGG, "[audio_oggvorbis]\r\nChannels=2\r\nSampleRate=44100\r\nUseQualityMode=1\r\nQuality=4,5\r\nNomBitrate=1\r\n"},
        {efFLAC, "[audio_flac]\r\ncompression=12\r\n"},
        {efMP2, "[audio_mp2_quv]\r\nChannels=2\r\nSampleRate=12345\r\nBitrate=128\r\n"},
        {efWAV, "[enc_wav]\r\nfmt=0100020044AC000010B10200040010000000CB\r\n"}, // checksum off by one
        {efWAV, "[enc_wav]\r\nfmt=0100050044AC000010B10200040010000000CD\r\n"}, // five channels
        {efAACPlus, "[audio_aac]\r\nbitrate=64000\r\nchannelmode=7\r\n"},
        {efWMA, "[audio_wma_all]\r\nChannels=2\r\nSampleRate=44100\r\nBits=16\r\nUseQualityMode=0\r\nBitrate=128\r\nWriteNetwork=1\r\n"},
        {efWMA, "garbage without sections"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TwaEncode host(PluginDir + PluginFiles[static_cast<size_t>(c.fmt)].substr(8), dir.Path(), static_cast<int16_t>(c.fmt));
        TwaEncode_OpenParams p;
        p.ConfigStr = c.text;
        // Every bad text, whether empty, malformed, out of range or unparsable, must give the same
        // -4 and no coder.
        EXPECT_EQ(host.OpenEncoder(&p), -4);
    }
}

// The plug-ins run inside the recorder and the player, which take their locale
// from LANG: the quality the host writes ("4.500000") reads back as written
// under a comma locale too (strtod read it as 4 there).
TEST(VorbisConfig, QualityReadsBackUnderEveryLocale) {
    // Each case gives the bit rate, the quality setting and the Vorbis quality expected back from
    // parsing.
    struct Case {
        int br, quality;
        double expected;
    } cases[] = {
        {128, 50, 4.5},  // a quality setting: 50 * 11 / 100 - 1
        {128, 25, 1.75},
        {200, 0, 6.25},  // from the bit rate: (200 - 128) / 32 + 4
        {72, 0, 0.5},    // (72 - 64) / 16
    };
    // ScopedLocale switches the process locale for one pass and undoes it when the pass ends.
    for (const char* locale : {"C", CommaLocales[0], CommaLocales[1]}) {
        const ScopedLocale scoped(locale);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(locale) + " quality " + std::to_string(c.quality) + " kbps " + std::to_string(c.br));
            IniFile ini;
            ini.LoadFromText(BuildConfigText(MakeFourCC("OGGv"), 44100, static_cast<int16_t>(c.br), 2, c.quality, false));
            const auto s = plug::ParseVorbisConfig(ini);
            ASSERT_TRUE(s.has_value());
            // Exact equality holds because 4.5, 1.75, 6.25 and 0.5 are exactly representable as
            // doubles.
            EXPECT_EQ(s->quality, c.expected);
        }
    }
}

TEST_F(PluginFormats, EveryPluginExportsOnlyTheInterface) {
    for (const char* so : {"enc_lame", "enc_oggvorbis", "enc_flac", "enc_mp2", "enc_wav", "enc_aacplus", "enc_wma_all"}) {
        // Lists the defined dynamic symbols by name, sorted and joined by spaces with a trailing
        // space. Any extra export changes the string and fails the test.
        const std::string names =
            RunCommand("nm -D --defined-only '" + PluginDir + so + ".so' | awk '{print $3}' | sort | tr '\\n' ' '");
        EXPECT_EQ(names, "ConfigAudio3 CreateAudio3 FinishAudio3 GetAudioTypes3 GetClientCount3 PrepareToFinish "
                         "SetNetworkTag3 SetWinampHWND ")
            << so;
    }
}
