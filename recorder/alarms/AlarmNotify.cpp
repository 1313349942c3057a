// The alarm notifier's worker: webhook POSTs and SMTP mails through libcurl,
// retries, outage lines and the mail hold-back.
#include "alarms/AlarmNotify.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <random>

namespace mirel::rec {

namespace {

// Deadline meaning nothing is pending.
constexpr int64_t Never = std::numeric_limits<int64_t>::max();
constexpr int64_t MaxWaitMs = 1000; // the worker looks at the clock at least this often

// curl_global_init is not thread-safe, so it runs once per process, and only when a worker is
// started.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Control characters (CR and LF among them) become blanks: a value can never
// start another header.
std::string HeaderSafe(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

// Text lines with CRLF ends; other control characters but tabs become blanks.
std::string BodyText(const std::string& s) {
    // Example: "a\rb\nc\r\n" becomes "a\r\nb\r\nc\r\n": a lone CR, a lone LF and a CRLF each turn
    // into one CRLF.
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// "Sun, 13 Dec 2026 21:58:39 +0100", whatever the locale.
std::string MailDate(time_t t) {
    // Fixed English names instead of strftime keep the date independent of the locale. The offset
    // comes from tm_gmtoff in minutes: -330 gives "-0530".
    static const char* const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm {};
    localtime_r(&t, &tm);
    const long off = tm.tm_gmtoff / 60;
    const long a = off < 0 ? -off : off;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld", Days[tm.tm_wday % 7],
                  tm.tm_mday, Months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  off < 0 ? '-' : '+', a / 60, a % 60);
    return buf;
}

// Random hex plus the current seconds, at the domain after the last '@' of the sender; without an
// '@', rfind gives npos, npos + 1 wraps to 0, and the whole sender is used.
std::string MessageId(const std::string& from) {
    static std::mutex mu;
    static std::mt19937_64 rng{std::random_device{}()};
    uint64_t r;
    {
        std::lock_guard lock(mu);
        r = rng();
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx.%lld", static_cast<unsigned long long>(r),
                  static_cast<long long>(std::time(nullptr)));
    return "<" + std::string(buf) + "@" + from.substr(from.rfind('@') + 1) + ">";
}

// For example "silence raised (channel 0)"; used in the subject and in log lines.
std::string Describe(const AlarmEvent& e) {
    return std::string(AlarmKindName(e.Kind)) + (e.Raised ? " raised" : " cleared") + " (channel " +
           std::to_string(e.Channel) + ")";
}

// Builds the whole message with CRLF lines: header values pass through HeaderSafe, the body
// through BodyText, and the event's fields follow its text. heldBack above 0 adds how many other
// events of this kind and channel were not mailed.
std::string ComposeMail(const NotifySettings& s, const AlarmEvent& e, int heldBack) {
    std::string to;
    for (const auto& a : s.SmtpTo)
        to += (to.empty() ? "" : ", ") + a;
    std::string m;
    m += "Date: " + MailDate(std::time(nullptr)) + "\r\n";
    m += "From: " + HeaderSafe(s.SmtpFrom) + "\r\n";
    m += "To: " + HeaderSafe(to) + "\r\n";
    m += "Subject: " + HeaderSafe("Mirel alarm: " + Describe(e)) + "\r\n";
    m += "Message-ID: " + MessageId(s.SmtpFrom) + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: 8bit\r\n";
    m += "\r\n";
    if (!e.Text.empty()) m += BodyText(e.Text) + "\r\n\r\n";
    m += std::string("Event: ") + (e.Raised ? "raised" : "cleared") + "\r\n";
    m += std::string("Kind: ") + AlarmKindName(e.Kind) + "\r\n";
    m += "Channel: " + std::to_string(e.Channel) + "\r\n";
    m += "Time: " + IsoWithOffset(e.When) + "\r\n";
    m += "Id: " + BodyText(e.Id) + "\r\n";
    if (heldBack > 0)
        m += "\r\n" + std::to_string(heldBack) +
             (heldBack == 1 ? " more alarm event of this kind was held back.\r\n"
                            : " more alarm events of this kind were held back.\r\n");
    return m;
}

// One transfer's state the callbacks see.
struct Xfer {
    // Points at the notifier's stop flag; the callbacks abort the transfer once it is true.
    const std::atomic<bool>* stop;
    const std::string* upload = nullptr;
    size_t sent = 0;
};

// A nonzero return aborts the transfer, so stopping does not wait for the timeout.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Xfer*>(user)->stop->load() ? 1 : 0;
}

// Returns the full size so libcurl treats the response body as consumed.
size_t Discard(char*, size_t size, size_t n, void*) {
    return size * n;
}

// Hands out the message in pieces of at most size * n bytes from where the last call stopped;
// returning 0 once all is sent ends the upload.
size_t OnRead(char* buf, size_t size, size_t n, void* user) {
    auto* x = static_cast<Xfer*>(user);
    if (x->stop->load()) return CURL_READFUNC_ABORT;
    const size_t len = std::min(size * n, x->upload->size() - x->sent);
    std::copy_n(x->upload->data() + x->sent, len, buf); // bytes, not a C string
    x->sent += len;
    return len;
}

// CURLE_OK arrives here only from the webhook with a status outside 200-299, so the status is
// reported; SendMail passes 0 and never CURLE_OK.
std::string FailureText(CURLcode rc, long status) {
    switch (rc) {
    case CURLE_OK:
        return "the server answered " + std::to_string(status);
    case CURLE_COULDNT_CONNECT:
        return "connection refused";
    case CURLE_OPERATION_TIMEDOUT:
        return "no answer in time";
    case CURLE_COULDNT_RESOLVE_HOST:
        return "address not found";
    case CURLE_LOGIN_DENIED:
        return "the login was refused";
    case CURLE_PEER_FAILED_VERIFICATION:
        return "the server's certificate could not be verified";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_USE_SSL_FAILED:
        return "TLS could not be set up";
    default:
        return curl_easy_strerror(rc); // a fixed text of the library's: never the URL
    }
}

using Easy = std::unique_ptr<CURL, void (*)(CURL*)>;
using Slist = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

// NOSIGNAL keeps timeouts from using signals in this worker thread; an empty proxy turns off
// proxies, including ones from the environment; FORBID_REUSE closes the connection after each
// transfer; NOPROGRESS 0 lets the progress callback run.
void CommonOptions(CURL* h, Xfer& x, int timeoutMs) {
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
}

// Empty when the server took it; else why not.
std::string PostWebhook(const std::string& url, const std::string& json, int timeoutMs,
                        const std::atomic<bool>& stop) {
    Easy c(curl_easy_init(), curl_easy_cleanup);
    if (!c) return "the HTTP client could not be created";
    // "Expect:" with no value stops libcurl from sending Expect: 100-continue and waiting for the
    // server's go-ahead.
    Slist headers(curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all);
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    Xfer x{&stop};
    CURL* h = c.get();
    CommonOptions(h, x, timeoutMs);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed; only a 2xx answer counts as delivered.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "MirelRec");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, json.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size()));
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_OK && status >= 200 && status < 300) return {};
    return FailureText(rc, status);
}

std::string SendMail(const NotifySettings& s, const std::string& message, int timeoutMs,
                     const std::atomic<bool>& stop) {
    Easy c(curl_easy_init(), curl_easy_cleanup);
    if (!c) return "the mail client could not be created";
    Slist rcpt(nullptr, curl_slist_free_all);
    // Each recipient is wrapped in angle brackets, the form SMTP's RCPT command takes.
    for (const auto& a : s.SmtpTo)
        rcpt.reset(curl_slist_append(rcpt.release(), ("<" + a + ">").c_str()));
    const std::string from = "<" + s.SmtpFrom + ">";
    Xfer x{&stop, &message};
    CURL* h = c.get();
    CommonOptions(h, x, timeoutMs);
    curl_easy_setopt(h, CURLOPT_URL, s.SmtpUrl.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
    // STARTTLS when the server offers it; required before a password goes out.
    curl_easy_setopt(h, CURLOPT_USE_SSL,
                     static_cast<long>(s.SmtpUser.empty() ? CURLUSESSL_TRY : CURLUSESSL_ALL));
    // Turns off certificate and host-name checks for this server.
    if (s.SmtpInsecureTls) {
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (!s.SmtpUser.empty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, s.SmtpUser.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, s.SmtpPassword.c_str());
    }
    // The message is uploaded through OnRead, with its size given up front.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &x);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) return {};
    return FailureText(rc, 0);
}

} // namespace

// One way out (webhook or mail): its queue and its outage state.
struct AlarmNotifier::Way {
    struct Item {
        std::string Payload; // the JSON or the whole message
        std::string What;    // "silence raised (channel 0), id ..." for the log
    };
    const char* Name;  // "webhook" / "mail"
    std::string Where; // the URL without credentials
    // Kept at most QueueCapacity long by Queue, the oldest going first.
    std::deque<Item> Items;
    int Tries = 0;      // of the first item
    int64_t NextAt = 0; // when the first item may be tried
    bool Down = false;  // logged as down, not yet as working again
};

// The mail hold-back of one (kind, channel).
struct AlarmNotifier::Held {
    AlarmKind Kind;
    int Channel;
    // NowMs time of the last mail sent for this pair.
    int64_t LastSent;
    int Count = 0; // events held back since
    AlarmEvent Latest;
};

// Settings problems are logged first; a capacity of 0 is raised to 1 so a queue always holds the
// newest event. A way exists only when its settings turn it on, and with neither on there is no
// curl setup and no worker thread.
AlarmNotifier::AlarmNotifier(AlarmNotifierOptions opt) : opt_(std::move(opt)) {
    for (const auto& p : opt_.Settings.Problems)
        Log(p);
    if (opt_.QueueCapacity == 0) opt_.QueueCapacity = 1;
    const NotifySettings& s = opt_.Settings;
    if (s.WebhookOn()) webhook_.reset(new Way{"webhook", UrlForLog(s.WebhookUrl), {}});
    if (s.MailOn()) mail_.reset(new Way{"mail", UrlForLog(s.SmtpUrl), {}});
    if (!webhook_ && !mail_) return;
    GlobalInit();
    worker_ = std::thread([this] { Run(); });
}

// Setting stop_ under the lock lets a waiting worker see it; a running transfer ends through the
// progress and read callbacks, then the thread is joined.
AlarmNotifier::~AlarmNotifier() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void AlarmNotifier::Log(const std::string& line) const {
    if (opt_.Log) opt_.Log(line);
}

int64_t AlarmNotifier::NowMs() const {
    // A clock supplied in the options replaces the steady clock.
    if (opt_.SteadyMs) return opt_.SteadyMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Past QueueCapacity the oldest waiting event is dropped and counted. busy_ is set under the same
// lock, so a WaitIdle after this call waits until the worker has handled the event.
void AlarmNotifier::Post(const AlarmEvent& e) {
    if (!Active()) return;
    {
        std::lock_guard lock(mu_);
        incoming_.push_back(e);
        busy_ = true;
        if (incoming_.size() > opt_.QueueCapacity) {
            incoming_.pop_front();
            ++dropped_;
        }
    }
    wake_.notify_one();
}

bool AlarmNotifier::WaitIdle(int timeoutMs) {
    if (!Active()) return true;
    std::unique_lock lock(mu_);
    // True when the worker went idle within timeoutMs; false on timeout.
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !busy_; });
}

void AlarmNotifier::Queue(Way& way, std::string payload, std::string what) {
    way.Items.push_back({std::move(payload), std::move(what)});
    // Tries counted the dropped item, so they restart for the new first one.
    if (way.Items.size() > opt_.QueueCapacity) {
        way.Items.pop_front(); // the first one is never in a transfer here
        way.Tries = 0;
        ++dropped_;
    }
}

// Every event goes to the webhook. Mail is limited per (kind, channel): the first event of a pair,
// and any event after MailHoldMs with nothing held, are mailed at once; others are held, keeping
// only the latest. Example, MailHoldMs 600000: a raise at 0 is mailed, a clear at 30 s and a raise
// at 60 s are held (Count 2), and at 600 s FlushHeld mails the raise, noting 1 more held back.
void AlarmNotifier::Take(const AlarmEvent& e, int64_t now) {
    const std::string what = Describe(e) + ", id " + e.Id;
    if (webhook_) Queue(*webhook_, AlarmEventJson(e), what);
    if (!mail_) return;
    auto h = std::find_if(held_.begin(), held_.end(),
                          [&](const Held& x) { return x.Kind == e.Kind && x.Channel == e.Channel; });
    if (h == held_.end()) {
        held_.push_back({e.Kind, e.Channel, now, 0, {}});
        Queue(*mail_, ComposeMail(opt_.Settings, e, 0), what);
    } else if (h->Count == 0 && now - h->LastSent >= opt_.MailHoldMs) {
        h->LastSent = now;
        Queue(*mail_, ComposeMail(opt_.Settings, e, 0), what);
    } else {
        ++h->Count;
        h->Latest = e;
    }
}

// A (kind, channel) whose hold-back time is over sends its latest event, with
// the count of the others it held back.
void AlarmNotifier::FlushHeld(int64_t now) {
    for (Held& h : held_) {
        if (h.Count == 0 || now - h.LastSent < opt_.MailHoldMs) continue;
        Queue(*mail_, ComposeMail(opt_.Settings, h.Latest, h.Count - 1),
              Describe(h.Latest) + ", id " + h.Latest.Id);
        h.LastSent = now;
        h.Count = 0;
    }
}

// Runs one transfer for the way's first item without holding mu_. Success pops it and ends an
// outage; failure logs the outage once and retries after RetryDelaysMs[Tries - 1]. With delays
// {1000, 5000}, the third failure drops the item with a log line, so an item gets at most size + 1
// tries.
void AlarmNotifier::Attempt(Way& way, int64_t now) {
    const Way::Item& item = way.Items.front();
    const std::string why = &way == webhook_.get()
                                ? PostWebhook(opt_.Settings.WebhookUrl, item.Payload, opt_.TimeoutMs, stop_)
                                : SendMail(opt_.Settings, item.Payload, opt_.TimeoutMs, stop_);
    // Stopping mid-transfer leaves the item and its tries as they were.
    if (stop_) return;
    // Measured after the transfer, and never moved backwards.
    now = std::max(now, NowMs());
    if (why.empty()) {
        if (way.Down) Log(std::string("Alarm ") + way.Name + " works again (" + way.Where + ")");
        way.Down = false;
        way.Items.pop_front();
        way.Tries = 0;
        way.NextAt = now;
        return;
    }
    ++way.Tries;
    if (!way.Down) Log(std::string("Alarm ") + way.Name + " is down (" + way.Where + "): " + why);
    way.Down = true;
    if (way.Tries > static_cast<int>(opt_.RetryDelaysMs.size())) {
        Log(std::string("Alarm ") + way.Name + ": " + item.What + " not sent after " +
            std::to_string(way.Tries) + " tries");
        way.Items.pop_front();
        way.Tries = 0;
        way.NextAt = now;
        return;
    }
    // A negative delay counts as 0.
    way.NextAt = now + std::max(0, opt_.RetryDelaysMs[static_cast<size_t>(way.Tries - 1)]);
}

// Earliest retry of a non-empty way or end of a pair's hold time; Never when nothing is pending,
// which makes the worker wait without a timeout.
int64_t AlarmNotifier::NextDue() const {
    int64_t due = Never;
    for (const Way* w : {webhook_.get(), mail_.get()})
        if (w && !w->Items.empty()) due = std::min(due, w->NextAt);
    for (const Held& h : held_)
        if (h.Count > 0) due = std::min(due, h.LastSent + opt_.MailHoldMs);
    return due;
}

// Each pass, under mu_: report idle, wait until something is due or events arrive, then take all
// incoming events. Outside the lock: hand them to Take, flush due hold-backs, try each way once if
// its time has come, and log new drops.
void AlarmNotifier::Run() {
    std::deque<AlarmEvent> taken;
    while (!stop_) {
        {
            std::unique_lock lock(mu_);
            const int64_t due = NextDue();
            const bool queued = (webhook_ && !webhook_->Items.empty()) || (mail_ && !mail_->Items.empty());
            // Held mails do not count as busy, so WaitIdle returns while a hold-back is pending.
            if (incoming_.empty() && !queued) {
                busy_ = false;
                idle_.notify_all();
            }
            auto woken = [this] { return stop_ || !incoming_.empty(); };
            // Nothing due: wait for an event or stop. Already due, or events waiting: no wait at
            // all.
            if (due == Never) {
                wake_.wait(lock, woken);
            } else if (const int64_t now = NowMs(); due > now && incoming_.empty()) {
                // Capped so that a clock of the tests' that jumps is seen soon.
                wake_.wait_for(lock, std::chrono::milliseconds(std::min(due - now, MaxWaitMs)), woken);
            }
            if (stop_) break;
            // Swapping takes every pending event at once, so Post does not wait behind transfers.
            taken.swap(incoming_);
        }
        int64_t now = NowMs();
        for (const AlarmEvent& e : taken)
            Take(e, now);
        taken.clear();
        if (mail_) FlushHeld(now);
        for (Way* w : {webhook_.get(), mail_.get()}) {
            if (stop_ || !w || w->Items.empty() || w->NextAt > now) continue;
            Attempt(*w, now);
            now = NowMs();
        }
        // Only the growth since the last report is logged, at most once per pass.
        if (const uint64_t d = dropped_.load(); d != droppedLogged_ && !stop_) {
            Log("Alarm notifications: " + std::to_string(d - droppedLogged_) +
                " events dropped, more were waiting than the queue holds");
            droppedLogged_ = d;
        }
    }
    // Reports idle on the way out so WaitIdle callers are not left to time out.
    std::lock_guard lock(mu_);
    busy_ = false;
    idle_.notify_all();
}

} // namespace mirel::rec
