// enc_wav: WAV ("ACM ") through our own RIFF writer.
#include "plugins/common/PluginExports.h"
#include "plugins/wav/WavCoder.h"

namespace mirel::plug {

PluginType PluginTypes(int idx) {
    if (idx == 0) return {MakeFourCC("ACM "), "WAV (PCM)"};
    return {0, ""};
}

BufferedCoder* CreateCoder(int nch, int srate, int, uint32_t, const IniFile& config) {
    const auto s = ParseWavConfig(config);
    if (!s) return nullptr;
    return WavCoder::Create(nch, srate, *s);
}

} // namespace mirel::plug
