// A bounded single-producer single-consumer queue of small values, without
// locks or allocation after construction. One thread pushes, one pops.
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
        const size_t w = write_.load(std::memory_order_relaxed);
        if (w - read_.load(std::memory_order_acquire) >= N) return false;
        items_[w & (N - 1)] = v;
        write_.store(w + 1, std::memory_order_release);
        return true;
    }
    // Consumer thread only.
    const T* Front() const {
        const size_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire)) return nullptr;
        return &items_[r & (N - 1)];
    }
    void PopFront() { read_.store(read_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    bool Pop(T& out) {
        const T* f = Front();
        if (!f) return false;
        out = *f;
        PopFront();
        return true;
    }
    bool Empty() const { return read_.load(std::memory_order_acquire) == write_.load(std::memory_order_acquire); }

private:
    std::array<T, N> items_{};
    alignas(64) std::atomic<size_t> write_{0};
    alignas(64) std::atomic<size_t> read_{0};
};

} // namespace mirel::rec
