// The recorder's stream sender factory: the network channel's IStreamSender
// over TEncStreamThread.
#pragma once

#include "engine/StreamSender.h"

namespace mirel::rec {

// Senders for the engine's network channel; the request carries the plug-in
// path, the temporary folder and the log function.
StreamSenderFactory MakeStreamSenderFactory();

} // namespace mirel::rec
