#include "settings/rGlobals.h"
#include "settings/SettingsLock.h"

#include "language/ML.h"
#include "settings/FileUtil.h"
#include "settings/IniFile.h"
#include "settings/TextUtil.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace mirel {

std::string ProgramDir, ExeName, ComputerName, WindowsDir, TempDir;
std::string SettingsDir, SettingsFile, PlanFileBase, ErrorLogFile, ErrorLogHeader;
std::array<std::string, PluginSlots + 1> PluginFiles;
std::array<bool, PluginSlots + 1> PluginPresent{};
std::array<bool, PluginSlots + 1> StreamFormatOk{};
int InputSoundcard = 0;
bool CompressorOn = false, HideOnStart = false, ShowCounterOnStart = false;
std::string ServerName;
int MirelRecId = 0;
std::array<int, ChannelCount + 1> DefaultOutPropId{};
std::array<tOption, ChannelCount + 1> SP_Options;
int UILanguage = 0;
std::atomic<double> NowDT{0.0};
std::atomic<bool> ErrorLogToStderr{false};

namespace {

// Letters of the scrambled password: 16 for the values 0..15, 9 for fillers.
const char Alphabet[] = "KMBRDTFHNPLSGJCV";
const char Fillers[] = "AEIOUQWXY";

} // namespace

int GetUILanguage() {
    for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string s = ToLowerAscii(v);
        if (s.rfind("tr", 0) == 0 && (s.size() == 2 || !std::isalpha(static_cast<unsigned char>(s[2]))))
            return 0x041F; // Turkish
        return 0x0409;     // anything else counts as English
    }
    return 0;
}

void InitGlobals(const std::string& exePath) {
    UILanguage = GetUILanguage() & 0xFF;
    const InstallPaths p = InstallPaths::ForProgram(exePath);
    ProgramDir = p.ProgramDir;
    ExeName = p.ExeName;
    ComputerName = p.ComputerName;
    WindowsDir = p.ConfigDir;
    TempDir = p.TempDir;
    SettingsDir = p.SettingsDir;
    SettingsFile = p.SettingsFile;
    PlanFileBase = p.PlanFileBase;
    ErrorLogFile = p.ErrorLogFile;
    PluginFiles = p.Plugins.Files;
}

bool SetSettingsDir(const std::string& dir) {
    InstallPaths p = ProcessPaths();
    if (!p.UseSettingsDir(dir)) return false;
    SettingsDir = p.SettingsDir;
    SettingsFile = p.SettingsFile;
    PlanFileBase = p.PlanFileBase;
    ErrorLogFile = p.ErrorLogFile;
    return true;
}

void CheckPlugins() {
    for (int n = 1; n <= PluginSlots; ++n) {
        const auto i = static_cast<size_t>(n);
        PluginPresent[i] = !PluginFiles[i].empty() && FileExists(ProgramDir + PluginFiles[i]);
        StreamFormatOk[i] = PluginPresent[i] && (n == efOGG || n == efMP2 || n == efMP3 || n == efAACPlus);
    }
}

InstallPaths ProcessPaths() {
    InstallPaths p;
    p.ProgramDir = ProgramDir;
    p.ExeName = ExeName;
    p.ComputerName = ComputerName;
    p.ConfigDir = WindowsDir;
    p.TempDir = TempDir;
    p.SettingsDir = SettingsDir;
    p.SettingsFile = SettingsFile;
    p.PlanFileBase = PlanFileBase;
    p.ErrorLogFile = ErrorLogFile;
    p.Plugins.ProgramDir = ProgramDir;
    p.Plugins.Files = PluginFiles;
    p.Plugins.Present = PluginPresent;
    p.Plugins.StreamOk = StreamFormatOk;
    return p;
}

namespace {
// The whole of what was read or handed in last: the values above carry the
// windows' part of it, this one the rest (the alarm keys, ...).
RecSettings& LastSettings() {
    static RecSettings s;
    return s;
}
} // namespace

RecSettings ProcessSettings() {
    RecSettings s = LastSettings();
    s.InputSoundcard = InputSoundcard;
    s.CompressorOn = CompressorOn;
    s.HideOnStart = HideOnStart;
    s.ShowCounterOnStart = ShowCounterOnStart;
    s.ServerName = ServerName;
    s.MirelRecId = MirelRecId;
    s.Channel = SP_Options;
    s.DefaultOutPropId = DefaultOutPropId;
    return s;
}

void UseProcessSettings(const RecSettings& s) {
    LastSettings() = s;
    InputSoundcard = s.InputSoundcard;
    CompressorOn = s.CompressorOn;
    HideOnStart = s.HideOnStart;
    ShowCounterOnStart = s.ShowCounterOnStart;
    ServerName = s.ServerName;
    MirelRecId = s.MirelRecId;
    SP_Options = s.Channel;
    DefaultOutPropId = s.DefaultOutPropId;
}

std::string PlanFileName(int channel) {
    return PlanFileName(PlanFileBase, channel);
}

bool LoadPlan(int channel, tBelts& belts, std::string* why) {
    return LoadPlanFile(PlanFileName(channel), channel, belts, why);
}

bool SavePlan(int channel, const tBelts& belts) {
    return SavePlanFile(PlanFileName(channel), belts);
}

void BuildErrorLogHeader() {
    ErrorLogHeader = GetText(18090) + "\t" + GetText(18092) + "\t" + GetText(18094) + "\t" + GetText(18187) + ": " +
                     ComputerName;
}

Outcome ReadSettings() {
    RecSettings s;
    Outcome out = ReadRecSettings(ProcessPaths(), s);
    UseProcessSettings(s);
    return out;
}

namespace {

// The process's log as it stands now (its file, header, echo and tick time).
template <typename F> auto WithProcessLog(F&& f) {
    ErrorLog log(ErrorLogFile, ErrorLogHeader);
    log.SetEcho(ErrorLogToStderr.load());
    log.SetTime(NowDT.load());
    return f(log);
}

} // namespace

bool WriteSettings(bool generalOnly) {
    return WithProcessLog([&](const ErrorLog& log) {
        return WriteRecSettings(ProcessPaths(), ProcessSettings(), generalOnly, log);
    });
}

bool WriteSettingsFrom(const std::array<const tOption*, ChannelCount + 1>& opts, bool hideOnStart,
                       bool showCounterOnStart) {
    for (int n = 1; n <= ChannelCount; ++n)
        if (!opts[static_cast<size_t>(n)]) return false;
    RecSettings s = ProcessSettings();
    for (int n = 1; n <= ChannelCount; ++n)
        s[n] = *opts[static_cast<size_t>(n)];
    s.HideOnStart = hideOnStart;
    s.ShowCounterOnStart = showCounterOnStart;
    return WithProcessLog(
        [&](const ErrorLog& log) { return WriteRecSettings(ProcessPaths(), s, false, log); });
}

bool WriteSettingsKey(const std::string& section, const std::string& key, const std::string& value,
                      std::string* why) {
    return WithProcessLog([&](const ErrorLog& log) {
        return WriteRecSettingsKey(ProcessPaths(), section, key, value, log, why);
    });
}

std::string ErrorLogProblem() {
    return WithProcessLog([](const ErrorLog& log) { return log.Problem(); });
}

void WriteErrorLog(const std::string& text) noexcept {
    try {
        // One log object per line: the lines of all threads are put in turn,
        // as one object's would be (a new file gets its header once).
        static std::mutex turn;
        const std::lock_guard<std::mutex> g(turn);
        WithProcessLog([&](const ErrorLog& log) {
            log.Write(text);
            return 0;
        });
    } catch (...) {
        // A log line must never take the program down; it is lost instead.
    }
}

std::string FileTimeStamp(TDateTime dt) {
    DateParts d;
    TimeParts t;
    DecodeDateTime(dt, d, t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08d_%06d", d.Year * 10000 + d.Month * 100 + d.Day,
                  t.Hour * 10000 + t.Min * 100 + t.Sec);
    return buf;
}

void CopyToBuffer(char* dest, const std::string& text, int size) {
    if (!dest) return;
    if (size < 0) {
        std::memcpy(dest, text.c_str(), text.size() + 1);
        return;
    }
    if (size == 0) return;
    // At most size - 1 bytes, never cutting a character in two.
    std::string cut = Utf8Left(text, static_cast<size_t>(size - 1));
    while (cut.size() > static_cast<size_t>(size - 1)) cut = Utf8Left(cut, Utf8Length(cut) - 1);
    std::memcpy(dest, cut.data(), cut.size());
    dest[cut.size()] = 0;
}

std::string PadLeft(const std::string& text, int width, char ch) {
    const size_t w = width < 0 ? 0 : static_cast<size_t>(width);
    const size_t len = Utf8Length(text);
    if (len > w) return Utf8Left(text, w);
    return std::string(w - len, ch) + text;
}

std::string PadRight(const std::string& text, int width, char ch) {
    const size_t w = width < 0 ? 0 : static_cast<size_t>(width);
    const size_t len = Utf8Length(text);
    if (len > w) return Utf8Left(text, w);
    return text + std::string(w - len, ch);
}

std::string ScramblePassword(const std::string& text) {
    const std::u32string chars = Utf8ToU32(text);
    const size_t n = chars.size();
    std::string out;
    out.reserve(2 * n + 20);
    for (char32_t c : chars) {
        out += Alphabet[c & 0x0F];
        out += Alphabet[(c >> 4) & 0x0F];
    }
    if (n < 20) {
        std::mt19937 rng(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::uniform_int_distribution<int> fill(0, 8);
        const int maxPos = static_cast<int>(19 - n); // 1-based, at least 1
        std::uniform_int_distribution<int> pos(1, maxPos < 1 ? 1 : maxPos);
        for (size_t k = 0; k < 20 - n; ++k) {
            const size_t at = static_cast<size_t>(pos(rng) - 1);
            out.insert(std::min(at, out.size()), 1, Fillers[fill(rng)]);
        }
    }
    return out;
}

std::string UnscramblePassword(const std::string& text) {
    std::u32string out;
    int first = -1;
    for (char c : text) {
        const char* p = std::strchr(Alphabet, c);
        if (c == 0 || !p) continue; // fillers and anything else are dropped
        const int v = static_cast<int>(p - Alphabet);
        if (first < 0) first = v;
        else {
            out += static_cast<char32_t>(v * 16 + first);
            first = -1;
        }
    }
    return U32ToUtf8(out);
}

} // namespace mirel
