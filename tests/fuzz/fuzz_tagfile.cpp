// The automation software's tag file, kinds 0 to 6: the buffer parser and
// title decoding on any bytes, and the reader on the same bytes as a file.
// The title is always valid UTF-8 and what the reader gives equals what the
// parser gives for the file's first 768 bytes (the rest filled with 13).
#include "FuzzUtil.h"

#include "settings/TextUtil.h"
#include "settings/rGlobals.h"
#include "titles/TagFile.h"

#include <cstring>

using namespace mirel;
using namespace mirel::titles;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader logs a file it cannot open; keep the log in the scratch folder.
    SetSettingsDir(fuzz::ScratchDir() + "log");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const int kind = in.U8() % 8; // 7: a kind no file has
    const std::string name = in.Text(12);
    size_t n = 0;
    const uint8_t* file = in.Rest(&n);

    TagBuffer buf;
    buf.fill(13);
    std::memcpy(buf.data(), file, std::min(n, buf.size()));
    const TagTitle8 t = ParseTagBuffer(kind, buf.data(), buf.size());
    if (t.CutAt != std::string::npos) FUZZ_CHECK(t.CutAt <= t.Text.size());
    const std::string title = DecodeTagTitle(t);
    FUZZ_CHECK(IsValidUtf8(title));
    if (kind < 1 || kind > 5) FUZZ_CHECK(title.empty());

    // Attribute search and entity decoding on the same bytes.
    size_t pos = 0;
    for (int i = 0; i < 4 && pos < buf.size(); ++i) {
        const size_t before = pos;
        bool ran = false;
        const std::string v = TagAttributeValue(buf.data(), buf.size(), name.empty() ? "title" : name, pos, &ran);
        FUZZ_CHECK(pos <= buf.size());
        FUZZ_CHECK(pos > before || pos == buf.size());
        FUZZ_CHECK(v.size() <= buf.size());
        FUZZ_CHECK(TagEntityDecode(v).size() <= v.size());
    }

    // The reader on the bytes as a file: the same title; unchanged file, same answer.
    const std::string path = fuzz::WriteScratch("nowplaying.xml", file, n);
    TTagFileReader reader;
    reader.RetryDelayMs = 0;
    const std::string got = reader.GetCurrentTitle(path, kind, "last");
    if (kind == 0) FUZZ_CHECK(got.empty());
    else if (kind == 6) FUZZ_CHECK(got == TagKind6Text);
    else FUZZ_CHECK(got == title);
    if (kind != 0) {
        FUZZ_CHECK(reader.GetCurrentTitle(path, kind, got) == got);
        FUZZ_CHECK(reader.ContentReads() == 1);
    }
    return 0;
}
