// What a stream sender has counted, for the recorder's status reply and the
// metrics. The sender of StreamFactory implements it beside IStreamSender;
// the status reply finds it with a cross-cast, so nothing but this header is
// needed there (a test's fake sender simply has no counters).
#pragma once

#include <cstdint>

namespace mirel::rec {

struct StreamCounters {
    bool Connected = false;  // the source connection is up
    uint64_t Reconnects = 0; // source connections tried beyond the first
    uint64_t Dropped = 0;    // input buffers dropped because the encoder fell behind
};

class IStreamCounters {
public:
    // False (out untouched) when the sender is closed. Main thread (where the
    // sender is closed); the values themselves are atomics of its threads.
    virtual bool ReadCounters(StreamCounters& out) const = 0;

protected:
    ~IStreamCounters() = default;
};

} // namespace mirel::rec
