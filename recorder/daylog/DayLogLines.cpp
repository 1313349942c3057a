// Building the day log's lines (see DayLogLines.h).
#include "daylog/DayLogLines.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace mirel::rec {

// Reserves only the quotes plus the input size, so escapes may grow the string. Example: the three
// bytes a"b become "a\"b", five characters inside the quotes.
std::string JsonString(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else if (c == '\t')
                out += "\\t";
            else if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A whole UTF-8 sequence is copied; anything else becomes U+FFFD.
        int len = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
        // A sequence cut off by the end of the string, or one whose follow bytes are not all
        // 10xxxxxx, is rejected.
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
        if (ok && len == 3) {
            const auto c1 = static_cast<unsigned char>(s[i + 1]);
            // Rejects overlong three-byte forms (E0 followed by less than A0) and UTF-16
            // surrogates (ED followed by A0 or more).
            ok = !(c == 0xe0 && c1 < 0xa0) && !(c == 0xed && c1 >= 0xa0);
        }
        if (ok && len == 4) {
            const auto c1 = static_cast<unsigned char>(s[i + 1]);
            // Rejects overlong four-byte forms (F0 followed by less than 90) and code points above
            // U+10FFFF (F4 followed by 90 or more).
            ok = !(c == 0xf0 && c1 < 0x90) && !(c == 0xf4 && c1 >= 0x90);
        }
        if (ok) {
            out.append(s.substr(i, static_cast<size_t>(len)));
            i += static_cast<size_t>(len);
        } else {
            out += "\xef\xbf\xbd";
            // Only the bad lead byte is consumed, so the bytes after it are examined again on
            // their own.
            ++i;
        }
    }
    out += '"';
    return out;
}

// Fixed notation with the given decimals, locale-free. 64 bytes holds any finite double at the
// default one decimal.
std::string JsonNumber(double v, int decimals) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    std::string s(buf, r.ptr);
    // Drops the sign of a value that rounds to zero. Example: -0.04 with one decimal gives "-0.0",
    // written as "0.0".
    if (s == "-0" || s.rfind("-0.", 0) == 0) {
        bool zero = true;
        for (char c : s.substr(1))
            if (c != '0' && c != '.') zero = false;
        if (zero) s.erase(0, 1);
    }
    return s;
}

namespace {

// Leaves the object open: each caller appends its own fields and the closing brace.
std::string Head(TDateTime t, const char* type) {
    return "{\"t\":\"" + IsoWithOffset(t) + "\",\"type\":\"" + type + "\"";
}

std::string Opt(std::optional<double> v) {
    return v ? JsonNumber(*v) : "null";
}

// Seven significant digits in general format, used for the blocks' energy sums, whose size varies
// too widely for fixed decimals.
std::string General(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 7);
    return std::string(buf, r.ptr);
}

} // namespace

std::string TitleLine(TDateTime t, std::string_view text) {
    return Head(t, "title") + ",\"text\":" + JsonString(text) + "}";
}

std::string FileStartLine(TDateTime t, std::string_view name, int formatId) {
    return Head(t, "file") + ",\"event\":\"start\",\"name\":" + JsonString(name) +
           ",\"format\":" + std::to_string(formatId) + "}";
}

std::string FileEndLine(TDateTime t, std::string_view name, uint64_t samples, std::optional<double> lufs,
                        std::optional<double> truePeak) {
    return Head(t, "file") + ",\"event\":\"end\",\"name\":" + JsonString(name) +
           ",\"samples\":" + std::to_string(samples) + ",\"lufs\":" + Opt(lufs) + ",\"tp\":" + Opt(truePeak) +
           "}";
}

// g holds [bin, count, energy sum] and st holds [bin, count], both in ascending bin order from the
// maps. Empty maps give [].
std::string LoudnessLine(const MinuteLoudness& m) {
    std::string s = Head(m.Start, "loudness");
    s += ",\"dur_s\":" + JsonNumber(m.Seconds);
    s += ",\"m_max\":" + JsonNumber(m.MomentaryMax);
    s += ",\"s_max\":" + JsonNumber(m.ShortTermMax);
    s += ",\"s_mean\":" + JsonNumber(m.ShortTermMean);
    s += ",\"tp_max\":" + JsonNumber(m.TruePeakMax);
    s += ",\"silent_s\":" + JsonNumber(m.SilentSeconds);
    s += ",\"g\":[";
    bool first = true;
    for (const auto& [bin, ce] : m.Blocks) {
        if (!first) s += ',';
        first = false;
        s += '[' + std::to_string(bin) + ',' + std::to_string(ce.first) + ',' + General(ce.second) + ']';
    }
    s += "],\"st\":[";
    first = true;
    for (const auto& [bin, n] : m.ShortTerm) {
        if (!first) s += ',';
        first = false;
        s += '[' + std::to_string(bin) + ',' + std::to_string(n) + ']';
    }
    s += "]}";
    return s;
}

std::string AlarmLine(TDateTime t, bool raised, std::string_view kind, std::string_view id,
                      std::string_view text) {
    return Head(t, "alarm") + ",\"event\":\"" + (raised ? "raised" : "cleared") +
           "\",\"kind\":" + JsonString(kind) + ",\"id\":" + JsonString(id) + ",\"text\":" + JsonString(text) +
           "}";
}

// Example: prefix "A_" gives "A_" followed by the eight-digit local date and ".jsonl". The 16-byte
// buffer fits the eight digits and the terminator.
std::string DayLogFileName(std::string_view prefix, TDateTime t) {
    const DateParts d = DecodeDate(t);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.Year, d.Month, d.Day);
    return std::string(prefix) + buf + ".jsonl";
}

} // namespace mirel::rec
