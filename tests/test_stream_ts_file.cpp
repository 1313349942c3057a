// Transport stream over UDP and RTP read back by ffprobe, and the file
// sinks: hourly files split by an injected clock, decodable, nothing
// truncated.
#include "StreamTestUtil.h"
#include "TestUtil.h"

#include "engine/EngineClock.h"
#include "recorder/streaming/EncStream.h"
#include "settings/DateTime.h"

#include <gtest/gtest.h>

#include <future>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mirel;
using namespace mirel::test;
using namespace std::chrono_literals;

namespace {

class StreamTsFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitStreamGlobals(); }
    TempFolder tmp;
};

int FreeUdpPort() {
    for (int p = 31000 + (::getpid() % 2000) * 2; p < 65000; p += 2) {
        if (RunCommand("ss -Huln 'sport = :" + std::to_string(p) + "'").empty()) return p;
    }
    return 0;
}

long FileSize(const std::string& f) {
    struct stat st {};
    return ::stat(f.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

double Duration(const std::string& f) {
    return std::atof(RunCommand("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + f + "'").c_str());
}

} // namespace

// UDP with MP3: ffprobe reads the live stream and sees the service "Mirel"
// and the audio stream at its rate and channel count.
TEST_F(StreamTsFile, UdpReadBackByFfprobe) {
    const int port = FreeUdpPort();
    ASSERT_GT(port, 0);
    const std::string url = "udp://127.0.0.1:" + std::to_string(port);
    auto probe = std::async(std::launch::async, [&] {
        return RunCommand("ffprobe -v error -analyzeduration 3000000 -show_entries "
                          "program_tags=service_name:stream=codec_name,sample_rate,channels -of default=nw=1 '" +
                          url + "?timeout=8000000' 2>&1");
    });
    ASSERT_TRUE(WaitUntil([&] { return !RunCommand("ss -Huln 'sport = :" + std::to_string(port) + "'").empty(); }, 10s));
    StreamEvents ev;
    auto p = StreamParams(2, 4, 128, "UDP://127.0.0.1:" + std::to_string(port), "eng", "");
    p.TsTitles = true;
    auto s = OpenStream(p, ev.Status(), ev.Log());
    Feeder feed(s.get(), 4.0);
    s->Connect(nullptr);
    ASSERT_TRUE(ev.WaitFor(0, 5s));
    s->SetTitle(0, "Şarkı");
    EXPECT_FALSE(s->Status(nullptr, nullptr, nullptr)) << "never a reconnect for UDP";
    const std::string out = probe.get();
    feed.Stop();
    s->Close();
    EXPECT_NE(out.find("TAG:service_name=Mirel"), std::string::npos) << out;
    EXPECT_NE(out.find("codec_name=mp3"), std::string::npos) << out;
    EXPECT_NE(out.find("sample_rate=44100"), std::string::npos) << out;
    EXPECT_NE(out.find("channels=2"), std::string::npos) << out;
}

// RTP with AAC: datagrams of 12 + 7 x 188 bytes, payload type 33, the marker
// on the first datagram only, sequence numbers up by one from a random start,
// one random SSRC, the 90 kHz time stamp of the first packet's send time (the
// PCR where that packet carries one); the title in the EIT as UTF-8 (table
// byte 0x15) as the channel sends UTF-8; the payload read back by ffprobe.
TEST_F(StreamTsFile, RtpDatagramsCarryTheTransportStream) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int rcv = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    StreamEvents ev;
    auto p = StreamParams(3, 9, 64, "rtp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)), "tur", "");
    p.TsTitles = true;
    ASSERT_TRUE(p.Utf8);
    auto s = OpenStream(p, ev.Status(), ev.Log());
    Feeder feed(s.get(), 4.0);
    s->Connect(nullptr);
    ASSERT_TRUE(ev.WaitFor(0, 5s));
    s->SetTitle(0, "Şarkı");
    std::vector<std::vector<uint8_t>> got;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (got.size() < 200 && std::chrono::steady_clock::now() < end) {
        pollfd pf{fd, POLLIN, 0};
        if (::poll(&pf, 1, 500) <= 0) continue;
        uint8_t buf[2048];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) got.emplace_back(buf, buf + n);
    }
    feed.Stop();
    s->Close();
    ::close(fd);
    ASSERT_EQ(got.size(), 200u);
    const auto u32 = [](const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; };
    const uint16_t seq0 = static_cast<uint16_t>(got[0][2] << 8 | got[0][3]);
    const uint32_t ssrc = u32(got[0].data() + 8);
    EXPECT_NE(ssrc, 0x520E4875u) << "the old fixed SSRC";
    std::string ts, eitText;
    int stamped = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& d = got[i];
        ASSERT_EQ(d.size(), 1328u);
        EXPECT_EQ(d[0], 0x80); // version 2, no padding, extension or CSRC
        EXPECT_EQ(d[1], (i == 0 ? 0x80 : 0x00) | 33);
        EXPECT_EQ(static_cast<uint16_t>(d[2] << 8 | d[3]), static_cast<uint16_t>(seq0 + i));
        EXPECT_EQ(u32(d.data() + 8), ssrc);
        // The first audio packet with a PCR at the datagram's head: the time
        // stamp is that PCR's low 32 bits.
        for (size_t k = 12; k + 188 <= d.size(); k += 188) {
            const uint8_t* pk = d.data() + k;
            const int pid = (pk[1] & 0x1F) << 8 | pk[2];
            if (pid == 0x12 && eitText.empty()) {
                const uint8_t* sec = pk + 5 + pk[4];
                eitText.assign(reinterpret_cast<const char*>(sec) + 38, sec[37]);
            }
            if (pid != 0x44) continue;
            if ((pk[3] & 0x20) && pk[4] > 0 && (pk[5] & 0x10)) {
                const uint32_t pcr = u32(pk + 6) << 1 | pk[10] >> 7;
                EXPECT_EQ(u32(d.data() + 4), pcr);
                ++stamped;
            }
            break;
        }
        ts.append(reinterpret_cast<const char*>(d.data()) + 12, d.size() - 12);
    }
    EXPECT_GT(stamped, 10);
    EXPECT_EQ(eitText, "\x15Şarkı");
    WriteFile(tmp.File("rtp.ts"), ts);
    const std::string out = RunCommand("ffprobe -v error -show_entries program_tags=service_name:stream=codec_name,"
                                       "sample_rate,channels -of default=nw=1 '" + tmp.File("rtp.ts") + "' 2>&1");
    EXPECT_NE(out.find("TAG:service_name=Mirel"), std::string::npos) << out;
    EXPECT_NE(out.find("codec_name=aac"), std::string::npos) << out;
    EXPECT_NE(out.find("sample_rate=44100"), std::string::npos) << out;
    EXPECT_NE(out.find("channels=2"), std::string::npos) << out;
}

// A format the transport stream cannot carry reports -60 with a clear line.
TEST_F(StreamTsFile, UnsupportedTsFormatIsReported) {
    StreamEvents ev;
    auto p = StreamParams(2, 1, 128, "127.0.0.1:9", "eng", "");
    auto s = OpenStream(p, ev.Status(), ev.Log());
    EXPECT_TRUE(ev.WaitFor(-60, 1s));
    EXPECT_NE(ev.AllLines().find("cannot be sent"), std::string::npos) << ev.AllLines();
    s->Connect(nullptr);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(ev.WaitFor(0, 0ms)) << "never on air";
    s->Close();
}

// Hourly files (MP3 and TS) with an injected clock: the split happens when
// the minute turns to 0, after the encode call; the first block of the new
// hour still goes to the old file; both files decode; a file that already
// has the next name is left alone.
TEST_F(StreamTsFile, HourlyFilesSplitOnTheHour) {
    struct Case {
        int type;
        const char* ext;
    } cases[] = {{5, ".mp3"}, {6, ".ts"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        rec::SettableClock clock(EncodeDateTime(2026, 12, 13, 10, 59, 58), false);
        const std::string base = tmp.File(std::string("net") + c.ext);
        const std::string taken = tmp.File(std::string("net 2026-12-13 11-00-00") + c.ext);
        WriteFile(taken, std::string("keep"));
        StreamEvents ev;
        auto p = StreamParams(c.type, 4, 128, base, "eng", "");
        p.Pub = true;
        p.Clock = &clock;
        // No output buffer: what the coder gave out is in the file once the
        // sender has taken the block, so the clock below moves after the
        // third second has been looked at, never while it is on its way.
        p.OutputBufferIndex = 0;
        auto s = OpenStream(p, ev.Status(), ev.Log());
        s->Connect(nullptr);
        ASSERT_TRUE(ev.WaitFor(0, 5s)) << ev.AllLines();
        const std::string first = s->CurrentFileName();
        EXPECT_EQ(first, tmp.File(std::string("net 2026-12-13 10-59-58") + c.ext));
        const std::vector<uint8_t> pcm = TonePcm(1.0);
        // Each second is handed over once the sender has taken the one before:
        // on a loaded machine a full pool would drop audio, which is not what
        // this test is about (the drop rule has its own test).
        auto put = [&] {
            EXPECT_TRUE(WaitUntil([&] { return s->QueuedBuffers() == 0; }, 20s));
            return s->Put(pcm.data(), static_cast<int>(pcm.size()), nullptr);
        };
        for (int i = 0; i < 3; ++i) EXPECT_EQ(put(), 0);
        ASSERT_TRUE(WaitUntil([&] { return s->QueuedBuffers() == 0; }, 20s));
        EXPECT_GT(FileSize(first), 30000);
        clock.Set(EncodeDateTime(2026, 12, 13, 11, 0, 0));
        put();
        ASSERT_TRUE(WaitUntil([&] { return s->CurrentFileName() != first; }, 20s)) << ev.AllLines();
        put();
        const std::string second = s->CurrentFileName();
        EXPECT_EQ(second, tmp.File(std::string("net 2026-12-13 11-00-01") + c.ext)) << "the taken name moves on";
        for (int i = 0; i < 2; ++i) put();
        EXPECT_EQ(s->DroppedBuffers(), 0u);
        EXPECT_EQ(s->Close(), 0);
        EXPECT_EQ(ReadFile(taken), "keep");
        for (const std::string& f : {first, second})
            EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + f + "' -f null - 2>&1"), "") << f;
        const double d1 = Duration(first), d2 = Duration(second);
        EXPECT_NEAR(d1, 4.0, 0.3) << "three seconds and the first block of the new hour";
        EXPECT_NEAR(d1 + d2, 7.0, 0.4) << "nothing lost at the split or the close";
    }
}

// Closing while the sender is still coding what was handed over: a file
// keeps all of it, whole frames only (nothing cut out of the middle).
TEST_F(StreamTsFile, CloseWhileCodingKeepsEverythingHandedOver) {
    struct Case {
        int type;
        const char* ext;
    } cases[] = {{5, ".mp3"}, {6, ".ts"}};
    const std::vector<uint8_t> pcm = TonePcm(1.0);
    for (const Case& c : cases) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(c.ext) + " round " + std::to_string(round));
            StreamEvents ev;
            auto p = StreamParams(c.type, 4, 128, tmp.File("close" + std::to_string(round) + c.ext), "eng", "");
            auto s = OpenStream(p, ev.Status(), ev.Log());
            s->Connect(nullptr);
            ASSERT_TRUE(ev.WaitFor(0, 5s)) << ev.AllLines();
            const std::string f = s->CurrentFileName();
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(s->Put(pcm.data(), static_cast<int>(pcm.size()), nullptr), 0);
            // Let the sender get into the second or third block, then close.
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
            EXPECT_EQ(s->Close(), 0);
            EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + f + "' -f null - 2>&1"), "") << f;
            EXPECT_NEAR(Duration(f), 6.0, 0.15) << f;
        }
    }
}
