// The recorder's stream sender factory: the network channel's IStreamSender
// over TEncStreamThread.
#pragma once

#include "engine/StreamSender.h"

namespace mirel::rec {

// Log lines go to the recorder's error log.
StreamSenderFactory MakeStreamSenderFactory();

} // namespace mirel::rec
