// The stream sender's input buffer pool (see InputPool.h).
#include "recorder/streaming/InputPool.h"

#include <algorithm>
#include <cstring>

namespace mirel {

// Rounds bufferMs to whole bytes, then down to a multiple of 4: 20 ms at 176400 bytes/s gives
// (3528000+500)/1000 = 3528. Buffer 0 starts as the one being filled, so only buffers 1 to 7 go on
// the free queue.
void InputPool::Setup(int bufferMs, int bytesPerSec) {
    if (bufferMs >= 1) {
        bufSize_ = static_cast<int>((static_cast<int64_t>(bufferMs) * bytesPerSec + 500) / 1000);
        bufSize_ -= bufSize_ % 4;
    } else {
        bufSize_ = bytesPerSec; // one second per hand-over at most
        flushEachPut_ = true;
    }
    for (int i = 0; i < PoolSize; ++i) {
        pool_[static_cast<size_t>(i)].assign(static_cast<size_t>(bufSize_), 0);
        if (i > 0) free_.Push(i);
    }
    cur_ = 0;
}

// On success the filled buffer joins the full queue and the next free one becomes current. queued_
// counts buffers handed over and not yet released as counted.
void InputPool::HandOver(bool& handed) {
    int next;
    if (free_.Pop(next)) {
        queued_.fetch_add(1, std::memory_order_relaxed);
        full_.Push(cur_);
        cur_ = next;
        fill_[static_cast<size_t>(cur_)] = 0;
        handed = true;
    } else {
        // The sender is behind: this buffer's audio is dropped whole.
        fill_[static_cast<size_t>(cur_)] = 0;
        drops_.fetch_add(1, std::memory_order_relaxed);
    }
}

// Copies across buffers as each fills, so one Put may hand over several. An empty current buffer
// is never handed over, even when a partial hand-over is requested.
bool InputPool::Put(const uint8_t* data, int size) {
    bool handed = false;
    const uint8_t* p = data;
    int left = size;
    while (left > 0) {
        int& f = fill_[static_cast<size_t>(cur_)];
        const int n = std::min(left, bufSize_ - f);
        std::memcpy(pool_[static_cast<size_t>(cur_)].data() + f, p, static_cast<size_t>(n));
        f += n;
        p += n;
        left -= n;
        if (f >= bufSize_) HandOver(handed);
    }
    // The cheap load skips the exchange in the usual case; the exchange clears the flag, so one
    // request causes at most one hand-over.
    const bool partial = handOverPartial_.load(std::memory_order_relaxed) &&
                         handOverPartial_.exchange(false, std::memory_order_acq_rel);
    if ((flushEachPut_ || partial) && fill_[static_cast<size_t>(cur_)] > 0) HandOver(handed);
    return handed;
}

void InputPool::Release(int index, bool counted) {
    fill_[static_cast<size_t>(index)] = 0;
    free_.Push(index);
    if (counted) queued_.fetch_sub(1, std::memory_order_relaxed);
}

} // namespace mirel
