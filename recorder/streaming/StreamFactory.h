// The recorder's stream sender factory: the network channel's IStreamSender
// over TEncStreamThread.
#pragma once

#include "engine/StreamSender.h"

namespace mirel::rec {

// A request without a plug-in path gets the program's plug-in of its format;
// one without a log function sends its lines to the recorder's error log.
StreamSenderFactory MakeStreamSenderFactory();

} // namespace mirel::rec
