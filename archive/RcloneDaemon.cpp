// rclone's remote-control daemon as a child, and HTTP/1.0 calls to it.
#include "RcloneDaemon.h"

#include "Rclone.h" // MaskRemote

#include "settings/TextUtil.h"

#include <QByteArray>
#include <QJsonDocument>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The process environment, copied into the daemon's with the rc credentials replaced.
extern char** environ;

namespace mirel::archive {

namespace {

// Closes the descriptor when it goes out of scope; it is also used for the /dev/urandom file.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

// Binds a loopback socket to port 0 so the kernel picks a free port, reads that port back, and
// closes the socket on return; 0 when socket or bind fails. The port is only known to be free at
// that moment.
int FreePort() {
    Socket s{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s.fd < 0 || ::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    socklen_t len = sizeof a;
    ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A blocking loopback connection; -1 when refused, as happens while the daemon is not yet
// listening.
int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Returns bytes random bytes as lowercase hex, which is twice as many characters: 12 bytes give a
// 24-character user and 24 give a 48-character password. Empty on a short read.
std::string RandomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    Socket f{::open("/dev/urandom", O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0 || ::read(f.fd, raw.data(), bytes) != static_cast<ssize_t>(bytes)) return {};
    return QByteArray::fromStdString(raw).toHex().toStdString();
}

} // namespace

// The same end as EndChild: SIGTERM, up to 2 s, then SIGKILL; does nothing when the daemon was
// never started or was already reaped.
RcloneDaemon::~RcloneDaemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 40; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        ::usleep(50 * 1000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

bool RcloneDaemon::Alive() {
    if (pid_ <= 0) return false;
    // Reaps an exited child and forgets its pid, so no later kill or waitpid can touch a reused
    // pid.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
}

bool RcloneDaemon::Start(std::string* why) {
    const std::string user = RandomHex(12), pass = RandomHex(24);
    port_ = FreePort();
    if (user.empty() || pass.empty() || port_ == 0) {
        *why = "no loopback port or random password for rclone rcd";
        return false;
    }
    // Kept only as the Basic Authorization value that Call sends.
    auth_ = QByteArray::fromStdString(user + ":" + pass).toBase64().toStdString();
    std::vector<std::string> all{program_};
    if (!config_.empty()) all.insert(all.end(), {"--config", config_});
    all.insert(all.end(),
               {"rcd", "--rc-addr", "127.0.0.1:" + std::to_string(port_), "--low-level-retries", "3"});
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The credentials go through the environment only.
    std::vector<std::string> vars{"RCLONE_RC_USER=" + user, "RCLONE_RC_PASS=" + pass};
    std::vector<char*> envp;
    // Any inherited RCLONE_RC_USER or RCLONE_RC_PASS is dropped so the daemon sees only the
    // generated pair; the pointers stay valid until execvpe.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "RCLONE_RC_USER=", 15) != 0 && std::strncmp(*e, "RCLONE_RC_PASS=", 15) != 0)
            envp.push_back(*e);
    for (std::string& v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    const pid_t parent = ::getpid();
    const sigset_t& stopSet = stop_.Set();
    const pid_t pid = ::fork();
    if (pid < 0) {
        *why = "fork: " + ErrnoMessage(errno);
        return false;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::pthread_sigmask(SIG_UNBLOCK, &stopSet, nullptr);
        const int null = ::open("/dev/null", O_RDWR);
        // Nothing reads the daemon's output, so all three standard streams go to /dev/null.
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    pid_ = pid;
    // Ready when it answers rc/noop.
    for (int i = 0; i < 300; ++i) {
        // An execvpe failure exits with 127 and shows up here.
        if (!Alive()) {
            *why = "rclone rcd ended at start";
            return false;
        }
        if (stop_.Stopped()) {
            *why = "stopped";
            return false;
        }
        // A refused connection means it is not listening yet; 300 tries of 50 ms make the 15 s
        // limit. Once it accepts, rc/noop also tests the credentials, and a failure there ends the
        // wait at once.
        const int fd = Connect(port_);
        if (fd >= 0) {
            ::close(fd);
            const RcResult r = Call("rc/noop", {});
            if (r.Ok) return true;
            *why = "rclone rcd: " + r.Error;
            return false;
        }
        ::usleep(50 * 1000);
    }
    *why = "rclone rcd did not answer within 15 s";
    return false;
}

RcResult RcloneDaemon::Call(const std::string& method, const QJsonObject& params) {
    RcResult r;
    const QByteArray body = QJsonDocument(params).toJson(QJsonDocument::Compact);
    // Content-Length is the byte size of the compact JSON body; an empty params object sends "{}".
    const std::string head =
        "POST /" + method +
        " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Basic " + auth_ +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    Socket s{Connect(port_)};
    if (s.fd < 0) {
        r.Error = "rclone rcd cannot be reached: " + ErrnoMessage(errno);
        return r;
    }
    const std::string request = head + body.toStdString();
    for (size_t sent = 0; sent < request.size();) {
        // MSG_NOSIGNAL turns a closed connection into an error here instead of SIGPIPE; a partial
        // send is continued from where it stopped.
        const ssize_t n = ::send(s.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            r.Error = "rclone rcd: " + ErrnoMessage(errno);
            return r;
        }
        sent += static_cast<size_t>(n);
    }
    // HTTP/1.0: the answer ends when the daemon closes the connection.
    std::string reply;
    char buf[16384];
    for (;;) {
        if (stop_.Stopped()) {
            r.Stopped = true;
            r.Error = "stopped";
            return r;
        }
        pollfd p{s.fd, POLLIN, 0};
        const int k = ::poll(&p, 1, 100);
        if (k < 0 && errno != EINTR) break;
        if (k <= 0) continue;
        const ssize_t n = ::read(s.fd, buf, sizeof buf);
        if (n > 0) {
            reply.append(buf, static_cast<size_t>(n));
            // Past 16 MiB, reading stops and whatever arrived is parsed.
            if (reply.size() > (16u << 20)) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    const size_t end = reply.find("\r\n\r\n");
    // The status is the number after the first space of the status line, so "HTTP/1.1 200 OK"
    // gives 200; no header end, or no space before it, means no answer.
    const size_t sp = reply.find(' ');
    if (end == std::string::npos || sp == std::string::npos || sp > end) {
        r.Error = "rclone rcd gave no answer";
        return r;
    }
    const int status = std::atoi(reply.c_str() + sp + 1);
    // A body that is not a JSON object gives an empty Reply.
    r.Reply = QJsonDocument::fromJson(QByteArray::fromStdString(reply.substr(end + 4))).object();
    if (status != 200) {
        const std::string e = r.Reply.value("error").toString().toStdString();
        // rclone's own error text is preferred; without one, the HTTP status is given.
        r.Error = MaskRemote(e.empty() ? "rclone rcd answered HTTP " + std::to_string(status) : e);
        return r;
    }
    r.Ok = true;
    return r;
}

RcloneDaemon* Daemons::For(const std::string& program, const std::string& config, std::string* why) {
    // The lock is held through Start, so other callers can wait up to its 15 s.
    std::lock_guard<std::mutex> guard(lock_);
    const std::string key = program + '\0' + config;
    // operator[] makes an empty slot for a new key; a dead daemon is replaced below, and the
    // assignment destroys the old one.
    std::unique_ptr<RcloneDaemon>& d = daemons_[key];
    if (d && d->Alive()) return d.get();
    const auto now = std::chrono::steady_clock::now();
    const auto f = failed_.find(key);
    // Within a minute of a failed start no new start is tried, and the empty why keeps the caller
    // from logging the same failure again.
    if (f != failed_.end() && now < f->second) {
        why->clear(); // said when it failed
        return nullptr;
    }
    d = std::make_unique<RcloneDaemon>(program, config, stop_);
    if (d->Start(why)) return d.get();
    d.reset();
    failed_[key] = now + std::chrono::minutes(1);
    return nullptr;
}

} // namespace mirel::archive
