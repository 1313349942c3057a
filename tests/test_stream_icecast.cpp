// The stream sender against a real Icecast 2 started by the test: audio a
// listener can decode, titles in the server's status and in a listener's
// ICY stream, refusals, and a server restart.
#include "DelayProxy.h"
#include "IcecastServer.h"
#include "StreamTestUtil.h"
#include "TestUtil.h"

#include "recorder/streaming/EncStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>

using namespace mirel;
using namespace mirel::test;
using namespace std::chrono_literals;

namespace {

class IcecastTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitStreamGlobals(); }
    void SetUp() override { ASSERT_TRUE(server.Start()) << "icecast2 did not start"; }

    std::unique_ptr<TEncStreamThread> Open(int fmt, int bitrate, const std::string& mount,
                                           const std::string& password, bool utf8, StreamEvents& ev) {
        auto p = StreamParams(4, fmt, bitrate, server.Address(), mount, password);
        p.Utf8 = utf8;
        return OpenStream(p, ev.Status(), ev.Log());
    }

    // The value of "title" of a mount in status-json, entities decoded.
    std::string Title() const {
        const std::string j = server.StatusJson();
        const size_t t = j.find("\"title\":\"");
        if (t == std::string::npos) return {};
        const size_t e = j.find('"', t + 9);
        return DecodeHtmlEntities(j.substr(t + 9, e - t - 9));
    }

    IcecastServer server;
    TempFolder tmp;
};

// Log lines of one stream that contain text.
int CountLines(const StreamEvents& ev, const std::string& text) {
    int n = 0;
    for (const std::string& l : ev.Lines())
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

int CountCode(const StreamEvents& ev, int code, size_t from = 0) {
    const std::vector<int> c = ev.Codes();
    return static_cast<int>(std::count(c.begin() + static_cast<std::ptrdiff_t>(std::min(from, c.size())), c.end(), code));
}

std::string Probe(const std::string& file, const std::string& entry) {
    return RunCommand("ffprobe -v error -select_streams a:0 -show_entries stream=" + entry +
                      " -of default=nw=1:nk=1 '" + file + "' 2>&1");
}

} // namespace

// MP3 and OGG Vorbis: a listener receives audio ffmpeg decodes without an
// error at the stream's rate and channel count.
TEST_F(IcecastTest, ListenerDecodesTheStream) {
    struct Case {
        int fmt, bitrate;
        const char* mount;
        const char* ext;
    } cases[] = {{4, 128, "live", "mp3"}, {1, 128, "/radio.ogg", "ogg"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        StreamEvents ev;
        auto s = Open(c.fmt, c.bitrate, c.mount, server.SourcePassword(), true, ev);
        ASSERT_NE(s, nullptr);
        Feeder feed(s.get());
        s->Connect(nullptr);
        ASSERT_TRUE(ev.WaitFor(0, 20s)) << ev.AllLines();
        const std::string mountPath = std::string("/") + (c.mount[0] == '/' ? c.mount + 1 : c.mount);
        ASSERT_TRUE(WaitUntil([&] { return server.StatusJson().find("\"listenurl\"") != std::string::npos; }, 10s));
        const std::string out = tmp.File(std::string("listen.") + c.ext);
        RunCommand("curl -s --max-time 6 -o '" + out + "' " + server.Url(mountPath));
        EXPECT_GT(ReadFile(out).size(), 8000u);
        EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + out + "' -f null - 2>&1"), "");
        EXPECT_EQ(Probe(out, "sample_rate"), "44100\n");
        EXPECT_EQ(Probe(out, "channels"), "2\n");
        const std::string json = server.StatusJson();
        EXPECT_NE(json.find(c.fmt == 1 ? "audio/ogg" : "audio/mpeg"), std::string::npos) << json;
        feed.Stop();
        EXPECT_EQ(s->Close(), 0);
        EXPECT_TRUE(ev.WaitFor(-50, 1s));
        EXPECT_EQ(s->Close(), 0) << "a second close does nothing";
    }
}

// Titles in UTF-8 and in the legacy code page reach the status page intact;
// "A';B" and a line feed stay well-formed in a listener's ICY stream.
TEST_F(IcecastTest, TitlesReachTheServerAndListeners) {
    for (bool utf8 : {true, false}) {
        SCOPED_TRACE(utf8 ? "UTF-8" : "WINDOWS-1254");
        StreamEvents ev;
        auto s = Open(4, 128, "live", server.SourcePassword(), utf8, ev);
        Feeder feed(s.get());
        s->Connect(nullptr);
        ASSERT_TRUE(ev.WaitFor(0, 20s)) << ev.AllLines();
        const std::string title = "Şarkı ğüşöç İ – Müzik";
        const std::string expected = title; // every character exists in both encodings
        s->SetTitle(0, title + "#@#[DurMSec=180000]");
        EXPECT_TRUE(WaitUntil([&] { return Title() == expected; }, 15s)) << Title();
        if (utf8) {
            // A listener asking for metadata reads one well-formed field.
            auto listener = std::async(std::launch::async, [&] {
                return RunCommand("curl -s --max-time 7 -H 'Icy-MetaData: 1' -D '" + tmp.File("h.txt") + "' -o '" +
                                  tmp.File("icy.bin") + "' " + server.Url("/live"));
            });
            std::this_thread::sleep_for(1500ms);
            s->SetTitle(0, "A';B\nC");
            listener.get();
            const std::string body = ReadFile(tmp.File("icy.bin"));
            const size_t f = body.rfind("StreamTitle='");
            ASSERT_NE(f, std::string::npos);
            const size_t end = body.find("';", f + 13);
            ASSERT_NE(end, std::string::npos);
            EXPECT_EQ(body.substr(f + 13, end - f - 13), "A' ;B C");
        }
        feed.Stop();
        s->Close();
    }
}

// A wrong password is refused (-30) and connect requests that pile up are
// merged; a second source on a mount in use is refused with -32.
TEST_F(IcecastTest, RefusalsAreReported) {
    {
        StreamEvents ev;
        auto s = Open(4, 128, "live", "wrong", true, ev);
        for (int i = 0; i < 20; ++i)
            s->Connect(nullptr);
        ASSERT_TRUE(ev.WaitFor(-30, 20s)) << ev.AllLines();
        std::this_thread::sleep_for(1s);
        EXPECT_LE(server.CountLog("invalid or missing password"), 2);
        bool closing = true;
        uint32_t busy = 0, since = 0;
        EXPECT_TRUE(WaitUntil([&] { return s->Status(&closing, &busy, &since); }, 10s))
            << "a refused source asks for a reconnect";
        EXPECT_FALSE(closing);
        EXPECT_NE(busy, 0u);
        const std::string log = ev.AllLines();
        EXPECT_EQ(log.find("wrong"), std::string::npos) << "no password in the log";
        s->Close();
    }
    StreamEvents ev1, ev2;
    auto a = Open(4, 128, "live", server.SourcePassword(), true, ev1);
    Feeder feed(a.get());
    a->Connect(nullptr);
    ASSERT_TRUE(ev1.WaitFor(0, 20s));
    auto b = Open(4, 128, "live", server.SourcePassword(), true, ev2);
    b->Connect(nullptr);
    EXPECT_TRUE(ev2.WaitFor(-32, 20s)) << ev2.AllLines();
    b->Close();
    feed.Stop();
    a->Close();
}

// Icecast killed and started again: the send fails (-40), the caller's
// reconnect brings the source back, and the title is sent again through the
// ready-to-update-title callback, without the "#@#" part.
TEST_F(IcecastTest, SourceComesBackAfterServerRestart) {
    StreamEvents ev;
    auto s = Open(4, 128, "live", server.SourcePassword(), true, ev);
    std::atomic<int> ready{0};
    auto ortut = [&](int) {
        ++ready;
        s->SetTitle(0, "Song " + std::to_string(ready.load()) + "#@#[DurMSec=180000]");
    };
    Feeder feed(s.get());
    s->Connect(ortut);
    ASSERT_TRUE(ev.WaitFor(0, 20s));
    ASSERT_TRUE(WaitUntil([&] { return Title() == "Song 1"; }, 15s)) << Title();
    server.Stop();
    const size_t mark = ev.Count();
    ASSERT_TRUE(server.Start());
    // The recorder's watchdog asks Status every 24 s; here every 300 ms.
    const bool back = WaitUntil(
        [&] {
            if (s->Status(nullptr, nullptr, nullptr)) s->Connect(ortut);
            return ev.WaitFor(0, 0ms, mark);
        },
        30s);
    ASSERT_TRUE(back) << ev.AllLines();
    EXPECT_TRUE(WaitUntil([&] { return Title() == "Song 2"; }, 15s)) << Title();
    uint32_t since = 99999;
    s->Status(nullptr, nullptr, &since);
    EXPECT_LT(since, 2000u) << "the no-audio watchdog counts from the last Put";
    feed.Stop();
    s->Close();
}

// The same server run by an ordinary user (no privilege change): a source
// connects and a title arrives.
TEST(IcecastUser, OrdinaryUserServer) {
    InitStreamGlobals();
    IcecastServer server(true);
    ASSERT_TRUE(server.Start()) << "icecast2 as an ordinary user did not start";
    StreamEvents ev;
    auto p = StreamParams(4, 4, 128, server.Address(), "live", server.SourcePassword());
    auto s = OpenStream(p, ev.Status(), ev.Log());
    Feeder feed(s.get());
    s->Connect(nullptr);
    ASSERT_TRUE(ev.WaitFor(0, 20s)) << ev.AllLines();
    s->SetTitle(0, "User run");
    EXPECT_TRUE(WaitUntil([&] { return server.StatusJson().find("\"title\":\"User run\"") != std::string::npos; }, 15s))
        << server.StatusJson();
    feed.Stop();
    s->Close();
}

// The server's answer to the source request comes 7 s late (a proxy holds
// it): the request is written once and never again, so the source goes on
// air and a listener never receives request bytes (the password among them).
TEST_F(IcecastTest, LateAnswerGoesOnAirAndNoListenerHearsTheRequest) {
    DelayProxy proxy("127.0.0.1", server.Port(), {7000, false});
    ASSERT_TRUE(proxy.Start());
    StreamEvents ev;
    auto p = StreamParams(4, 4, 128, proxy.Address(), "live", server.SourcePassword());
    auto s = OpenStream(p, ev.Status(), ev.Log());
    Feeder feed(s.get());
    s->Connect(nullptr);
    // Icecast makes the mount as it takes the request: a listener is there
    // from that moment on, until well after the answer.
    ASSERT_TRUE(WaitUntil([&] { return server.StatusJson().find("\"listenurl\"") != std::string::npos; }, 5s));
    const std::string out = tmp.File("listener.bin");
    auto listener = std::async(std::launch::async, [&] {
        return RunCommand("curl -s --max-time 10 -o '" + out + "' " + server.Url("/live"));
    });
    EXPECT_TRUE(ev.WaitFor(0, 12s)) << ev.AllLines();
    listener.get();
    const std::string heard = ReadFile(out);
    EXPECT_GT(heard.size(), 8000u) << "the source went on air";
    for (const char* request : {"SOURCE /", "Authorization", "ice-name"})
        EXPECT_EQ(heard.find(request), std::string::npos) << "a listener received request bytes: " << request;
    EXPECT_EQ(proxy.Connections(), 1);
    EXPECT_EQ(proxy.CountClient("SOURCE /live"), 1) << "the request was written once";
    EXPECT_EQ(CountLines(ev, "unexpected"), 0) << ev.AllLines();
    feed.Stop();
    s->Close();
}

// A server that takes the connection and never answers: "no answer from the
// server", once for the outage however many tries (a short hand-shake
// time-out here), no pairs of "behind / caught up" lines per try, and the
// window told once.
TEST_F(IcecastTest, HungServerIsOneNoAnswerLine) {
    DelayProxy proxy("127.0.0.1", server.Port(), {0, true});
    ASSERT_TRUE(proxy.Start());
    StreamEvents ev;
    auto p = StreamParams(4, 4, 128, proxy.Address(), "live", server.SourcePassword());
    auto s = OpenStream(p, ev.Status(), ev.Log());
    s->SetConnectTiming(1200, ReconnectPolicy::Figures{});
    Feeder feed(s.get(), 8.0); // the pool fills while a hand-shake waits
    s->Connect(nullptr);
    // The channel asks for a reconnect while the source is down; the requests merge into the schedule.
    const auto end = std::chrono::steady_clock::now() + 7s;
    while (std::chrono::steady_clock::now() < end) {
        if (s->Status(nullptr, nullptr, nullptr)) s->Connect(nullptr);
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_GE(s->ConnectTries(), 3) << "tried again every second";
    EXPECT_LE(s->ConnectTries(), 5);
    EXPECT_GT(s->DroppedBuffers(), 0u);
    EXPECT_EQ(CountLines(ev, "no answer from the server"), 1) << ev.AllLines();
    EXPECT_EQ(CountLines(ev, "behind"), 0) << ev.AllLines();
    EXPECT_EQ(CountLines(ev, "caught up"), 0) << ev.AllLines();
    EXPECT_EQ(ev.Lines().size(), 1u) << ev.AllLines();
    EXPECT_EQ(CountCode(ev, -10), 1);
    EXPECT_EQ(CountCode(ev, -40), 1);
    feed.Stop();
    s->Close();
}

// Icecast killed and started again 2 s and 5 s later: the source is back on
// air within a second of the server taking connections, with one try a
// second meanwhile, one line for the loss and one for the return.
TEST_F(IcecastTest, BackOnAirWithinASecondOfARestart) {
    for (int downMs : {2000, 5000}) {
        SCOPED_TRACE(downMs);
        StreamEvents ev;
        auto s = Open(4, 128, "live", server.SourcePassword(), true, ev);
        Feeder feed(s.get());
        s->Connect(nullptr);
        ASSERT_TRUE(ev.WaitFor(0, 20s)) << ev.AllLines();
        std::this_thread::sleep_for(1s);
        const size_t mark = ev.Count();
        const int tries = s->ConnectTries();
        const auto killed = std::chrono::steady_clock::now();
        server.Kill();
        ASSERT_TRUE(ev.WaitFor(-40, 5s, mark)) << "the loss is seen";
        // The recorder's channel asks for a reconnect every 5 s while lost.
        int asked = 0;
        while (std::chrono::steady_clock::now() < killed + std::chrono::milliseconds(downMs)) {
            if (++asked % 25 == 0) s->Connect(nullptr);
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(server.Start());
        const auto up = std::chrono::steady_clock::now();
        ASSERT_TRUE(ev.WaitFor(0, 10s, mark)) << ev.AllLines();
        const auto back = std::chrono::steady_clock::now() - up;
        EXPECT_LT(back, 1500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(back).count() << " ms";
        const int outageTries = s->ConnectTries() - tries;
        EXPECT_GE(outageTries, downMs / 1000);
        EXPECT_LE(outageTries, downMs / 1000 + 3);
        EXPECT_EQ(CountLines(ev, "lost"), 1) << ev.AllLines();
        EXPECT_EQ(CountLines(ev, "again after"), 1) << ev.AllLines();
        EXPECT_EQ(CountLines(ev, "cannot connect"), 0) << ev.AllLines();
        EXPECT_EQ(CountLines(ev, "behind"), 0) << ev.AllLines();
        EXPECT_TRUE(WaitUntil([&] { return server.StatusJson().find("\"listenurl\"") != std::string::npos; }, 3s));
        feed.Stop();
        s->Close();
    }
}

// Refusals that trying again cannot mend (a wrong password, a mount in use)
// back off at once: however often the channel asks, one try in the first
// 30 s, one log line, one report.
TEST_F(IcecastTest, RefusalsBackOff) {
    StreamEvents evA;
    auto a = Open(4, 128, "busy", server.SourcePassword(), true, evA);
    Feeder feedA(a.get());
    a->Connect(nullptr);
    ASSERT_TRUE(evA.WaitFor(0, 20s));
    struct Case {
        const char* name;
        const char* mount;
        bool wrongPassword;
        int code;
        const char* line;
    } cases[] = {
        {"wrong password", "live", true, -30, "password?"},
        {"mount in use", "busy", false, -32, "in use"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int refusedBefore = server.CountLog("invalid or missing password");
        StreamEvents ev;
        auto s = Open(4, 128, c.mount, c.wrongPassword ? "wrong" : server.SourcePassword(), true, ev);
        s->Connect(nullptr);
        ASSERT_TRUE(ev.WaitFor(c.code, 10s)) << ev.AllLines();
        // Asked again and again (more often than the channel does): the
        // requests merge into the schedule.
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < end) {
            s->Connect(nullptr);
            std::this_thread::sleep_for(250ms);
        }
        EXPECT_EQ(s->ConnectTries(), 1);
        if (c.wrongPassword) {
            EXPECT_EQ(server.CountLog("invalid or missing password") - refusedBefore, 1);
        }
        EXPECT_EQ(CountCode(ev, c.code), 1);
        EXPECT_EQ(ev.Lines().size(), 1u) << ev.AllLines();
        EXPECT_EQ(CountLines(ev, c.line), 1) << ev.AllLines();
        EXPECT_EQ(ev.AllLines().find("wrong"), std::string::npos) << "no password in the log";
        s->Close();
    }
    feedA.Stop();
    a->Close();
}

// SHOUTcast 1 mode against Icecast's SHOUTcast-compatible port: the title
// set before the connect and asked for again once on air arrives once and
// without an error line, although the server may answer 400 just after the
// connect; the status page Icecast does not have (404) is not asked for at
// every listener-count refresh.
TEST_F(IcecastTest, Version1ModeOnIcecastIsQuiet) {
    StreamEvents ev;
    auto p = StreamParams(1, 4, 128, server.Address(), "", server.SourcePassword());
    auto s = OpenStream(p, ev.Status(), ev.Log());
    std::atomic<int> ready{0};
    s->SetTitle(0, "Erste Titel");
    Feeder feed(s.get());
    s->Connect([&](int) {
        ++ready;
        s->SetTitle(0, "Erste Titel"); // as the recorder does when the source is on air
    });
    ASSERT_TRUE(ev.WaitFor(0, 20s)) << ev.AllLines();
    EXPECT_EQ(s->Version(), 1);
    const int pagesAtConnect = server.CountAccessLog("/7.html");
    for (int i = 0; i < 10; ++i) {
        s->ListenerCount();
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_TRUE(WaitUntil([&] { return server.CountLog("changed to \"Erste Titel\"") >= 1; }, 10s)) << server.ErrorLog();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(ready.load(), 1);
    EXPECT_EQ(server.CountLog("changed to \"Erste Titel\""), 1) << "the first title is sent once";
    EXPECT_EQ(CountLines(ev, "title update failed"), 0) << ev.AllLines();
    EXPECT_LE(server.CountAccessLog("/7.html") - pagesAtConnect, 1) << "a missing status page is asked for once";
    EXPECT_EQ(s->ListenerCount(), -1);
    feed.Stop();
    s->Close();
}
