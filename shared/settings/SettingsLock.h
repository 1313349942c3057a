// The advisory lock that every read-modify-write of a settings file holds:
// flock() on the file's name + ".lock" (the lock file is left in place).
// Every program that rewrites a settings file shared with another takes it.
#pragma once

#include <string>

namespace mirel {

class SettingsLock {
public:
    // Blocks until the lock is held. Held() is false when the lock file cannot
    // be made (read-only folder): the caller goes on without it.
    explicit SettingsLock(const std::string& settingsFile);
    ~SettingsLock();
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace mirel
