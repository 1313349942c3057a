// The request and reply records of the web service's handlers, shared by
// the HTTP layer (WebServer.cpp) and the handlers of the API and the pages
// (WebApi.cpp). Internal to web/.
#pragma once

#include "Clip.h"
#include "WebServer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mirel::web {

inline std::string Json(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

struct WebServer::Request {
    std::string Body;
    bool TooLarge = false;
};

struct WebServer::Reply {
    unsigned Status = 200;
    std::string Type = "text/plain; charset=utf-8";
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;
    int Fd = -1; // a file to send instead of Body (owned: libmicrohttpd closes it)
    uint64_t Offset = 0, Length = 0;
    bool Cacheable = false;   // the pages' own files; everything else is private
    bool EventStream = false; // server-sent events of the live state
    std::string Session;      // the event stream's session (empty: HTTP Basic); it ends with the session
    const LiveStatus* Live = nullptr; // the event stream's station's live state (null: none)
    bool NoLength = false;    // headers only, the length not known (HEAD of a clip)
    std::shared_ptr<ClipStream> Clip; // a clip sent as it is made (chunked, no length)

    static Reply Text(unsigned status, std::string text) {
        Reply r;
        r.Status = status;
        r.Body = std::move(text) + "\n";
        return r;
    }
    static Reply JsonReply(const QJsonObject& o) {
        Reply r;
        r.Type = "application/json; charset=utf-8";
        r.Body = Json(o);
        return r;
    }
    static Reply JsonText(std::string json) { // already JSON
        Reply r;
        r.Type = "application/json; charset=utf-8";
        r.Body = std::move(json);
        return r;
    }
    static Reply Redirect(const std::string& to) {
        Reply r;
        r.Status = 303;
        r.Headers.emplace_back("Location", to);
        return r;
    }
    static Reply MethodNotAllowedReply(const char* allow) {
        Reply r = Text(405, "Method not allowed");
        r.Headers.emplace_back("Allow", allow);
        return r;
    }
};

} // namespace mirel::web
