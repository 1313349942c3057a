// The stream's titles and the HTTP worker (see TitleUpdater.h).
#include "recorder/streaming/TitleUpdater.h"

#include "recorder/streaming/Escape.h"
#include "recorder/streaming/HttpGet.h"
#include "recorder/streaming/ServerProtocol.h"
#include "recorder/streaming/SourceProtocol.h"
#include "settings/TextUtil.h"

#include <chrono>

namespace mirel {

PendingTitle MakePendingTitle(const std::string& title, int durationMs, bool utf8) {
    const size_t m = title.find("#@#");
    const std::string t = m == std::string::npos ? title : title.substr(0, m);
    PendingTitle pt;
    pt.Has = true;
    pt.U8 = CutUtf8(t, 255);
    pt.Wire = utf8 ? pt.U8 : Utf8ToLegacy(pt.U8);
    if (pt.U8.empty()) pt.U8 = pt.Wire = " ";
    pt.DurationMs = durationMs;
    return pt;
}

TitleUpdater::TitleUpdater(Settings s, LinkState& state, const std::atomic<bool>* abort, StreamLogFn log)
    : s_(std::move(s)), state_(state), abort_(abort), log_(std::move(log)) {}

void TitleUpdater::Start() {
    thread_ = std::thread([this] { Run(); });
}

void TitleUpdater::Stop() {
    {
        std::lock_guard<std::mutex> g(m_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TitleUpdater::Offer(PendingTitle t) {
    {
        std::lock_guard<std::mutex> g(m_);
        title_ = std::move(t); // the latest title wins
    }
    cv_.notify_all();
}

void TitleUpdater::SetOnAir() {
    // Once per connection: the worker may hold a title for this moment (the
    // lock orders the flag before its wait).
    {
        std::lock_guard<std::mutex> g(m_);
        state_.OnAir = true;
    }
    cv_.notify_all();
}

int TitleUpdater::AskListeners() {
    {
        std::lock_guard<std::mutex> g(m_);
        countWanted_ = true;
    }
    cv_.notify_all();
    return listeners_.load();
}

bool TitleUpdater::GoesOverHttp() const {
    if (s_.Wma) return false;
    return s_.Type == stIcecast || (s_.Type == stShoutcast && state_.Version.load() == 1);
}

void TitleUpdater::Run() {
    for (;;) {
        PendingTitle t;
        bool count = false;
        {
            std::unique_lock<std::mutex> g(m_);
            // A title waits until the source is on air: the server has no
            // mount to put it on before the source's first data.
            cv_.wait(g, [this] {
                return stop_ || countWanted_ || (title_.Has && GoesOverHttp() && state_.OnAir.load());
            });
            if (stop_) return;
            if (title_.Has && GoesOverHttp() && state_.OnAir.load())
                t = std::exchange(title_, PendingTitle{});
            count = countWanted_;
            countWanted_ = false;
        }
        if (t.Has) Send(t);
        if (count && s_.Type == stShoutcast) {
            // A server without the status page (Icecast's SHOUTcast port
            // answers 404) is not asked again on this connection.
            const uint32_t gen = state_.Gen.load();
            if (noStatusPageGen_ != gen || gen == 0) {
                HttpGetResult r;
                const int n = QueryStatusPage(s_.Address, state_.StreamId.load(), 1, abort_, &r);
                if (r.Replied && r.Status >= 400 && r.Status < 500) noStatusPageGen_ = gen;
                listeners_ = n;
            }
        }
    }
}

void TitleUpdater::Send(const PendingTitle& t) {
    // A title already sent on this connection is not sent again (the one
    // waiting at connect and the one asked for once on air).
    const uint32_t gen = state_.Gen.load();
    if (t.Wire == lastTitle_ && gen == lastTitleGen_) return;
    HttpGetOptions o;
    o.ConnectTimeoutMs = ConnectTimeoutMs;
    o.TotalTimeoutMs = ReadTimeoutMs;
    o.MaxBody = 16384;
    o.Abort = abort_;
    std::string url;
    if (s_.Type == stIcecast) {
        url = IcecastTitleUrl(s_.Address, s_.Mount, t.Wire, s_.Utf8);
        o.User = s_.User.empty() ? "source" : s_.User;
        o.Password = s_.Password;
    } else {
        url = ShoutcastV1TitleUrl(s_.Address, s_.Password, t.Wire);
    }
    // Just after the source went on air the server may not have its mount
    // yet (Icecast's SHOUTcast port answers 400 for a moment): asked again
    // a few times a second apart before it counts as a failure.
    constexpr int Tries = 4;
    HttpGetResult r;
    for (int attempt = 1;; ++attempt) {
        r = HttpGet(url, o);
        if (r.Ok || abort_->load()) break;
        const bool early = state_.ConnectedTC.load() != 0 && Since(state_.ConnectedTC.load()) < 10000;
        if (attempt >= Tries || !early || !r.Replied || r.Status != 400 || state_.Gen.load() != gen) break;
        std::unique_lock<std::mutex> g(m_);
        // A newer title or a close ends the wait (the newer title wins).
        if (cv_.wait_for(g, std::chrono::seconds(1), [this] { return stop_ || title_.Has; })) return;
    }
    if (r.Ok) {
        lastTitle_ = t.Wire;
        lastTitleGen_ = gen;
    } else if (!abort_->load() && log_) {
        try {
            log_("Stream: the title update failed (" + r.Error + ")");
        } catch (...) {
        }
    }
}

} // namespace mirel
