// MirelWeb: the archive in a browser. A headless service beside the recorder
// that reads the recorder's settings and serves its recordings over HTTP.
//
//   MirelWeb [--settings-dir DIR]...              serve until SIGINT/SIGTERM
//   MirelWeb --set-password [--settings-dir DIR]  password from stdin into [WEB]
//
// Each --settings-dir is one station (one recorder), served under
// /s/<name>/; unprefixed URLs are the first station's, and the first
// station's [WEB] settings are the service's (port, login, limits...).
//
// Under systemd (Type=notify) it says READY=1 once it listens, beats the
// watchdog from its main thread while it waits for the stop signal, and
// says STOPPING=1 when that comes.
#include "Stations.h"
#include "WebServer.h"
#include "WebSettings.h"

#include "language/ML.h"
#include "settings/ErrorLog.h"
#include "settings/IniFile.h"
#include "settings/InstallPaths.h"
#include "settings/RecSettings.h"
#include "settings/ServiceNotify.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int ExitDone = 0, ExitUsage = 1, ExitUnusable = 3;

// Waits for one of the stop signals (blocked in every thread). With a
// watchdog, beats every half interval meanwhile: the requests are answered
// on the server's own threads, so the main thread only shows the process is
// not stuck as a whole.
int WaitForStop(const sigset_t& stop, mirel::ServiceNotify& notify) {
    int sig = 0;
    const auto half = notify.WatchdogInterval() / 2;
    if (half.count() <= 0) {
        sigwait(&stop, &sig);
        return sig;
    }
    timespec every{};
    every.tv_sec = static_cast<time_t>(half.count() / 1000000);
    every.tv_nsec = static_cast<long>(half.count() % 1000000) * 1000;
    for (;;) {
        sig = sigtimedwait(&stop, nullptr, &every);
        if (sig > 0) return sig;
        if (errno == EAGAIN) notify.Watchdog(); // EINTR: another signal, wait on
    }
}

void Usage(FILE* to) {
    std::fputs("Usage: MirelWeb [--settings-dir DIR]...   (one station per folder)\n"
               "       MirelWeb --set-password [--settings-dir DIR]   (the password is read from stdin)\n"
               "       MirelWeb --help | --version\n",
               to);
}

int SetPassword(const mirel::InstallPaths& paths, const mirel::ErrorLog& log) {
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
        std::fputs("MirelWeb: no password on stdin\n", stderr);
        return ExitUsage;
    }
    const std::string hash = mirel::web::HashPassword(password);
    std::fill(password.begin(), password.end(), '\0');
    if (hash.empty()) {
        std::fputs("MirelWeb: the password cannot be hashed (out of memory?)\n", stderr);
        return ExitUnusable;
    }
    const std::string user = mirel::ReadProfileString(paths.SettingsFile, "WEB", "USER", "");
    if (user.empty()) {
        if (!mirel::WriteRecSettingsKey(paths, "WEB", "USER", "admin", log)) {
            std::fprintf(stderr, "MirelWeb: %s cannot be written\n", paths.SettingsFile.c_str());
            return ExitUnusable;
        }
        std::fputs("MirelWeb: [WEB] USER was empty; the user name is now \"admin\"\n", stderr);
    }
    if (!mirel::WriteRecSettingsKey(paths, "WEB", "PASSWORD_HASH", hash, log)) {
        std::fprintf(stderr, "MirelWeb: %s cannot be written\n", paths.SettingsFile.c_str());
        return ExitUnusable;
    }
    return ExitDone;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> settingsDirs;
    bool setPassword = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--settings-dir" && i + 1 < argc) {
            settingsDirs.push_back(argv[++i]);
        } else if (a == "--set-password") {
            setPassword = true;
        } else if (a == "--help") {
            Usage(stdout);
            return ExitDone;
        } else if (a == "--version") {
            std::puts("MirelWeb 0.1");
            return ExitDone;
        } else {
            std::fprintf(stderr, "MirelWeb: unknown argument %s\n", a.c_str());
            Usage(stderr);
            return ExitUsage;
        }
    }

    if (!mirel::web::InitCrypto()) {
        std::fputs("MirelWeb: libsodium cannot be initialised\n", stderr);
        return ExitUnusable;
    }
    // One set of paths per station; none given: today's default folder.
    std::vector<mirel::InstallPaths> stationPaths;
    if (settingsDirs.empty()) stationPaths.push_back(mirel::InstallPaths::ForProgram());
    for (const std::string& dir : settingsDirs) {
        mirel::InstallPaths p = mirel::InstallPaths::ForProgram();
        if (!p.UseSettingsDir(dir)) {
            std::fprintf(stderr, "MirelWeb: the settings folder %s cannot be used\n", dir.c_str());
            return ExitUnusable;
        }
        stationPaths.push_back(std::move(p));
        if (setPassword) break; // the login is the first folder's
    }
    const mirel::InstallPaths& paths = stationPaths.front();
    // The service's own failures go to stderr (the journal); the error log
    // file is the recorder's, which the service only shows.
    mirel::ErrorLog log;
    log.SetEcho(true);
    if (setPassword) return SetPassword(paths, log);
    std::vector<std::string> names;
    {
        std::vector<std::pair<std::string, std::string>> folderAndName;
        folderAndName.reserve(stationPaths.size());
        bool fromFolder = false;
        for (const mirel::InstallPaths& p : stationPaths)
            folderAndName.emplace_back(p.SettingsDir,
                                       mirel::web::StationNameOf(p.SettingsFile, p.SettingsDir, &fromFolder));
        for (const auto& fn : folderAndName)
            names.push_back(fn.second);
        // One station named after its folder keeps working whatever the
        // folder is called (it has no /s/ address then).
        if (stationPaths.size() == 1 && fromFolder && !mirel::web::ValidStationName(names.front())) {
            names.front().clear();
        } else if (const std::string bad = mirel::web::CheckStationNames(folderAndName); !bad.empty()) {
            std::fprintf(stderr, "MirelWeb: %s\n", bad.c_str());
            return ExitUnusable;
        }
    }
    if (auto message =
            mirel::LoadStartLanguage(paths.SettingsFile, mirel::GetUILanguage() & 0xFF, paths.ProgramDir))
        std::fprintf(stderr, "MirelWeb: %s\n", message->c_str());

    // Block the stop signals before any thread starts, so only sigwait sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<mirel::web::StationSetup> stations;
    std::vector<std::unique_ptr<mirel::web::LiveStatus>> lives;
    for (size_t i = 0; i < stationPaths.size(); ++i) {
        const mirel::InstallPaths& p = stationPaths[i];
        const std::string tell = stationPaths.size() > 1 ? names[i] + ": " : std::string();
        mirel::RecSettings rec;
        const mirel::Outcome read = mirel::ReadRecSettings(p, rec);
        if (read.Code < 0) {
            std::fprintf(stderr, "MirelWeb: %s: %s\n", p.SettingsFile.c_str(), read.Text.c_str());
            return ExitUnusable;
        }
        std::vector<std::string> warnings;
        mirel::web::WebSettings settings = mirel::web::LoadWebSettings(p, rec, &warnings);
        // The other stations' [WEB] values of the service are not used: no word on them.
        for (const std::string& w : warnings)
            if (i == 0 || w.rfind("[WEB] CHANNELS", 0) == 0 || w.rfind("[WEB] LOUDNESS_TARGET", 0) == 0 ||
                w.rfind("channel ", 0) == 0)
                std::fprintf(stderr, "MirelWeb: %s%s\n", tell.c_str(), w.c_str());
        if (i == 0 && (settings.User.empty() || settings.PasswordHash.empty())) {
            std::fprintf(stderr,
                         "MirelWeb: no user or password is set in [WEB] of %s; run MirelWeb --set-password\n",
                         p.SettingsFile.c_str());
            return ExitUnusable;
        }
        std::vector<int> served;
        for (const mirel::web::WebChannel& c : settings.Channels)
            served.push_back(c.Number);
        lives.push_back(std::make_unique<mirel::web::LiveStatus>(
            mirel::web::RecorderSocketPath(p.SettingsDir), served, p.SettingsDir));
        lives.back()->Start();
        stations.push_back({names[i], std::move(settings), lives.back().get()});
    }
    const std::string bind = stations.front().Settings.Bind;
    mirel::web::WebServer server(std::move(stations));
    std::string error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "MirelWeb: %s\n", error.c_str());
        return ExitUnusable;
    }
    std::fprintf(stderr, "MirelWeb: listening on http://%s:%u/\n", bind.c_str(), server.Port());
    mirel::ServiceNotify notify;
    notify.Status("listening on http://" + bind + ":" + std::to_string(server.Port()) + "/");
    notify.Ready();
    notify.Watchdog();
    WaitForStop(stop, notify);
    notify.Stopping();
    server.Stop();
    for (auto& live : lives)
        live->Stop();
    return ExitDone;
}
