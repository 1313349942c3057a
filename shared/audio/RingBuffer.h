// A single-producer single-consumer byte ring without locks: the capture
// side writes, the delivery thread reads. Capacity is fixed at construction;
// nothing allocates afterwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mirel::audio {

class RingBuffer {
public:
    explicit RingBuffer(size_t capacity) : buf_(capacity) {}

    size_t Capacity() const { return buf_.size(); }
    // Producer thread only. Writes all of data or nothing; false when it does not fit.
    bool Write(const void* data, size_t n) {
        const size_t w = write_.load(std::memory_order_relaxed);
        const size_t r = read_.load(std::memory_order_acquire);
        if (buf_.size() - (w - r) < n) return false;
        const size_t pos = w % buf_.size();
        const size_t first = std::min(n, buf_.size() - pos);
        std::memcpy(buf_.data() + pos, data, first);
        std::memcpy(buf_.data(), static_cast<const uint8_t*>(data) + first, n - first);
        write_.store(w + n, std::memory_order_release);
        return true;
    }
    // Consumer thread only.
    size_t Available() const { return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed); }
    bool Read(void* out, size_t n) {
        const size_t r = read_.load(std::memory_order_relaxed);
        const size_t w = write_.load(std::memory_order_acquire);
        if (w - r < n) return false;
        const size_t pos = r % buf_.size();
        const size_t first = std::min(n, buf_.size() - pos);
        std::memcpy(out, buf_.data() + pos, first);
        std::memcpy(static_cast<uint8_t*>(out) + first, buf_.data(), n - first);
        read_.store(r + n, std::memory_order_release);
        return true;
    }
    // Only while neither side runs.
    void Reset() {
        read_.store(0);
        write_.store(0);
    }

private:
    std::vector<uint8_t> buf_;
    alignas(64) std::atomic<size_t> write_{0};
    alignas(64) std::atomic<size_t> read_{0};
};

} // namespace mirel::audio
