// Where alarms are sent beyond the journal: the webhook and the mail settings
// of [ALARMS] in MirelRec.ini, read from the settings file given as a value,
// and the command that stores the SMTP password scrambled.
#pragma once

#include <string>
#include <vector>

namespace mirel::rec {

struct NotifySettings {
    // WEBHOOK_URL: http:// or https://, credentials in the URL allowed
    // (user:pass@host); empty when not set or refused.
    std::string WebhookUrl;

    // SMTP_URL: smtp:// (STARTTLS when the server offers it, required when a
    // user is set) or smtps:// (TLS from the start); empty when not set or
    // refused. SMTP_FROM, SMTP_TO (a comma list), SMTP_USER, SMTP_PASSWORD
    // (kept scrambled in the file, clear here).
    std::string SmtpUrl;
    std::string SmtpFrom;
    std::vector<std::string> SmtpTo;
    std::string SmtpUser;
    std::string SmtpPassword;
    // SMTP_INSECURE_TLS=1: accept a server certificate that cannot be checked
    // (self-signed). Only for tests and private relays; the default verifies.
    bool SmtpInsecureTls = false;

    // Why a key was refused ("SMTP_URL must start with smtp:// or smtps://"):
    // texts for the error log, never holding a secret.
    std::vector<std::string> Problems;

    bool WebhookOn() const { return !WebhookUrl.empty(); }
    bool MailOn() const { return !SmtpUrl.empty() && !SmtpFrom.empty() && !SmtpTo.empty(); }
};

// Reads [ALARMS] of the settings file. A missing file or section gives
// settings with nothing switched on; a file that cannot be read, or a value
// that is refused, switches that part off and says why in Problems.
NotifySettings ReadNotifySettings(const std::string& settingsFile);

// Stores the SMTP password scrambled as SMTP_PASSWORD in [ALARMS] (the file
// is kept readable by its owner only, under the settings lock). False with
// the reason in error when the password holds control characters or
// characters the scrambled form cannot keep, or the file cannot be written.
// An empty password removes the stored one. Reads nothing from stdin.
bool SetSmtpPassword(const std::string& settingsFile, const std::string& password, std::string& error);

// The URL as it may be shown or logged: scheme, host and port only; user,
// password, path and query (chat webhooks carry their token in the path) are
// left out. "(an unreadable URL)" when it cannot be parsed.
std::string UrlForLog(const std::string& url);

} // namespace mirel::rec
