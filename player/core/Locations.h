// The player's record locations and the settings it keeps: which file they
// come from, reading and saving them, the output device key, and the rule
// that picks the output device at start.
//
// Plain C++; main thread (reads and writes files).
#pragma once

#include <array>
#include <string>

namespace mirel::player {

constexpr int MaxLocations = 32;
constexpr int PlayerSettingsVersion = 3973;

// One record location.
struct tPlayPrms {
    std::string Name;     // display name
    std::string FilePath; // folder, with a trailing "/" unless empty
    std::string Prefix;   // file name prefix of its recordings
};
using tPlayLocations = std::array<tPlayPrms, MaxLocations + 1>; // [1..32]; [0] unused

// The kinds of settings file the locations can come from.
enum class LocationsKind {
    PlayerFile,   // the player's own file: sections RECORD_1..32, keys PLAY_CAPTION/PLAY_PATH/PLAY_PREFIX
    RecorderFile, // a file named "MirelRec.ini": sections RECORD_A.., keys CAPTION/PATH/PREFIX
    SiblingFile,  // a file named "Tivon.ini": sections RECORD_1..32, keys CAPTION/PATH/PREFIX
    OtherFile,    // any other existing file: no locations, only OUTPUT_SOUNDCARD
    Missing,      // no such file: the two default locations
};
// By the path (same path as the player's own file) and the file name (exact, case included).
LocationsKind KindOfLocationsFile(const std::string& locationsFile, const std::string& playerSettingsFile);

struct LocationsData {
    tPlayLocations PlayLocations;
    int LocationCount = 0;   // usable locations
    int OutputSoundCard = 0; // GENERAL/OUTPUT_SOUNDCARD (not a number: 0); 1 for a missing file
    LocationsKind Kind = LocationsKind::Missing;
};

// A location is usable when it has a name, or (locations 1 and 2 only) a folder.
bool LocationUsable(int index, const tPlayPrms& p);

// Reads the locations and OUTPUT_SOUNDCARD from locationsFile. A missing file
// gives locations 1 and 2 (texts 14021/14022, the home folder, "A_"/"B_");
// when nothing is usable, location 1 := (text 18528, the home folder, "A_").
// Texts come from the language table in force.
LocationsData LoadLocations(const std::string& locationsFile, const std::string& playerSettingsFile);

// Writes all 32 sections (empty values included) into file, under the
// settings lock, keeping every other line. False when it cannot be written.
bool SaveLocations(const std::string& file, const tPlayLocations& locations);

// Writes GENERAL/OUTPUT_SOUNDCARD into file under the settings lock, keeping
// every other key and the file's permission bits.
bool WriteOutputSoundCard(const std::string& file, int device);
// Writes GENERAL/LANGUAGE_ID and VERSION (3973) under the settings lock.
bool WriteLanguageId(const std::string& file, int languageId);

// The output device to use at start: a number above the last device becomes
// the last; 0 (no sound) becomes 1 when a real device exists.
int ClampOutputDevice(int wanted, int deviceCount);

// Where the player's own settings file is: <programDir>MirelPla.ini when it
// exists, else $XDG_CONFIG_HOME/mirel/MirelPla.ini (default ~/.config/mirel/)
// when that exists. Otherwise, with create set, an empty file is made in the
// program folder and that path returned, or the configuration folder's path
// when the program folder refuses it (the file is made there only when
// something is written). Without create nothing is written: the program
// folder's path is returned.
std::string PlayerSettingsPath(const std::string& programDir, bool create);

// The user's configuration folder for Mirel, with a trailing "/".
std::string ConfigFolder();
// The user's home folder, with a trailing "/".
std::string HomeFolder();

} // namespace mirel::player
