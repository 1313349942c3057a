// enc_aacplus: AAC-LC in ADTS ("AACr") through FFmpeg's native encoder.
#include "plugins/aacplus/AacCoder.h"
#include "plugins/common/PluginExports.h"

namespace mirel::plug {

PluginType PluginTypes(int idx) {
    if (idx == 0) return {MakeFourCC("AACr"), "AAC LC (ADTS)"};
    return {0, ""};
}

BufferedCoder* CreateCoder(int nch, int srate, int, uint32_t, const IniFile& config) {
    const auto s = ParseAacConfig(config, srate);
    if (!s) return nullptr;
    return AacCoder::Create(nch, srate, *s);
}

} // namespace mirel::plug
