/*
 * Reads and writes the recorder's settings file and builds each channel's plan events.
 * ReadRecSettings resets the value, loads the file (or falls back to empty text), reads GENERAL,
 * the three channel sections and ALARMS, then loads, sorts and expands each channel's plan file
 * into its Events. A non-integer where StrictNumber is used throws ConversionError, which ends the
 * reading at once; other bad values fall back to a default and add a line to Notes. The writers
 * hold SettingsLock around every read-modify-write of the file, since another program rewrites
 * keys in it too.
 */
#include "settings/RecSettings.h"

#include "settings/ErrorLog.h"
#include "settings/IniFile.h"
#include "settings/InstallPaths.h"
#include "settings/SettingsLock.h"
#include "settings/TextUtil.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace mirel {

namespace {

// Passed to every save so the file stays readable by its owner only.
constexpr mode_t SettingsMode = 0600; // the file holds the stream password
// Index 0 is empty so that channel n (1..3) indexes its section name directly.
const char* const SectionNames[] = {"", "RECORD_A", "RECORD_B", "RECORD_NET"};

// The network channel's default PREFIX: filler letters only, so it unscrambles
// to an empty password (no password is built into the program).
const char DefaultNetPassword[] = "QEXA";
const char DefaultWebAddress[] = "https://mirel.example.org";

// Unset or empty HOME gives "/"; a trailing slash is added, so "/home/x" becomes "/home/x/" and
// file names can be appended directly.
std::string HomeDir() {
    const char* home = std::getenv("HOME");
    std::string h = home && *home ? home : "/";
    return h.back() == '/' ? h : h + "/";
}

// Thrown only by StrictNumber and caught only in ReadRecSettings, so one bad number stops the
// whole reading.
struct ConversionError {
    std::string text;
};

// The default is passed as text and parsed like a file value, so a missing key yields def as an
// integer while a present non-integer throws.
int StrictNumber(const IniFile& ini, const char* section, const char* key, const std::string& def) {
    const std::string v = ini.ReadString(section, key, def);
    const auto n = ParseInt(v);
    if (!n) throw ConversionError{"'" + v + "' is not a valid integer value (" + section + " " + key + ")"};
    return *n;
}

// Only the exact text "1" is true; any other value, "true" included, reads as false.
bool Flag(const IniFile& ini, const char* section, const char* key, const char* def) {
    return ini.ReadString(section, key, def) == "1";
}

const char* FlagText(bool b) {
    return b ? "1" : "0";
}

// The file's name for a message; a link says where it points.
std::string NameForMessage(const std::string& path) {
    // lstat rather than stat, so the link itself is seen and not its target.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char target[4096];
        // readlink does not add a terminating zero, so the name is built from the returned length
        // n; on failure the plain path is used.
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n > 0) return path + " (a link to " + std::string(target, static_cast<size_t>(n)) + ")";
    }
    return path;
}

// Empty when the loaded text can be a settings file; else why it is not used.
// A file without a single [section] line holds no setting at all: binary
// junk, lines without "=" or a system file put in its place.
std::string NotASettingsFile(const IniFile& ini) {
    // Stays false while only blank and comment lines are seen, so an empty or comment-only file
    // counts as a settings file and yields all defaults silently.
    bool content = false;
    for (const std::string& line : ini.Lines()) {
        // A zero byte anywhere means binary content, whatever comes before it.
        if (line.find('\0') != std::string::npos) return "it is not a text file";
        const std::string t = TrimWhite(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        // The first line opening with '[' and holding a ']' accepts the whole file; later lines
        // are not checked.
        if (t[0] == '[' && t.find(']') != std::string::npos) return {};
        content = true;
    }
    return content ? "it holds no [section] line, so no setting" : std::string();
}

// A file name prefix stays a part of a name in the recording folder.
bool PrefixIsSafe(const std::string& prefix) {
    // Both a slash and any ".." sequence are refused, so a name such as "a..b" is refused as well.
    return prefix.find('/') == std::string::npos && prefix.find("..") == std::string::npos;
}

void ReadChannel(const IniFile& ini, int n, const PluginSet& plugins, const RecSettings& s, tOption& o,
                 Outcome& out) {
    const char* sec = SectionNames[n];
    const bool net = n == 3;
    // Channel 3 is the network channel; its extra keys are read only when net is true, and the
    // local channels get fixed values for those fields.
    o.Caption = ini.ReadString(sec, "CAPTION", net ? "URL:Port" : "");
    if (net) {
        o.ServerType = static_cast<int16_t>(StrToIntDef(ini.ReadString(sec, "SERVER_TYPE", "1"), 1));
        o.MountPoint = ini.ReadString(sec, "MOUNT_POINT", "Stream1");
        // For server type 1 the mount point is kept only as a number: it becomes StrToIntDef's
        // integer, with 1 as the default.
        if (o.ServerType == 1) o.MountPoint = std::to_string(StrToIntDef(o.MountPoint, 1));
    }
    o.AutoRecord = Flag(ini, sec, "AUTO_RECORD", net ? "0" : "1");
    if (net) {
        o.SoundSensitiveRecord = Flag(ini, sec, "SEND_TO_PUBLIC", "0");
        o.StartNewFile = false;
        o.ShowListenerCt = Flag(ini, sec, "SHOW_LISTENER_COUNT", "1");
        o.UTF8Tags = Flag(ini, sec, "UTF8_TAG_INFO", "0");
    } else {
        o.SoundSensitiveRecord = Flag(ini, sec, "SOUND_SENSITIVE_RECORD", "0");
        o.StartNewFile = Flag(ini, sec, "START_NEW_FILE", "0");
        o.ShowListenerCt = false;
        o.UTF8Tags = false;
    }
    // Only channels 1 and 2 have their prefix checked, because channel 3's PREFIX holds the
    // scrambled password, not a file name part.
    const char* defPrefix = n == 1 ? "A_" : n == 2 ? "B_" : DefaultNetPassword;
    o.FNamePrefix = ini.ReadString(sec, "PREFIX", defPrefix);
    if (!net && !PrefixIsSafe(o.FNamePrefix)) {
        out.Notes.push_back(
            std::string(sec) + ": PREFIX=" + o.FNamePrefix +
            " is refused (a file name prefix holds no \"/\" and no \"..\"); the default prefix " + defPrefix +
            " is used");
        o.FNamePrefix = defPrefix;
    }
    if (net) {
        o.StationName = ini.ReadString(sec, "STATION_NAME", "TEST FM");
        o.WebAddress = ini.ReadString(sec, "WEB_ADDRESS", DefaultWebAddress);
        o.Genre = ini.ReadString(sec, "GENRE", "SLOW POP");
    } else {
        o.StationName.clear();
        o.WebAddress.clear();
        o.Genre.clear();
    }
    // DefaultOutPropId was filled before the channels are read, so the default here already
    // reflects the installed plug-ins.
    const int defId = s.DefaultOutPropId[static_cast<size_t>(n)];
    o.OutPropId = StrictNumber(ini, sec, "OUT_PROP_ID", std::to_string(defId));
    // An unknown id falls back to the channel's default with a note.
    if (FindOutPropInx(o.OutPropId) < 0) {
        out.Notes.push_back(std::string(sec) + ": OUT_PROP_ID=" + std::to_string(o.OutPropId) +
                            " is not a known format; the channel's default format " + std::to_string(defId) +
                            " is used");
        o.OutPropId = defId;
    } else if (const pOutProperty p = OutPropOfInx(FindOutPropInx(o.OutPropId));
               p && !plugins.Has(p->encFormat)) {
        out.Notes.push_back(std::string(sec) + ": OUT_PROP_ID=" + std::to_string(o.OutPropId) +
                            ": the encoder for this format is not installed");
    }
    o.Path = ini.ReadString(sec, "PATH", net ? "" : HomeDir());
    if (net) {
        const std::string t = ini.ReadString(sec, "TAG_FILE_TYPE", "");
        // With no TAG_FILE_TYPE key the type follows PATH: 2 when a tag file path is set, else 0.
        o.TagFileType = !t.empty() ? StrToIntDef(t, 0) : (!o.Path.empty() ? 2 : 0);
    }
    o.DeletePeriod = StrictNumber(ini, sec, "DELETE_PERIOD", "365");
    // The default hour is the channel number: 1, 2 and 3.
    o.DeleteHour = StrictNumber(ini, sec, "DELETE_HOUR", std::to_string(n % 24));
    // Computed after any fallback, so the index and catalogue row match the OutPropId finally
    // kept.
    o.OutPropInx = FindOutPropInx(o.OutPropId);
    o.pOP = OutPropOfInx(o.OutPropInx);
}

template <typename T, typename Parse>
void AlarmKey(const IniFile& ini, const char* key, T& value, T lo, T hi, Parse parse, Outcome& out) {
    // A missing or blank key leaves the default already in the struct, without a note.
    const auto text = ini.Value("ALARMS", key);
    if (!text || TrimWhite(*text).empty()) return;
    const auto v = parse(*text);
    if (v && *v >= lo && *v <= hi) {
        value = static_cast<T>(*v);
        return;
    }
    // The default shown is value's current content; bounds and default are all printed with no
    // decimals, so SILENCE_DB's range reads "-120 to 0".
    out.Notes.push_back(std::string("ALARMS: ") + key + "=" + *text + " is not a number from " +
                        FormatFixed(static_cast<double>(lo), 0) + " to " +
                        FormatFixed(static_cast<double>(hi), 0) + "; the default " +
                        FormatFixed(static_cast<double>(value), 0) + " is used");
}

void ReadAlarms(const IniFile& ini, AlarmSettings& a, Outcome& out) {
    const auto whole = [](const std::string& s) { return ParseInt(s); };
    const auto real = [](const std::string& s) { return ParseDouble(s); };
    AlarmKey(ini, "SILENCE_DB", a.SilenceDb, -120.0, 0.0, real, out);
    AlarmKey(ini, "SILENCE_SECONDS", a.SilenceSeconds, 0, 86400, whole, out);
    AlarmKey(ini, "CLIP_PER_MINUTE", a.ClipPerMinute, 0, 1000000, whole, out);
    AlarmKey(ini, "STREAM_DOWN_SECONDS", a.StreamDownSeconds, 0, 86400, whole, out);
    AlarmKey(ini, "DISK_HOURS", a.DiskHours, 0, 100000, whole, out);
    AlarmKey(ini, "RECORDING_STOPPED_SECONDS", a.RecordingStoppedSeconds, 0, 86400, whole, out);
    AlarmKey(ini, "ARCHIVE_BEHIND_HOURS", a.ArchiveBehindHours, 0, 100000, whole, out);
}

} // namespace

Outcome ReadRecSettings(const InstallPaths& paths, RecSettings& s) {
    // Starts from a fresh value so nothing from an earlier read survives a fallback or an early
    // return.
    s = RecSettings{};
    s.DefaultOutPropId = DefaultOutPropIds(paths.Plugins.Has(efAACPlus));

    Outcome out;
    IniFile ini;
    // A missing file reads as all defaults, silently (the first start); one
    // that is there but not used is said.
    std::string why;
    if (!ini.Load(paths.SettingsFile, &why) || !(why = NotASettingsFile(ini)).empty()) {
        out.Notes.push_back(NameForMessage(paths.SettingsFile) + " is not used: " + why +
                            "; every setting has its default");
        // Replaces whatever was loaded with empty text, so every later read returns its default.
        ini.LoadFromText("");
    }
    try {
        s.InputSoundcard = StrictNumber(ini, "GENERAL", "INPUT_SOUNDCARD", "0");
        s.CompressorOn = Flag(ini, "GENERAL", "COMPRESSOR", "0");
        s.HideOnStart = Flag(ini, "GENERAL", "HIDE_ON_START", "0");
        s.ShowCounterOnStart = Flag(ini, "GENERAL", "SHOW_COUNTER_ON_START", "1");
        s.ServerName = ini.ReadString("GENERAL", "SERVER_NAME", "");
        s.MirelRecId = StrToIntDef(ini.ReadString("GENERAL", "MIRELREC_ID", "0"), 0);
        for (int n = 1; n <= ChannelCount; ++n)
            ReadChannel(ini, n, paths.Plugins, s, s[n], out);
        ReadAlarms(ini, s.Alarms, out);
    } catch (const ConversionError& e) {
        // Returns before any plan is loaded, leaving s partly read and every channel's Events
        // empty.
        out.Code = -1;
        out.Text = e.text;
        return out;
    }

    for (int n = 1; n <= ChannelCount; ++n) {
        tBelts belts;
        std::string planWhy;
        const std::string planFile = PlanFileName(paths.PlanFileBase, n);
        // A missing plan file gives false with an empty reason, so only a file that is there but
        // unusable adds a note.
        if (!LoadPlanFile(planFile, n, belts, &planWhy) && !planWhy.empty())
            out.Notes.push_back(NameForMessage(planFile) + " is not used: " + planWhy +
                                (n == 3 ? "; the channel has no plan" : "; the default plan is used"));
        if (!SortPlan(belts)) DefaultPlan(n, belts);
        // BuildEvents also writes open periods' computed ends into belts, but belts is local here,
        // so only the events are kept.
        BuildEvents(belts, s[n].Events);
    }
    return out;
}

bool WriteRecSettings(const InstallPaths& paths, const RecSettings& s, bool generalOnly,
                      const ErrorLog& log) {
    const std::string& file = paths.SettingsFile;
    // The player rewrites keys of this file too: every read-modify-write holds the lock.
    SettingsLock lock(file);
    IniFile ini;
    std::string why;
    // The existing file is loaded first so keys not written here (ALARMS, COMPRESSOR, other
    // programs' keys) are kept; if it cannot be read, nothing is written rather than replacing it
    // with these keys alone.
    if (!ini.Load(file, &why)) {
        log.Write("Settings not saved: " + file + " cannot be read (" + why + ")");
        return false;
    }
    if (!generalOnly) {
        for (int n = 1; n <= ChannelCount; ++n) {
            const tOption& o = s[n];
            const char* sec = SectionNames[n];
            ini.WriteString(sec, "PATH", o.Path);
            ini.WriteString(sec, "CAPTION", o.Caption);
            ini.WriteString(sec, "PREFIX", o.FNamePrefix);
            // Channel 3 stores SoundSensitiveRecord under SEND_TO_PUBLIC, matching ReadChannel.
            if (n == 3) {
                ini.WriteString(sec, "SERVER_TYPE", std::to_string(o.ServerType));
                ini.WriteString(sec, "MOUNT_POINT", o.MountPoint);
                ini.WriteString(sec, "STATION_NAME", o.StationName);
                ini.WriteString(sec, "TAG_FILE_TYPE", std::to_string(o.TagFileType));
                ini.WriteString(sec, "WEB_ADDRESS", o.WebAddress);
                ini.WriteString(sec, "GENRE", o.Genre);
                ini.WriteString(sec, "SEND_TO_PUBLIC", FlagText(o.SoundSensitiveRecord));
            } else {
                ini.WriteString(sec, "SOUND_SENSITIVE_RECORD", FlagText(o.SoundSensitiveRecord));
            }
            ini.WriteString(sec, "START_NEW_FILE", FlagText(o.StartNewFile));
            ini.WriteString(sec, "AUTO_RECORD", FlagText(o.AutoRecord));
            ini.WriteString(sec, "SHOW_LISTENER_COUNT", FlagText(o.ShowListenerCt));
            ini.WriteString(sec, "UTF8_TAG_INFO", FlagText(o.UTF8Tags));
            ini.WriteString(sec, "DELETE_PERIOD", std::to_string(o.DeletePeriod));
            ini.WriteString(sec, "DELETE_HOUR", std::to_string(o.DeleteHour));
            ini.WriteString(sec, "OUT_PROP_ID", std::to_string(o.OutPropId));
        }
    }
    ini.WriteString("GENERAL", "INPUT_SOUNDCARD", std::to_string(s.InputSoundcard));
    ini.WriteString("GENERAL", "HIDE_ON_START", FlagText(s.HideOnStart));
    ini.WriteString("GENERAL", "SHOW_COUNTER_ON_START", FlagText(s.ShowCounterOnStart));
    // VERSION is always stamped with this build's number, even for a generalOnly save.
    ini.WriteString("GENERAL", "VERSION", std::to_string(ProgramVersionNumber));
    ini.WriteString("GENERAL", "SERVER_NAME", s.ServerName);
    ini.WriteString("GENERAL", "MIRELREC_ID", std::to_string(s.MirelRecId));
    if (!ini.Save(file, SettingsMode, &why)) {
        log.Write("Settings not saved: " + file + ": " + why);
        return false;
    }
    return true;
}

bool WriteRecSettingsKey(const InstallPaths& paths, const std::string& section, const std::string& key,
                         const std::string& value, const ErrorLog& log, std::string* why) {
    SettingsLock lock(paths.SettingsFile);
    std::string reason;
    // One locked single-key write; why is set only when it fails.
    if (WriteProfileString(paths.SettingsFile, section, key, value, SettingsMode, &reason)) return true;
    log.Write("Settings not saved: " + paths.SettingsFile + ": " + reason);
    if (why) *why = reason;
    return false;
}

} // namespace mirel
