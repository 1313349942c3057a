// Language files from outside: ReadLanguageFile and ReadLanguageHeader on any
// bytes, then lookups and formatted texts for the numbers the file's index names.
#include "FuzzUtil.h"

#include "language/ML.h"
#include "settings/TextUtil.h"

#include <cstring>

using namespace mirel;

namespace {

int32_t I32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::WriteScratch("MirelRec01.lng", data, size);

    LanguageFileInfo info;
    const bool header = ReadLanguageHeader(path, info);
    const int r = ReadLanguageFile(path);
    FUZZ_CHECK(r == LngOk || r == LngReadFailed); // the file exists, so it always opens
    if (r == LngOk) FUZZ_CHECK(header);
    if (header) FUZZ_CHECK(IsValidUtf8(info.Name));

    // The numbers the index names (up to 64 of them), and a few around them.
    std::vector<int> numbers = {-1, 0, 1, 2, 32767, -32768};
    if (r == LngOk && size >= 2) {
        const bool legacy = static_cast<int16_t>(data[0] | (data[1] << 8)) <= 200;
        const size_t headerSize = legacy ? 112 : 192;
        const int32_t n = I32(data + (legacy ? 96 : 176));
        for (int32_t i = 0; i < n && i < 64; ++i) {
            const uint8_t* e = data + headerSize + 8 * static_cast<size_t>(i);
            numbers.push_back(static_cast<int16_t>(e[0] | (e[1] << 8)));
        }
    }
    const std::vector<FmtArg> args = {std::string("a\xC3\xA7"), 42LL, std::string(), -7LL, std::string("xyz"), 3LL};
    for (int n : numbers) {
        const std::string t = GetText(n);
        FUZZ_CHECK(IsValidUtf8(t));
        if (r != LngOk) FUZZ_CHECK(t.empty());
        const std::string f = GetTextFmt(n, args);
        FUZZ_CHECK(f.size() <= MaxFormattedLength + t.size());
        if (t.empty()) FUZZ_CHECK(f.empty());
    }
    ReleaseLanguageTable();
    return 0;
}
