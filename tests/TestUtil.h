#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mirel::test {

// A fresh folder under /tmp, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; } // ends with "/"
    std::string File(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// Locales whose decimal separator is a comma: our first users' and a second
// one. Number texts in files, command lines and on the wire must not change
// under them. scripts/install-deps.sh generates both.
inline const char* const CommaLocales[] = {"tr_TR.UTF-8", "de_DE.UTF-8"};

// Sets the process locale (every category, as a Qt program takes it from
// LANG/LC_ALL) and puts the old one back at the end. A locale the machine
// lacks throws, so the test fails and says which one is missing instead of
// passing under the C locale.
class ScopedLocale {
public:
    explicit ScopedLocale(const std::string& name);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    std::string old_;
};

// Runs a shell command and returns what it printed on stdout.
std::string RunCommand(const std::string& cmd);

// Loads a language table made of these texts (language 1).
void LoadTestLanguage(const std::map<int, std::string>& texts);

// A TCP port on 127.0.0.1 free a moment ago (the kernel's choice), for a
// server the test starts itself; 0 when none could be had.
int FreeLoopbackPort();

} // namespace mirel::test
