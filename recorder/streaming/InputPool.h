// The stream sender's input: a fixed pool of PCM buffers that the delivery
// thread fills and hands to the sender thread. Filling never waits, locks or
// allocates; when every buffer is waiting to be coded a whole buffer's audio
// is dropped and counted.
//
// Threads: Put and HandOverPartial's effect belong to the delivery thread;
// Take, Data, Size and Release to the sender thread; the counters to anyone.
#pragma once

#include "engine/SpscQueue.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace mirel {

class InputPool {
public:
    static constexpr int PoolSize = 8;

    // bufferMs: the length of one buffer (0: every Put is handed over as it
    // comes, up to a second per buffer). Call before any other method.
    void Setup(int bufferMs, int bytesPerSec);

    // Delivery thread. True when at least one buffer was handed over.
    bool Put(const uint8_t* data, int size);
    // Any thread: the next Put hands over the buffer it is filling, however full.
    void HandOverPartial() { handOverPartial_.store(true, std::memory_order_release); }

    // Sender thread: the next full buffer, its bytes, and giving it back
    // (counted: it was coded in the running stream, not drained at the close).
    bool Take(int& index) { return full_.Pop(index); }
    const uint8_t* Data(int index) const { return pool_[static_cast<size_t>(index)].data(); }
    int Size(int index) const { return fill_[static_cast<size_t>(index)]; }
    void Release(int index, bool counted);

    uint64_t Drops() const { return drops_.load(); }
    int Queued() const { return queued_.load(); }

private:
    void HandOver(bool& handed);

    int bufSize_ = 0;
    bool flushEachPut_ = false;
    std::atomic<bool> handOverPartial_{false};
    std::array<std::vector<uint8_t>, PoolSize> pool_;
    std::array<int, PoolSize> fill_{};
    int cur_ = 0; // the buffer the delivery thread fills
    rec::SpscQueue<int, PoolSize> full_, free_;
    std::atomic<uint64_t> drops_{0};
    std::atomic<int> queued_{0};
};

} // namespace mirel
