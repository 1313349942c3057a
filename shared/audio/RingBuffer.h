// A single-producer single-consumer byte ring without locks: the capture
// side writes, the delivery thread reads. Capacity is fixed at construction;
// nothing allocates afterwards.
//
// Memory order: write_ is stored only by the producer, read_ only by the
// consumer; each counts bytes for ever (the position in the ring is the count
// modulo the capacity). A side reads its own counter relaxed (no other thread
// changes it). The release store of write_ publishes the bytes copied before
// it; the consumer's acquire load of write_ pairs with it, so the bytes are
// seen before the count that covers them. The other way round, the release
// store of read_ hands the bytes just read back to the producer, and its
// acquire load of read_ pairs with it, so it never overwrites bytes the
// consumer is still copying out.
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
        // Own counter: relaxed. read_: acquire, pairs with Read's release
        // store, so the space it frees is no longer being read.
        const size_t w = write_.load(std::memory_order_relaxed);
        const size_t r = read_.load(std::memory_order_acquire);
        if (buf_.size() - (w - r) < n) return false;
        const size_t pos = w % buf_.size();
        const size_t first = std::min(n, buf_.size() - pos);
        std::memcpy(buf_.data() + pos, data, first);
        std::memcpy(buf_.data(), static_cast<const uint8_t*>(data) + first, n - first);
        // Release: publishes the bytes above to the consumer's acquire load.
        write_.store(w + n, std::memory_order_release);
        return true;
    }
    // Consumer thread only. write_: acquire, pairs with Write's release store
    // (every byte counted is readable); own counter: relaxed.
    size_t Available() const { return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed); }
    bool Read(void* out, size_t n) {
        // Own counter: relaxed. write_: acquire, pairs with Write's release
        // store, so the bytes it counts are visible before they are copied.
        const size_t r = read_.load(std::memory_order_relaxed);
        const size_t w = write_.load(std::memory_order_acquire);
        if (w - r < n) return false;
        const size_t pos = r % buf_.size();
        const size_t first = std::min(n, buf_.size() - pos);
        std::memcpy(out, buf_.data() + pos, first);
        std::memcpy(static_cast<uint8_t*>(out) + first, buf_.data(), n - first);
        // Release: the copies above are done before the producer may reuse the space.
        read_.store(r + n, std::memory_order_release);
        return true;
    }
    // Only while neither side runs (sequentially consistent stores; the
    // thread start or join that follows orders them for both sides).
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
