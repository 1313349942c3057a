// enc_flac: FLAC ("FLAC") through libFLAC.
#include "plugins/common/PluginExports.h"
#include "plugins/flac/FlacCoder.h"

namespace mirel::plug {

// Index 0 is the only output type; any other index gives fourCC 0, meaning none.
PluginType PluginTypes(int idx) {
    if (idx == 0) return {MakeFourCC("FLAC"), "FLAC (lossless)"};
    return {0, ""};
}

// A bad configuration gives nullptr, so no coder is made.
BufferedCoder* CreateCoder(int nch, int srate, int, uint32_t, const IniFile& config) {
    const auto c = ParseFlacConfig(config);
    if (!c) return nullptr;
    return FlacCoder::Create(nch, srate, *c);
}

} // namespace mirel::plug
