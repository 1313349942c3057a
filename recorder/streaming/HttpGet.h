// One HTTP GET through libcurl, as the title updates and status pages need:
// no redirects, no proxy, HTTP only, a cap on the body, connect and total
// time-outs, Basic credentials passed apart from the URL, and a flag that
// ends a running request at once.
#pragma once

#include <atomic>
#include <string>

namespace mirel {

struct HttpGetOptions {
    std::string User, Password;    // Basic authentication when User is not empty
    int ConnectTimeoutMs = 3500;
    int TotalTimeoutMs = 5000;
    size_t MaxBody = 65536;        // a longer body fails the request
    const std::atomic<bool>* Abort = nullptr;
};

struct HttpGetResult {
    bool Replied = false; // a status line came back
    int Status = 0;       // HTTP status, 0 when none
    bool Ok = false;      // replied with 2xx and the whole body (within the cap)
    std::string Body;
    std::string Error;    // our own short text: never the URL or the library's message
};

HttpGetResult HttpGet(const std::string& url, const HttpGetOptions& opt);

} // namespace mirel
