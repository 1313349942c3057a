/*
 * Runs one blocking GET on a fresh libcurl easy handle and fills an HttpGetResult. OnBody appends
 * the body straight into the result and refuses any chunk that would pass the cap. OnProgress
 * polls the caller's abort flag during the transfer. Both callbacks share one Transfer record.
 * Library failures are turned into short fixed texts, with the overflow checked first.
 */
#include "recorder/streaming/HttpGet.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace mirel {

namespace {

struct Transfer {
    std::string* body;
    size_t max;
    bool overflow = false;
    const std::atomic<bool>* abort;
};

// Appends each chunk unless it would pass the cap. With a cap of 65536 and 65000 bytes held, a
// 1000-byte chunk sets overflow and is not kept, and the short return makes libcurl fail the
// transfer. The bytes already held stay in Body.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * n;
    if (t->body->size() + bytes > t->max) {
        t->overflow = true;
        return 0; // ends the transfer
    }
    t->body->append(data, bytes);
    return bytes;
}

// libcurl calls this during the transfer only because NOPROGRESS is cleared below. A nonzero
// return ends the transfer with CURLE_ABORTED_BY_CALLBACK, and a null abort pointer never aborts.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return t->abort && t->abort->load() ? 1 : 0;
}

// libcurl's global setup runs once per process, before the first handle, on whichever thread calls
// first.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

HttpGetResult HttpGet(const std::string& url, const HttpGetOptions& opt) {
    GlobalInit();
    HttpGetResult res;
    std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
    if (!c) {
        res.Error = "the HTTP client could not be created";
        return res;
    }
    Transfer t{&res.Body, opt.MaxBody, false, opt.Abort};
    CURL* h = c.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for its time-outs, so the call can run on any thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.ConnectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(opt.TotalTimeoutMs));
    curl_easy_setopt(h, CURLOPT_USERAGENT, "MirelRec");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    if (!opt.User.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(h, CURLOPT_USERNAME, opt.User.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, opt.Password.c_str());
    }
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    // The status is read even after a failure: an overflow or abort after the headers leaves
    // Replied true with the sent status, while Ok stays false.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    res.Status = static_cast<int>(status);
    res.Replied = status > 0;
    if (rc == CURLE_OK) {
        // Redirects are not followed, so a 3xx reply ends here as an error naming its status.
        res.Ok = status >= 200 && status < 300;
        if (!res.Ok) res.Error = "the server answered " + std::to_string(status);
        return res;
    }
    // Overflow is tested first because the refused chunk reaches libcurl as a plain write error,
    // not as a code of its own.
    if (t.overflow) res.Error = "the reply was too long";
    else if (rc == CURLE_ABORTED_BY_CALLBACK) res.Error = "aborted";
    else if (rc == CURLE_OPERATION_TIMEDOUT) res.Error = "timed out";
    else if (rc == CURLE_COULDNT_CONNECT) res.Error = "connection refused";
    else if (rc == CURLE_COULDNT_RESOLVE_HOST) res.Error = "address not found";
    else res.Error = "HTTP request failed (" + std::to_string(static_cast<int>(rc)) + ")";
    return res;
}

} // namespace mirel
