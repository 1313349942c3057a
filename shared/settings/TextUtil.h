// Small text helpers shared by the settings, language and tag-file code.
// All texts in memory are UTF-8; the conversions below meet the encodings
// found on disk (UTF-16 files, 8-bit texts in the legacy code page).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirel {

// The 8-bit code page of legacy files and SHOUTcast v1 metadata.
inline constexpr const char* LegacyCodePage = "WINDOWS-1254";

bool IsValidUtf8(std::string_view s);
std::u32string Utf8ToU32(std::string_view s);         // invalid bytes become U+FFFD
std::string U32ToUtf8(std::u32string_view s);
void AppendUtf8(std::string& out, char32_t cp);         // one code point as UTF-8
std::string Utf16ToUtf8(const char16_t* s, size_t len); // unpaired surrogates become U+FFFD
std::u16string Utf8ToUtf16(std::string_view s);

// Legacy code page <-> UTF-8. Characters the target cannot hold become "?".
std::string LegacyToUtf8(std::string_view s);
std::string Utf8ToLegacy(std::string_view s);

// Number of characters (code points) of a UTF-8 text.
size_t Utf8Length(std::string_view s);
// The first n characters of a UTF-8 text.
std::string Utf8Left(std::string_view s, size_t n);

std::string TrimWhite(std::string_view s);
bool IEquals(std::string_view a, std::string_view b); // ASCII case-insensitive
std::string ToLowerAscii(std::string_view s);

// Strict decimal whole number (optional sign, digits, 32-bit range),
// surrounding blanks allowed; nullopt when the text is anything else.
std::optional<int> ParseInt(std::string_view s);
int StrToIntDef(std::string_view s, int def);

// Strict decimal number with a point ("4.5", "-1", "2.5e-1"; optional sign,
// surrounding blanks allowed), whatever the process locale; nullopt for
// anything else, infinities, NaN and values out of range included.
std::optional<double> ParseDouble(std::string_view s);

// Number texts never depend on the process locale.
std::string FormatFixed(double v, int decimals);

// The system's text for an errno value. Safe from any thread (std::strerror
// shares one buffer between threads).
std::string ErrnoMessage(int e);

// Folder names: with one trailing "/" added when missing, or without the
// trailing "/" (at most two removed).
std::string AddBackslash(const std::string& s);
std::string PathWithDelimiter(const std::string& s);
std::string PathWithoutDelimiter(const std::string& s);

// text into a fixed buffer of size bytes with its terminating 0, never
// cutting a character in two (size < 0: no limit).
void CopyToBuffer(char* dest, const std::string& text, int size);
// text cut or padded with ch to width characters (not bytes).
std::string PadLeft(const std::string& text, int width, char ch);
std::string PadRight(const std::string& text, int width, char ch);

} // namespace mirel
