// A PulseAudio daemon of the test's own: a null sink "test" (its monitor
// records what is played into it) and, on request, a pipe source "mic" fed
// from a fifo. Started on a private socket, stopped by PID.
#pragma once

#include "TestUtil.h"

#include <string>

namespace mirel::test {

class PulseDaemon {
public:
    PulseDaemon();
    ~PulseDaemon();
    bool Start();
    void Kill(); // SIGKILL: the server vanishes under its clients
    bool Running() const { return pid_ > 0; }
    // module-pipe-source "mic"; returns the fifo to write 16-bit stereo 44.1 kHz into.
    std::string AddPipeSource();
    std::string Pactl(const std::string& args);

private:
    TempFolder dir_;
    int pid_ = -1;
};

} // namespace mirel::test
