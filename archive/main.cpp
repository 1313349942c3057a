// MirelArchive: copies every recording the recorders have finished to an
// off-site rclone remote, checks it and journals it; one process for every
// station of the server.
//
//   MirelArchive [--transfers N] [--settings-dir DIR ...]   run until SIGINT/SIGTERM
#include "ArchiveSettings.h"
#include "Station.h"
#include "StopSignal.h"
#include "Workers.h"

#include "settings/InstallPaths.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Exit codes: 0 after --help, --version or a stop signal, 1 for a bad argument, 3 when a station's
// settings cannot be read.
constexpr int ExitDone = 0, ExitUsage = 1, ExitUnusable = 3;

void Usage(FILE* to) {
    std::fputs(
        "Usage: MirelArchive [--transfers N] [--settings-dir DIR ...]   (one settings folder per station)\n"
        "       MirelArchive --help | --version\n"
        "  --transfers  uploads at once across the stations, 1 to 16 (default 4); one station\n"
        "               copies one file at a time, in the order its recordings finished\n",
        to);
}

} // namespace

int main(int argc, char** argv) {
    // Before anything else: the stop signals are taken where the loop waits.
    mirel::archive::StopSignal stop;
    // Ignored so that a write to a closed pipe or socket fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> dirs;
    int transfers = 4;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Each --settings-dir adds one station; given last with no value, it falls through to the
        // unknown-argument branch and exits with the usage.
        if (a == "--settings-dir" && i + 1 < argc) {
            dirs.push_back(argv[++i]);
        } else if (a == "--transfers") {
            const std::string v = i + 1 < argc ? argv[++i] : "";
            // from_chars must consume the whole value: for "4x" it stops at the x, so r.ptr falls
            // short of the end and the value is rejected, as is an empty value when --transfers
            // comes last.
            const auto r = std::from_chars(v.data(), v.data() + v.size(), transfers);
            if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size() || transfers < 1 ||
                transfers > 16) {
                std::fprintf(stderr, "MirelArchive: --transfers takes a number from 1 to 16, not \"%s\"\n",
                             v.c_str());
                Usage(stderr);
                return ExitUsage;
            }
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
    // With no --settings-dir there is one station, using the installed program's settings folder.
    if (dirs.empty()) dirs.push_back(mirel::InstallPaths::ForProgram().SettingsDir);

    std::vector<std::unique_ptr<mirel::archive::Station>> stations;
    for (const std::string& dir : dirs) {
        mirel::archive::ArchiveSettings s;
        std::vector<std::string> notes;
        std::string why;
        // A single station whose settings cannot be read stops the whole process before any worker
        // starts.
        if (!mirel::archive::ReadArchiveSettings(dir, s, notes, &why)) {
            std::fprintf(stderr, "MirelArchive: the settings of %s cannot be read: %s\n", dir.c_str(),
                         why.c_str());
            return ExitUnusable;
        }
        auto station = std::make_unique<mirel::archive::Station>(std::move(s), stop);
        // The notes from reading the settings go to that station's own error log.
        for (const std::string& n : notes)
            station->Log().Write("MirelArchive: " + n);
        stations.push_back(std::move(station));
    }
    // The workers check each station first, then copy; ready once every
    // station is checked (a no-op outside systemd).
    mirel::archive::Workers workers(stations, stop, transfers);
    workers.Start();
    bool ready = false;
    // Polls every 50 ms until every station has made its start-up check, then once a second;
    // WaitFor returns true on SIGINT or SIGTERM, which ends the loop.
    while (!stop.WaitFor(std::chrono::milliseconds(ready ? 1000 : 50))) {
        if (!ready && workers.Checked()) {
            sd_notify(0, "READY=1");
            ready = true;
        }
    }
    workers.Stop();
    // Sent only after Stop has joined every worker thread.
    sd_notify(0, "STOPPING=1");
    return ExitDone;
}
