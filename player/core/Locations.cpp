/*
 * Works out where the player's settings live and reads or writes its play locations: a caption, a
 * folder and a file prefix per slot, plus the output sound card and the language id. LoadLocations
 * first asks KindOfLocationsFile which kind of file holds the locations, then reads section and
 * key names to match; writing always uses the player's own RECORD_n and PLAY_* keys. Every write
 * goes through UpdateUnderLock, which loads, changes and saves the whole file under a
 * SettingsLock. When no slot is usable, a single fallback location in the home folder is supplied.
 */
#include "core/Locations.h"

#include "settings/SettingsLock.h"
#include "language/ML.h"
#include "settings/FileUtil.h"
#include "settings/IniFile.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <unistd.h>

namespace mirel::player {

namespace {

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithSlash(const std::string& s) { return !s.empty() && s.back() != '/' ? s + "/" : s; }

// Empty text, text with no digits, trailing characters, overflow or a value beyond ±1000000 all
// give 0. For example "12" gives 12, while "3x" and "9999999" both give 0.
int ToInt(const std::string& s) {
    if (s.empty()) return 0;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || end == s.c_str() || *end != '\0' || v < -1000000 || v > 1000000) return 0;
    return static_cast<int>(v);
}

// Creates a missing parent folder (mode 0700) first; slash > 0 leaves a file directly under "/"
// alone. The lock spans load, change and save, so two writers cannot drop each other's keys. When
// Load fails, nothing is written and the result is false.
bool UpdateUnderLock(const std::string& file, const std::function<void(IniFile&)>& change) {
    const size_t slash = file.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !DirectoryExists(file.substr(0, slash)))
        ForceDirectories(file.substr(0, slash), 0700);
    SettingsLock lock(file);
    IniFile ini;
    if (!ini.Load(file)) return false;
    change(ini);
    return ini.Save(file);
}

} // namespace

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    // An unset or empty HOME falls back to "/", so callers always get a path ending in a slash.
    return WithSlash(home && *home ? home : "/");
}

std::string ConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME counts only when it is an absolute path; otherwise the base is ~/.config.
    const std::string base = xdg && *xdg == '/' ? std::string(xdg) : HomeFolder() + ".config";
    return WithSlash(base) + "mirel/";
}

LocationsKind KindOfLocationsFile(const std::string& locationsFile, const std::string& playerSettingsFile) {
    // The order matters: a missing file wins, then identity with the player's own file, and only
    // then the file name.
    if (!FileExists(locationsFile)) return LocationsKind::Missing;
    if (locationsFile == playerSettingsFile) return LocationsKind::PlayerFile;
    const std::string name = FileNameOf(locationsFile);
    if (name == "MirelRec.ini") return LocationsKind::RecorderFile;
    if (name == "Tivon.ini") return LocationsKind::SiblingFile;
    return LocationsKind::OtherFile;
}

bool LocationUsable(int index, const tPlayPrms& p) {
    // A slot with a caption is usable; slots 1 and 2 are also usable with only a path.
    return !p.Name.empty() || (index <= 2 && !p.FilePath.empty());
}

LocationsData LoadLocations(const std::string& locationsFile, const std::string& playerSettingsFile) {
    LocationsData d;
    d.Kind = KindOfLocationsFile(locationsFile, playerSettingsFile);
    if (d.Kind == LocationsKind::Missing) {
        // With no locations file there are two default slots in the home folder, and the sound
        // card is 1.
        d.PlayLocations[1] = {GetText(14021), HomeFolder(), "A_"};
        d.PlayLocations[2] = {GetText(14022), HomeFolder(), "B_"};
        d.OutputSoundCard = 1;
    } else {
        IniFile ini;
        ini.Load(locationsFile); // unreadable: every key reads as empty
        for (int i = 1; i <= MaxLocations; ++i) {
            tPlayPrms& p = d.PlayLocations[i];
            switch (d.Kind) {
            case LocationsKind::PlayerFile: {
                const std::string sec = "RECORD_" + std::to_string(i);
                p = {ini.ReadString(sec, "PLAY_CAPTION", ""), WithSlash(ini.ReadString(sec, "PLAY_PATH", "")),
                     ini.ReadString(sec, "PLAY_PREFIX", "")};
                break;
            }
            case LocationsKind::RecorderFile:
            case LocationsKind::SiblingFile: {
                // The recorder file names its sections by letter: 64 + 1 gives 'A', so slot 1
                // reads RECORD_A and slot 2 reads RECORD_B.
                const std::string sec = d.Kind == LocationsKind::RecorderFile
                                            ? "RECORD_" + std::string(1, static_cast<char>(64 + i))
                                            : "RECORD_" + std::to_string(i);
                p = {ini.ReadString(sec, "CAPTION", ""), WithSlash(ini.ReadString(sec, "PATH", "")),
                     ini.ReadString(sec, "PREFIX", "")};
                break;
            }
            // OtherFile leaves every slot empty, so unless slots were usable the fallback below
            // applies.
            default:
                break;
            }
        }
        // An invalid or missing value reads as 0 through ToInt.
        d.OutputSoundCard = ToInt(ini.ReadString("GENERAL", "OUTPUT_SOUNDCARD", "0"));
    }
    for (int i = 1; i <= MaxLocations; ++i)
        if (LocationUsable(i, d.PlayLocations[i])) ++d.LocationCount;
    // No usable slot: one fallback location in the home folder, so LocationCount is never 0 on
    // return.
    if (d.LocationCount == 0) {
        d.PlayLocations[1] = {GetText(18528), HomeFolder(), "A_"};
        d.LocationCount = 1;
    }
    return d;
}

bool SaveLocations(const std::string& file, const tPlayLocations& locations) {
    return UpdateUnderLock(file, [&](IniFile& ini) {
        for (int i = 1; i <= MaxLocations; ++i) {
            const std::string sec = "RECORD_" + std::to_string(i);
            const tPlayPrms& p = locations[i];
            ini.WriteString(sec, "PLAY_CAPTION", p.Name);
            // Paths are stored with a trailing slash, as LoadLocations would also make them.
            ini.WriteString(sec, "PLAY_PATH", WithSlash(p.FilePath));
            ini.WriteString(sec, "PLAY_PREFIX", p.Prefix);
        }
    });
}

bool WriteOutputSoundCard(const std::string& file, int device) {
    return UpdateUnderLock(file, [&](IniFile& ini) { ini.WriteString("GENERAL", "OUTPUT_SOUNDCARD", std::to_string(device)); });
}

bool WriteLanguageId(const std::string& file, int languageId) {
    return UpdateUnderLock(file, [&](IniFile& ini) {
        ini.WriteString("GENERAL", "LANGUAGE_ID", std::to_string(languageId));
        // The settings version is written together with the language id.
        ini.WriteString("GENERAL", "VERSION", std::to_string(PlayerSettingsVersion));
    });
}

// Clamps wanted into 0..deviceCount-1, then moves 0 to 1 when more than one device exists. For
// example, wanted 5 with 3 devices gives 2, wanted 0 with 3 gives 1, and any wanted with 1 device
// gives 0.
int ClampOutputDevice(int wanted, int deviceCount) {
    if (deviceCount <= 0) return 0;
    int n = wanted;
    if (n > deviceCount - 1) n = deviceCount - 1;
    if (n < 0) n = 0;
    if (n == 0 && deviceCount > 1) n = 1;
    return n;
}

// The program folder's file comes first, then the config folder's file. With create false, the
// program folder path is returned even though it does not exist.
std::string PlayerSettingsPath(const std::string& programDir, bool create) {
    std::string own = WithSlash(programDir) + "MirelPla.ini";
    if (FileExists(own)) return own;
    std::string cfg = ConfigFolder() + "MirelPla.ini";
    if (FileExists(cfg)) return cfg;
    if (!create) return own;
    // O_EXCL creates an empty file only when none exists. When this fails (for example, the
    // program folder is not writable), the config folder path is returned without being created.
    const int fd = ::open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        return own;
    }
    return cfg;
}

} // namespace mirel::player
