// [ALARMS] webhook and mail settings: reading, checking, the SMTP password.
#include "alarms/NotifySettings.h"

#include "settings/IniFile.h"
#include "settings/Scramble.h"
#include "settings/SettingsLock.h"

#include <curl/curl.h>

#include <memory>

namespace mirel::rec {

namespace {

constexpr const char* Section = "ALARMS";
constexpr mode_t SettingsMode = 0600; // the file holds passwords

// Strips spaces and tabs at both ends only: "  a b\t" gives "a b", and a value of blanks alone
// gives an empty string, which the callers take as not set.
std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

using UrlHandle = std::unique_ptr<CURLU, void (*)(CURLU*)>;

// The URL's scheme (lower case) and host, or false when libcurl cannot parse it.
bool ParseUrl(const std::string& url, std::string& scheme, std::string& host, std::string* port = nullptr) {
    UrlHandle u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    auto part = [&](CURLUPart p, std::string& out) {
        char* v = nullptr;
        if (curl_url_get(u.get(), p, &v, 0) != CURLUE_OK || !v) return false;
        out = v;
        curl_free(v);
        return true;
    };
    // A URL that libcurl parses but that has no host, or an empty one, is still refused.
    if (!part(CURLUPART_SCHEME, scheme) || !part(CURLUPART_HOST, host) || host.empty()) return false;
    // When the URL names no port, getting it fails and the port is left empty, so UrlForLog then
    // adds no colon.
    if (port && !part(CURLUPART_PORT, *port)) port->clear();
    return true;
}

bool HasControl(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// A bare address "name@domain": what goes into MAIL FROM, RCPT TO and the headers.
bool PlainAddress(const std::string& a) {
    // Blanks, angle brackets, commas, semicolons, quotes and parentheses are refused, so one value
    // cannot carry a display name or a second address.
    if (a.empty() || HasControl(a) || a.find_first_of(" <>,;\"()") != std::string::npos) return false;
    // The last '@' splits it: "a@b" passes, while "@b" and "a@" fail, because the parts before and
    // after it must both be non-empty.
    const size_t at = a.rfind('@');
    return at != std::string::npos && at > 0 && at + 1 < a.size();
}

} // namespace

std::string UrlForLog(const std::string& url) {
    std::string scheme, host, port;
    if (!ParseUrl(url, scheme, host, &port)) return "(an unreadable URL)";
    return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

NotifySettings ReadNotifySettings(const std::string& settingsFile) {
    NotifySettings s;
    IniFile ini;
    std::string why;
    // When Load fails, both ways stay off and the reason is kept in Problems.
    if (!ini.Load(settingsFile, &why)) {
        s.Problems.push_back("Alarm notifications are off: " + settingsFile + " cannot be read (" + why +
                             ")");
        return s;
    }
    auto value = [&](const char* key) { return Trim(ini.ReadString(Section, key, "")); };

    const std::string webhook = value("WEBHOOK_URL");
    if (!webhook.empty()) {
        std::string scheme, host;
        // A refused webhook is only reported; reading goes on, so the mail settings still count.
        if (ParseUrl(webhook, scheme, host) && (scheme == "http" || scheme == "https"))
            s.WebhookUrl = webhook;
        else
            s.Problems.push_back("Alarm webhook is off: WEBHOOK_URL must be an http:// or https:// URL");
    }

    const std::string smtp = value("SMTP_URL");
    // The mail keys are checked in the order SMTP_URL, SMTP_FROM, SMTP_TO, and the first refusal
    // returns with every Smtp field still empty, so MailOn() is false.
    if (smtp.empty()) return s;
    std::string scheme, host;
    if (!ParseUrl(smtp, scheme, host) || (scheme != "smtp" && scheme != "smtps")) {
        s.Problems.push_back("Alarm mail is off: SMTP_URL must be an smtp:// or smtps:// URL");
        return s;
    }
    const std::string from = value("SMTP_FROM");
    if (!PlainAddress(from)) {
        s.Problems.push_back("Alarm mail is off: SMTP_FROM must be one address (name@domain)");
        return s;
    }
    std::vector<std::string> to;
    const std::string list = value("SMTP_TO");
    // The bound is <= so that the piece after the last comma is read too: "a@x,,b@y," gives "a@x"
    // and "b@y" with the empty pieces skipped; an empty list runs once and yields nothing.
    for (size_t pos = 0; pos <= list.size();) {
        const size_t comma = std::min(list.find(',', pos), list.size());
        const std::string a = Trim(list.substr(pos, comma - pos));
        pos = comma + 1;
        if (a.empty()) continue;
        if (!PlainAddress(a)) {
            s.Problems.push_back(
                "Alarm mail is off: SMTP_TO must be a comma list of addresses (name@domain)");
            return s;
        }
        to.push_back(a);
    }
    if (to.empty()) {
        s.Problems.push_back("Alarm mail is off: SMTP_TO names no address");
        return s;
    }
    s.SmtpUrl = smtp;
    s.SmtpFrom = from;
    s.SmtpTo = std::move(to);
    s.SmtpUser = value("SMTP_USER");
    // Read untrimmed, unlike the other keys, so the stored scrambled text reaches
    // UnscramblePassword as written.
    s.SmtpPassword = UnscramblePassword(ini.ReadString(Section, "SMTP_PASSWORD", ""));
    // Only exactly 1, after trimming, turns the certificate check off; any other value keeps it.
    s.SmtpInsecureTls = value("SMTP_INSECURE_TLS") == "1";
    return s;
}

bool SetSmtpPassword(const std::string& settingsFile, const std::string& password, std::string& error) {
    if (HasControl(password)) {
        error = "the password must not hold control characters";
        return false;
    }
    // An empty password is stored as an empty value; any other is stored only when scrambling it
    // and unscrambling the result gives the same text back.
    const std::string scrambled = password.empty() ? std::string() : ScramblePassword(password);
    if (UnscramblePassword(scrambled) != password) {
        error = "the password holds characters the settings file cannot keep";
        return false;
    }
    SettingsLock lock(settingsFile);
    std::string why;
    if (!WriteProfileString(settingsFile, Section, "SMTP_PASSWORD", scrambled, SettingsMode, &why)) {
        error = settingsFile + ": " + why;
        return false;
    }
    return true;
}

} // namespace mirel::rec
