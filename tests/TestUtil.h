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

// Runs a shell command and returns what it printed on stdout.
std::string RunCommand(const std::string& cmd);

// Loads a language table made of these texts (language 1).
void LoadTestLanguage(const std::map<int, std::string>& texts);

} // namespace mirel::test
