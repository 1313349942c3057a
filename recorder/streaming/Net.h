// Small POSIX socket clients for the stream sinks: a TCP connection whose
// every wait is a poll with a time-out that a close can cut short, and a UDP
// datagram sender. Sends use MSG_NOSIGNAL; nothing here raises SIGPIPE.
//
// Threads: one owner thread uses a connection; the abort descriptor given at
// construction is written by any thread to end every wait at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mirel {

enum class NetResult { Ok, Timeout, Closed, Aborted, Refused, NoAddress, Failed };
// A short text of our own for the log (never a library's raw message).
const char* NetResultText(NetResult r);

// A descriptor that becomes readable for good once Signal is called: every
// poll of the connections that share it ends at once.
class AbortSignal {
public:
    AbortSignal();
    ~AbortSignal();
    AbortSignal(const AbortSignal&) = delete;
    AbortSignal& operator=(const AbortSignal&) = delete;
    int Fd() const { return fd_; }
    void Signal(); // any thread
    bool Raised() const;

private:
    int fd_ = -1;
};

class TcpConn {
public:
    explicit TcpConn(const AbortSignal* abort = nullptr) : abort_(abort) {}
    ~TcpConn() { Close(); }
    TcpConn(const TcpConn&) = delete;
    TcpConn& operator=(const TcpConn&) = delete;

    NetResult Connect(const std::string& host, int port, int timeoutMs);
    void SetSendBuffer(int bytes);
    // Sends everything; each wait for room is at most timeoutMs.
    NetResult SendAll(const void* data, size_t size, int timeoutMs);
    // Waits at most timeoutMs for bytes, then reads what is there (up to max).
    // Ok with *got > 0; Closed at end of stream.
    NetResult ReadSome(void* buf, size_t max, size_t* got, int timeoutMs);
    // Reads exactly size bytes; the whole read is bounded by timeoutMs.
    NetResult ReadExact(void* buf, size_t size, int timeoutMs);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

private:
    // Waits for the socket to become ready (events); Ok, Timeout or Aborted.
    NetResult Wait(short events, int timeoutMs);
    int fd_ = -1;
    const AbortSignal* abort_;
};

// Datagrams to one address (broadcast allowed, multicast hop limit 64).
class UdpSender {
public:
    UdpSender() = default;
    ~UdpSender() { Close(); }
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;
    NetResult Open(const std::string& host, int port);
    // False when the datagram could not be handed to the system.
    bool Send(const void* data, size_t size);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    uint64_t Failures() const { return failures_; }

private:
    int fd_ = -1;
    unsigned char addr_[128] = {};
    unsigned addrLen_ = 0;
    uint64_t failures_ = 0;
};

// Milliseconds of a steady clock, never 0 (0 marks "not set" in the sender).
uint32_t TickCount();

} // namespace mirel
