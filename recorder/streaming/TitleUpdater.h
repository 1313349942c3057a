// The stream's titles: the latest title waiting to go out (the main thread
// puts it, the newest wins), and the HTTP worker that sends it where the
// server takes titles over HTTP (Icecast, SHOUTcast 1) and asks SHOUTcast's
// status page for the listener count. Titles that go out with the stream
// itself (transport streams, WMA, SHOUTcast 2) are taken by the sender thread.
//
// Threads: Offer and AskListeners: the main thread. TakeIf, SetOnAir, Wake:
// the sender thread. Start and Stop: the thread that owns the stream. The
// worker is a thread of its own.
#pragma once

#include "recorder/streaming/StreamCommon.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace mirel {

struct PendingTitle {
    bool Has = false;
    std::string U8, Wire; // UTF-8; as sent (UTF-8 or the legacy code page)
    int DurationMs = 0;
};
// The title as the server expects it: cut at the automation's "#@#" part,
// at most 255 bytes, never empty (a blank).
PendingTitle MakePendingTitle(const std::string& title, int durationMs, bool utf8);

class TitleUpdater {
public:
    struct Settings {
        int Type = stNone;
        bool Wma = false; // a WMA stream carries its titles itself
        std::string Address, Mount, User, Password;
        bool Utf8 = false;
    };
    // state: the connection's (read here; OnAir set through SetOnAir);
    // abort ends a running request at once.
    TitleUpdater(Settings s, LinkState& state, const std::atomic<bool>* abort, StreamLogFn log);
    ~TitleUpdater() { Stop(); }
    TitleUpdater(const TitleUpdater&) = delete;
    TitleUpdater& operator=(const TitleUpdater&) = delete;

    void Start(); // the HTTP worker (server types only)
    void Stop();  // ends and waits for the worker

    // The latest title wins.
    void Offer(PendingTitle t);
    // The title waiting, when mine() (called under the lock) says the sender
    // thread sends it; else an empty one.
    template <typename F> PendingTitle TakeIf(F mine) {
        std::lock_guard<std::mutex> g(m_);
        if (!title_.Has || !mine()) return PendingTitle{};
        return std::exchange(title_, PendingTitle{});
    }
    // The first data of a connection went out: a title waiting for it may go.
    void SetOnAir();
    // The connection changed: the worker looks again.
    void Wake() { cv_.notify_all(); }
    // Asks for a fresh listener count (SHOUTcast); the latest known, -1 none.
    int AskListeners();

private:
    bool GoesOverHttp() const;
    void Run();
    void Send(const PendingTitle& t);

    Settings s_;
    LinkState& state_;
    const std::atomic<bool>* abort_;
    StreamLogFn log_;

    std::mutex m_;
    std::condition_variable cv_;
    PendingTitle title_;
    bool countWanted_ = false, stop_ = false;
    std::atomic<int> listeners_{-1};

    // Worker only: the title last sent and the connection it went on; a
    // status page the server does not have (not asked again on that connection).
    std::string lastTitle_;
    uint32_t lastTitleGen_ = 0, noStatusPageGen_ = 0;
    std::thread thread_;
};

} // namespace mirel
