// enc_wma_all: Windows Media Audio ("WMAa") through FFmpeg's wmav2 and ASF muxer.
#include "plugins/common/PluginExports.h"
#include "plugins/wma/WmaCoder.h"

namespace mirel::plug {

PluginType PluginTypes(int idx) {
    if (idx == 0) return {MakeFourCC("WMAa"), "Windows Media Audio 2"};
    return {0, ""};
}

BufferedCoder* CreateCoder(int nch, int srate, int, uint32_t, const IniFile& config) {
    const auto s = ParseWmaConfig(config);
    if (!s) return nullptr;
    return WmaCoder::Create(nch, srate, *s);
}

} // namespace mirel::plug
