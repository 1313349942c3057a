// A small threaded TCP server on 127.0.0.1 for the test peers: one accept
// thread, one thread per connection, everything stopped and joined by Stop.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace mirel::testsrv {

class Listener {
public:
    using Handler = std::function<void(int fd)>;
    ~Listener() { Stop(); }
    // port 0 picks a free one. False when the port cannot be bound.
    bool Start(int port, Handler h);
    void Stop();
    int Port() const { return port_; }
    bool Stopping() const { return stop_.load(); }

private:
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    Handler handler_;
    std::thread accept_;
    std::mutex m_;
    std::list<std::thread> conns_;
    std::list<int> fds_;
};

// Reads exactly n bytes (false on EOF, error or time-out).
bool ReadN(int fd, void* buf, size_t n, int timeoutMs = 10000);
bool WriteAllFd(int fd, const void* buf, size_t n);
bool WriteAllFd(int fd, const std::string& s);
// Reads up to and including the first "\r\n\r\n" or "\n" alone line end (whichever
// the caller asks), at most max bytes.
std::string ReadUntil(int fd, const std::string& end, size_t max, int timeoutMs = 10000);
std::string UrlDecode(const std::string& s);
// Value of key in a query string ("a=1&b=2"), URL-decoded.
std::string QueryValue(const std::string& query, const std::string& key);

} // namespace mirel::testsrv
