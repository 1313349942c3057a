// A bounded single-producer single-consumer queue of small values, without
// locks or allocation after construction. One thread pushes, one pops.
//
// Memory order: write_ is stored only by the producer (Push), read_ only by
// the consumer (PopFront); both count for ever, the slot being the count
// modulo N. Each side reads its own counter relaxed (no other thread changes
// it). Push's release store of write_ publishes the item written before it to
// the consumer's acquire load of write_ (Front), which so sees the whole item.
// PopFront's release store of read_ says the consumer is done with the slot;
// Push's acquire load of read_ pairs with it, so a slot is never overwritten
// while it is still being read.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace mirel::rec {

template <typename T, size_t N>
class SpscQueue {
    static_assert((N & (N - 1)) == 0, "N must be a power of two");

public:
    // Producer thread only. False when full.
    bool Push(const T& v) {
        // Own counter: relaxed. read_: acquire, pairs with PopFront's release
        // store (the consumer has finished with the slot reused here).
        const size_t w = write_.load(std::memory_order_relaxed);
        if (w - read_.load(std::memory_order_acquire) >= N) return false;
        items_[w & (N - 1)] = v;
        // Release: publishes the item to Front's acquire load.
        write_.store(w + 1, std::memory_order_release);
        return true;
    }
    // Consumer thread only.
    const T* Front() const {
        // Own counter: relaxed. write_: acquire, pairs with Push's release
        // store, so the item in the slot is complete.
        const size_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire)) return nullptr;
        return &items_[r & (N - 1)];
    }
    // Own counter read relaxed; the release store hands the slot back to
    // Push's acquire load only after the item was read.
    void PopFront() { read_.store(read_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    bool Pop(T& out) {
        const T* f = Front();
        if (!f) return false;
        out = *f;
        PopFront();
        return true;
    }
    // Either side (a snapshot that may be stale at once): both loads acquire,
    // so an item seen counted is also seen complete.
    bool Empty() const { return read_.load(std::memory_order_acquire) == write_.load(std::memory_order_acquire); }

private:
    std::array<T, N> items_{};
    alignas(64) std::atomic<size_t> write_{0};
    alignas(64) std::atomic<size_t> read_{0};
};

} // namespace mirel::rec
