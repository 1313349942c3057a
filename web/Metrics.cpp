// GET /metrics: the exposition text from the recorder's STATUS reply and the
// alarm journal, and the bearer token check.
#include "Metrics.h"

#include "LiveStatus.h"

#include "WebAuth.h"
#include "settings/FileUtil.h"
#include "settings/IniFile.h"
#include "settings/InstallPaths.h"
#include "settings/TextUtil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sodium.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace mirel::web {

namespace {

// Passed to ForNewLines as the line limit when AlarmJournalReader::Update reads the journal.
constexpr size_t MaxJournalLine = 1 << 20; // a longer "line" is not the recorder's: skipped

// Scrape replaces a channel's stored sample only once this much time has passed, so with scrapes
// every 5 s a new rate comes every second scrape, over 10 s.
constexpr int64_t MinRateSpanMs = 10000; // the write rate over at least this long

// Closes a descriptor at the end of a scope.
struct Fd {
    // -1 means there is nothing to close; Update wraps its descriptor in this so that each early
    // return closes it.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A number as the format writes it, whatever the locale: shortest form that
// reads back the same, "+Inf", "-Inf", "NaN".
std::string Number(double v) {
    // The exposition spells these values this way, and to_chars would not; to_chars with no format
    // gives the shortest text that reads back the same and ignores the locale, e.g. 0.1 gives
    // "0.1" and -6.0 gives "-6".
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    char b[64];
    const auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
}

// 32 bytes hold any int64_t, which takes at most 20 characters with its sign.
std::string Number(int64_t v) {
    char b[32];
    const auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
}

// The exposition text, family by family.
class Exposition {
public:
    // Must come before the family's Sample calls. help is written unescaped, so callers pass fixed
    // texts without line feeds.
    void Family(const char* name, const char* type, const char* help) {
        text_ += "# HELP ";
        text_ += name;
        text_ += ' ';
        text_ += help;
        text_ += "\n# TYPE ";
        text_ += name;
        text_ += ' ';
        text_ += type;
        text_ += '\n';
    }
    // Labels are written in the order given, each value through EscapeLabelValue, e.g. name "x",
    // {{"kind", "a\"b"}} and "1" give x{kind="a\"b"} 1.
    void Sample(const char* name, const std::vector<std::pair<const char*, std::string>>& labels,
                const std::string& value) {
        text_ += name;
        if (!labels.empty()) {
            text_ += '{';
            for (size_t i = 0; i < labels.size(); ++i) {
                if (i) text_ += ',';
                text_ += labels[i].first;
                text_ += "=\"";
                text_ += EscapeLabelValue(labels[i].second);
                text_ += '"';
            }
            text_ += '}';
        }
        text_ += ' ';
        text_ += value;
        text_ += '\n';
    }
    // Moves the text out, so each Exposition serves one scrape.
    std::string Take() { return std::move(text_); }

private:
    std::string text_;
};

// Each kind of alarm, by its journal name (ArchiveBehind is the last kind).
std::vector<std::string> AllKindNames() {
    // Every kind is listed, so that mirel_alarms_raised_total shows 0 for kinds the journal never
    // raised; this relies on the kinds running from 0 up to ArchiveBehind.
    std::vector<std::string> names;
    for (int k = 0; k <= static_cast<int>(rec::AlarmKind::ArchiveBehind); ++k)
        names.emplace_back(rec::AlarmKindName(static_cast<rec::AlarmKind>(k)));
    return names;
}

// ok is false both for text that is not JSON and for JSON that is not an object, e.g. an array;
// the empty object returned then makes every later lookup undefined.
QJsonObject ParseStatus(const std::string& status, bool* ok) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(status), &err);
    *ok = err.error == QJsonParseError::NoError && doc.isObject();
    return *ok ? doc.object() : QJsonObject();
}

// A channel's entry (1 or 2) of one of the counters' arrays; fallback when absent.
int64_t PerChannel(const QJsonObject& counters, const char* key, int channel, int64_t fallback) {
    // channel counts from 1: with "bytes": [100, 200], channel 2 gives 200, while channel 3 or a
    // non-number entry gives fallback. Scrape passes -1 to tell an absent entry from a zero.
    const QJsonArray a = counters[key].toArray();
    if (channel < 1 || channel > a.size() || !a[channel - 1].isDouble()) return fallback;
    return a[channel - 1].toInteger(fallback);
}

// Rounded to one decimal: 16384 gives 20·log10(0.5) = -6.02, so -6.0, and level 0 is clamped to 1,
// giving -90.3 rather than the log of zero.
double PeakDbfs(int level) {
    // 0..32767 from the recorder; silence reads as the 16-bit floor.
    const double v = std::clamp(level, 1, 32768) / 32768.0;
    return std::round(20.0 * std::log10(v) * 10.0) / 10.0;
}

} // namespace

// Blanks are trimmed here, as CheckMetricsToken trims the sent token, so that stray spaces in the
// settings file don't break matching.
std::string ReadMetricsToken(const InstallPaths& paths) {
    IniFile ini;
    ini.Load(paths.SettingsFile);
    return TrimWhite(ini.ReadString("WEB", "METRICS_TOKEN", ""));
}

MetricsToken CheckMetricsToken(WebAuth& auth, const std::string& address, const std::string& configured,
                               const char* authorization) {
    // None here lets the usual login decide when no token is configured or no Authorization header
    // came.
    if (configured.empty() || !authorization) return MetricsToken::None;
    std::string_view h(authorization);
    while (!h.empty() && (h.front() == ' ' || h.front() == '\t'))
        h.remove_prefix(1);
    // The scheme is compared case-insensitively, so "Bearer " and "BEARER " both match; it needs a
    // space, not a tab, right after the word, and the size check keeps the loop inside h.
    static constexpr std::string_view scheme = "bearer ";
    if (h.size() < scheme.size()) return MetricsToken::None;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(h[i])) != scheme[i]) return MetricsToken::None;
    h.remove_prefix(scheme.size());
    while (!h.empty() && (h.front() == ' ' || h.front() == '\t'))
        h.remove_prefix(1);
    while (!h.empty() && (h.back() == ' ' || h.back() == '\t'))
        h.remove_suffix(1);
    // Checked only once a bearer header is seen, so a blocked address without one still reaches
    // the usual login, and before any comparison, so a blocked address cannot go on trying tokens.
    if (auth.Blocked(address)) return MetricsToken::Blocked;
    // Both sides hashed to the same length first, so that the comparison
    // takes the same time whatever was sent.
    unsigned char sent[crypto_generichash_BYTES], want[crypto_generichash_BYTES];
    crypto_generichash(sent, sizeof sent, reinterpret_cast<const unsigned char*>(h.data()), h.size(), nullptr,
                       0);
    crypto_generichash(want, sizeof want, reinterpret_cast<const unsigned char*>(configured.data()),
                       configured.size(), nullptr, 0);
    // Only a mismatch counts as a failed login of address.
    if (sodium_memcmp(sent, want, sizeof sent) == 0) return MetricsToken::Right;
    auth.RecordFailure(address);
    return MetricsToken::Wrong;
}

const AlarmTally& AlarmJournalReader::Update() {
    // Opened afresh at each call, so a journal that was replaced is seen by its new device and
    // inode.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Other open errors keep the previous tally and position unchanged.
        if (errno == ENOENT) { // no journal (yet): no alarms
            tally_ = {};
            offset_ = 0;
            dev_ = ino_ = 0;
        }
        return tally_;
    }
    Fd f{fd};
    struct stat st {};
    // A failed fstat or a journal that is not a regular file also keeps the last tally.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return tally_;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // Another file under the path, or one shorter than what was read, restarts from offset 0 with
    // an empty tally, so the counts are rebuilt from the lines left and raised totals can go down
    // after pruning.
    if (static_cast<uint64_t>(st.st_dev) != dev_ || static_cast<uint64_t>(st.st_ino) != ino_ ||
        size < offset_) {
        tally_ = {};
        offset_ = 0;
        dev_ = static_cast<uint64_t>(st.st_dev);
        ino_ = static_cast<uint64_t>(st.st_ino);
    }
    ForNewLines(fd, offset_, size, MaxJournalLine, [this](std::string_view line) {
        const std::optional<rec::AlarmEvent> e = rec::AlarmEventFromJson(line);
        if (!e) return; // a foreign line
        const std::string kind = rec::AlarmKindName(e->Kind);
        // A raise counts, marks its id active and remembers (kind, channel) in Seen, so the active
        // gauge reads 0 after the clear instead of vanishing. A repeated raise of one id counts
        // twice but stays one active entry; clearing an unknown id does nothing.
        if (e->Raised) {
            ++tally_.RaisedTotal[kind];
            tally_.Active[e->Id] = {kind, e->Channel};
            tally_.Seen.insert({kind, e->Channel});
        } else {
            tally_.Active.erase(e->Id);
        }
    });
    return tally_; // a torn last line is read again next time
}

// Only these three characters change; every other byte, including multi-byte UTF-8, is copied as
// it is.
std::string EscapeLabelValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        if (ch == '\\')
            out += "\\\\";
        else if (ch == '"')
            out += "\\\"";
        else if (ch == '\n')
            out += "\\n";
        else
            out += ch;
    }
    return out;
}

std::string MetricsText(const std::string& status, const AlarmTally& alarms, const std::vector<int>& channels,
                        const std::map<int, double>& hoursLeft, const ArchiveState* archive) {
    // up becomes true only for a non-empty status that parses as a JSON object.
    bool up = false;
    const QJsonObject s = status.empty() ? QJsonObject() : ParseStatus(status, &up);
    const QJsonObject counters = s["counters"].toObject();
    const QJsonObject stream = counters["stream"].toObject();
    Exposition x;
    x.Family("mirel_up", "gauge", "1 when the recorder answers, else 0.");
    x.Sample("mirel_up", {}, up ? "1" : "0");

    // From the journal: served whether the recorder runs or not.
    x.Family("mirel_alarm_active", "gauge",
             "1 while an alarm of this kind and channel is raised (channel 0: the input).");
    // One sample per (kind, channel): every pair ever raised starts at 0 and each active one is
    // set to 1, so two active alarms of one kind and channel still give a single 1. The map orders
    // the samples by kind, then channel.
    std::map<std::pair<std::string, int>, int> active;
    for (const auto& key : alarms.Seen)
        active[key] = 0;
    for (const auto& [id, key] : alarms.Active)
        active[key] = 1;
    for (const auto& [key, on] : active)
        x.Sample("mirel_alarm_active", {{"kind", key.first}, {"channel", Number(int64_t{key.second})}},
                 on ? "1" : "0");
    x.Family("mirel_alarms_raised_total", "counter",
             "Alarms raised, by kind, as the alarm journal holds them.");
    // Every known kind starts at 0; a journal kind that AllKindNames lacks is still added by the
    // next loop.
    std::map<std::string, uint64_t> raised;
    for (const std::string& k : AllKindNames())
        raised[k] = 0;
    for (const auto& [k, n] : alarms.RaisedTotal)
        raised[k] = n;
    for (const auto& [k, n] : raised)
        x.Sample("mirel_alarms_raised_total", {{"kind", k}}, Number(static_cast<int64_t>(n)));
    if (archive && archive->Configured) { // from the journals: whether the recorder runs or not
        x.Family("mirel_archive_backlog_files", "gauge",
                 "Finished recordings not yet confirmed copied to the off-site remote.");
        x.Sample("mirel_archive_backlog_files", {}, Number(archive->BacklogFiles));
        x.Family("mirel_archive_backlog_bytes", "gauge",
                 "Bytes of the recordings waiting for their off-site copy.");
        x.Sample("mirel_archive_backlog_bytes", {}, Number(archive->BacklogBytes));
        x.Family("mirel_archive_failures_total", "counter",
                 "Off-site copies that failed, as the archiver's error log holds them.");
        x.Sample("mirel_archive_failures_total", {}, Number(archive->Failures));
    }
    // With no recorder answering, only the journal's and the archive's families are served.
    if (!up) return x.Take();

    x.Family("mirel_recording", "gauge", "1 while the recording channel records.");
    std::map<int, bool> recording;
    // A served channel missing from the "channels" array reads as not recording, through the map's
    // default false.
    for (const auto& v : s["channels"].toArray()) {
        const QJsonObject c = v.toObject();
        recording[c["channel"].toInt()] = c["recording"].toBool();
    }
    for (int ch : channels)
        x.Sample("mirel_recording", {{"channel", Number(int64_t{ch})}}, recording[ch] ? "1" : "0");
    x.Family("mirel_input_peak_dbfs", "gauge", "The input's peak level in dBFS.");
    x.Sample("mirel_input_peak_dbfs", {{"side", "left"}}, Number(PeakDbfs(s["levelL"].toInt())));
    x.Sample("mirel_input_peak_dbfs", {{"side", "right"}}, Number(PeakDbfs(s["levelR"].toInt())));
    // Without counters no byte, stream, overrun or disk families are written.
    if (counters.isEmpty()) return x.Take(); // a recorder without counters

    x.Family("mirel_bytes_written_total", "counter", "Bytes written into the recording channel's files.");
    for (int ch : channels)
        x.Sample("mirel_bytes_written_total", {{"channel", Number(int64_t{ch})}},
                 Number(PerChannel(counters, "bytes", ch, 0)));
    x.Family("mirel_files_total", "counter", "Recording files begun by the channel.");
    for (int ch : channels)
        x.Sample("mirel_files_total", {{"channel", Number(int64_t{ch})}},
                 Number(PerChannel(counters, "files", ch, 0)));
    x.Family("mirel_stream_connected", "gauge", "1 while the stream is connected to its server.");
    x.Sample("mirel_stream_connected", {}, stream["connected"].toBool() ? "1" : "0");
    // -1 stands for absent or non-numeric; the family is left out then rather than shown as a
    // listener count.
    const int64_t listeners = stream["listeners"].toInteger(-1);
    if (listeners >= 0) {
        x.Family("mirel_stream_listeners", "gauge", "Listeners of the stream, as its server last said.");
        x.Sample("mirel_stream_listeners", {}, Number(listeners));
    }
    x.Family("mirel_stream_reconnects_total", "counter",
             "Connections to the stream server tried beyond the first.");
    x.Sample("mirel_stream_reconnects_total", {},
             Number(static_cast<int64_t>(stream["reconnects"].toInteger(0))));
    x.Family("mirel_stream_dropped_buffers_total", "counter",
             "Input buffers the stream dropped because its encoder fell behind.");
    x.Sample("mirel_stream_dropped_buffers_total", {},
             Number(static_cast<int64_t>(stream["dropped"].toInteger(0))));
    x.Family("mirel_input_overruns_total", "counter",
             "Pieces of captured audio lost because the recording fell behind.");
    x.Sample("mirel_input_overruns_total", {},
             Number(static_cast<int64_t>(counters["overruns"].toInteger(0))));
    x.Family("mirel_disk_free_bytes", "gauge",
             "Free bytes on the file system of the channel's recording folder.");
    for (int ch : channels) {
        // A channel without a "diskFree" entry gets no sample.
        const int64_t free = PerChannel(counters, "diskFree", ch, -1);
        if (free >= 0) x.Sample("mirel_disk_free_bytes", {{"channel", Number(int64_t{ch})}}, Number(free));
    }
    x.Family("mirel_disk_hours_left", "gauge",
             "Hours until the channel's folder is full at its current write rate (+Inf: not written to).");
    for (int ch : channels) {
        const auto it = hoursLeft.find(ch);
        // Hours left only for channels with a known rate and a free-space figure in this reply.
        if (it != hoursLeft.end() && PerChannel(counters, "diskFree", ch, -1) >= 0)
            x.Sample("mirel_disk_hours_left", {{"channel", Number(int64_t{ch})}}, Number(it->second));
    }
    return x.Take();
}

// The archive folder is the journal's folder with its trailing slash, e.g.
// "/a/b/MirelRecAlarms.jsonl" gives "/a/b/"; a path without a slash gives "" because npos + 1
// wraps to 0.
MetricsSource::MetricsSource(const std::string& journalPath, std::string recorderSocket,
                             std::vector<int> channels)
    : journal_(journalPath), archive_(journalPath.substr(0, journalPath.find_last_of('/') + 1)),
      socket_(std::move(recorderSocket)), channels_(std::move(channels)) {}

std::string MetricsSource::Scrape(int64_t nowMs) {
    // Asked before taking the mutex, so concurrent scrapes do not queue behind each other's socket
    // round trips, only behind the journal and rate work.
    const std::string status = AskRecorderStatus(socket_);
    std::lock_guard<std::mutex> g(mutex_);
    // journal_, archive_ and the per-channel maps are touched only under mutex_, since the journal
    // reader is not thread-safe.
    const AlarmTally& alarms = journal_.Update();
    std::map<int, double> hoursLeft;
    bool ok = false;
    const QJsonObject counters =
        status.empty() ? QJsonObject() : ParseStatus(status, &ok)["counters"].toObject();
    for (int ch : channels_) {
        const int64_t bytes = PerChannel(counters, "bytes", ch, -1);
        const int64_t free = PerChannel(counters, "diskFree", ch, -1);
        // A channel with no bytes entry (recorder down or no counters) loses its sample and rate,
        // so its hours left vanish until two samples far enough apart are seen again.
        if (bytes < 0) {
            last_.erase(ch);
            rate_.erase(ch);
            continue;
        }
        auto it = last_.find(ch);
        // The sample is reset without a rate on first sight, when the byte count went down (a
        // restarted recorder) or when nowMs went backwards.
        if (it == last_.end() || bytes < it->second.Bytes || nowMs < it->second.Ms) {
            last_[ch] = {nowMs, bytes}; // first sight, or the recorder started again
        } else if (nowMs - it->second.Ms >= MinRateSpanMs) {
            rate_[ch] = static_cast<double>(bytes - it->second.Bytes) * 1000.0 /
                        static_cast<double>(nowMs - it->second.Ms);
            it->second = {nowMs, bytes};
        }
        const auto r = rate_.find(ch);
        if (r == rate_.end() || free < 0) continue;
        // Rounded to two decimals: 36,000,000,000 bytes free at 100,000 bytes per second is
        // 360,000 s, so 100 hours. A zero rate gives +Inf, and a negative one cannot occur because
        // a drop in bytes resets the sample.
        hoursLeft[ch] = r->second > 0
                            ? std::round(static_cast<double>(free) / r->second / 3600.0 * 100.0) / 100.0
                            : std::numeric_limits<double>::infinity();
    }
    return MetricsText(status, alarms, channels_, hoursLeft, &archive_.Update());
}

} // namespace mirel::web
