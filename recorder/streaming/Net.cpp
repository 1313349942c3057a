/*
 * Gives blocking-style socket calls on non-blocking descriptors. Each connect, send and receive
 * tries the system call at once. When the call would block, it waits in TcpConn::Wait, which polls
 * the socket together with the shared AbortSignal's eventfd. Deadlines come from the steady clock
 * in milliseconds, and errno values fold into the few NetResult kinds that NetResultText turns
 * into log text. UdpSender resolves its address once, keeps it and sends without waiting.
 */
#include "recorder/streaming/Net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mirel {

// The switch covers every enumerator; the text after it only answers a value cast from outside
// them.
const char* NetResultText(NetResult r) {
    switch (r) {
    case NetResult::Ok: return "ok";
    case NetResult::Timeout: return "timed out";
    case NetResult::Closed: return "connection closed by the server";
    case NetResult::Aborted: return "aborted";
    case NetResult::Refused: return "connection refused";
    case NetResult::NoAddress: return "address not found";
    case NetResult::Failed: return "network error";
    }
    return "network error";
}

// Truncates steady milliseconds to 32 bits, so the value wraps about every 49.7 days. A result of
// 0 becomes 1, keeping 0 free to mean not set.
uint32_t TickCount() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    const auto t = static_cast<uint32_t>(ms);
    return t == 0 ? 1 : t;
}

// The counter starts at 0, so the descriptor is not readable until Signal runs. If eventfd fails,
// fd_ stays -1 and the signal can neither be raised nor seen.
AbortSignal::AbortSignal() { fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
AbortSignal::~AbortSignal() {
    if (fd_ >= 0) ::close(fd_);
}
// Adds 1 to the counter. Nothing here ever reads it back, so once written the descriptor stays
// readable for every poll that shares it.
void AbortSignal::Signal() {
    const uint64_t one = 1;
    if (fd_ >= 0) {
        const ssize_t w = ::write(fd_, &one, sizeof one);
        (void)w;
    }
}
// A zero time-out poll: it only asks whether Signal has run, and it neither waits nor consumes the
// signal.
bool AbortSignal::Raised() const {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Any form of the peer going away is Closed, and any unlisted errno is Failed.
NetResult FromErrno(int e) {
    switch (e) {
    case ECONNREFUSED: return NetResult::Refused;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
    case ESHUTDOWN: return NetResult::Closed;
    case ETIMEDOUT: return NetResult::Timeout;
    default: return NetResult::Failed;
    }
}

} // namespace

NetResult TcpConn::Wait(short events, int timeoutMs) {
    // One deadline covers the whole wait, so a retry after EINTR does not restart the time-out. A
    // negative timeoutMs makes the first pass return Timeout.
    const int64_t end = NowMs() + (timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        // The abort descriptor is a second poll entry. With no signal, or one whose eventfd
        // failed, only the socket is polled.
        pollfd p[2] = {{fd_, events, 0}, {abort_ ? abort_->Fd() : -1, POLLIN, 0}};
        const int64_t left = end - NowMs();
        if (left <= 0) return NetResult::Timeout;
        const int r = ::poll(p, abort_ && abort_->Fd() >= 0 ? 2 : 1, static_cast<int>(left));
        if (r < 0) {
            if (errno == EINTR) continue;
            return NetResult::Failed;
        }
        if (r == 0) return NetResult::Timeout;
        // Abort is checked before readiness, so a raised signal wins even when the socket is ready
        // as well.
        if (p[1].revents & POLLIN) return NetResult::Aborted;
        if (p[0].revents) return NetResult::Ok; // ready, or an error the next call reports
    }
}

// Tries each resolved address (IPv4 or IPv6) in turn against one overall deadline, so later
// addresses get only the time the earlier ones left. fd_ is set before connecting so that Wait
// polls it and Close releases it on failure.
NetResult TcpConn::Connect(const std::string& host, int port, int timeoutMs) {
    Close();
    if (abort_ && abort_->Raised()) return NetResult::Aborted;
    // Bad input is reported as NoAddress without any lookup.
    if (host.empty() || port <= 0 || port > 65535) return NetResult::NoAddress;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // Strips the brackets from a literal such as "[::1]" so getaddrinfo sees "::1".
    const std::string h = host.size() > 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
    if (::getaddrinfo(h.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) return NetResult::NoAddress;
    NetResult last = NetResult::Failed;
    const int64_t end = NowMs() + timeoutMs;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        fd_ = fd;
        int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        // A non-blocking connect reports EINPROGRESS. Writability then means the attempt finished,
        // and SO_ERROR tells whether it succeeded.
        if (r != 0 && errno == EINPROGRESS) {
            const int64_t left = end - NowMs();
            last = Wait(POLLOUT, left > 0 ? static_cast<int>(left) : 0);
            if (last == NetResult::Ok) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err == 0) r = 0;
                else last = FromErrno(err);
            }
        } else if (r != 0) {
            last = FromErrno(errno);
        }
        if (r == 0) {
            // TCP_NODELAY sends small writes such as request blocks without holding them back to
            // coalesce.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::freeaddrinfo(res);
            return NetResult::Ok;
        }
        Close();
        // An abort stops the loop at once instead of trying the remaining addresses. After any
        // other failure the next address is tried, and the last failure's result is returned.
        if (last == NetResult::Aborted) break;
    }
    ::freeaddrinfo(res);
    return last;
}

void TcpConn::SetSendBuffer(int bytes) {
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

// Each wait for room gets its own timeoutMs, so a slow drain over many partial sends can take
// longer in total than timeoutMs.
NetResult TcpConn::SendAll(const void* data, size_t size, int timeoutMs) {
    if (fd_ < 0) return NetResult::Closed;
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const NetResult w = Wait(POLLOUT, timeoutMs);
            if (w != NetResult::Ok) return w;
            continue;
        }
        // A send that moves 0 bytes while data is left counts as a failure, not a retry.
        return n < 0 ? FromErrno(errno) : NetResult::Failed;
    }
    return NetResult::Ok;
}

// recv is tried first, so bytes already buffered return at once; it waits only when nothing is
// there.
NetResult TcpConn::ReadSome(void* buf, size_t max, size_t* got, int timeoutMs) {
    *got = 0;
    if (fd_ < 0) return NetResult::Closed;
    for (;;) {
        const ssize_t n = ::recv(fd_, buf, max, MSG_DONTWAIT);
        if (n > 0) {
            *got = static_cast<size_t>(n);
            return NetResult::Ok;
        }
        // A 0 from recv is the orderly end of stream, reported as Closed.
        if (n == 0) return NetResult::Closed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return FromErrno(errno);
        const NetResult w = Wait(POLLIN, timeoutMs);
        if (w != NetResult::Ok) return w;
        timeoutMs = 1; // ready now: one more recv decides
    }
}

// Each ReadSome gets only what remains of the one deadline: a 1000 ms read that has half its bytes
// after 700 ms waits at most 300 ms for the rest.
NetResult TcpConn::ReadExact(void* buf, size_t size, int timeoutMs) {
    const int64_t end = NowMs() + timeoutMs;
    auto* p = static_cast<uint8_t*>(buf);
    while (size > 0) {
        const int64_t left = end - NowMs();
        if (left <= 0) return NetResult::Timeout;
        size_t got = 0;
        const NetResult r = ReadSome(p, size, &got, static_cast<int>(left));
        if (r != NetResult::Ok) return r;
        p += got;
        size -= got;
    }
    return NetResult::Ok;
}

void TcpConn::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Resolves once and keeps only the first address; the socket family follows that address.
NetResult UdpSender::Open(const std::string& host, int port) {
    Close();
    if (host.empty() || port <= 0 || port > 65535) return NetResult::NoAddress;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    const std::string h = host.size() > 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
    if (::getaddrinfo(h.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) return NetResult::NoAddress;
    const int fd = ::socket(res->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ::freeaddrinfo(res);
        return NetResult::Failed;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    // Multicast receivers a few routers away; a refusal changes nothing.
    const int hops = 64;
    if (res->ai_family == AF_INET6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
    } else {
        const unsigned char ttl = 64;
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
    // The address is copied only when it fits the 128-byte store. Otherwise the socket is closed
    // and Open returns Failed.
    if (res->ai_addrlen <= sizeof addr_) {
        std::memcpy(addr_, res->ai_addr, res->ai_addrlen);
        addrLen_ = static_cast<unsigned>(res->ai_addrlen);
        fd_ = fd;
    } else {
        ::close(fd);
    }
    ::freeaddrinfo(res);
    return fd_ >= 0 ? NetResult::Ok : NetResult::Failed;
}

// A partial or refused send counts one failure, and neither Open nor Close resets the count.
bool UdpSender::Send(const void* data, size_t size) {
    if (fd_ < 0) return false;
    // Never waits: a full socket buffer drops the datagram, as the network would.
    const ssize_t n = ::sendto(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(addr_),
                               addrLen_);
    if (n != static_cast<ssize_t>(size)) {
        ++failures_;
        return false;
    }
    return true;
}

void UdpSender::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

} // namespace mirel
