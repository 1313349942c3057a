// Clips over chains of recordings: a stretch across several consecutive
// recordings (and midnight) through the service, the refusal past the last
// one, a clip read while it is made, two made at once, and a clip given up
// half way that leaves nothing in the work folder.
#include "Clip.h"
#include "TestUtil.h"
#include "WavFile.h"
#include "WebAuth.h"
#include "WebClient.h"
#include "WebServer.h"

#include "language/ML.h"
#include "save/SavePlan.h"
#include "settings/Catalogue.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace mirel;
using namespace mirel::web;

namespace {

const std::string User = "editor";
const std::string Password = "correct horse";

// A silent WAV (16-bit stereo 44.1 kHz) of ms, its data left sparse.
void SparseWav(const std::string& path, int64_t ms) {
    const uint32_t data = static_cast<uint32_t>(44100LL * ms / 1000 * 4);
    const std::string w = test::WavHeader(data);
    test::WriteFile(path, w);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(w.size() + data)), 0);
}

int Mp3FormatId() {
    for (const tOutProperty& r : OutCatalogue) {
        if (r.Id == 0) break;
        if (player::AudioFileExtension(r.encFormat) == ".mp3" && r.SampleRate == 44100 && r.Channels == 2 &&
            r.BitRate == 128)
            return r.Id;
    }
    return 0;
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> v;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") v.emplace_back(e->d_name);
        ::closedir(d);
    }
    return v;
}

// Seconds of audio in a file by ffprobe (decoding it all); -1 when it cannot tell.
double DecodedSeconds(const std::string& file) {
    const std::string out =
        test::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'");
    char* end = nullptr;
    const double v = std::strtod(out.c_str(), &end);
    return end == out.c_str() ? -1 : v;
}

// The whole of a stream, or what came before it failed (failed set).
std::string ReadAll(ClipStream& s, bool* failed = nullptr) {
    std::string all;
    char buf[65536];
    for (;;) {
        const long n = s.Read(buf, sizeof buf);
        if (n <= 0) {
            if (failed) *failed = n < 0;
            return all;
        }
        all.append(buf, static_cast<size_t>(n));
    }
}

class ClipTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(InitCrypto());
        curl_global_init(CURL_GLOBAL_DEFAULT);
        ReadLanguageFile(std::string(MIREL_BIN_DIR) + "/MirelRec02.lng");
    }

    void SetUp() override {
        ASSERT_EQ(::mkdir((root_.Path() + "a").c_str(), 0700), 0);
        // Four recordings of 20 s, each continuing the one before, across midnight.
        for (const char* name : {"A_20261212_235930.wav", "A_20261212_235950.wav", "A_20261213_000010.wav",
                                 "A_20261213_000030.wav"})
            SparseWav(root_.Path() + "a/" + name, 20000);
        // Two long ones (30 min each) for clips that take a while to make.
        SparseWav(root_.Path() + "a/A_20261214_100000.wav", 1800000);
        SparseWav(root_.Path() + "a/A_20261214_103000.wav", 1800000);
        settings_.Port = 0;
        settings_.User = User;
        settings_.PasswordHash = HashPassword(Password);
        settings_.Channels.push_back(WebChannel{1, "News", root_.Path() + "a/", "A_"});
        settings_.StaticDir = std::string(MIREL_BIN_DIR) + "/web/";
        settings_.Plugins = PluginSet::Find(MIREL_BIN_DIR);
        settings_.ErrorLogFile = root_.Path() + "log.txt";
        settings_.CacheDir = root_.Path() + "cache/";
        id_ = Mp3FormatId();
        ASSERT_NE(id_, 0);
    }

    std::string Work() const { return root_.Path() + "work/"; }
    ClipResult Start(const std::string& from, const std::string& to,
                     const std::function<bool()>& cancelled = {}) {
        return StartClip(settings_.Channels[0], from, to, std::to_string(id_), Work(), settings_, cancelled);
    }

    test::TempFolder root_;
    WebSettings settings_;
    int id_ = 0;
};

TEST_F(ClipTest, PlanFollowsTheChainAcrossMidnight) {
    const int64_t from = *player::ParseLocalStamp("2026-12-12 23:59:35");
    player::StretchPlan plan;
    ASSERT_EQ(player::PlanCovering(root_.Path() + "a/", std::string("A_"), from, plan),
              player::PlanError::None);
    ASSERT_TRUE(plan.Next.has_value());
    EXPECT_TRUE(plan.More.empty()); // the dialog's plan: selected and next only
    player::ExtendPlan(plan, from + 3600000);
    ASSERT_EQ(plan.More.size(), 2u);
    EXPECT_EQ(plan.More[0].Rec.Name, "A_20261213_000010.wav");
    EXPECT_EQ(plan.More[1].Rec.Name, "A_20261213_000030.wav");
    EXPECT_EQ(plan.MaxEndMs(), *player::ParseLocalStamp("2026-12-13 00:00:50"));
    // Extending only as far as asked.
    player::StretchPlan near;
    ASSERT_EQ(player::PlanCovering(root_.Path() + "a/", std::string("A_"), from, near),
              player::PlanError::None);
    player::ExtendPlan(near, *player::ParseLocalStamp("2026-12-13 00:00:15"));
    EXPECT_EQ(near.More.size(), 1u);
}

TEST_F(ClipTest, ClipOverFourRecordingsThroughTheService) {
    WebServer server(settings_);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    test::HttpAsk a;
    a.UserPass = User + ":" + Password;
    a.TimeoutMs = 60000;
    const std::string base = "/api/clip?channel=1&format=" + std::to_string(id_);
    const test::HttpResponse r =
        test::HttpRequest(server.Port(), base + "&from=2026-12-12T23:59:35&to=2026-12-13T00:00:45", a);
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_NE(r.Header("content-disposition").find("A_20261212_235935_000045.mp3"), std::string::npos)
        << r.Header("content-disposition");
    test::WriteFile(root_.Path() + "clip.mp3", r.Body);
    EXPECT_NEAR(DecodedSeconds(root_.Path() + "clip.mp3"), 70.0, 0.2);

    struct Case {
        const char* from;
        const char* to;
        long status;
    } cases[] = {
        {"2026-12-12T23:59:35", "2026-12-13T00:00:55", 416}, // past the last recording
        {"2026-12-13T00:00:45", "2026-12-13T00:00:55", 416}, // in the last one, past its end
        {"2026-12-13T00:00:51", "2026-12-13T00:00:55", 404}, // after the chain
        {"2026-12-13T00:00:30", "2026-12-13T00:00:32", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        a.Method = "HEAD";
        EXPECT_EQ(test::HttpRequest(server.Port(), base + "&from=" + c.from + "&to=" + c.to, a).Status,
                  c.status);
    }
}

// A format whose head holds its lengths (WAV) is sent finished, with its
// length, and its head is right.
TEST_F(ClipTest, AWavClipIsSentFinishedWithItsLengths) {
    int wavId = 0;
    for (const auto& row : OutCatalogue)
        if (row.encFormat == efWAV && row.Id > 0) {
            wavId = row.Id;
            break;
        }
    ASSERT_NE(wavId, 0);
    EXPECT_FALSE(ClipStreamsWhileMade(std::to_string(wavId)));
    EXPECT_TRUE(ClipStreamsWhileMade(std::to_string(id_)));
    WebServer server(settings_);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    test::HttpAsk a;
    a.UserPass = User + ":" + Password;
    a.TimeoutMs = 60000;
    const test::HttpResponse r = test::HttpRequest(server.Port(),
                                                   "/api/clip?channel=1&format=" + std::to_string(wavId) +
                                                       "&from=2026-12-12T23:59:35&to=2026-12-13T00:00:45",
                                                   a);
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Header("content-length"), std::to_string(r.Body.size()));
    ASSERT_GT(r.Body.size(), 44u);
    test::WriteFile(root_.Path() + "clip.wav", r.Body);
    EXPECT_NEAR(DecodedSeconds(root_.Path() + "clip.wav"), 70.0, 0.05);
}

// Through the service: six hours over two sparse recordings would take
// minutes to make; the first bytes come chunked (no length) long before, and
// the client leaving stops the job and leaves nothing behind.
size_t TakeFirstChunk(char*, size_t size, size_t n, void* seen) {
    *static_cast<size_t*>(seen) += size * n;
    return 0; // the client goes away at once
}

TEST_F(ClipTest, TheServiceSendsAClipAsItIsMade) {
    SparseWav(root_.Path() + "a/A_20261215_000000.wav", 3 * 3600000LL);
    SparseWav(root_.Path() + "a/A_20261215_030000.wav", 3 * 3600000LL);
    WebServer server(settings_);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const std::string url =
        "http://127.0.0.1:" + std::to_string(server.Port()) +
        "/api/clip?channel=1&from=2026-12-15T00:00:00&to=2026-12-15T06:00:00&format=" + std::to_string(id_);
    CURL* c = curl_easy_init();
    ASSERT_NE(c, nullptr);
    size_t seen = 0;
    std::string headers;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USERPWD, (User + ":" + Password).c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &TakeFirstChunk);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &seen);
    curl_easy_setopt(
        c, CURLOPT_HEADERFUNCTION, +[](char* b, size_t s, size_t n, void* h) {
            static_cast<std::string*>(h)->append(b, s * n);
            return s * n;
        });
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 60000L);
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    EXPECT_EQ(rc, CURLE_WRITE_ERROR) << curl_easy_strerror(rc); // stopped by the client after the first chunk
    EXPECT_EQ(status, 200);
    EXPECT_GT(seen, 0u);
    EXPECT_NE(headers.find("chunked"), std::string::npos) << headers;
    EXPECT_EQ(headers.find("Content-Length"), std::string::npos) << headers;
    // The job ends with its client: nothing is left in the work folder and
    // both turns are free again (a clip waiting for a turn gives up after 50 asks).
    EXPECT_EQ(Names(root_.Path() + "cache/clips/"), std::vector<std::string>{});
    std::atomic<int> asked{0};
    ClipResult x = Start("2026-12-15T00:00:00", "2026-12-15T06:00:00", [&asked] { return ++asked > 50; });
    ClipResult y = Start("2026-12-15T00:00:00", "2026-12-15T06:00:00", [&asked] { return ++asked > 50; });
    EXPECT_EQ(x.Status, 200u) << x.Text;
    EXPECT_EQ(y.Status, 200u) << y.Text;
}

TEST_F(ClipTest, TheFirstBytesComeWhileTheClipIsMadeAndAGivenUpClipLeavesNothing) {
    // An hour across two recordings: the first bytes are there long before the end.
    ClipResult r = Start("2026-12-14T10:00:00", "2026-12-14T11:00:00");
    ASSERT_EQ(r.Status, 200) << r.Text;
    ASSERT_TRUE(r.Stream);
    EXPECT_EQ(r.FileName, "A_20261214_100000_110000.mp3");
    char buf[4096];
    const long n = r.Stream->Read(buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(r.Stream->Making()) << "the clip was finished before its first bytes were read";
    EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0xFF); // an MPEG frame's sync
    // The client goes away: the job stops, and the work folder holds nothing.
    r.Stream.reset();
    EXPECT_EQ(Names(Work()), std::vector<std::string>{});

    // A clip whose reader cancels: Read ends it with a failure, nothing is left.
    std::atomic<bool> gone{false};
    ClipResult c = Start("2026-12-14T10:00:00", "2026-12-14T11:00:00", [&gone] { return gone.load(); });
    ASSERT_EQ(c.Status, 200) << c.Text;
    ASSERT_GT(c.Stream->Read(buf, sizeof buf), 0);
    gone = true;
    bool failed = false;
    ReadAll(*c.Stream, &failed);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(c.Stream->Making());
    EXPECT_EQ(Names(Work()), std::vector<std::string>{});
}

TEST_F(ClipTest, TwoClipsAreMadeAtOnceAndAThirdWaitsForItsTurn) {
    ClipResult a = Start("2026-12-14T10:00:00", "2026-12-14T11:00:00");
    ClipResult b = Start("2026-12-14T10:10:00", "2026-12-14T10:50:00");
    ASSERT_EQ(a.Status, 200) << a.Text;
    ASSERT_EQ(b.Status, 200) << b.Text;
    EXPECT_TRUE(a.Stream->Making());
    EXPECT_TRUE(b.Stream->Making());
    // A third waits for a turn; its client gives up while it waits.
    std::atomic<int> asked{0};
    ClipResult c = Start("2026-12-14T10:00:00", "2026-12-14T10:00:10", [&asked] { return ++asked > 3; });
    EXPECT_EQ(c.Status, 503u) << c.Text;
    EXPECT_TRUE(a.Stream->Making());
    a.Stream.reset();
    b.Stream.reset();

    // Two made side by side both complete, byte for byte the same.
    std::string out[2];
    bool failed[2] = {true, true};
    std::vector<std::thread> threads;
    threads.reserve(2);
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            ClipResult r = Start("2026-12-12T23:59:35", "2026-12-13T00:00:45");
            if (r.Status == 200 && r.Stream) out[i] = ReadAll(*r.Stream, &failed[i]);
        });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(failed[i]);
        EXPECT_GT(out[i].size(), 100000u);
    }
    EXPECT_TRUE(out[0] == out[1]);
    test::WriteFile(root_.Path() + "streamed.mp3", out[0]);
    EXPECT_NEAR(DecodedSeconds(root_.Path() + "streamed.mp3"), 70.0, 0.2);
    EXPECT_EQ(Names(Work()), std::vector<std::string>{});
}

} // namespace
