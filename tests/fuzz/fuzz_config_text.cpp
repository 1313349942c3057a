// The host's configuration texts (BuildConfigText) read by the plug-ins, as
// they travel: UTF-16LE with a byte-order mark in a temporary file. Every row
// of the format catalogue gives a text its plug-in accepts and a coder that
// encodes; any other numbers give a text that reads without harm.
#include "PluginDriver.h"

#include "encoder/waEncode.h"
#include "settings/Catalogue.h"
#include "settings/TextUtil.h"

extern "C" {
#include <libavutil/log.h>
}

using namespace mirel;

namespace {

struct Code {
    const char* fourCC;
    fuzz::Family family;
};
// The plug-ins' own output types first (one per family), then the other codes the host knows.
constexpr Code Codes[] = {{"MP3l", fuzz::FamMp3}, {"MP2x", fuzz::FamMp2}, {"OGGv", fuzz::FamVorbis},
                          {"FLAC", fuzz::FamFlac}, {"ACM ", fuzz::FamWav}, {"AACr", fuzz::FamAac},
                          {"WMAa", fuzz::FamWma},  {"M4A ", fuzz::FamAac}, {"M4A+", fuzz::FamAac},
                          {"M4AH", fuzz::FamAac},  {"AACH", fuzz::FamAac}, {"AACP", fuzz::FamAac},
                          {"OGG ", fuzz::FamVorbis}, {"FLAk", fuzz::FamFlac}, {"BPOx", fuzz::FamilyCount}};

fuzz::Family FamilyOf(int encFormat) {
    switch (encFormat) {
    case efMP3: return fuzz::FamMp3;
    case efMP2: return fuzz::FamMp2;
    case efOGG: return fuzz::FamVorbis;
    case efFLAC: return fuzz::FamFlac;
    case efWAV: return fuzz::FamWav;
    case efAACPlus: return fuzz::FamAac;
    case efWMA: return fuzz::FamWma;
    default: return fuzz::FamilyCount;
    }
}

uint32_t FourCCOf(const char* s) {
    const char code[5] = {s[0], s[1], s[2], s[3], 0};
    return MakeFourCC(code);
}

int QualityOf(const tOutProperty& r) {
    if (r.encFormat != efFLAC) return 0;
    return r.BitRate == 700 ? 100 : r.BitRate == 900 ? 0 : 50;
}

// As the host writes it: UTF-16LE with a byte-order mark.
std::optional<IniFile> Travel(const std::string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : Utf8ToUtf16(text)) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    const std::string path =
        fuzz::WriteScratch("mirel_enc1.ini", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return plug::ReadConfig(path.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t mode = in.U8();
    if (mode & 1) {
        // A catalogue row, as a recording or a save asks for it.
        int rows = 0;
        while (rows < CatalogueSize && OutCatalogue[static_cast<size_t>(rows)].Id != 0) ++rows;
        const tOutProperty& r = OutCatalogue[static_cast<size_t>(in.U8() % rows)];
        const fuzz::Family fam = FamilyOf(r.encFormat);
        const char* code = nullptr;
        for (const Code& c : Codes)
            if (c.family == fam) {
                code = c.fourCC;
                break;
            }
        FUZZ_CHECK(code != nullptr);
        const std::string text = BuildConfigText(FourCCOf(code), r.SampleRate, static_cast<int16_t>(r.BitRate & 0xFFFF),
                                                 static_cast<int16_t>(r.Channels), QualityOf(r), false);
        const auto ini = Travel(text);
        FUZZ_CHECK(ini.has_value());
        FUZZ_CHECK(fuzz::ParseAndCreate(fam, *ini, 2, 44100, (mode & 2) != 0));
        return 0;
    }
    // Any numbers for any code.
    const Code& c = Codes[in.U8() % std::size(Codes)];
    const int rate = static_cast<int>(in.U32());
    const auto br = static_cast<int16_t>(in.U16()), ch = static_cast<int16_t>(in.U16());
    const int quality = static_cast<int>(in.U32());
    const bool net = in.U8() & 1;
    const std::string text = BuildConfigText(FourCCOf(c.fourCC), rate, br, ch, quality, net);
    FUZZ_CHECK(IsValidUtf8(text));
    const auto ini = Travel(text);
    FUZZ_CHECK(ini.has_value());
    if (c.family != fuzz::FamilyCount) fuzz::ParseAndCreate(c.family, *ini, (mode & 4) ? 1 : 2, 44100, (mode & 2) != 0);
    return 0;
}
