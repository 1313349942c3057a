// lngc: compiles a readable language source into the binary language file.
//
//   lngc SOURCE OUTPUT
//
// Source lines: "#number<TAB>n", "#name<TAB>text", "# comment", and texts as
// "number<TAB>text"; "\n", "\t" and "\\" are escapes. Any fault in the source
// stops the build with its line number.
#include "language/LngWriter.h"
#include "settings/FileUtil.h"
#include "settings/TextUtil.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

using namespace mirel;

namespace {

// Copies s with each escape replaced: backslash-n becomes a newline, backslash-t a tab, and a
// doubled backslash a single one. Any other escape, or a backslash at the very end, sets ok to
// false. Nothing here sets ok back to true, so the caller must start it at true.
std::string Unescape(const std::string& s, bool& ok) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        // A lone backslash at the end stops the copy at once.
        if (++i >= s.size()) {
            ok = false;
            break;
        }
        switch (s[i]) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        default: ok = false;
        }
    }
    return out;
}

int Fail(const std::string& file, int line, const std::string& why) {
    std::cerr << file << ":" << line << ": " << why << "\n";
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: lngc SOURCE OUTPUT\n";
        return 2;
    }
    const std::string src = argv[1];
    std::ifstream in(src);
    if (!in) return Fail(src, 0, "cannot be read");
    int number = 0;
    std::string name;
    std::map<int, std::string> texts;
    std::string line;
    // no counts from 1 and also counts skipped empty lines, so the line named in a fault matches
    // the line an editor shows.
    for (int no = 1; std::getline(in, line); ++no) {
        // Drops the carriage return of CRLF line ends, so keys and texts compare the same as in LF
        // files.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (!IsValidUtf8(line)) return Fail(src, no, "not UTF-8");
        const size_t tab = line.find('\t');
        // Without a tab the whole line is the key and the value is empty.
        const std::string key = line.substr(0, tab);
        const std::string value = tab == std::string::npos ? std::string() : line.substr(tab + 1);
        if (key == "#number") {
            // A value that is not a number becomes 0, which the range check then refuses. A later
            // #number line replaces an earlier one.
            number = StrToIntDef(value, 0);
            if (number < 1 || number > 32767) return Fail(src, no, "bad language number");
        } else if (key == "#name") {
            name = value;
        } else if (key[0] == '#') {
            continue;
        } else {
            const auto n = ParseInt(key);
            // The tab is required: "5" alone is refused, while "5" followed by a tab gives an
            // empty text.
            if (!n || *n < 1 || *n > 32767 || tab == std::string::npos) return Fail(src, no, "expected NUMBER<TAB>text");
            bool ok = true;
            std::string text = Unescape(value, ok);
            if (!ok) return Fail(src, no, "bad escape");
            // emplace keeps the first text and reports false when the number is repeated.
            if (!texts.emplace(*n, std::move(text)).second) return Fail(src, no, "text number given twice");
        }
    }
    // number can still be 0 only when no #number line was seen, because a #number of 0 is refused
    // as it is read.
    if (number == 0 || name.empty()) return Fail(src, 0, "#number and #name are required");
    const auto bytes = BuildLanguageFile(number, name, texts);
    if (!WriteFileAtomic(argv[2], bytes.data(), bytes.size(), 0644)) return Fail(argv[2], 0, "cannot be written");
    return 0;
}
