// Who may use the web service: the password check (libsodium Argon2id),
// sessions of logged-in browsers, and the limit on failed logins per address.
//
// Thread-safe: the server's connection threads call every method.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace mirel::web {

// libsodium must be initialised once before any other call; false when it cannot be.
bool InitCrypto();

// The Argon2id string for a password (libsodium's interactive limits); empty on failure.
std::string HashPassword(const std::string& password);

class WebAuth {
public:
    static constexpr int MaxFailuresPerMinute = 10;
    static constexpr int64_t SessionLifetimeMs = 12LL * 3600 * 1000;

    // steadyMs: the clock in milliseconds (default: the steady clock).
    WebAuth(std::string user, std::string passwordHash, std::function<int64_t()> steadyMs = {});

    // True when user and password are right. Both are always checked in full
    // (no early exit on the user name); comparisons take constant time.
    bool CheckCredentials(const std::string& user, const std::string& password);

    // Failed logins from an address: after more than MaxFailuresPerMinute
    // within a minute, Blocked() holds for the next minute.
    bool Blocked(const std::string& address);
    void RecordFailure(const std::string& address);

    // A new session; the token (64 hex digits) goes into the cookie.
    std::string NewSession();
    bool SessionValid(const std::string& token);
    void EndSession(const std::string& token);

private:
    using Key = std::array<unsigned char, 32>;
    Key Keyed(const std::string& text) const; // keyed hash with a per-process secret
    int64_t Now() const;

    const std::string user_, hash_;
    std::function<int64_t()> clock_;
    Key secret_{};
    std::mutex mutex_;
    std::optional<Key> goodCredentials_; // keyed hash of the last right "user\0password"
    std::map<Key, int64_t> sessions_;    // keyed hash of the token -> expiry
    struct Failures {
        std::deque<int64_t> Times;
        int64_t BlockedUntil = 0;
    };
    std::map<std::string, Failures> failures_;
};

} // namespace mirel::web
