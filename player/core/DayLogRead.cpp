// Reading the day logs (see DayLogRead.h).
#include "core/DayLogRead.h"

#include "core/RecordingLength.h"
#include "settings/DateTime.h"
#include "settings/JsonLine.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirel::player {

namespace {

using Json = JsonValue;

// A line counts only when it is a JSON object whose "t" and "type" are both strings; torn lines,
// arrays and foreign records give nullopt, so every caller simply skips them.
std::optional<Json> ParseLine(std::string_view line) {
    std::optional<Json> parsed = ParseJson(line);
    if (!parsed || parsed->K != Json::Obj) return std::nullopt;
    const Json& v = *parsed;
    const Json* t = v.Get("t");
    const Json* type = v.Get("type");
    if (!t || t->K != Json::Str || !type || type->K != Json::Str) return std::nullopt;
    return parsed;
}

std::optional<double> Number(const Json& o, std::string_view key) {
    return JsonNumber(o, key);
}
std::string StrOf(const Json& o, std::string_view key) {
    return JsonString(o, key);
}

// Reads the whole file into buf (reused between files); false when it cannot be read.
bool ReadWhole(const std::string& path, std::string& buf) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Only regular files are read: a directory or device at the path gives false, though its
    // descriptor is still closed below.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    buf.clear();
    if (ok) {
        // The buffer is sized once from fstat, so bytes appended after that call are not read in
        // this pass.
        buf.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < buf.size()) {
            const ssize_t n = ::read(fd, buf.data() + done, buf.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A zero-byte read means end of file before st_size was reached; any other error stops
            // the reading with what was read so far.
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        buf.resize(done); // a file that shrank meanwhile: what was read
    }
    ::close(fd);
    return ok;
}

// Calls f(line) for every complete line (a torn last line has no newline).
template <typename F> void ForLines(std::string_view data, F&& f) {
    size_t pos = 0;
    while (pos < data.size()) {
        const void* nl = std::memchr(data.data() + pos, '\n', data.size() - pos);
        // Text after the last newline is never passed to f. So "a\nb" yields only "a", and a line
        // still being written is not parsed half-way.
        if (!nl) break;
        const size_t end = static_cast<size_t>(static_cast<const char*>(nl) - data.data());
        f(data.substr(pos, end - pos));
        pos = end + 1;
    }
}

// Latin-1 (U+00C0..U+00FF) and Latin Extended-A (U+0100..U+017F) to a base
// letter; '.' keeps the character.
const char Latin1[] = "aaaaaaaceeeeiiiidnooooo.ouuuuy.."
                      "aaaaaaaceeeeiiiidnooooo.ouuuuy.y";
const char LatinA[] =
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiiiiijjkkkllllllllllnnnnnnnnnoooooooorrrrrrsssssssstt"
    "ttttuuuuuuuuuuuuwwyyyzzzzzzs";

} // namespace

std::string FoldForSearch(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Only ASCII A..Z change, by +32: 'Q' (0x51) becomes 'q' (0x71). Every other ASCII byte is
        // copied unchanged.
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            ++i;
            continue;
        }
        uint32_t cp = 0;
        size_t len = 0;
        // The lead byte gives the sequence length. Bytes 0xC0, 0xC1, 0xF5 and above, and stray
        // continuation bytes 0x80..0xBF get length 0 and take the invalid path below.
        if (c >= 0xc2 && c < 0xe0) {
            len = 2;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c < 0xf0) {
            len = 3;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c < 0xf5) {
            len = 4;
            cp = c & 0x07;
        }
        // The sequence must fit in the text, and each following byte must have the form 10xxxxxx.
        // For example, C3 A9 decodes to cp = (0x03 << 6) | 0x29 = 0xE9, which is index 0x29 in
        // Latin1.
        bool ok = len > 0 && i + len <= text.size();
        for (size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            ok = (b & 0xc0) == 0x80;
            cp = (cp << 6) | (b & 0x3f);
        }
        // Only the one bad byte is copied and scanning resumes at the next byte, so a broken
        // sequence does not swallow the text that follows.
        if (!ok) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        char base = '.';
        if (cp >= 0xc0 && cp <= 0xff)
            base = Latin1[cp - 0xc0];
        else if (cp >= 0x100 && cp <= 0x17f)
            base = LatinA[cp - 0x100];
        // A combining mark adds nothing, so a letter followed by U+0301 folds to that letter
        // alone.
        if (cp >= 0x300 && cp <= 0x36f) {
            // a combining mark: dropped
        } else if (base != '.')
            out += base;
        else
            out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

std::vector<DayLogFile> ListDayLogs(const std::string& folder, const std::string& prefix, int from, int to) {
    std::vector<DayLogFile> out;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return out;
    std::string dir = folder;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    while (dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        // 14 is the 8-digit date plus ".jsonl". For a 16-character name, the stamp is characters
        // 2..9 and the prefix is the first 2 characters.
        if (name.size() < 14 || name.substr(name.size() - 6) != ".jsonl") continue;
        const std::string_view stamp = name.substr(name.size() - 14, 8);
        DateParts dp;
        if (!ParseCompactDate(stamp, dp)) continue;
        const std::string pre(name.substr(0, name.size() - 14));
        if (!prefix.empty() && pre != prefix) continue;
        // Packing the date as year*10000+month*100+day keeps date order as number order and
        // matches the yyyymmdd form of from and to.
        const int ymd = dp.Year * 10000 + dp.Month * 100 + dp.Day;
        if (ymd < from || ymd > to) continue;
        out.push_back(DayLogFile{dir + std::string(name), pre, dp.Year, dp.Month, dp.Day});
    }
    ::closedir(d);
    // readdir gives no order, so the list is sorted by date and then prefix. FindTitlesIn relies
    // on this date order to carry end lines from one day to the next.
    std::sort(out.begin(), out.end(), [](const DayLogFile& a, const DayLogFile& b) {
        const int x = a.Year * 10000 + a.Month * 100 + a.Day, y = b.Year * 10000 + b.Month * 100 + b.Day;
        return x != y ? x < y : a.Prefix < b.Prefix;
    });
    return out;
}

namespace {

// The type's first letter: the writer puts "type" right after the
// 25-character time, so it stands at this column ('t' title, 'f' file, 'l'
// loudness, 'a' alarm). Lines that do not have it there are parsed in full.
constexpr size_t TypeColumn = 41;
// The line starts with 6 characters before the 25-character time, which fills columns 6..30; Head
// then fills columns 31..40. A '?' makes callers parse the line in full.
char TypeLetter(std::string_view line) {
    static constexpr std::string_view Head = "\",\"type\":\"";
    if (line.size() > TypeColumn && line.substr(TypeColumn - Head.size(), Head.size()) == Head)
        return line[TypeColumn];
    return '?';
}

// Every recording in folder, by the local day (DaysFromCivil) of its stamp.
std::map<int64_t, std::vector<Recording>> RecordingsByDay(const std::string& dir) {
    std::map<int64_t, std::vector<Recording>> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (const dirent* e = ::readdir(d)) {
        // DT_UNKNOWN is kept because some filesystems do not report the type; RecordingFromPath
        // then decides by the name alone.
        if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
        auto r = RecordingFromPath(e->d_name);
        if (!r) continue;
        r->Path = dir + r->Name;
        // The map is keyed by the stamp's day number, so FindHolder can look up the log's day and
        // the day before it directly.
        out[DaysFromCivil(r->Stamp.Year, r->Stamp.Month, r->Stamp.Day)].push_back(std::move(*r));
    }
    ::closedir(d);
    return out;
}

// The recording of log's prefix that holds moment t (POSIX seconds): the
// latest one begun at or before t (that day or the day before) that had not
// ended by then, by the day log's end lines or else by its decoded length.
void FindHolder(const DayLogFile& log, int64_t t, FindHit& hit,
                const std::map<int64_t, std::vector<Recording>>& recordings,
                const std::map<std::string, int64_t>& ends, std::map<std::string, int64_t>& lengths) {
    const int64_t day = DaysFromCivil(log.Year, log.Month, log.Day);
    const Recording* best = nullptr;
    int64_t bestStart = 0;
    // The previous day is searched too, so a recording begun before midnight still holds moments
    // after it.
    for (int64_t dd = day - 1; dd <= day; ++dd) {
        auto it = recordings.find(dd);
        if (it == recordings.end()) continue;
        for (const Recording& r : it->second) {
            if (r.Prefix != log.Prefix) continue;
            // The reading of the stamp that lies at or before t (the later one when both do).
            const int64_t start = r.Start.Late <= t ? r.Start.Late : r.Start.Early;
            if (start > t) continue;
            // On equal starts the greater name wins, so the result does not depend on readdir
            // order.
            if (!best || start > bestStart || (start == bestStart && r.Name > best->Name)) {
                best = &r;
                bestStart = start;
            }
        }
    }
    if (!best) return;
    auto e = ends.find(best->Name);
    if (e != ends.end()) {
        // An end line at or after t keeps the recording; a moment after its end has no holder.
        if (t > e->second) return;
    } else {
        // A recording with no end line yet (being recorded, or cut off):
        // its length from the file, measured once per search.
        auto known = lengths.find(best->Path);
        if (known == lengths.end()) known = lengths.emplace(best->Path, RecordingLengthMs(best->Path)).first;
        const int64_t len = known->second;
        // A negative length (not measurable) is taken as still holding. For example, a start of
        // 100 and t of 190 with a length of 60000 ms gives 90000 > 60000, so there is no holder.
        if (len >= 0 && (t - bestStart) * 1000 > len) return;
    }
    hit.Recording = best->Path;
    hit.OffsetSec = t - bestStart;
}

void AddEnd(std::string_view line, std::map<std::string, int64_t>& ends) {
    // The substring test avoids a full parse of most file lines. A later end line with the same
    // name overwrites the earlier one.
    if (line.find("\"event\":\"end\"") == std::string_view::npos) return;
    auto j = ParseLine(line);
    if (!j || StrOf(*j, "event") != "end") return;
    int64_t t = 0;
    if (IsoToUnix(StrOf(*j, "t"), t)) ends[StrOf(*j, "name")] = t;
}

} // namespace

std::vector<FindHit> FindTitles(const std::string& folder, const std::string& prefix, int from, int to,
                                const std::string& query) {
    // SIZE_MAX means the search never stops early and nothing is cut.
    return FindTitlesIn(folder, ListDayLogs(folder, prefix, from, to), query, SIZE_MAX);
}

std::vector<FindHit> FindTitlesIn(const std::string& folder, const std::vector<DayLogFile>& logs,
                                  const std::string& query, size_t limit, bool* truncated) {
    std::vector<FindHit> hits;
    if (truncated) *truncated = false;
    const std::string q = FoldForSearch(query);
    // rawCheck holds only when the folded query has no character the writer escapes; only then may
    // a raw line be rejected without parsing it.
    const bool rawCheck = std::none_of(q.begin(), q.end(), [](char c) {
        return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    std::string dir = folder;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    bool indexed = false;
    std::map<int64_t, std::vector<Recording>> recordings; // read at the first hit
    std::map<std::string, int64_t> lengths;               // of recordings without an end line
    // The end lines of each prefix's previous day: a recording begun then may end in it.
    std::map<std::string, std::pair<int64_t, std::map<std::string, int64_t>>> lastEnds;
    std::string buf;
    for (const DayLogFile& log : logs) {
        // The limit is checked only between logs, so one log can push hits past it; the trim at
        // the end cuts them back.
        if (hits.size() >= limit) { // the later logs are left unread
            if (truncated) *truncated = true;
            break;
        }
        if (!ReadWhole(log.Path, buf)) continue;
        const int64_t day = DaysFromCivil(log.Year, log.Month, log.Day);
        std::map<std::string, int64_t> ends;
        auto& last = lastEnds[log.Prefix];
        // End lines are carried over only when the previous log read for this prefix is exactly
        // the day before; after a gap, none are carried.
        if (last.first == day - 1) ends = last.second;
        std::map<std::string, int64_t> today;
        struct Match {
            std::string Text, T;
            int64_t Unix;
        };
        std::vector<Match> matches;
        ForLines(buf, [&](std::string_view line) {
            const char type = TypeLetter(line);
            // File lines only supply end events; they are never searched for titles.
            if (type == 'f') {
                AddEnd(line, today);
                return;
            }
            // Loudness and alarm lines are skipped without parsing.
            if (type != 't' && type != '?') return;
            // The writer escapes only quotes, backslashes and control
            // characters, so a text that matches a query without those
            // also matches in the line as written: the others need no parse.
            if (rawCheck && FoldForSearch(line).find(q) == std::string::npos) return;
            auto j = ParseLine(line);
            // '?' lines may be of any type, so the parsed type is checked here.
            if (!j || StrOf(*j, "type") != "title") return;
            std::string text = StrOf(*j, "text");
            // The raw check may match field names or other fields, so the decoded text itself must
            // contain the query.
            if (FoldForSearch(text).find(q) == std::string::npos) return;
            std::string t = StrOf(*j, "t");
            int64_t unix = 0;
            if (!IsoToUnix(t, unix)) return;
            matches.push_back(Match{std::move(text), std::move(t), unix});
        });
        // This day's end lines override the carried ones that have the same name.
        for (const auto& [n, e] : today)
            ends[n] = e;
        // This is updated even on days without matches, so the next day can still use these end
        // lines.
        last = {day, std::move(today)};
        // The recording folder is scanned once, and only when some log has a match.
        if (!matches.empty() && !indexed) {
            recordings = RecordingsByDay(dir);
            indexed = true;
        }
        for (Match& m : matches) {
            FindHit h;
            // The date is the first 10 characters of the time and the clock time is the 8
            // characters after position 11.
            h.Date = m.T.substr(0, 10);
            h.Time = m.T.substr(11, 8);
            h.Unix = m.Unix;
            h.Prefix = log.Prefix;
            h.Title = std::move(m.Text);
            FindHolder(log, m.Unix, h, recordings, ends, lengths);
            hits.push_back(std::move(h));
        }
    }
    // Hits are ordered by date, time and prefix strings, which mixes prefixes within a day;
    // stable_sort keeps log order when all three are equal.
    std::stable_sort(hits.begin(), hits.end(), [](const FindHit& a, const FindHit& b) {
        return a.Date != b.Date ? a.Date < b.Date : a.Time != b.Time ? a.Time < b.Time : a.Prefix < b.Prefix;
    });
    if (hits.size() > limit) {
        hits.resize(limit);
        if (truncated) *truncated = true;
    }
    return hits;
}

// ---- A day for the day view ----

DayLogContent ReadDayLog(const std::string& path) {
    DayLogContent out;
    std::string buf;
    // Read stays false and every list stays empty when the file cannot be read.
    if (!ReadWhole(path, buf)) return out;
    out.Read = true;
    std::map<std::string, size_t> open; // raised alarms by id: their place in out.Alarms
    // NaN or infinite numbers count as absent, just like missing keys.
    auto finite = [](const Json& o, std::string_view key) -> std::optional<double> {
        auto v = Number(o, key);
        if (v && !std::isfinite(*v)) return std::nullopt;
        return v;
    };
    ForLines(buf, [&](std::string_view line) {
        const char type = TypeLetter(line);
        if (type != 't' && type != 'l' && type != 'a' && type != '?') return;
        auto j = ParseLine(line);
        if (!j) return;
        const std::string kind = StrOf(*j, "type");
        const std::string t = StrOf(*j, "t");
        int64_t unix = 0;
        if (!IsoToUnix(t, unix)) return;
        if (kind == "alarm") {
            const std::string id = StrOf(*j, "id");
            const std::string event = StrOf(*j, "event");
            if (event == "raised") {
                // A second raise with the same id points open at the new entry; the earlier entry
                // keeps To 0.
                open[id] = out.Alarms.size();
                out.Alarms.push_back(DayAlarm{unix, 0, StrOf(*j, "kind"), StrOf(*j, "text")});
            } else if (event == "cleared") {
                auto it = open.find(id);
                if (it != open.end()) {
                    out.Alarms[it->second].To = unix;
                    open.erase(it);
                } else { // raised on an earlier day
                    // A clear with no raise in this log gets From 0.
                    out.Alarms.push_back(DayAlarm{0, unix, StrOf(*j, "kind"), StrOf(*j, "text")});
                }
            }
        } else if (kind == "title") {
            // The clock time is characters 11..18 of the time, the same slice FindTitlesIn uses.
            out.Titles.push_back(DayTitle{unix, t.substr(11, 8), StrOf(*j, "text")});
        } else if (kind == "loudness") {
            DayMinute m;
            m.Unix = unix;
            // A missing or non-finite duration or silence reads as 0, not absent.
            m.Seconds = finite(*j, "dur_s").value_or(0);
            m.ShortTermMean = finite(*j, "s_mean");
            m.ShortTermMax = finite(*j, "s_max");
            m.MomentaryMax = finite(*j, "m_max");
            m.TruePeakMax = finite(*j, "tp_max");
            m.SilentSeconds = finite(*j, "silent_s").value_or(0);
            out.Minutes.push_back(m);
        }
    });
    return out;
}

// ---- The report ----

namespace {

// Bin k stands for the level (k + 0.5) * BinWidth: bin -46 has its centre at -22.75.
constexpr double BinWidth = 0.5; // as the recorder writes them

// EnergyOf and LufsOf are inverses of each other: LufsOf(EnergyOf(x)) gives x back.
double EnergyOf(double lufs) {
    return std::pow(10.0, (lufs + 0.691) / 10.0);
}
double LufsOf(double energy) {
    return -0.691 + 10.0 * std::log10(energy);
}

// Blocks maps each bin to its count and summed energy, and ShortTerm maps each bin to its count.
// Merging bins with Add lets the day's figures be gated over all of its blocks rather than
// averaged from the hour figures.
struct Acc {
    std::map<int, std::pair<double, double>> Blocks;
    std::map<int, double> ShortTerm;
    std::optional<double> Peak;
    double Silent = 0;
    int Titles = 0;
    bool Any = false;
    void Add(const Acc& o) {
        for (const auto& [k, v] : o.Blocks) {
            Blocks[k].first += v.first;
            Blocks[k].second += v.second;
        }
        for (const auto& [k, v] : o.ShortTerm)
            ShortTerm[k] += v;
        // The peak of a merge is the larger peak; an absent peak never replaces a present one.
        if (o.Peak && (!Peak || *o.Peak > *Peak)) Peak = o.Peak;
        Silent += o.Silent;
        Titles += o.Titles;
        Any = Any || o.Any;
    }
    ReportRow Row(std::string label) const {
        ReportRow r;
        r.Label = std::move(label);
        r.Integrated = IntegratedFromBins(Blocks);
        r.Range = RangeFromBins(ShortTerm);
        r.TruePeak = Peak;
        r.SilentSeconds = Silent;
        r.Titles = Titles;
        return r;
    }
};

// Gives one decimal place, "-" for absent, and turns "-0.0" into "0.0" so values rounding to zero
// print without a sign.
std::string Fixed(std::optional<double> v) {
    if (!v) return "-";
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, *v, std::chars_format::fixed, 1);
    std::string s(buf, r.ptr);
    if (s == "-0.0") s = "0.0";
    return s;
}

} // namespace

std::optional<double> IntegratedFromBins(const std::map<int, std::pair<double, double>>& blocks) {
    double n = 0, e = 0;
    for (const auto& [k, v] : blocks) {
        n += v.first;
        e += v.second;
    }
    // Gating happens in two passes. First the mean over every block sets a gate 10 below it; then
    // only bins whose own mean reaches the gate are averaged. For example, bins at -20 and -40
    // with one block each have a mean near -23.0 and a gate near -33.0, so -40 is dropped and the
    // result is -20.
    if (n <= 0 || e <= 0) return std::nullopt;
    const double gate = LufsOf(e / n) - 10.0;
    double gn = 0, ge = 0;
    for (const auto& [k, v] : blocks) {
        // Bins with no count or no energy are skipped, which also keeps log10 away from zero.
        if (v.first <= 0 || v.second <= 0 || LufsOf(v.second / v.first) < gate) continue;
        gn += v.first;
        ge += v.second;
    }
    if (gn <= 0) return std::nullopt;
    return LufsOf(ge / gn);
}

std::optional<double> RangeFromBins(const std::map<int, double>& shortTerm) {
    double n = 0, e = 0;
    for (const auto& [k, c] : shortTerm) {
        n += c;
        e += c * EnergyOf((k + 0.5) * BinWidth);
    }
    if (n <= 0) return std::nullopt;
    // The gate is 20 below the count-weighted mean energy of the bin centres; only bins with a
    // centre at or above it are kept.
    const double gate = LufsOf(e / n) - 20.0;
    std::vector<std::pair<double, double>> kept; // centre, count (ascending)
    double total = 0;
    for (const auto& [k, c] : shortTerm) {
        const double centre = (k + 0.5) * BinWidth;
        if (centre < gate || c <= 0) continue;
        kept.emplace_back(centre, c);
        total += c;
    }
    if (total <= 0) return std::nullopt;
    auto percentile = [&](double p) {
        // Each percentile is the first kept bin whose running count exceeds (total - 1) * p. With
        // two bins of 10, 0.10 wants 1.9 and lands in the first, while 0.95 wants 18.05 and lands
        // in the second, so the range is the gap between their centres.
        const double want = (total - 1) * p;
        double seen = 0;
        for (const auto& [centre, c] : kept) {
            seen += c;
            if (seen > want) return centre;
        }
        return kept.back().first;
    };
    return percentile(0.95) - percentile(0.10);
}

DayReport ReportDay(const DayLogFile& log) {
    DayReport rep;
    std::map<int, Acc> hours;
    std::string buf;
    // Prefix stays empty for an unreadable log, which marks the report as failed.
    if (!ReadWhole(log.Path, buf)) return rep;
    rep.Prefix = log.Prefix;
    ForLines(buf, [&](std::string_view line) {
        const char type = TypeLetter(line);
        if (type != 't' && type != 'l' && type != '?') return;
        auto j = ParseLine(line);
        if (!j) return;
        const std::string kind = StrOf(*j, "type");
        const bool title = kind == "title";
        if (!title && kind != "loudness") return;
        const std::string t = StrOf(*j, "t");
        int hour = 0;
        // The hour is characters 11..12 of the time; a line without a valid 0..23 hour is skipped.
        if (t.size() < 13 || std::from_chars(t.data() + 11, t.data() + 13, hour).ec != std::errc() ||
            hour < 0 || hour > 23)
            return;
        // An entry is created only for hours that have a title or loudness line, so hours with
        // neither produce no row.
        Acc& a = hours[hour];
        a.Any = true;
        if (title) {
            ++a.Titles;
            return;
        }
        if (auto tp = Number(*j, "tp_max"); tp && (!a.Peak || *tp > *a.Peak)) a.Peak = tp;
        if (auto s = Number(*j, "silent_s")) a.Silent += *s;
        // "g" holds [bin, count, energy] triples, and "st" below holds [bin, count] pairs. Entries
        // with a negative count or energy are ignored, and bins are truncated to int.
        if (const Json* g = j->Get("g"); g && g->K == Json::Arr)
            for (const Json& b : g->A)
                if (b.K == Json::Arr && b.A.size() == 3 && b.A[0].K == Json::Num && b.A[1].K == Json::Num &&
                    b.A[2].K == Json::Num && b.A[1].N >= 0 && b.A[2].N >= 0) {
                    auto& slot = a.Blocks[static_cast<int>(b.A[0].N)];
                    slot.first += b.A[1].N;
                    slot.second += b.A[2].N;
                }
        if (const Json* st = j->Get("st"); st && st->K == Json::Arr)
            for (const Json& b : st->A)
                if (b.K == Json::Arr && b.A.size() == 2 && b.A[0].K == Json::Num && b.A[1].K == Json::Num &&
                    b.A[1].N >= 0)
                    a.ShortTerm[static_cast<int>(b.A[0].N)] += b.A[1].N;
    });
    Acc day;
    // Hours come out in ascending order. The day row is computed from the merged bins, not from
    // the hour rows.
    for (const auto& [h, a] : hours) {
        char label[8];
        // An hour of 7 gives "07:00", which fits in the 8 bytes.
        std::snprintf(label, sizeof label, "%02d:00", h);
        rep.Hours.push_back(a.Row(label));
        day.Add(a);
    }
    rep.Total = day.Row("day");
    return rep;
}

std::string ReportText(const std::vector<DayReport>& reports) {
    std::string out;
    char buf[256];
    for (const DayReport& r : reports) {
        // A blank line separates the channels.
        if (!out.empty()) out += '\n';
        out += "Channel " + r.Prefix + "\n";
        std::snprintf(buf, sizeof buf, "%-6s %10s %8s %10s %9s %7s\n", "hour", "LUFS", "LRA LU", "peak dBTP",
                      "silent s", "titles");
        out += buf;
        auto row = [&](const ReportRow& x) {
            // Each figure is formatted with Fixed, so an absent value prints as "-" in its column.
            std::snprintf(buf, sizeof buf, "%-6s %10s %8s %10s %9s %7d\n", x.Label.c_str(),
                          Fixed(x.Integrated).c_str(), Fixed(x.Range).c_str(), Fixed(x.TruePeak).c_str(),
                          Fixed(x.SilentSeconds).c_str(), x.Titles);
            out += buf;
        };
        for (const ReportRow& x : r.Hours)
            row(x);
        row(r.Total);
    }
    return out;
}

std::string ReportCsv(const std::vector<DayReport>& reports) {
    std::string out = "channel,hour,lufs,lra_lu,true_peak_dbtp,silent_s,titles\n";
    // Here an absent value leaves the cell empty instead of "-"; silent seconds and titles always
    // carry a number.
    auto cell = [](std::optional<double> v) { return v ? Fixed(v) : std::string(); };
    for (const DayReport& r : reports) {
        auto row = [&](const ReportRow& x) {
            out += r.Prefix + "," + x.Label + "," + cell(x.Integrated) + "," + cell(x.Range) + "," +
                   cell(x.TruePeak) + "," + Fixed(x.SilentSeconds) + "," + std::to_string(x.Titles) + "\n";
        };
        for (const ReportRow& x : r.Hours)
            row(x);
        row(r.Total);
    }
    return out;
}

} // namespace mirel::player
