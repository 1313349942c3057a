// What the web service serves and how it is reached: the [WEB] section of the
// recorder's settings file and the recording channels it shows.
//
// Plain C++; main thread (reads files).
#pragma once

#include "settings/InstallPaths.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirel {
struct RecSettings;
}

namespace mirel::web {

// One recording channel as the service shows it.
struct WebChannel {
    int Number = 0;       // the recorder's channel, 1 or 2
    std::string Caption;  // its tab name
    std::string Folder;   // recording folder, with a trailing "/"
    std::string Prefix;   // file name prefix of its recordings
};

struct WebSettings {
    int Port = 8080;
    std::string Bind = "127.0.0.1";
    std::string User;
    std::string PasswordHash; // libsodium's Argon2id string
    std::vector<WebChannel> Channels;
    std::string StaticDir;    // the pages, with a trailing "/"
    std::string ErrorLogFile; // the recorder's error log
    PluginSet Plugins;        // the clips' encoders
    std::string TempDir;      // the encoders' temporary files (the clips' own folder is CacheDir)
    std::string CacheDir;     // the level overviews, with a trailing "/" (never a recording folder)
    // The one address whose X-Forwarded-Proto is believed ([WEB] TRUSTED_PROXY,
    // a reverse proxy that ends TLS); empty: none.
    std::string TrustedProxy;
    // GET /metrics: [WEB] METRICS_TOKEN (a bearer token besides the login;
    // empty: none), the station's alarm journal and the recorder's socket.
    std::string MetricsToken;
    std::string AlarmJournalFile;
    std::string RecorderSocket;
    // The station's loudness target in LUFS, drawn over the day view's
    // loudness curve and the report ([WEB] LOUDNESS_TARGET).
    double LoudnessTarget = -23.0;

    // Against clients that hold connections without finishing a request.
    int MaxConnections = 256;
    int MaxConnectionsPerAddress = 16; // the trusted proxy excepted
    int RequestHeadDeadlineMs = 10000; // from the connection (or the request before) to the whole head
    int IdleTimeoutS = 120;            // no byte either way for this long ends a connection once a request runs
    int64_t SessionLifetimeMs = 12LL * 3600 * 1000; // a login holds this long
};

// The channel numbers of a CHANNELS value ("1,2"): recording channels 1 and 2
// only, each once, in the order given. Anything else is left out and named in
// rejected (when given).
std::vector<int> ParseChannelList(const std::string& text, std::string* rejected = nullptr);

// A LOUDNESS_TARGET value ("-23", "-16.5"; "." only, whatever the locale):
// a number from -70 to 0 LUFS; nullopt otherwise.
std::optional<double> ParseLoudnessTarget(const std::string& text);

// Reads [WEB] of paths' settings file and the channels from the recorder's
// settings rec. A PORT that is not 1..65535 gives 8080; an empty BIND gives
// 127.0.0.1; a LOUDNESS_TARGET that is not a number from -70 to 0 gives -23.
// warnings receives one line per value that was replaced.
WebSettings LoadWebSettings(const InstallPaths& paths, const RecSettings& rec,
                            std::vector<std::string>* warnings = nullptr);

} // namespace mirel::web
