#include "LiveStatus.h"

#include "settings/RuntimeDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace mirel::web {

namespace {

constexpr int ReplyTimeoutMs = 2000;
constexpr size_t MaxLine = 65536;

// Closes a descriptor at the end of a scope.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads up to and without the next "\n" into line; false at the deadline, at
// the end or on an error.
bool ReadLine(int fd, std::string& buffer, std::string& line,
              std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const size_t nl = buffer.find('\n');
        if (nl != std::string::npos) {
            line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return true;
        }
        if (buffer.size() > MaxLine) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

} // namespace

std::string RecorderSocketPath(const std::string& settingsDir) {
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    return UsualSocketFolder(rt ? std::string(rt) : std::string(), ::geteuid()) +
           RecorderSocketName(settingsDir);
}

std::string StatusForPages(const std::string& line, const std::vector<int>& channels) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return "{\"recorder\":false}";
    const QJsonObject in = doc.object();
    QJsonArray out;
    for (const auto& v : in["channels"].toArray()) {
        const QJsonObject c = v.toObject();
        const int n = c["channel"].toInt();
        bool served = false;
        for (int s : channels)
            served = served || s == n;
        if (!served) continue;
        QString file = c["file"].toString();
        file = file.mid(file.lastIndexOf('/') + 1); // the name only, never the recorder's folders
        out.append(QJsonObject{{"channel", n},
                               {"recording", c["recording"].toBool()},
                               {"file", file},
                               {"lastError", c["lastError"].toString()}});
    }
    const QJsonObject o{{"recorder", true},
                        {"channels", out},
                        {"levelL", in["levelL"].toInt()},
                        {"levelR", in["levelR"].toInt()},
                        {"title", in["title"].toString()},
                        {"input", in["input"].toBool()}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

LiveStatus::LiveStatus(std::string socketPath, std::vector<int> channels, int intervalMs)
    : path_(std::move(socketPath)), channels_(std::move(channels)), intervalMs_(intervalMs) {}

LiveStatus::~LiveStatus() {
    Stop();
}

void LiveStatus::Start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void LiveStatus::Stop() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::string LiveStatus::Current(uint64_t* version) const {
    std::lock_guard<std::mutex> g(mutex_);
    if (version) *version = version_;
    return json_;
}

bool LiveStatus::WaitForChange(uint64_t seen, int timeoutMs) const {
    std::unique_lock<std::mutex> g(mutex_);
    changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return stop_ || version_ != seen; });
    return !stop_;
}

std::string AskRecorderStatus(const std::string& socketPath, int timeoutMs) {
    sockaddr_un addr{};
    if (socketPath.empty() || socketPath.size() >= sizeof addr.sun_path) return {};
    // Only a socket of this user in a folder private to this user is the
    // recorder's: another user could plant both in a shared /tmp.
    const size_t slash = socketPath.find_last_of('/');
    if (slash == std::string::npos ||
        !PrivateFolderProblem(socketPath.substr(0, slash + 1), ::geteuid()).empty())
        return {};
    struct stat st {};
    if (::lstat(socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    Fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) return {};
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string buffer, line;
    if (!ReadLine(s.fd, buffer, line, deadline) || line.rfind("APP_PATH=", 0) != 0) return {}; // the greeting
    static const char request[] = "STATUS\n";
    if (::send(s.fd, request, sizeof request - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request - 1))
        return {};
    if (!ReadLine(s.fd, buffer, line, deadline)) return {};
    return line;
}

std::string LiveStatus::Ask() const {
    return AskRecorderStatus(path_, ReplyTimeoutMs);
}

void LiveStatus::Run() {
    for (;;) {
        const std::string line = Ask();
        const std::string json = line.empty() ? "{\"recorder\":false}" : StatusForPages(line, channels_);
        std::unique_lock<std::mutex> g(mutex_);
        if (json != json_) {
            json_ = json;
            ++version_;
            changed_.notify_all();
        }
        changed_.wait_for(g, std::chrono::milliseconds(intervalMs_), [&] { return stop_; });
        if (stop_) return;
    }
}

} // namespace mirel::web
