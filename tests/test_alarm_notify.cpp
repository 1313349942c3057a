// Alarm notifications against real peers: a webhook receiver on loopback
// (answering, failing, refusing, hanging) and Debian's aiosmtpd (plain,
// STARTTLS, TLS from the start, with a login), the mail hold-back with a
// test clock, and the settings of [ALARMS] with the stored SMTP password.
#include "alarms/AlarmNotify.h"
#include "alarms/NotifySettings.h"

#include "TestUtil.h"
#include "settings/IniFile.h"
#include "settings/rGlobals.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace mirel::rec {
namespace {

using namespace std::chrono_literals;
using test::TempFolder;

template <class F> bool WaitUntil(F done, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

int ListenLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// A port on which nothing listens (connections are refused).
int ClosedPort() {
    int port = 0;
    ::close(ListenLoopback(port));
    return port;
}

// A real HTTP receiver on loopback: answers 503 to the first failFirst
// requests and 200 after, or (hang) accepts and never answers.
class HttpReceiver {
public:
    struct Request {
        std::string Head, Body;
    };
    explicit HttpReceiver(bool hang = false, int failFirst = 0) : hang_(hang), failFirst_(failFirst) {
        fd_ = ListenLoopback(port_);
        thread_ = std::thread([this] { Run(); });
    }
    ~HttpReceiver() {
        stop_ = true;
        thread_.join();
        for (int c : held_)
            ::close(c);
        ::close(fd_);
    }
    int Port() const { return port_; }
    int Accepted() const { return accepted_.load(); }
    std::vector<Request> Requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }

private:
    void Run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++accepted_;
            if (hang_) {
                held_.push_back(c);
                continue;
            }
            Serve(c);
            ::close(c);
        }
    }
    void Serve(int c) {
        std::string in;
        size_t need = std::string::npos;
        char buf[4096];
        while (need == std::string::npos || in.size() < need) {
            pollfd p{c, POLLIN, 0};
            if (stop_ || ::poll(&p, 1, 5000) <= 0) return;
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) return;
            in.append(buf, static_cast<size_t>(n));
            const size_t end = in.find("\r\n\r\n");
            if (need == std::string::npos && end != std::string::npos) {
                size_t length = 0;
                const size_t cl = Lower(in.substr(0, end)).find("content-length:");
                if (cl != std::string::npos) length = std::stoul(in.substr(cl + 15));
                need = end + 4 + length;
            }
        }
        const size_t end = in.find("\r\n\r\n");
        std::string reply;
        {
            std::lock_guard lock(mu_);
            requests_.push_back({in.substr(0, end), in.substr(end + 4)});
            reply = static_cast<int>(requests_.size()) <= failFirst_ ? "503 Service Unavailable" : "200 OK";
        }
        const std::string out = "HTTP/1.1 " + reply + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        if (::write(c, out.data(), out.size()) < 0) {
        }
    }
    static std::string Lower(std::string s) {
        for (char& ch : s)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    }

    bool hang_;
    int failFirst_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> held_;
    std::mutex mu_;
    std::vector<Request> requests_;
    std::thread thread_;
};

// Debian's aiosmtpd run by tests/notify_smtp.py (Debian's own python3: the
// one on PATH lacks Debian's modules).
class SmtpServer {
public:
    enum class Tls { None, StartTls, Implicit };
    SmtpServer(Tls tls, const std::string& user = {}, const std::string& password = {}) {
        const std::string certs = Certificate();
        port_ = ClosedPort();
        const char* mode = tls == Tls::None ? "none" : tls == Tls::StartTls ? "starttls" : "implicit";
        std::vector<std::string> args{"/usr/bin/python3",
                                      NOTIFY_SMTP_SCRIPT,
                                      "--port",
                                      std::to_string(port_),
                                      "--dir",
                                      dir_.Path(),
                                      "--tls",
                                      mode,
                                      "--cert",
                                      certs + "cert.pem",
                                      "--key",
                                      certs + "key.pem"};
        if (!user.empty()) args.insert(args.end(), {"--user", user, "--password", password});
        pid_ = Spawn(args, dir_.File("server.log"));
        started_ = pid_ > 0 && WaitUntil([&] { return test::Exists(dir_.File("ready")); });
    }
    ~SmtpServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (!WaitUntil([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5s)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool Started() const { return started_; }
    std::string Url(const char* scheme = "smtp") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }
    int Count() const {
        int n = 0;
        while (test::Exists(dir_.File("msg-" + std::to_string(n + 1) + ".eml")))
            ++n;
        return n;
    }
    bool WaitCount(int n) const {
        return WaitUntil([&] { return Count() >= n; });
    }
    std::string Message(int n) const {
        return test::ReadFile(dir_.File("msg-" + std::to_string(n) + ".eml"));
    }
    QJsonObject Envelope(int n) const {
        const std::string j = test::ReadFile(dir_.File("msg-" + std::to_string(n) + ".json"));
        return QJsonDocument::fromJson(QByteArray::fromStdString(j)).object();
    }
    std::string Log() const { return test::ReadFile(dir_.File("server.log")); }

    static pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        return pid;
    }

private:
    // One self-signed certificate for every server of the run.
    static std::string Certificate() {
        static TempFolder dir;
        static const bool made = [] {
            const pid_t pid = Spawn({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                     "-keyout", dir.File("key.pem"), "-out", dir.File("cert.pem"), "-days",
                                     "2", "-subj", "/CN=localhost"},
                                    dir.File("openssl.log"));
            int status = 0;
            return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                   WEXITSTATUS(status) == 0;
        }();
        EXPECT_TRUE(made) << test::ReadFile(dir.File("openssl.log"));
        return dir.Path();
    }

    TempFolder dir_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool started_ = false;
};

// Lines the notifier logs, from its worker thread.
struct LogLines {
    std::mutex mu;
    std::vector<std::string> lines;
    std::function<void(const std::string&)> Fn() {
        return [this](const std::string& s) {
            std::lock_guard lock(mu);
            lines.push_back(s);
        };
    }
    int Count(const std::string& part) {
        std::lock_guard lock(mu);
        int n = 0;
        for (const auto& l : lines)
            n += l.find(part) != std::string::npos;
        return n;
    }
    std::string All() {
        std::lock_guard lock(mu);
        std::string s;
        for (const auto& l : lines)
            s += l + "\n";
        return s;
    }
};

AlarmEvent Event(AlarmKind kind, bool raised, int channel, const std::string& id,
                 const std::string& text = "") {
    AlarmEvent e;
    e.When = EncodeDateTime(2026, 12, 13, 3, 4, 5);
    e.Raised = raised;
    e.Kind = kind;
    e.Channel = channel;
    e.Text = text.empty() ? "Sessizlik: kanal " + std::to_string(channel) : text;
    e.Id = id;
    return e;
}

std::string Header(const std::string& message, const std::string& name) {
    const std::string head = message.substr(0, message.find("\r\n\r\n"));
    const std::string key = "\r\n" + name + ": ";
    const std::string h = "\r\n" + head;
    const size_t at = h.find(key);
    if (at == std::string::npos) return {};
    const size_t from = at + key.size();
    return h.substr(from, h.find("\r\n", from) - from);
}

std::string Body(const std::string& message) {
    const size_t at = message.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : message.substr(at + 4);
}

AlarmNotifierOptions WebhookOptions(const std::string& url, LogLines& log) {
    AlarmNotifierOptions o;
    o.Settings.WebhookUrl = url;
    o.Log = log.Fn();
    o.RetryDelaysMs = {50, 100, 150};
    return o;
}

// ---- webhook ----------------------------------------------------------------

TEST(AlarmWebhook, PostsTheEventJsonWithTheUrlsCredentials) {
    HttpReceiver rx;
    LogLines log;
    const std::string url =
        "http://hookuser:s3cr3tPw@127.0.0.1:" + std::to_string(rx.Port()) + "/hooks/T0KEN";
    AlarmNotifier n(WebhookOptions(url, log));
    ASSERT_TRUE(n.Active());
    const AlarmEvent e =
        Event(AlarmKind::OneSideSilent, true, 2, "a1-\"x\"", "Sol kanal sessiz ğüş \"tırnak\"\nsatır");
    n.Post(e);
    ASSERT_TRUE(n.WaitIdle(15000));
    const auto reqs = rx.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Head.rfind("POST /hooks/T0KEN HTTP/1.1", 0), 0u) << reqs[0].Head;
    EXPECT_NE(reqs[0].Head.find("Content-Type: application/json"), std::string::npos);
    // Basic credentials from the URL: base64("hookuser:s3cr3tPw").
    EXPECT_NE(reqs[0].Head.find("Authorization: Basic aG9va3VzZXI6czNjcjN0UHc="), std::string::npos);
    EXPECT_EQ(reqs[0].Body, AlarmEventJson(e));
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(reqs[0].Body)).object();
    EXPECT_EQ(o.value("event").toString(), "raised");
    EXPECT_EQ(o.value("kind").toString(), "one-side-silent");
    EXPECT_EQ(o.value("channel").toInt(), 2);
    EXPECT_EQ(o.value("text").toString().toStdString(), e.Text);
    EXPECT_EQ(o.value("id").toString().toStdString(), e.Id);
    EXPECT_EQ(o.value("time").toString().toStdString(), IsoWithOffset(e.When));
    EXPECT_EQ(log.All(), "");
    EXPECT_EQ(n.Dropped(), 0u);
}

TEST(AlarmWebhook, RetriesAndLogsOneOutageAndItsEnd) {
    HttpReceiver rx(false, 2); // two 503s, then 200
    LogLines log;
    const std::string where = "http://127.0.0.1:" + std::to_string(rx.Port());
    AlarmNotifier n(WebhookOptions("http://u:s3cr3tPw@127.0.0.1:" + std::to_string(rx.Port()) + "/x", log));
    n.Post(Event(AlarmKind::Silence, true, 0, "r1"));
    n.Post(Event(AlarmKind::Silence, false, 0, "r1"));
    ASSERT_TRUE(n.WaitIdle(15000));
    const auto reqs = rx.Requests();
    ASSERT_EQ(reqs.size(), 4u); // raise x3 (two refused), clear x1
    EXPECT_EQ(reqs[2].Body, reqs[0].Body);
    EXPECT_NE(reqs[3].Body.find("\"cleared\""), std::string::npos);
    EXPECT_EQ(log.Count("Alarm webhook is down (" + where + "): the server answered 503"), 1) << log.All();
    EXPECT_EQ(log.Count("Alarm webhook works again (" + where + ")"), 1) << log.All();
    EXPECT_EQ(log.Count("not sent"), 0) << log.All();
    EXPECT_EQ(log.Count("s3cr3tPw"), 0);
    EXPECT_EQ(log.Count("/x"), 0);
}

TEST(AlarmWebhook, AReceiverThatIsDownIsLoggedOnceAndEachEventGivenUp) {
    LogLines log;
    const int port = ClosedPort();
    {
        AlarmNotifier n(WebhookOptions("http://u:s3cr3tPw@127.0.0.1:" + std::to_string(port) + "/x", log));
        for (int i = 0; i < 3; ++i)
            n.Post(Event(AlarmKind::StreamDown, i % 2 == 0, 3, "d" + std::to_string(i)));
        ASSERT_TRUE(n.WaitIdle(20000));
    }
    EXPECT_EQ(log.Count("Alarm webhook is down (http://127.0.0.1:" + std::to_string(port) +
                        "): connection refused"),
              1)
        << log.All();
    EXPECT_EQ(log.Count("not sent after 4 tries"), 3) << log.All();
    EXPECT_EQ(log.Count("stream-down raised (channel 3), id d0"), 1) << log.All();
    EXPECT_EQ(log.Count("works again"), 0);
    EXPECT_EQ(log.Count("s3cr3tPw"), 0);
}

// ---- mail ---------------------------------------------------------------------

AlarmNotifierOptions MailOptions(const std::string& url, LogLines& log) {
    AlarmNotifierOptions o;
    o.Settings.SmtpUrl = url;
    o.Settings.SmtpFrom = "logger@station.example";
    o.Settings.SmtpTo = {"eng@station.example", "night@station.example"};
    o.Log = log.Fn();
    o.RetryDelaysMs = {50};
    return o;
}

TEST(AlarmNotifier, AHangingPeerNeitherDelaysPostNorTheEnd) {
    for (const bool mail : {false, true}) {
        SCOPED_TRACE(mail ? "mail" : "webhook");
        HttpReceiver peer(true); // accepts, never says a word
        LogLines log;
        const std::string at = "127.0.0.1:" + std::to_string(peer.Port());
        auto opt = mail ? MailOptions("smtp://" + at, log) : WebhookOptions("http://" + at + "/", log);
        opt.QueueCapacity = 4;
        auto n = std::make_unique<AlarmNotifier>(std::move(opt)); // 10 s transfer time-out
        n->Post(Event(AlarmKind::Clipping, true, 0, "h0"));
        ASSERT_TRUE(WaitUntil([&] { return peer.Accepted() == 1; }));
        const auto before = std::chrono::steady_clock::now();
        for (int i = 1; i < 10; ++i)
            n->Post(Event(AlarmKind::Clipping, i % 2 == 0, i, "h" + std::to_string(i)));
        EXPECT_LT(std::chrono::steady_clock::now() - before, 2s); // never waits for the transfer
        EXPECT_EQ(n->Dropped(), 5u); // nine waiting behind the hung one, room for four
        EXPECT_FALSE(n->WaitIdle(300));
        const auto stopping = std::chrono::steady_clock::now();
        n.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, 3s); // the transfer is aborted
        EXPECT_EQ(peer.Accepted(), 1);
    }
}

TEST(AlarmNotifier, DropsTheOldestWhenTheQueueIsFullAndSaysSo) {
    HttpReceiver rx(false, 1); // the first try fails, so the rest pile up behind it
    LogLines log;
    auto opt = WebhookOptions("http://127.0.0.1:" + std::to_string(rx.Port()) + "/", log);
    opt.QueueCapacity = 2;
    opt.RetryDelaysMs = {1000};
    AlarmNotifier n(std::move(opt));
    n.Post(Event(AlarmKind::DiskLow, true, 1, "q0"));
    ASSERT_TRUE(WaitUntil([&] { return rx.Requests().size() == 1; }));
    for (int i = 1; i <= 4; ++i)
        n.Post(Event(AlarmKind::DiskLow, i % 2 == 0, 1, "q" + std::to_string(i)));
    ASSERT_TRUE(n.WaitIdle(15000));
    // All came while q0 waited for its second try: the two newest are left.
    const auto reqs = rx.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_NE(reqs[1].Body.find("\"id\":\"q3\""), std::string::npos) << reqs[1].Body;
    EXPECT_NE(reqs[2].Body.find("\"id\":\"q4\""), std::string::npos) << reqs[2].Body;
    EXPECT_EQ(n.Dropped(), 3u);
    EXPECT_GE(log.Count("events dropped"), 1) << log.All();
}

struct MailCase {
    const char* name;
    SmtpServer::Tls tls;
    const char* scheme;
    bool insecure; // SMTP_INSECURE_TLS=1
    const char* user;
    bool delivered; // else: refused, logged as down
    const char* why;
};

TEST(AlarmMail, ReachesARealSmtpServer) {
    using T = SmtpServer::Tls;
    const MailCase cases[] = {
        {"plain", T::None, "smtp", false, "", true, ""},
        {"starttls", T::StartTls, "smtp", true, "", true, ""},
        {"starttls with login", T::StartTls, "smtp", true, "alarmuser", true, ""},
        {"tls from the start", T::Implicit, "smtps", true, "", true, ""},
        {"self-signed, verified by default", T::StartTls, "smtp", false, "", false, "certificate"},
        {"login refused over plain text", T::None, "smtp", false, "alarmuser", false, "TLS"},
    };
    for (const MailCase& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpServer server(c.tls, c.user, "pw-L0gin");
        ASSERT_TRUE(server.Started()) << server.Log();
        LogLines log;
        auto opt = MailOptions(server.Url(c.scheme), log);
        opt.Settings.SmtpInsecureTls = c.insecure;
        opt.Settings.SmtpUser = c.user;
        opt.Settings.SmtpPassword = "pw-L0gin";
        {
            AlarmNotifier n(std::move(opt));
            n.Post(Event(AlarmKind::Silence, true, 0, "m-1", "Sessizlik ğ\r\nBcc: evil@example.org\n.\nend"));
            ASSERT_TRUE(n.WaitIdle(20000));
        }
        EXPECT_EQ(log.Count("pw-L0gin"), 0);
        if (!c.delivered) {
            EXPECT_EQ(server.Count(), 0);
            EXPECT_EQ(log.Count("Alarm mail is down (" + server.Url(c.scheme) + "): "), 1) << log.All();
            EXPECT_EQ(log.Count(c.why), 1) << log.All();
            continue;
        }
        ASSERT_TRUE(server.WaitCount(1)) << log.All() << server.Log();
        const std::string m = server.Message(1);
        const QJsonObject env = server.Envelope(1);
        EXPECT_EQ(env.value("from").toString(), "logger@station.example");
        EXPECT_EQ(env.value("rcpt").toVariant().toStringList(),
                  QStringList({"eng@station.example", "night@station.example"}));
        EXPECT_EQ(env.value("tls").toBool(), c.tls != T::None);
        EXPECT_EQ(env.value("login").toString().toStdString(), c.user);
        EXPECT_EQ(Header(m, "Subject"), "Mirel alarm: silence raised (channel 0)");
        EXPECT_EQ(Header(m, "From"), "logger@station.example");
        EXPECT_EQ(Header(m, "To"), "eng@station.example, night@station.example");
        EXPECT_EQ(Header(m, "Bcc"), "");
        EXPECT_EQ(Header(m, "Content-Type"), "text/plain; charset=UTF-8");
        EXPECT_NE(Header(m, "Message-ID").find("@station.example>"), std::string::npos);
        const std::string date = Header(m, "Date"); // "Sun, 13 Dec 2026 21:58:39 +0100"
        EXPECT_EQ(date.size(), 31u) << date;
        const std::string body = Body(m);
        EXPECT_EQ(body.rfind("Sessizlik ğ\r\nBcc: evil@example.org\r\n.\r\nend\r\n", 0), 0u) << body;
        for (const char* line : {"Event: raised", "Kind: silence", "Channel: 0", "Id: m-1"})
            EXPECT_NE(body.find("\r\n" + std::string(line) + "\r\n"), std::string::npos) << line << "\n"
                                                                                         << body;
        EXPECT_NE(body.find("Time: " + IsoWithOffset(EncodeDateTime(2026, 12, 13, 3, 4, 5))),
                  std::string::npos);
        EXPECT_EQ(body.find("held back"), std::string::npos);
        EXPECT_EQ(log.All(), "");
    }
}

TEST(AlarmMail, HoldsBackAKindAndChannelForTenMinutesAndSumsUp) {
    SmtpServer server(SmtpServer::Tls::None);
    ASSERT_TRUE(server.Started()) << server.Log();
    LogLines log;
    std::atomic<int64_t> clock{1000000};
    auto opt = MailOptions(server.Url(), log);
    opt.SteadyMs = [&] { return clock.load(); };
    AlarmNotifier n(std::move(opt));
    constexpr int64_t Min = 60000;

    n.Post(Event(AlarmKind::Silence, true, 1, "s1")); // mailed
    ASSERT_TRUE(server.WaitCount(1));
    clock += 1 * Min;
    n.Post(Event(AlarmKind::Silence, false, 1, "s1"));   // held
    n.Post(Event(AlarmKind::Silence, true, 2, "other")); // another channel: mailed
    clock += 1 * Min;
    n.Post(Event(AlarmKind::Silence, true, 1, "s2"));  // held
    n.Post(Event(AlarmKind::Clipping, true, 1, "c1")); // another kind: mailed
    clock += 1 * Min;
    n.Post(Event(AlarmKind::Silence, false, 1, "s2")); // held
    ASSERT_TRUE(n.WaitIdle(15000));
    ASSERT_TRUE(server.WaitCount(3));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.Count(), 3);
    EXPECT_NE(server.Message(2).find("Id: other"), std::string::npos);
    EXPECT_NE(server.Message(3).find("Id: c1"), std::string::npos);

    clock += 6 * Min; // 9 minutes after the first mail: still held
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(server.Count(), 3);

    clock += 1 * Min + 1; // the hold-back is over: the latest, with the others summed up
    ASSERT_TRUE(server.WaitCount(4));
    const std::string m = server.Message(4);
    EXPECT_EQ(Header(m, "Subject"), "Mirel alarm: silence cleared (channel 1)");
    EXPECT_NE(Body(m).find("Id: s2\r\n"), std::string::npos) << m;
    EXPECT_NE(Body(m).find("2 more alarm events of this kind were held back."), std::string::npos) << m;

    // The next one within ten minutes of that mail is held again, then sent alone.
    clock += 2 * Min;
    n.Post(Event(AlarmKind::Silence, true, 1, "s3"));
    ASSERT_TRUE(n.WaitIdle(15000));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.Count(), 4);
    clock += 8 * Min;
    ASSERT_TRUE(server.WaitCount(5));
    EXPECT_NE(server.Message(5).find("Id: s3\r\n"), std::string::npos);
    EXPECT_EQ(server.Message(5).find("held back"), std::string::npos);
    EXPECT_EQ(log.All(), "");
}

// ---- settings -------------------------------------------------------------------

TEST(NotifySettings, ReadsAlarmsAndRefusesWhatCannotWork) {
    struct Case {
        const char* ini;
        const char* webhook;
        bool mail;
        const char* problem; // part of the only problem, "" for none
    };
    const Case cases[] = {
        {"", "", false, ""},
        {"[ALARMS]\nWEBHOOK_URL= https://u:p@hooks.example/x \n", "https://u:p@hooks.example/x", false, ""},
        {"[ALARMS]\nWEBHOOK_URL=ftp://hooks.example/x\n", "", false, "WEBHOOK_URL"},
        {"[ALARMS]\nWEBHOOK_URL=hooks.example/x\n", "", false, "WEBHOOK_URL"},
        {"[ALARMS]\nSMTP_URL=smtps://mail.example:465\nSMTP_FROM=a@b.example\nSMTP_TO=c@d.example\n", "",
         true, ""},
        {"[ALARMS]\nSMTP_URL=http://mail.example\nSMTP_FROM=a@b.example\nSMTP_TO=c@d.example\n", "", false,
         "SMTP_URL"},
        {"[ALARMS]\nSMTP_URL=smtp://mail.example\nSMTP_FROM=Me <a@b.example>\nSMTP_TO=c@d.example\n", "",
         false, "SMTP_FROM"},
        {"[ALARMS]\nSMTP_URL=smtp://mail.example\nSMTP_FROM=a@b.example\nSMTP_TO=c@d.example, nobody\n", "",
         false, "SMTP_TO"},
        {"[ALARMS]\nSMTP_URL=smtp://mail.example\nSMTP_FROM=a@b.example\nSMTP_TO= , \n", "", false,
         "SMTP_TO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        TempFolder dir;
        test::WriteFile(dir.File("MirelRec.ini"), c.ini);
        const NotifySettings s = ReadNotifySettings(dir.File("MirelRec.ini"));
        EXPECT_EQ(s.WebhookUrl, c.webhook);
        EXPECT_EQ(s.MailOn(), c.mail);
        if (*c.problem) {
            ASSERT_EQ(s.Problems.size(), 1u);
            EXPECT_NE(s.Problems[0].find(c.problem), std::string::npos) << s.Problems[0];
        } else {
            EXPECT_TRUE(s.Problems.empty());
        }
    }

    TempFolder dir;
    test::WriteFile(dir.File("MirelRec.ini"),
                    "[ALARMS]\nSMTP_URL=smtp://mail.example:587\nSMTP_FROM=a@b.example\n"
                    "SMTP_TO=c@d.example,e@f.example ,\nSMTP_USER=rec\n"
                    "SMTP_INSECURE_TLS=1\nSMTP_PASSWORD=" +
                        ScramblePassword("pw 1") + "\n");
    const NotifySettings s = ReadNotifySettings(dir.File("MirelRec.ini"));
    EXPECT_EQ(s.SmtpTo, (std::vector<std::string>{"c@d.example", "e@f.example"}));
    EXPECT_EQ(s.SmtpUser, "rec");
    EXPECT_EQ(s.SmtpPassword, "pw 1");
    EXPECT_TRUE(s.SmtpInsecureTls);
    ::mkdir(dir.File("folder.ini").c_str(), 0700);
    EXPECT_EQ(ReadNotifySettings(dir.File("folder.ini")).Problems.size(), 1u);
}

TEST(NotifySettings, SetSmtpPasswordStoresItScrambledInAnOwnerOnlyFile) {
    TempFolder dir;
    const std::string file = dir.File("MirelRec.ini");
    test::WriteFile(file, "[GENERAL]\nVERSION=1\n[ALARMS]\nSMTP_USER=rec\n");
    ::chmod(file.c_str(), 0644);
    std::string error;
    ASSERT_TRUE(SetSmtpPassword(file, "Gizli Ölçü-42", error)) << error;
    const std::string text = test::ReadFile(file);
    EXPECT_EQ(text.find("Gizli"), std::string::npos) << text;
    EXPECT_NE(text.find("VERSION=1"), std::string::npos);
    EXPECT_NE(text.find("SMTP_USER=rec"), std::string::npos);
    EXPECT_EQ(UnscramblePassword(ReadProfileString(file, "ALARMS", "SMTP_PASSWORD", "")), "Gizli Ölçü-42");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    for (const std::string& bad :
         {std::string("a\tb"), std::string("ğ-beyond-one-byte"), std::string("x\ny")}) {
        EXPECT_FALSE(SetSmtpPassword(file, bad, error)) << bad;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(UnscramblePassword(ReadProfileString(file, "ALARMS", "SMTP_PASSWORD", "")),
                  "Gizli Ölçü-42");
    }
    ASSERT_TRUE(SetSmtpPassword(file, "", error));
    EXPECT_EQ(ReadProfileString(file, "ALARMS", "SMTP_PASSWORD", "?"), "");
    EXPECT_FALSE(SetSmtpPassword(dir.File("no/such/folder/MirelRec.ini"), "pw", error));
}

TEST(NotifySettings, UrlsAreLoggedWithoutCredentialsPathOrQuery) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://u:p4ss@hooks.example:8080/services/T0KEN?k=v", "http://hooks.example:8080"},
        {"https://hooks.example/x", "https://hooks.example"},
        {"smtps://user:p4ss@mail.example:465", "smtps://mail.example:465"},
        {"not a url", "(an unreadable URL)"},
    };
    for (const auto& [url, shown] : cases)
        EXPECT_EQ(UrlForLog(url), shown) << url;
}

TEST(AlarmNotifier, WithNothingSetUpStartsNoWorkerAndTakesPostsQuietly) {
    LogLines log;
    AlarmNotifierOptions o;
    o.Log = log.Fn();
    o.Settings.Problems = {"Alarm mail is off: SMTP_TO names no address"};
    AlarmNotifier n(std::move(o));
    EXPECT_FALSE(n.Active());
    n.Post(Event(AlarmKind::DiskLow, true, 1, "z"));
    EXPECT_TRUE(n.WaitIdle(0));
    EXPECT_EQ(log.All(), "Alarm mail is off: SMTP_TO names no address\n");
}

} // namespace
} // namespace mirel::rec
