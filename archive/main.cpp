// MirelArchive: copies every recording the recorders have finished to an
// off-site rclone remote, checks it and journals it; one process for every
// station of the server.
//
//   MirelArchive [--settings-dir DIR ...]   run until SIGINT/SIGTERM
#include "ArchiveSettings.h"
#include "Station.h"
#include "StopSignal.h"

#include "settings/InstallPaths.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int ExitDone = 0, ExitUsage = 1, ExitUnusable = 3;

void Usage(FILE* to) {
    std::fputs("Usage: MirelArchive [--settings-dir DIR ...]   (one settings folder per station)\n"
               "       MirelArchive --help | --version\n",
               to);
}

} // namespace

int main(int argc, char** argv) {
    // Before anything else: the stop signals are taken where the loop waits.
    mirel::archive::StopSignal stop;
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> dirs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--settings-dir" && i + 1 < argc) {
            dirs.push_back(argv[++i]);
        } else if (a == "--help") {
            Usage(stdout);
            return ExitDone;
        } else if (a == "--version") {
            std::puts("MirelArchive 0.1");
            return ExitDone;
        } else {
            std::fprintf(stderr, "MirelArchive: unknown argument %s\n", a.c_str());
            Usage(stderr);
            return ExitUsage;
        }
    }
    if (dirs.empty()) dirs.push_back(mirel::InstallPaths::ForProgram().SettingsDir);

    std::vector<std::unique_ptr<mirel::archive::Station>> stations;
    for (const std::string& dir : dirs) {
        mirel::archive::ArchiveSettings s;
        std::vector<std::string> notes;
        std::string why;
        if (!mirel::archive::ReadArchiveSettings(dir, s, notes, &why)) {
            std::fprintf(stderr, "MirelArchive: the settings of %s cannot be read: %s\n", dir.c_str(),
                         why.c_str());
            return ExitUnusable;
        }
        auto station = std::make_unique<mirel::archive::Station>(std::move(s), stop);
        for (const std::string& n : notes)
            station->Log().Write("MirelArchive: " + n);
        stations.push_back(std::move(station));
    }
    for (auto& s : stations) {
        if (stop.Stopped()) return ExitDone;
        s->CheckAtStart();
    }

    // Ready once every station is checked (a no-op outside systemd).
    sd_notify(0, "READY=1");
    using mirel::archive::Clock;
    while (!stop.Stopped()) {
        Clock::time_point due = Clock::now() + std::chrono::seconds(1);
        for (auto& s : stations) {
            while (!stop.Stopped() && s->Step(Clock::now())) {
            }
            due = std::min(due, s->NextDue());
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
        stop.WaitFor(std::clamp(wait, std::chrono::milliseconds(50), std::chrono::milliseconds(1000)));
    }
    sd_notify(0, "STOPPING=1");
    return ExitDone;
}
