// The INI reader on any bytes (UTF-8, UTF-8 with BOM, UTF-16 either way, the
// legacy code page). One key is then written with an outside value (as a
// station name or a folder reaches the settings): that key reads back as
// written, every other key keeps its value, and the document survives a
// save and a load unchanged.
#include "FuzzUtil.h"

#include "settings/IniFile.h"
#include "settings/TextUtil.h"

#include <algorithm>
#include <map>

using namespace mirel;

namespace {

struct KeyRef {
    std::string section, key;
};

// (section, key) of the key lines that follow a section head (first 64).
std::vector<KeyRef> KeysOf(const IniFile& ini) {
    std::vector<KeyRef> keys;
    std::string section;
    bool inSection = false;
    for (const std::string& line : ini.Lines()) {
        const std::string t = TrimWhite(line);
        if (t.size() >= 2 && t.front() == '[' && t.find(']') != std::string::npos) {
            section = TrimWhite(std::string_view(t).substr(1, t.find(']') - 1));
            inSection = true;
            continue;
        }
        const size_t eq = line.find('=');
        if (!inSection || eq == std::string::npos) continue;
        const std::string k = TrimWhite(std::string_view(line).substr(0, eq));
        if (!k.empty()) keys.push_back({section, k});
        if (keys.size() >= 64) break;
    }
    return keys;
}

std::string Cleaned(std::string v) {
    for (char& c : v)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return TrimWhite(v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t which = in.U8();
    std::string value = in.Text(80);
    if (!IsValidUtf8(value)) value = LegacyToUtf8(value); // values come from the windows as UTF-8
    size_t n = 0;
    const uint8_t* doc = in.Rest(&n);
    const std::string path = fuzz::WriteScratch("MirelRec.ini", doc, n);

    IniFile ini;
    FUZZ_CHECK(ini.Load(path));
    const std::string text = ini.Text();
    FUZZ_CHECK(IsValidUtf8(text));
    const std::vector<KeyRef> keys = KeysOf(ini);
    std::vector<std::optional<std::string>> before;
    for (const KeyRef& k : keys) {
        before.push_back(ini.Value(k.section, k.key));
    }

    // The key to write: one of the file's own or one the programs use.
    static const KeyRef fixed[] = {{"GENERAL", "SERVER_NAME"}, {"REC_SET_1", "PATH"}, {"STREAM", "CAPTION"},
                                   {"general", "Language_Id"}};
    // The programs' section and key names are identifiers (letters, digits,
    // '_'); a file's own key is taken when its names are such too.
    auto identifier = [](const std::string& s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        });
    };
    KeyRef target = fixed[which % 4];
    if ((which & 0x80) && !keys.empty()) {
        const KeyRef& k = keys[(which >> 2) % keys.size()];
        if (identifier(k.section) && identifier(k.key)) target = k;
    }
    ini.WriteString(target.section, target.key, value);
    const auto written = ini.Value(target.section, target.key);
    FUZZ_CHECK(written.has_value() && *written == Cleaned(value));
    for (size_t i = 0; i < keys.size(); ++i) {
        if (IEquals(keys[i].section, target.section) && IEquals(keys[i].key, target.key)) continue;
        FUZZ_CHECK(ini.Value(keys[i].section, keys[i].key) == before[i]);
    }

    // Save and load: the same lines (but for CRs at a line's end, which a
    // file without CR LF line ends may turn into one) and the same values.
    FUZZ_CHECK(ini.Save(path));
    IniFile again;
    FUZZ_CHECK(again.Load(path));
    auto bare = [](std::vector<std::string> lines) {
        for (std::string& l : lines)
            while (!l.empty() && l.back() == '\r') l.pop_back();
        return lines;
    };
    FUZZ_CHECK(bare(again.Lines()) == bare(ini.Lines()));
    FUZZ_CHECK(again.Value(target.section, target.key) == written);
    for (const KeyRef& k : KeysOf(ini)) FUZZ_CHECK(again.Value(k.section, k.key) == ini.Value(k.section, k.key));
    return 0;
}
