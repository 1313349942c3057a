// The plug-ins' configuration files as they lie in the temporary folder
// (UTF-16LE, any bytes): ReadConfig, then every plug-in's reader; when the
// input asks for it, the accepted configuration also creates its coder, which
// encodes and flushes a little audio.
#include "PluginDriver.h"

#include "settings/TextUtil.h"

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t opts = in.U8();
    size_t n = 0;
    const uint8_t* bytes = in.Rest(&n);
    const std::string path = fuzz::WriteScratch("mirel_enc0.ini", bytes, n);

    const auto text = mirel::plug::ReadConfigFile(path.c_str());
    const auto ini = mirel::plug::ReadConfig(path.c_str());
    FUZZ_CHECK(text.has_value() == ini.has_value());
    if (!ini) return 0;
    FUZZ_CHECK(mirel::IsValidUtf8(*text));

    const int nch = (opts & 1) ? 1 : 2;
    static const int rates[4] = {44100, 48000, 22050, 8000};
    const int srate = rates[(opts >> 1) & 3];
    const bool create = opts & 8;
    for (int f = 0; f < fuzz::FamilyCount; ++f) fuzz::ParseAndCreate(static_cast<fuzz::Family>(f), *ini, nch, srate, create);

    // The structure dumps on their own, checked and unchecked.
    if (const auto v = ini->Value("enc_wav", "fmt")) {
        const auto strict = mirel::plug::ParseHexDump(*v, true), loose = mirel::plug::ParseHexDump(*v, false);
        if (strict) FUZZ_CHECK(loose && *loose == *strict);
    }
    return 0;
}
