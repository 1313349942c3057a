// A plain HTTP client for the web service's tests (libcurl on loopback).
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mirel::test {

struct HttpResponse {
    long Status = 0;
    CURLcode Code = CURLE_OK;
    std::string Body;
    std::map<std::string, std::string> Headers; // names in lower case; Set-Cookie: the last one
    std::string Header(const std::string& name) const {
        auto it = Headers.find(name);
        return it == Headers.end() ? std::string() : it->second;
    }
};

struct HttpAsk {
    std::string Method = "GET";
    std::vector<std::string> Headers;
    std::string UserPass; // Basic
    const std::string* Post = nullptr;
    std::string From; // source address ("127.0.0.2"); empty: any
    long TimeoutMs = 30000;
    bool PathAsIs = false; // send "../" as written, not folded by the client
    // When given: the body's bytes so far, counted as they arrive (another
    // thread may watch a response that is still coming).
    std::atomic<size_t>* Received = nullptr;
};

// One request to http://127.0.0.1:port + path.
HttpResponse HttpRequest(uint16_t port, const std::string& path, const HttpAsk& ask = {});

} // namespace mirel::test
