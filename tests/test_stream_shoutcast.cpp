// The SHOUTcast sink against the test servers: the Ultravox 2.1 hand-shake
// and data frames (with split, delayed and duplicated replies, a small
// maximum payload), refusals, a stalled server, and SHOUTcast 1 (version
// detection, the password line, admin.cgi titles, the listener count).
#include "ShoutcastV1Server.h"
#include "StreamTestUtil.h"
#include "TestUtil.h"
#include "UltravoxServer.h"

#include "recorder/streaming/EncStream.h"
#include "recorder/streaming/Xtea.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace mirel;
using namespace mirel::test;
using namespace mirel::testsrv;
using namespace std::chrono_literals;

namespace {

class Shoutcast : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitStreamGlobals(); }
    TempFolder tmp;
};

std::string Addr(int port) { return "http://127.0.0.1:" + std::to_string(port); }

} // namespace

TEST_F(Shoutcast, UltravoxHandshakeDataAndTitles) {
    struct Case {
        const char* name;
        void (*tweak)(UltravoxServer::Knobs&);
        size_t maxPayload;
    } cases[] = {
        {"plain", [](UltravoxServer::Knobs&) {}, 16377},
        {"split replies", [](UltravoxServer::Knobs& k) { k.SplitReplies = true; }, 16377},
        {"delayed replies", [](UltravoxServer::Knobs& k) { k.ReplyDelayMs = 400; }, 16377},
        {"duplicated replies", [](UltravoxServer::Knobs& k) { k.DuplicateReplies = true; }, 16377},
        {"ACK:8192", [](UltravoxServer::Knobs& k) { k.MaxPayloadAck = "8192"; }, 8192},
        {"ACK:1000", [](UltravoxServer::Knobs& k) { k.MaxPayloadAck = "1000"; }, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UltravoxServer::Knobs k;
        k.CipherKey = "Xk9Qw2";
        c.tweak(k);
        UltravoxServer srv(k);
        ASSERT_TRUE(srv.Start());
        StreamEvents ev;
        auto s = OpenStream(StreamParams(1, 4, 128, Addr(srv.Port()), "1", "hackme"), ev.Status(), ev.Log());
        std::atomic<int> ready{0};
        Feeder feed(s.get(), 4.0);
        s->Connect([&](int) { ++ready; });
        ASSERT_TRUE(ev.WaitFor(0, 30s)) << ev.AllLines();
        EXPECT_EQ(s->Version(), 2);
        EXPECT_EQ(s->MaxPayload(), static_cast<int>(c.maxPayload));
        ASSERT_TRUE(WaitUntil([&] { return srv.Data().size() > 40000; }, 20s));
        EXPECT_TRUE(WaitUntil([&] { return ready.load() == 1; }, 5s));
        s->SetTitle(0, "Rock & <Roll> \x01ğ");
        EXPECT_TRUE(WaitUntil([&] { return !srv.Titles().empty(); }, 10s));
        feed.Stop();
        s->Close();
        srv.Stop();
        EXPECT_EQ(srv.Errors(), std::vector<std::string>{});
        const std::vector<uint16_t> want = {0x1009, 0x1001, 0x1040, 0x1002, 0x1003, 0x1008,
                                            0x1100, 0x1101, 0x1102, 0x1103, 0x1006, 0x1004};
        const auto steps = srv.Steps();
        ASSERT_GE(steps.size(), want.size());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), steps.begin()));
        EXPECT_EQ(srv.Auth(), "2.1:1:" + XteaHex("MirelRec 3.97.4", k.CipherKey) + ":" + XteaHex("hackme", k.CipherKey));
        EXPECT_EQ(srv.Header(0x1040), "audio/mpeg");
        EXPECT_EQ(srv.Header(0x1002), "128000:128000");
        EXPECT_EQ(srv.Header(0x1100), "Mirel Test");
        EXPECT_LE(srv.LargestDataPayload(), c.maxPayload);
        ASSERT_FALSE(srv.Titles().empty());
        EXPECT_EQ(srv.Titles()[0], "Rock &amp; &lt;Roll&gt;  ğ");
        WriteFile(tmp.File("v2.mp3"), srv.Data());
        EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + tmp.File("v2.mp3") + "' -f null - 2>&1"), "");
    }
}

// Refusals: a wrong password or a NAK gives -30, a stream in use -32, and
// an oversize reply length is refused without reading past it.
TEST_F(Shoutcast, UltravoxRefusals) {
    struct Case {
        const char* name;
        void (*tweak)(UltravoxServer::Knobs&);
        const char* password;
        int code;
    } cases[] = {
        {"wrong password", [](UltravoxServer::Knobs&) {}, "nope", -30},
        {"NAK at the media type", [](UltravoxServer::Knobs& k) { k.NakAt = 0x1040; }, "hackme", -30},
        {"stream in use", [](UltravoxServer::Knobs& k) { k.StreamInUse = true; }, "hackme", -32},
        {"oversize reply", [](UltravoxServer::Knobs& k) { k.OversizeReply = true; }, "hackme", -30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UltravoxServer::Knobs k;
        c.tweak(k);
        UltravoxServer srv(k);
        ASSERT_TRUE(srv.Start());
        StreamEvents ev;
        auto s =
            OpenStream(StreamParams(1, 4, 128, Addr(srv.Port()), "1", c.password), ev.Status(), ev.Log());
        s->Connect(nullptr);
        EXPECT_TRUE(ev.WaitFor(c.code, 30s)) << ::testing::PrintToString(ev.Codes());
        EXPECT_FALSE(ev.WaitFor(0, 0ms));
        EXPECT_EQ(ev.AllLines().find(c.password), std::string::npos) << "no password in the log";
        s->Close();
    }
}

// A server that stops reading: Put stays fast, whole buffers are dropped and
// counted, the send fails (-40) and the loss is said (the drops belong to
// that outage: no line of their own), and after a reconnect audio flows again.
TEST_F(Shoutcast, StalledServerNeverHoldsTheProducer) {
    UltravoxServer::Knobs k;
    k.StopReadingAfter = 30000;
    UltravoxServer srv(k);
    ASSERT_TRUE(srv.Start());
    StreamEvents ev;
    auto p = StreamParams(1, 4, 128, Addr(srv.Port()), "1", "hackme");
    auto s = OpenStream(p, ev.Status(), ev.Log());
    Feeder feed(s.get(), 8.0);
    s->Connect(nullptr);
    ASSERT_TRUE(ev.WaitFor(0, 30s)) << ev.AllLines();
    const size_t mark = ev.Count();
    ASSERT_TRUE(ev.WaitFor(-40, 60s, mark)) << ev.AllLines();
    EXPECT_GT(s->DroppedBuffers(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return ev.AllLines().find("connection to the server was lost") != std::string::npos; }, 10s))
        << ev.AllLines();
    k.StopReadingAfter = -1;
    srv.SetKnobs(k);
    const size_t mark2 = ev.Count();
    const size_t before = srv.Data().size();
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (s->Status(nullptr, nullptr, nullptr)) s->Connect(nullptr);
            return ev.WaitFor(0, 0ms, mark2);
        },
        40s))
        << ev.AllLines();
    EXPECT_TRUE(WaitUntil([&] { return srv.Data().size() > before + 30000; }, 20s));
    feed.Stop();
    EXPECT_LT(feed.Slowest(), 100ms) << "Put never waits for the network";
    s->Close();
}

// Audio handed over just after a connect goes out at once, not once the
// input buffer (a second by default) has filled: here half a second, and
// nothing more, reaches the server.
TEST_F(Shoutcast, AudioAfterAConnectGoesOutWithoutWaitingForAFullBuffer) {
    UltravoxServer srv;
    ASSERT_TRUE(srv.Start());
    StreamEvents ev;
    auto s = OpenStream(StreamParams(1, 4, 128, Addr(srv.Port()), "1", "hackme"), ev.Status(), ev.Log());
    s->Connect(nullptr);
    ASSERT_TRUE(ev.WaitFor(0, 10s)) << ev.AllLines();
    std::vector<int16_t> half(44100, 0); // 0.5 s of stereo
    for (size_t i = 0; i < half.size(); ++i) half[i] = static_cast<int16_t>(8000 * ((i / 2 / 50) % 2 ? 1 : -1));
    ASSERT_EQ(s->Put(reinterpret_cast<const uint8_t*>(half.data()), static_cast<int>(half.size() * 2), nullptr), 0);
    EXPECT_TRUE(WaitUntil([&] { return !srv.Data().empty(); }, 5s)) << "the half second waits for a full buffer";
    s->Close();
}

// SHOUTcast 1: detected by the status page, the source on port + 1 with its
// password line and icy headers, titles through admin.cgi, the listener
// count from the status page.
TEST_F(Shoutcast, Version1SourceTitlesAndListeners) {
    ShoutcastV1Server::Knobs k;
    k.Password = "p&ss word";
    ShoutcastV1Server srv(k);
    ASSERT_TRUE(srv.Start());
    StreamEvents ev;
    auto p = StreamParams(1, 4, 128, "127.0.0.1:" + std::to_string(srv.Port()), "1", "p&ss word");
    p.StationName = "Radyo\r\nX: y";
    auto s = OpenStream(p, ev.Status(), ev.Log());
    EXPECT_EQ(s->ListenerCount(), -1) << "nothing known yet";
    Feeder feed(s.get(), 4.0);
    s->Connect(nullptr);
    ASSERT_TRUE(ev.WaitFor(0, 30s)) << ev.AllLines();
    EXPECT_EQ(s->Version(), 1);
    ASSERT_TRUE(WaitUntil([&] { return srv.AudioBytes() > 40000; }, 20s));
    const std::string h = srv.SourceHeaders();
    EXPECT_EQ(h.rfind("icy-name:Radyo X: y\r\nicy-genre:Test\r\nicy-url:http://example.org\r\n", 0), 0u) << h;
    EXPECT_NE(h.find("content-type:audio/mpeg\r\n"), std::string::npos);
    s->SetTitle(0, "Rock & Roll");
    s->SetTitle(0, "Şarkı A';B");
    EXPECT_TRUE(WaitUntil([&] { return !srv.Titles().empty() && srv.Titles().back() == "Şarkı A' ;B"; }, 10s));
    EXPECT_LE(srv.Titles().size(), 2u);
    for (const auto& pw : srv.AdminPasswords()) EXPECT_EQ(pw, "p&ss word");
    EXPECT_TRUE(WaitUntil([&] { return s->ListenerCount() == 12; }, 10s));
    feed.Stop();
    s->Close();
    WriteFile(tmp.File("v1.mp3"), srv.Audio());
    EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + tmp.File("v1.mp3") + "' -f null - 2>&1"), "");
}

// A wrong password line is refused (-30); a silent close with a source
// already on the stream is reported as in use (-32); an endless status page
// is cut off and gives no listener count.
TEST_F(Shoutcast, Version1RefusalsAndEndlessStatusPage) {
    {
        ShoutcastV1Server srv;
        ASSERT_TRUE(srv.Start());
        StreamEvents ev;
        auto s = OpenStream(StreamParams(1, 4, 128, Addr(srv.Port()), "", "bad"), ev.Status(), ev.Log());
        s->Connect(nullptr);
        EXPECT_TRUE(ev.WaitFor(-30, 30s)) << ::testing::PrintToString(ev.Codes());
        s->Close();
    }
    {
        ShoutcastV1Server::Knobs k;
        k.SourceInUse = true;
        ShoutcastV1Server srv(k);
        ASSERT_TRUE(srv.Start());
        StreamEvents ev;
        auto s = OpenStream(StreamParams(1, 4, 128, Addr(srv.Port()), "", "hackme"), ev.Status(), ev.Log());
        s->Connect(nullptr);
        EXPECT_TRUE(ev.WaitFor(-32, 40s)) << ::testing::PrintToString(ev.Codes());
        s->Close();
    }
    {
        ShoutcastV1Server srv;
        ASSERT_TRUE(srv.Start());
        StreamEvents ev;
        auto s = OpenStream(StreamParams(1, 4, 128, Addr(srv.Port()), "", "hackme"), ev.Status(), ev.Log());
        s->Connect(nullptr);
        ASSERT_TRUE(ev.WaitFor(0, 30s));
        ShoutcastV1Server::Knobs k;
        k.EndlessStatusPage = true;
        srv.SetKnobs(k);
        const auto t0 = std::chrono::steady_clock::now();
        s->ListenerCount();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms) << "the count never waits for the server";
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(s->ListenerCount(), -1);
        const auto t1 = std::chrono::steady_clock::now();
        s->Close();
        EXPECT_LT(std::chrono::steady_clock::now() - t1, 3s) << "a close ends running requests";
    }
}

// Late answers to the log-in (6 s, beyond the old 5 s wait): each request is
// written once and never again, and the source goes on air. A resent
// Ultravox key request would show as a second 0x1009 step; a resent
// SHOUTcast 1 password line would lead the source's header block.
TEST_F(Shoutcast, LateLoginAnswerIsWaitedFor) {
    {
        SCOPED_TRACE("Ultravox");
        UltravoxServer::Knobs k;
        k.FirstReplyDelayMs = 6000;
        UltravoxServer srv(k);
        ASSERT_TRUE(srv.Start());
        StreamEvents ev;
        auto s = OpenStream(StreamParams(1, 4, 128, Addr(srv.Port()), "1", "hackme"), ev.Status(), ev.Log());
        Feeder feed(s.get(), 4.0);
        s->Connect(nullptr);
        ASSERT_TRUE(ev.WaitFor(0, 12s)) << ev.AllLines();
        EXPECT_TRUE(WaitUntil([&] { return srv.Data().size() > 10000; }, 10s));
        feed.Stop();
        s->Close();
        srv.Stop();
        EXPECT_EQ(srv.Errors(), std::vector<std::string>{});
        const auto steps = srv.Steps();
        EXPECT_EQ(std::count(steps.begin(), steps.end(), 0x1009), 1) << "the key request was written once";
        EXPECT_EQ(srv.Connects(), 1);
        EXPECT_EQ(ev.Codes(), (std::vector<int>{-10, 0, -50}));
    }
    {
        SCOPED_TRACE("SHOUTcast 1");
        ShoutcastV1Server::Knobs k;
        k.PasswordReplyDelayMs = 6000;
        ShoutcastV1Server srv(k);
        ASSERT_TRUE(srv.Start());
        StreamEvents ev;
        auto s = OpenStream(StreamParams(1, 4, 128, Addr(srv.Port()), "", "hackme"), ev.Status(), ev.Log());
        Feeder feed(s.get(), 4.0);
        s->Connect(nullptr);
        ASSERT_TRUE(ev.WaitFor(0, 12s)) << ev.AllLines();
        EXPECT_TRUE(WaitUntil([&] { return srv.AudioBytes() > 10000; }, 10s));
        EXPECT_EQ(srv.PasswordLines(), 1);
        EXPECT_EQ(srv.SourceHeaders().rfind("icy-name:", 0), 0u) << "the password line was written once";
        EXPECT_EQ(srv.Audio().find("hackme"), std::string::npos);
        feed.Stop();
        s->Close();
    }
}

// A SHOUTcast server (2 and 1) stopped and started again on its port 2 s
// later: back on air within a second of the server's return, trying once a
// second meanwhile, with one line for the loss and one for the return.
TEST_F(Shoutcast, BackOnAirWithinASecondOfARestart) {
    for (int version : {2, 1}) {
        SCOPED_TRACE(version);
        UltravoxServer uvx;
        ShoutcastV1Server v1;
        ASSERT_TRUE(version == 2 ? uvx.Start() : v1.Start());
        const int port = version == 2 ? uvx.Port() : v1.Port();
        StreamEvents ev;
        auto s = OpenStream(StreamParams(1, 4, 128, Addr(port), version == 2 ? "1" : "", "hackme"),
                            ev.Status(), ev.Log());
        Feeder feed(s.get(), 2.0);
        s->Connect(nullptr);
        ASSERT_TRUE(ev.WaitFor(0, 20s)) << ev.AllLines();
        std::this_thread::sleep_for(500ms);
        const size_t mark = ev.Count();
        const int tries = s->ConnectTries();
        if (version == 2) uvx.Stop();
        else v1.Stop();
        ASSERT_TRUE(ev.WaitFor(-40, 5s, mark)) << ev.AllLines();
        std::this_thread::sleep_for(2s);
        // The port may still be held for a moment by the old connections.
        ASSERT_TRUE(WaitUntil([&] { return version == 2 ? uvx.Start(port) : v1.Start(port); }, 3s));
        const auto up = std::chrono::steady_clock::now();
        ASSERT_TRUE(ev.WaitFor(0, 10s, mark)) << ev.AllLines();
        const auto back = std::chrono::steady_clock::now() - up;
        EXPECT_LT(back, 1500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(back).count() << " ms";
        EXPECT_LE(s->ConnectTries() - tries, 5);
        int lost = 0, again = 0;
        for (const std::string& l : ev.Lines()) {
            lost += l.find("lost") != std::string::npos;
            again += l.find("again after") != std::string::npos;
        }
        EXPECT_EQ(lost, 1) << ev.AllLines();
        EXPECT_EQ(again, 1) << ev.AllLines();
        EXPECT_EQ(ev.Lines().size(), 2u) << ev.AllLines();
        feed.Stop();
        s->Close();
    }
}
