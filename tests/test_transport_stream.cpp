#include "TestUtil.h"
#include "recorder/streaming/Encapsulate.h"
#include "settings/DateTime.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <map>

using namespace mirel;
using namespace mirel::test;

namespace {

// An independent CRC: bit by bit, straight from the polynomial.
uint32_t SlowCrc(const uint8_t* d, size_t n) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint32_t>(d[i]) << 24;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// One MPEG-1 Layer III frame, 128 kbit/s, 44.1 kHz: 417 bytes.
std::vector<uint8_t> Mp3Frame(uint8_t fill) {
    std::vector<uint8_t> f(417, fill);
    f[0] = 0xFF;
    f[1] = 0xFB;
    f[2] = 0x90;
    f[3] = 0x00;
    return f;
}

struct Packet {
    uint16_t pid;
    bool start;
    int cc;
    int afLength = -1; // -1: no adaptation field
    bool hasPcr = false;
    int64_t pcrBase = 0, pcrExt = 0;
    std::vector<uint8_t> raw;
    int payloadOffset = 4;
};

class Capture {
public:
    explicit Capture(tMpegTransportStream& ts) {
        ts.OnReceivePackage = [this](const uint8_t* d, int n, void*) { datagrams.emplace_back(d, d + n); };
    }
    std::vector<Packet> Packets(int offset = 0) const {
        std::vector<Packet> out;
        for (const auto& dg : datagrams)
            for (size_t i = static_cast<size_t>(offset); i + 188 <= dg.size(); i += 188) {
                const uint8_t* p = dg.data() + i;
                Packet k;
                k.raw.assign(p, p + 188);
                k.pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
                k.start = p[1] & 0x40;
                k.cc = p[3] & 0x0F;
                if (p[3] & 0x20) {
                    k.afLength = p[4];
                    k.payloadOffset = 5 + p[4];
                    if (p[4] > 0 && (p[5] & 0x10)) {
                        k.hasPcr = true;
                        k.pcrBase = (int64_t(p[6]) << 25) | (p[7] << 17) | (p[8] << 9) | (p[9] << 1) | (p[10] >> 7);
                        k.pcrExt = ((p[10] & 1) << 8) | p[11];
                    }
                }
                out.push_back(k);
            }
        return out;
    }
    std::vector<std::vector<uint8_t>> datagrams;
};

int64_t ParsePts(const uint8_t* p) {
    return (int64_t((p[0] >> 1) & 7) << 30) | (p[1] << 22) | ((p[2] >> 1) << 15) | (p[3] << 7) | (p[4] >> 1);
}

// The section of a table packet (after the pointer field), checked against the CRC.
std::vector<uint8_t> SectionOf(const Packet& k) {
    const size_t start = static_cast<size_t>(k.payloadOffset) + 1 + k.raw[static_cast<size_t>(k.payloadOffset)];
    const int len = ((k.raw[start + 1] & 0x0F) << 8) | k.raw[start + 2];
    return std::vector<uint8_t>(k.raw.begin() + static_cast<long>(start), k.raw.begin() + static_cast<long>(start) + 3 + len);
}

void Init(tMpegTransportStream& ts, bool rtp, int16_t fmt, bool titles, int64_t clockNs = 36000LL * 1000000000) {
    ts.TimeOfDayNs = [clockNs] { return clockNs; };
    ts.Initialize(rtp, true, fmt, nullptr, "tur", 40000000, titles);
}

} // namespace

TEST(TransportStream, A417ByteFrameBecomesThreePackets) {
    tMpegTransportStream ts;
    Capture cap(ts);
    Init(ts, false, 4, false);
    const auto f = Mp3Frame(0x11);
    ts.Put_MPEG_Data(f.data(), static_cast<int>(f.size()));
    ts.Finalize();
    ts.Finalize(); // once only
    ASSERT_EQ(cap.datagrams.size(), 1u);
    const auto pk = cap.Packets();
    ASSERT_EQ(pk.size(), 5u);
    EXPECT_EQ(pk[0].pid, 0x0000);
    EXPECT_EQ(pk[1].pid, 0x0042);
    // First audio packet: PCR, PES header with PTS, 162 frame bytes.
    const Packet& a = pk[2];
    EXPECT_EQ(a.pid, 0x0044);
    EXPECT_TRUE(a.start);
    EXPECT_TRUE(a.hasPcr);
    EXPECT_EQ(a.afLength, 7);
    const uint8_t* pes = a.raw.data() + a.payloadOffset;
    EXPECT_EQ(std::vector<uint8_t>(pes, pes + 9), (std::vector<uint8_t>{0, 0, 1, 0xC0, 0x01, 0xA9, 0x80, 0x80, 5}));
    EXPECT_EQ(188 - a.payloadOffset - 14, 162);
    EXPECT_EQ(0, std::memcmp(pes + 14, f.data(), 162));
    EXPECT_EQ(pk[3].afLength, -1);
    EXPECT_EQ(0, std::memcmp(pk[3].raw.data() + 4, f.data() + 162, 184));
    EXPECT_EQ(pk[4].afLength, 112);
    EXPECT_EQ(0, std::memcmp(pk[4].raw.data() + 4 + 113, f.data() + 346, 71));
    EXPECT_EQ(pk[2].cc, 0);
    EXPECT_EQ(pk[3].cc, 1);
    EXPECT_EQ(pk[4].cc, 2);
    // PCR and PTS both at the frame's start: 10:00:00.
    const int64_t ticks = 36000LL * 27000000;
    EXPECT_EQ(a.pcrBase, (ticks / 300) & 0x1FFFFFFFF);
    EXPECT_EQ(a.pcrExt, 0);
    EXPECT_EQ(ParsePts(pes + 9), a.pcrBase);
}

TEST(TransportStream, ClockValues) {
    struct Case {
        int64_t ns, base, ext;
    } cases[] = {{1000000000, 90000, 0},
                 {1000000037, 90000, 1},
                 {11111, 1, 0}, // 299.997 ticks round to 300: base 1, extension 0
                 {86399999990000LL, 7775999999LL, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ns);
        tMpegTransportStream ts;
        Capture cap(ts);
        Init(ts, false, 4, false, c.ns);
        const auto f = Mp3Frame(0);
        ts.Put_MPEG_Data(f.data(), 417);
        ts.Finalize();
        const auto pk = cap.Packets();
        const Packet& a = pk[pk.size() - 3];
        ASSERT_TRUE(a.hasPcr);
        EXPECT_EQ(a.pcrBase, c.base);
        EXPECT_EQ(a.pcrExt, c.ext);
        EXPECT_EQ(ParsePts(a.raw.data() + a.payloadOffset + 9), c.base);
    }
}

TEST(TransportStream, BlocksMayCutHeadersAnywhere) {
    std::vector<uint8_t> stream;
    for (int i = 0; i < 20; ++i) {
        const auto f = Mp3Frame(static_cast<uint8_t>(i));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    auto run = [&](std::vector<int> cuts) {
        tMpegTransportStream ts;
        Capture cap(ts);
        Init(ts, false, 4, false);
        size_t pos = 0;
        for (size_t i = 0; pos < stream.size(); ++i) {
            const int n = std::min<int>(cuts[i % cuts.size()], static_cast<int>(stream.size() - pos));
            ts.Put_MPEG_Data(stream.data() + pos, n);
            pos += static_cast<size_t>(n);
        }
        ts.Finalize();
        EXPECT_EQ(ts.FrameNo, 20);
        return cap.datagrams;
    };
    const auto whole = run({static_cast<int>(stream.size())});
    EXPECT_EQ(run({419}), whole); // a frame and two header bytes
    EXPECT_EQ(run({1, 2, 3, 5, 7}), whole);
    EXPECT_EQ(run({417, 2, 415}), whole);
}

TEST(TransportStream, TablesAndTitles) {
    for (bool titles : {false, true}) {
        SCOPED_TRACE(titles);
        tMpegTransportStream ts;
        Capture cap(ts);
        Init(ts, false, 4, titles);
        ts.UpdateTitle("Barış Manço - Dağlar Dağlar", 0);
        for (int i = 0; i < 200; ++i) { // about 5.2 s of audio
            const auto f = Mp3Frame(1);
            ts.Put_MPEG_Data(f.data(), 417);
        }
        ts.Finalize();
        std::map<int, int> count;
        std::map<int, int> lastCc;
        for (const Packet& k : cap.Packets()) {
            ++count[k.pid];
            if (lastCc.count(k.pid)) {
                EXPECT_EQ(k.cc, (lastCc[k.pid] + 1) & 15) << k.pid;
            }
            lastCc[k.pid] = k.cc;
            if (k.pid != 0x44) {
                const auto sec = SectionOf(k);
                EXPECT_EQ(SlowCrc(sec.data(), sec.size() - 4),
                          uint32_t(sec[sec.size() - 4]) << 24 | sec[sec.size() - 3] << 16 | sec[sec.size() - 2] << 8 |
                              sec[sec.size() - 1])
                    << k.pid;
                EXPECT_EQ(SlowCrc(sec.data(), sec.size()), 0u); // the CRC closes the section
            }
        }
        EXPECT_GE(count[0x00], 13); // every 0.4 s
        EXPECT_EQ(count[0x00], count[0x42]);
        if (titles) {
            EXPECT_GE(count[0x11], 4); // every 1.5 s
            EXPECT_EQ(count[0x11], count[0x12]);
        } else {
            EXPECT_EQ(count.size(), 3u);
        }
    }
}

TEST(TransportStream, EitCarriesTheTitleAndVersionsWrap) {
    tMpegTransportStream ts;
    Init(ts, false, 4, true);
    ts.UpdateTitle("Sezen Aksu - Şarkı Söylemek Lazım", 225000);
    Capture cap(ts);
    const auto f = Mp3Frame(0);
    ts.Put_MPEG_Data(f.data(), 417);
    ts.Finalize();
    const auto pk = cap.Packets();
    const Packet* eit = nullptr;
    for (const auto& k : pk)
        if (k.pid == 0x12) eit = &k;
    ASSERT_NE(eit, nullptr);
    const auto sec = SectionOf(*eit);
    EXPECT_EQ(sec[0], 0x4E);
    EXPECT_EQ((sec[5] >> 1) & 0x1F, 1);
    EXPECT_EQ(sec[14] << 8 | sec[15], 1); // event id
    const int64_t mjd = DaysFromCivil(DecodeDate(Now()).Year, DecodeDate(Now()).Month, DecodeDate(Now()).Day) + 15018;
    EXPECT_EQ(sec[16] << 8 | sec[17], mjd);
    EXPECT_EQ(std::vector<uint8_t>(sec.begin() + 18, sec.begin() + 21), (std::vector<uint8_t>{0x10, 0x00, 0x00}));
    EXPECT_EQ(std::vector<uint8_t>(sec.begin() + 21, sec.begin() + 24), (std::vector<uint8_t>{0x00, 0x03, 0x45}));
    EXPECT_EQ(sec[26], 0x4D);
    EXPECT_EQ(std::string(sec.begin() + 28, sec.begin() + 31), "tur");
    EXPECT_EQ(std::string(sec.begin() + 32, sec.begin() + 37), "Title");
    const std::string text(sec.begin() + 38, sec.begin() + 38 + sec[37]);
    EXPECT_EQ(text, "Sezen Aksu - \xDE" "ark\xFD S\xF6ylemek Laz\xFDm"); // Windows-1254
    // Every title changes the version, 0..31 round: the 32nd title is version 0 again.
    for (int i = 2; i <= 40; ++i) {
        const uint8_t before = ts.EIT_VersionNo;
        ts.UpdateTitle(std::string(300, 'x'), 0); // cut to 128 characters: still one packet
        EXPECT_NE(ts.EIT_VersionNo, before);
        EXPECT_EQ(ts.EIT_VersionNo, i % 32);
    }
}

TEST(TransportStream, DatagramsAndRtpHeaders) {
    for (bool rtp : {false, true}) {
        SCOPED_TRACE(rtp);
        tMpegTransportStream ts;
        Capture cap(ts);
        Init(ts, rtp, 4, true);
        for (int i = 0; i < 100; ++i) {
            const auto f = Mp3Frame(2);
            ts.Put_MPEG_Data(f.data(), 417);
        }
        ts.Finalize();
        ASSERT_GT(cap.datagrams.size(), 10u);
        for (size_t i = 0; i < cap.datagrams.size(); ++i) {
            const auto& d = cap.datagrams[i];
            if (i + 1 < cap.datagrams.size()) {
                EXPECT_EQ(d.size(), rtp ? 1328u : 1316u);
            }
            EXPECT_EQ(d[rtp ? 12 : 0], 0x47);
            if (rtp) {
                EXPECT_EQ(d[0], 0x80);
                EXPECT_EQ(d[1], 0xA1);
                EXPECT_EQ(d[2] << 8 | d[3], static_cast<int>(i + 1));
                EXPECT_EQ(std::vector<uint8_t>(d.begin() + 4, d.begin() + 12),
                          (std::vector<uint8_t>{0, 0, 0, 0, 0x52, 0x0E, 0x48, 0x75}));
            }
        }
    }
}

TEST(TransportStream, FindsTheNextFrameAfterLostSync) {
    tMpegTransportStream ts;
    Capture cap(ts);
    Init(ts, false, 4, false);
    std::vector<std::string> errors;
    ts.OnError = [&](const std::string& e) { errors.push_back(e); };
    std::vector<uint8_t> stream;
    for (int i = 0; i < 10; ++i) {
        const auto f = Mp3Frame(0x22);
        stream.insert(stream.end(), f.begin(), f.end());
        if (i == 3) stream.insert(stream.end(), {0x00, 0x12, 0xFF, 0x34, 0x56}); // garbage
    }
    ts.Put_MPEG_Data(stream.data(), static_cast<int>(stream.size()));
    ts.Finalize();
    EXPECT_EQ(ts.FrameNo, 10);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(ts.LostSyncCount, 5);
}

// Real readers: ffmpeg makes the audio, ffprobe reads our stream back.

TEST(TransportStream, FfprobeReadsWhatWeWrite) {
    struct Case {
        const char* name;
        const char* encode;
        int16_t format;
        const char* codec;
        int rate;
    } cases[] = {
        {"mp3", "-c:a libmp3lame -b:a 128k -f mp3", 4, "mp3", 44100},
        {"mp2", "-c:a mp2 -b:a 192k -f mp2", 3, "mp2", 44100},
        {"aac", "-c:a aac -b:a 64k -f adts", 9, "aac", 44100},
        {"mp3 22k", "-ar 22050 -c:a libmp3lame -b:a 48k -f mp3", 4, "mp3", 22050},
    };
    TempFolder d;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = d.File("in"), out = d.File("out.ts");
        ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=frequency=1000:duration=10 -ac 2 " +
                               std::string(c.encode) + " " + in)
                                  .c_str()),
                  0);
        const std::string audio = ReadFile(in);
        ASSERT_GT(audio.size(), 1000u);
        std::string ts_bytes;
        double frames = 0, frameSeconds = 0;
        {
            tMpegTransportStream ts;
            ts.OnReceivePackage = [&](const uint8_t* p, int n, void*) { ts_bytes.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n)); };
            ts.TimeOfDayNs = [] { return 3600LL * 1000000000; };
            ts.Initialize(false, true, c.format, nullptr, "tur", 40000000, true);
            ts.UpdateTitle("Test title", 0);
            for (size_t pos = 0; pos < audio.size(); pos += 1000)
                ts.Put_MPEG_Data(reinterpret_cast<const uint8_t*>(audio.data()) + pos,
                                 static_cast<int>(std::min<size_t>(1000, audio.size() - pos)));
            frames = ts.FrameNo;
            frameSeconds = double(ts.Frame_SampPerFrame) / ts.Frame_SampleRate;
        }
        WriteFile(out, ts_bytes);
        const std::string probe = RunCommand("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels:format=duration:program_tags=service_name,service_provider -of flat " + out);
        EXPECT_NE(probe.find(std::string("codec_name=\"") + c.codec + "\""), std::string::npos) << probe;
        EXPECT_NE(probe.find("sample_rate=\"" + std::to_string(c.rate) + "\""), std::string::npos) << probe;
        EXPECT_NE(probe.find("service_name=\"Mirel\""), std::string::npos) << probe;
        EXPECT_NE(probe.find("service_provider=\"RODuded\""), std::string::npos) << probe;
        const size_t dp = probe.find("format.duration=\"");
        ASSERT_NE(dp, std::string::npos);
        const double dur = std::stod(probe.substr(dp + 17));
        // Every frame we were given is in the stream, and nothing else.
        EXPECT_NEAR(dur, frames * frameSeconds, frameSeconds + 1e-6) << probe;
        EXPECT_NEAR(dur, 10.0, 0.15) << probe;
        // No continuity or timing complaints from a full decode.
        const std::string errs = RunCommand("ffmpeg -v warning -i " + out + " -f null - 2>&1");
        EXPECT_EQ(errs.find("ontinuity"), std::string::npos) << errs;
        EXPECT_EQ(errs.find("PES packet size mismatch"), std::string::npos) << errs;
    }
}
