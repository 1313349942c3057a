// Reading the [ARCHIVE] keys (numbers locale-free).
#include "ArchiveSettings.h"

#include "settings/IniFile.h"
#include "settings/TextUtil.h"

#include <charconv>

namespace mirel::archive {

namespace {

// Strips spaces and tabs at both ends, but no other whitespace; "  \t" becomes empty.
std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    return s.substr(b);
}

// A missing or blank key leaves value untouched. A bad value leaves it untouched too and adds a
// note naming the value kept.
void ReadInt(const IniFile& ini, const char* key, int min, int max, int& value,
             std::vector<std::string>& notes) {
    const auto text = ini.Value("ARCHIVE", key);
    if (!text) return;
    const std::string t = Trimmed(*text);
    if (t.empty()) return;
    int v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // from_chars takes no '+' and no spaces, and ptr must reach the end, so "12x" and "1.5" are
    // rejected; RETRY_SECONDS=0 is below 1, so it keeps 60.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || v < min || v > max) {
        notes.push_back(std::string("[ARCHIVE] ") + key + "=" + t + " is not a number from " +
                        std::to_string(min) + " to " + std::to_string(max) + "; " + std::to_string(value) +
                        " is used");
        return;
    }
    value = v;
}

} // namespace

bool ReadArchiveSettings(const std::string& settingsDir, ArchiveSettings& out,
                         std::vector<std::string>& notes, std::string* why) {
    // Resets every field to its default first, so a reused out keeps nothing from an earlier read.
    out = ArchiveSettings{};
    out.SettingsDir = PathWithDelimiter(settingsDir);
    IniFile ini;
    if (!ini.Load(out.SettingsDir + "MirelRec.ini", why)) return false;
    out.Remote = Trimmed(ini.ReadString("ARCHIVE", "REMOTE", ""));
    out.RcloneConfig = Trimmed(ini.ReadString("ARCHIVE", "RCLONE_CONFIG", ""));
    const std::string program = Trimmed(ini.ReadString("ARCHIVE", "RCLONE", ""));
    if (!program.empty()) out.Rclone = program;
    // KEEP_UNTIL_ARCHIVED goes through an int so only 0 or 1 is taken; anything else keeps false.
    int keep = 0;
    ReadInt(ini, "KEEP_UNTIL_ARCHIVED", 0, 1, keep, notes);
    out.KeepUntilArchived = keep == 1;
    ReadInt(ini, "REMOTE_DELETE_PERIOD", 0, 100000, out.RemoteDeleteDays, notes);
    ReadInt(ini, "RETRY_SECONDS", 1, 3600, out.RetrySeconds, notes);
    return true;
}

} // namespace mirel::archive
