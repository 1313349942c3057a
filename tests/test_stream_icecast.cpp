// The stream sender against a real Icecast 2 started by the test: audio a
// listener can decode, titles in the server's status and in a listener's
// ICY stream, refusals, and a server restart.
#include "IcecastServer.h"
#include "StreamTestUtil.h"
#include "TestUtil.h"

#include "recorder/streaming/EncStream.h"

#include <gtest/gtest.h>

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

    TEncStreamThread* Open(int fmt, int bitrate, const std::string& mount, const std::string& password, bool utf8,
                           StreamEvents& ev) {
        auto p = StreamParams(4, fmt, bitrate, server.Address(), mount, password);
        p.Utf8 = utf8;
        return StreamEncoderOpen(p, ev.Status(), ev.Log());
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
        TEncStreamThread* s = Open(c.fmt, c.bitrate, c.mount, server.SourcePassword(), true, ev);
        ASSERT_NE(s, nullptr);
        Feeder feed(s);
        StreamEncoderConnect(s, nullptr);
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
        EXPECT_EQ(StreamEncoderClose(s), 0);
        EXPECT_TRUE(ev.WaitFor(-50, 1s));
        EXPECT_EQ(StreamEncoderClose(s), -1) << "a closed handle is not found";
    }
}

// Titles in UTF-8 and in the legacy code page reach the status page intact;
// "A';B" and a line feed stay well-formed in a listener's ICY stream.
TEST_F(IcecastTest, TitlesReachTheServerAndListeners) {
    for (bool utf8 : {true, false}) {
        SCOPED_TRACE(utf8 ? "UTF-8" : "WINDOWS-1254");
        StreamEvents ev;
        TEncStreamThread* s = Open(4, 128, "live", server.SourcePassword(), utf8, ev);
        Feeder feed(s);
        StreamEncoderConnect(s, nullptr);
        ASSERT_TRUE(ev.WaitFor(0, 20s)) << ev.AllLines();
        const std::string title = "Şarkı ğüşöç İ – Müzik";
        const std::string expected = title; // every character exists in both encodings
        StreamEncoderSetTitle(s, 0, title + "#@#[DurMSec=180000]");
        EXPECT_TRUE(WaitUntil([&] { return Title() == expected; }, 15s)) << Title();
        if (utf8) {
            // A listener asking for metadata reads one well-formed field.
            auto listener = std::async(std::launch::async, [&] {
                return RunCommand("curl -s --max-time 7 -H 'Icy-MetaData: 1' -D '" + tmp.File("h.txt") + "' -o '" +
                                  tmp.File("icy.bin") + "' " + server.Url("/live"));
            });
            std::this_thread::sleep_for(1500ms);
            StreamEncoderSetTitle(s, 0, "A';B\nC");
            listener.get();
            const std::string body = ReadFile(tmp.File("icy.bin"));
            const size_t f = body.rfind("StreamTitle='");
            ASSERT_NE(f, std::string::npos);
            const size_t end = body.find("';", f + 13);
            ASSERT_NE(end, std::string::npos);
            EXPECT_EQ(body.substr(f + 13, end - f - 13), "A' ;B C");
        }
        feed.Stop();
        StreamEncoderClose(s);
    }
}

// A wrong password is refused (-30) and connect requests that pile up are
// merged; a second source on a mount in use is refused with -32.
TEST_F(IcecastTest, RefusalsAreReported) {
    {
        StreamEvents ev;
        TEncStreamThread* s = Open(4, 128, "live", "wrong", true, ev);
        for (int i = 0; i < 20; ++i) StreamEncoderConnect(s, nullptr);
        ASSERT_TRUE(ev.WaitFor(-30, 20s)) << ev.AllLines();
        std::this_thread::sleep_for(1s);
        EXPECT_LE(server.CountLog("invalid or missing password"), 2);
        bool closing = true;
        uint32_t busy = 0, since = 0;
        EXPECT_TRUE(WaitUntil([&] { return StreamEncoderStatus(s, &closing, &busy, &since); }, 10s))
            << "a refused source asks for a reconnect";
        EXPECT_FALSE(closing);
        EXPECT_NE(busy, 0u);
        const std::string log = ev.AllLines();
        EXPECT_EQ(log.find("wrong"), std::string::npos) << "no password in the log";
        StreamEncoderClose(s);
    }
    StreamEvents ev1, ev2;
    TEncStreamThread* a = Open(4, 128, "live", server.SourcePassword(), true, ev1);
    Feeder feed(a);
    StreamEncoderConnect(a, nullptr);
    ASSERT_TRUE(ev1.WaitFor(0, 20s));
    TEncStreamThread* b = Open(4, 128, "live", server.SourcePassword(), true, ev2);
    StreamEncoderConnect(b, nullptr);
    EXPECT_TRUE(ev2.WaitFor(-32, 20s)) << ev2.AllLines();
    StreamEncoderClose(b);
    feed.Stop();
    StreamEncoderClose(a);
}

// Icecast killed and started again: the send fails (-40), the caller's
// reconnect brings the source back, and the title is sent again through the
// ready-to-update-title callback, without the "#@#" part.
TEST_F(IcecastTest, SourceComesBackAfterServerRestart) {
    StreamEvents ev;
    TEncStreamThread* s = Open(4, 128, "live", server.SourcePassword(), true, ev);
    std::atomic<int> ready{0};
    auto ortut = [&](int) {
        ++ready;
        StreamEncoderSetTitle(s, 0, "Song " + std::to_string(ready.load()) + "#@#[DurMSec=180000]");
    };
    Feeder feed(s);
    StreamEncoderConnect(s, ortut);
    ASSERT_TRUE(ev.WaitFor(0, 20s));
    ASSERT_TRUE(WaitUntil([&] { return Title() == "Song 1"; }, 15s)) << Title();
    server.Stop();
    const size_t mark = ev.Count();
    ASSERT_TRUE(server.Start());
    // The recorder's watchdog asks Status every 24 s; here every 300 ms.
    const bool back = WaitUntil(
        [&] {
            if (StreamEncoderStatus(s, nullptr, nullptr, nullptr)) StreamEncoderConnect(s, ortut);
            return ev.WaitFor(0, 0ms, mark);
        },
        30s);
    ASSERT_TRUE(back) << ev.AllLines();
    EXPECT_TRUE(WaitUntil([&] { return Title() == "Song 2"; }, 15s)) << Title();
    uint32_t since = 99999;
    StreamEncoderStatus(s, nullptr, nullptr, &since);
    EXPECT_LT(since, 2000u) << "the no-audio watchdog counts from the last Put";
    feed.Stop();
    StreamEncoderClose(s);
}

// The same server run by an ordinary user (no privilege change): a source
// connects and a title arrives.
TEST(IcecastUser, OrdinaryUserServer) {
    InitStreamGlobals();
    IcecastServer server(true);
    ASSERT_TRUE(server.Start()) << "icecast2 as an ordinary user did not start";
    StreamEvents ev;
    auto p = StreamParams(4, 4, 128, server.Address(), "live", server.SourcePassword());
    TEncStreamThread* s = StreamEncoderOpen(p, ev.Status(), ev.Log());
    Feeder feed(s);
    StreamEncoderConnect(s, nullptr);
    ASSERT_TRUE(ev.WaitFor(0, 20s)) << ev.AllLines();
    StreamEncoderSetTitle(s, 0, "User run");
    EXPECT_TRUE(WaitUntil([&] { return server.StatusJson().find("\"title\":\"User run\"") != std::string::npos; }, 15s))
        << server.StatusJson();
    feed.Stop();
    StreamEncoderClose(s);
}
