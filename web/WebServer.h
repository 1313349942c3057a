// The web service's HTTP side (libmicrohttpd): routes, authentication,
// security headers, the day lists and the recordings with Range requests.
//
// Start() and Stop() on the thread that owns the server; requests are
// answered on libmicrohttpd's own threads.
#pragma once

#include "LiveStatus.h"
#include "Overview.h"
#include "WebAuth.h"
#include "WebSettings.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct MHD_Daemon;
struct MHD_Connection;

namespace mirel::web {

class WebServer {
public:
    // live: the recorder's state for /api/status and /events (may be null:
    // no recorder to ask). It must outlive the server.
    explicit WebServer(WebSettings settings, const LiveStatus* live = nullptr);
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
    Reply Days(const std::string& channel, const std::string& date);
    Reply Next(const std::string& channel, const std::string& name);
    Reply Audio(MHD_Connection* c, const std::string& channel, const std::string& name);
    Reply Page(const std::string& file, const std::string& type);
    Reply ErrorLines();
    Reply Channels();
    Reply Events();
    Reply ClipOf(MHD_Connection* c);
    Reply Formats();
    Reply Texts();
    Reply OverviewOf(const std::string& channel, const std::string& name);
    bool Authenticated(MHD_Connection* c, const std::string& address, bool allowBasic, bool* blocked);
    int Send(MHD_Connection* c, Reply& reply, bool head);

    WebSettings settings_;
    WebAuth auth_;
    const LiveStatus* live_;
    OverviewCache overviews_;
    std::atomic<int64_t> lastSweepMs_{0};
    std::atomic<bool> stopping_{false};
    MHD_Daemon* daemon_ = nullptr;
    uint16_t port_ = 0;
};

} // namespace mirel::web
