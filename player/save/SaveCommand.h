// MirelPla --save: a stretch of recordings (or a byte copy of the recording
// covering the start) into a file, from the command line, without a display.
//
//   MirelPla --save (--location N [--settings FILE] | --folder DIR [--prefix P])
//            --from "YYYY-MM-DD hh:mm:ss" (--to "YYYY-MM-DD hh:mm:ss" | --duration hh:mm:ss)
//            (--format ID | --copy) [--force] OUT
//
// Exit codes: 0 done; 1 usage; 2 no recording covers the stretch; 3 a
// recording, the plug-in or OUT unusable (I/O or encoder error); 4 stopped by
// SIGINT or SIGTERM (nothing is left behind).
#pragma once

#include <QStringList>

namespace mirel::player {

// args: the arguments after the program's name ("--save" among them or not).
// Main thread, before any window or thread exists: it blocks SIGINT and
// SIGTERM while the save runs and takes them as a stop.
int RunSaveCommand(const QStringList& args);

// The usage lines of --save.
const char* SaveUsage();

} // namespace mirel::player
