// The web service's HTTP side (libmicrohttpd): routes, authentication,
// security headers, the day lists and the recordings with Range requests.
//
// Start() and Stop() on the thread that owns the server; requests are
// answered on libmicrohttpd's own threads.
#pragma once

#include "FolderWatch.h"
#include "LiveStatus.h"
#include "Metrics.h"
#include "Overview.h"
#include "Stations.h"
#include "WebAuth.h"
#include "WebSettings.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct MHD_Daemon;
struct MHD_Connection;

namespace mirel::web {

class WebServer {
public:
    // One station. live: the recorder's state for /api/status and /events
    // (may be null: no recorder to ask). It must outlive the server.
    explicit WebServer(WebSettings settings, const LiveStatus* live = nullptr);
    // Several stations (at least one), each under /s/<name>/; unprefixed URLs
    // are the first station's, whose settings are also the service's (port,
    // login, limits...). Their LiveStatus must outlive the server.
    explicit WebServer(std::vector<StationSetup> stations);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens on settings.Bind:settings.Port (port 0: any free port). False
    // with a readable text when it cannot.
    bool Start(std::string* error);
    void Stop();
    // The port actually listened on (after Start).
    uint16_t Port() const { return port_; }

    struct Request;
    struct Reply;

private:
    friend struct ServerAccess;
    Reply Dispatch(MHD_Connection* c, const std::string& url, const std::string& method, const Request& r);
    Reply Login(MHD_Connection* c, const std::string& address, const Request& r);
    // The station's own data: st is the station the URL named (or the first).
    Reply StationRequest(MHD_Connection* c, const Station& st, const std::string& url, bool head,
                         const std::string& session);
    Reply Days(const Station& st, const std::string& channel, const std::string& date);
    Reply Next(const Station& st, const std::string& channel, const std::string& name);
    Reply Audio(const Station& st, MHD_Connection* c, const std::string& channel, const std::string& name);
    Reply Page(const std::string& file, const std::string& type);
    Reply ErrorLines(const Station& st);
    Reply Channels(const Station& st);
    Reply Events(const Station& st, const std::string& session);
    Reply ClipOf(const Station& st, MHD_Connection* c, bool head);
    Reply Formats();
    Reply Texts();
    Reply OverviewOf(const Station& st, const std::string& channel, const std::string& name);
    // st null: every station's (merged with station labels when several).
    Reply MetricsPage(const Station* st);
    WebAuth::Outcome Authenticated(MHD_Connection* c, const std::string& address, bool allowBasic, std::string* session);
    bool ViaTls(MHD_Connection* c, const std::string& address) const;
    std::string CookieAttributes(MHD_Connection* c, const std::string& address) const;
    int Send(MHD_Connection* c, Reply& reply, bool head);

    // Connections whose request head has not arrived in time are shut down
    // (a client that trickles its header lines holds no slot for long).
    struct Pending {
        int Fd = -1;
        int64_t SinceMs = 0; // connected, or the request before ended
        bool Busy = false;   // a request is being answered
        std::string Address; // the client's
    };
    // A new connection from address: false when that address holds
    // MaxConnectionsPerAddress already (the trusted proxy excepted).
    bool Admit(const std::string& address);
    bool IsTrustedProxy(const std::string& address) const;
    void Watch();
    void ConnectionStarted(MHD_Connection* c);
    void ConnectionClosed(MHD_Connection* c);
    void RequestStarted(MHD_Connection* c);
    void RequestEnded(MHD_Connection* c);
    Stations stations_;
    const WebSettings& settings_; // the service's: the first station's
    WebAuth auth_;
    // One cache for every station: its entries are named by the recording's
    // whole path, so channel 1 of one station never meets channel 1 of another.
    OverviewCache overviews_;
    // Overviews worked out in the background, and the folders' finished
    // recordings handed to it (both from Start to Stop).
    std::unique_ptr<OverviewWorker> overviewWorker_;
    std::unique_ptr<FolderWatch> folderWatch_;
    std::atomic<int64_t> lastSweepMs_{0};
    std::atomic<bool> stopping_{false};
    MHD_Daemon* daemon_ = nullptr;
    uint16_t port_ = 0;
    std::mutex pendingMutex_;
    std::condition_variable watchWake_;
    std::map<MHD_Connection*, Pending> pending_;
    bool watchStop_ = false;
    std::thread watcher_;
};

} // namespace mirel::web
