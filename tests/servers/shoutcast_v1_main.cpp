// Runs the SHOUTcast 1 test server by hand (HTTP on PORT, sources on PORT + 1):
//   mirel_shoutcast_v1_server [--port N] [--password P] [--listeners N] [--in-use]
#include "ShoutcastV1Server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace mirel::testsrv;

static volatile sig_atomic_t Stop = 0;
static void OnSignal(int) { Stop = 1; }

int main(int argc, char** argv) {
    ShoutcastV1Server::Knobs k;
    int port = 8000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--port") port = std::atoi(next().c_str());
        else if (a == "--password") k.Password = next();
        else if (a == "--listeners") k.Listeners = std::atoi(next().c_str());
        else if (a == "--in-use") k.SourceInUse = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 1;
        }
    }
    ShoutcastV1Server s(k);
    if (!s.Start(port)) {
        std::fprintf(stderr, "cannot listen on ports %d and %d\n", port, port + 1);
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::printf("SHOUTcast 1 test server: HTTP on 127.0.0.1:%d, sources on %d (Ctrl+C ends)\n", s.Port(), s.Port() + 1);
    std::fflush(stdout);
    size_t titles = 0;
    while (!Stop) {
        ::usleep(200000);
        const auto t = s.Titles();
        for (; titles < t.size(); ++titles) std::printf("title: %s\n", t[titles].c_str());
        std::fflush(stdout);
    }
    std::printf("audio bytes received: %zu\n", s.AudioBytes());
    s.Stop();
    return 0;
}
