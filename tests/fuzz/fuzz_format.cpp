// The text formatter: any template (as a damaged or hostile language file
// holds it) with any arguments. The result is bounded, a template without
// placeholders comes back as it stands, and GetTextFmt through a real
// language file gives the same text or the invalid-resource text.
#include "FuzzUtil.h"

#include "language/LngWriter.h"
#include "language/ML.h"
#include "settings/TextUtil.h"

#include <map>

using namespace mirel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t mode = in.U8();
    std::vector<FmtArg> args;
    const int count = mode & 0x07;
    for (int i = 0; i < count; ++i) {
        if (in.U8() & 1) {
            args.emplace_back(static_cast<long long>(in.U64()));
        } else {
            args.emplace_back(in.Text(64));
        }
    }
    size_t n = 0;
    const uint8_t* rest = in.Rest(&n);
    const std::string tmpl(reinterpret_cast<const char*>(rest), n);

    bool ok = false;
    const std::string out = FormatTemplate(tmpl, args, ok);
    if (ok) {
        // Every piece is at most MaxFieldWidth wide or a whole argument; the
        // check after each piece bounds the rest by the template's own bytes.
        FUZZ_CHECK(out.size() <= MaxFormattedLength + tmpl.size());
        if (tmpl.find('%') == std::string::npos) FUZZ_CHECK(out == tmpl);
    } else {
        FUZZ_CHECK(out.empty());
    }

    // Through a language file (one text in eight: a file write per input).
    if ((mode & 0x38) == 0 && IsValidUtf8(tmpl) && tmpl.find('\0') == std::string::npos && !tmpl.empty()) {
        const auto file = BuildLanguageFile(2, "Fuzz", std::map<int, std::string>{{7, tmpl}}, (mode & 0x40) != 0);
        const std::string path = fuzz::WriteScratch("MirelRec02.lng", file.data(), file.size());
        FUZZ_CHECK(ReadLanguageFile(path) == LngOk);
        const std::string t = GetText(7);
        const std::string viaFile = GetTextFmt(7, args);
        bool ok2 = false;
        const std::string direct = FormatTemplate(t, args, ok2);
        FUZZ_CHECK(viaFile == (ok2 ? direct : "RESOURCE STRING 7 IS INVALID !") || t.empty());
        if (!(mode & 0x40)) FUZZ_CHECK(t == tmpl); // the current form keeps every character
        ReleaseLanguageTable();
    }
    return 0;
}
