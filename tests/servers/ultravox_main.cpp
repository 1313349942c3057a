// Runs the SHOUTcast 2 (Ultravox 2.1) test server by hand:
//   mirel_ultravox_server [--port N] [--password P] [--key K] [--sid N] [--max-payload TEXT]
//                         [--delay MS] [--split] [--duplicate] [--nak CODE] [--oversize] [--stop-reading BYTES]
#include "UltravoxServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace mirel::testsrv;

static volatile sig_atomic_t Stop = 0;
static void OnSignal(int) { Stop = 1; }

int main(int argc, char** argv) {
    UltravoxServer::Knobs k;
    int port = 8000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--port") port = std::atoi(next().c_str());
        else if (a == "--password") k.Password = next();
        else if (a == "--key") k.CipherKey = next();
        else if (a == "--sid") k.StreamId = std::atoi(next().c_str());
        else if (a == "--max-payload") k.MaxPayloadAck = next();
        else if (a == "--delay") k.ReplyDelayMs = std::atoi(next().c_str());
        else if (a == "--split") k.SplitReplies = true;
        else if (a == "--duplicate") k.DuplicateReplies = true;
        else if (a == "--nak") k.NakAt = static_cast<uint16_t>(std::strtoul(next().c_str(), nullptr, 0));
        else if (a == "--oversize") k.OversizeReply = true;
        else if (a == "--stop-reading") k.StopReadingAfter = std::atoi(next().c_str());
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 1;
        }
    }
    UltravoxServer s(k);
    if (!s.Start(port)) {
        std::fprintf(stderr, "cannot listen on port %d\n", port);
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::printf("SHOUTcast 2 test server on 127.0.0.1:%d (Ctrl+C ends)\n", s.Port());
    std::fflush(stdout);
    size_t seen = 0;
    while (!Stop) {
        ::usleep(200000);
        const auto steps = s.Steps();
        for (; seen < steps.size(); ++seen) std::printf("message 0x%04x\n", steps[seen]);
        std::fflush(stdout);
    }
    for (const auto& e : s.Errors()) std::printf("fault: %s\n", e.c_str());
    s.Stop();
    return 0;
}
