/*
 * Turns the [WEB] section of the settings file into a WebSettings, keeping each field's default
 * wherever the value read is unusable and adding a line to warnings for each such replacement when
 * a vector is given. Channel numbers and the loudness target are parsed by the two exposed
 * helpers. LoadWebSettings then pairs each chosen number with the recorder's folder, caption and
 * prefix for that channel. File locations come from InstallPaths.
 */
#include "WebSettings.h"

#include "LiveStatus.h"
#include "Metrics.h"

#include "settings/IniFile.h"
#include "settings/RecSettings.h"
#include "settings/TextUtil.h"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace mirel::web {

namespace {

// Strips only spaces and tabs at both ends; other whitespace such as a carriage return stays in
// the value.
std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return s.substr(a, b - a);
}

} // namespace

std::vector<int> ParseChannelList(const std::string& text, std::string* rejected) {
    std::vector<int> out;
    size_t pos = 0;
    // The <= visits the piece after the last comma as well: "1,2" yields "1" then "2", while an
    // empty text yields one empty item that is skipped.
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = Trim(text.substr(pos, comma - pos));
        pos = comma + 1;
        if (item.empty()) continue;
        // Only the exact trimmed texts "1" and "2" count, so "01" or "3" is rejected.
        int n = 0;
        if (item == "1") n = 1;
        else if (item == "2") n = 2;
        // A repeat is rejected too: "2,1,2" gives {2,1} and rejected "2".
        bool seen = false;
        for (int c : out) seen = seen || c == n;
        if (n == 0 || seen) {
            // Separates items with commas, and continues any text the caller already put in
            // rejected.
            if (rejected) *rejected += (rejected->empty() ? "" : ",") + item;
            continue;
        }
        out.push_back(n);
    }
    return out;
}

std::optional<double> ParseLoudnessTarget(const std::string& text) {
    const std::string t = Trim(text);
    double v = 0;
    const char* end = t.data() + t.size();
    // from_chars ignores the locale, and requiring r.ptr to reach end rejects trailing text such
    // as "-23 LUFS"; the bounds -70 and 0 are inclusive.
    const auto r = std::from_chars(t.data(), end, v);
    if (t.empty() || r.ec != std::errc() || r.ptr != end || !std::isfinite(v) || v < -70 || v > 0)
        return std::nullopt;
    return v;
}

WebSettings LoadWebSettings(const InstallPaths& paths, const RecSettings& rec,
                            std::vector<std::string>* warnings) {
    WebSettings s;
    IniFile ini;
    ini.Load(paths.SettingsFile);
    const std::string port = Trim(ini.ReadString("WEB", "PORT", "8080"));
    char* end = nullptr;
    // The end check rejects "80x" and the range check rejects "0"; either way s.Port keeps 8080
    // from WebSettings.
    const long p = std::strtol(port.c_str(), &end, 10);
    if (!port.empty() && end && *end == '\0' && p >= 1 && p <= 65535) {
        s.Port = static_cast<int>(p);
    } else if (warnings) {
        warnings->push_back("[WEB] PORT \"" + port + "\" is not a port number; 8080 is used");
    }
    s.Bind = Trim(ini.ReadString("WEB", "BIND", "127.0.0.1"));
    if (s.Bind.empty()) s.Bind = "127.0.0.1";
    s.TrustedProxy = Trim(ini.ReadString("WEB", "TRUSTED_PROXY", ""));
    if (!s.TrustedProxy.empty()) {
        // Sixteen bytes hold an IPv6 address; the parsed bytes are discarded, since only validity
        // is checked.
        unsigned char raw[16];
        if (inet_pton(AF_INET, s.TrustedProxy.c_str(), raw) != 1 && inet_pton(AF_INET6, s.TrustedProxy.c_str(), raw) != 1) {
            if (warnings)
                warnings->push_back("[WEB] TRUSTED_PROXY \"" + s.TrustedProxy + "\" is not an IP address; no proxy is trusted");
            s.TrustedProxy.clear();
        }
    }
    const std::string target = ini.ReadString("WEB", "LOUDNESS_TARGET", "-23");
    if (const auto v = ParseLoudnessTarget(target)) {
        s.LoudnessTarget = *v;
    } else if (warnings) {
        warnings->push_back("[WEB] LOUDNESS_TARGET \"" + Trim(target) +
                            "\" is not a loudness from -70 to 0 LUFS; -23 is used");
    }
    s.User = ini.ReadString("WEB", "USER", "");
    s.PasswordHash = Trim(ini.ReadString("WEB", "PASSWORD_HASH", ""));
    std::string rejected;
    const std::vector<int> numbers = ParseChannelList(ini.ReadString("WEB", "CHANNELS", "1,2"), &rejected);
    if (!rejected.empty() && warnings)
        warnings->push_back("[WEB] CHANNELS: " + rejected + " left out (recording channels are 1 and 2)");
    for (int n : numbers) {
        // A channel whose recording folder is empty is left out with a warning; an empty caption
        // becomes "Channel n".
        const tOption& o = rec[n];
        if (o.Path.empty()) {
            if (warnings) warnings->push_back("channel " + std::to_string(n) + " has no recording folder; left out");
            continue;
        }
        WebChannel c;
        c.Number = n;
        c.Caption = o.Caption.empty() ? "Channel " + std::to_string(n) : o.Caption;
        c.Folder = PathWithDelimiter(o.Path);
        c.Prefix = o.FNamePrefix;
        s.Channels.push_back(c);
    }
    s.ErrorLogFile = paths.ErrorLogFile;
    s.Plugins = paths.Plugins;
    s.TempDir = paths.TempDir;
    s.StaticDir = paths.ProgramDir + "web/";
    s.MetricsToken = ReadMetricsToken(paths);
    s.AlarmJournalFile = paths.SettingsDir + "MirelRecAlarms.jsonl";
    s.RecorderSocket = RecorderSocketPath(paths.SettingsDir);
    return s;
}

} // namespace mirel::web
