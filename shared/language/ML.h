// Numbered texts from the language files "MirelRec" + number + ".lng".
// Every text the programs show comes from here.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mirel {

// The language in use and the one whose texts are on the windows (0 right
// after the start-up load, so the first menu choice always relabels).
extern int LanguageId;
extern int AppliedLanguage;

// ReadLanguageFile results.
constexpr int LngOk = 0;
constexpr int LngCannotOpen = -1; // the table keeps what it held
constexpr int LngReadFailed = -2; // the table is empty

// Loads a language file (current form, version >= 201, or legacy form, <= 200).
// A file that is damaged (shorter than its header announces, an index offset
// outside the text block, a text without terminator) counts as a failed read.
// Thread safety: call from the main thread; lookups from any thread stay valid.
int ReadLanguageFile(const std::string& path);
void ReleaseLanguageTable();

// Text n, or "" when the table has no such text.
std::string GetText(int n);

using FmtArg = std::variant<std::string, long long>;
// Text n as a template with %s (text) and %d (whole number) placeholders (the
// usual index, width, precision and "-" forms are understood). A template
// that does not fit its arguments gives "RESOURCE STRING n IS INVALID !".
std::string GetTextFmt(int n, const std::vector<FmtArg>& args);
// Bounds of one formatted text: a width or precision above MaxFieldWidth, or a
// result longer than MaxFormattedLength bytes, makes the template invalid.
constexpr long long MaxFieldWidth = 1024;
constexpr size_t MaxFormattedLength = 64 * 1024;
// The formatter itself: ok is false when the template does not fit.
std::string FormatTemplate(const std::string& tmpl, const std::vector<FmtArg>& args, bool& ok);

// "MirelRec01.lng" .. "MirelRec09.lng", then "MirelRec10.lng", ...
std::string LanguageFileName(int number);

// Start-up choice of the language: LANGUAGE_ID of "GENERAL" in the settings
// file, else 1 for a Turkish user interface (uiLanguageByte 31) and 2 for any
// other. Loads the file from programDir. Returns the message to show when the
// file could not be loaded.
std::optional<std::string> LoadStartLanguage(const std::string& settingsFile, int uiLanguageByte,
                                             const std::string& programDir);

struct LanguageFileInfo {
    int Number = 0;
    std::string Name; // as the menu shows it ("<name>" for language 99)
    std::string File; // full path
};
// Header of a language file: number and name. False when it cannot be read.
bool ReadLanguageHeader(const std::string& path, LanguageFileInfo& info);
// Every readable folder + prefix + "*.lng", in the order the folder lists them.
std::vector<LanguageFileInfo> ScanLanguageFiles(const std::string& folder, const std::string& prefix);

// The 16-bit user-interface language identifier from the locale's
// environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG): Turkish 0x041F, any other
// 0x0409, 0 when none is set.
int GetUILanguage();

// The error log's header line in the loaded language, naming the computer.
std::string ErrorLogHeaderText(const std::string& computerName);

} // namespace mirel
