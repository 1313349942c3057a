// The exports of an encoder plug-in, defined once per shared object. The
// plug-in's own source includes this header and defines PluginTypes() and
// CreateCoder(); everything else is the same for all plug-ins. No exception
// leaves an export.
#pragma once

#include "plugins/common/PluginBase.h"

#include <cstring>

namespace mirel::plug {

struct PluginType {
    uint32_t fourCC; // 0: no type at this index
    const char* description;
};
// The plug-in's output types by index (0 and, where it has one, 2).
PluginType PluginTypes(int idx);
// A coder for this input and configuration, or nullptr when the plug-in
// cannot serve it (never throws past the export).
BufferedCoder* CreateCoder(int nch, int srate, int bps, uint32_t outType, const IniFile& config);

} // namespace mirel::plug

MIREL_PLUGIN_EXPORT mirel::TAudioCoder* CreateAudio3(int nch, int srate, int bps, unsigned int srct,
                                                    unsigned int* outt, const char* configfile) {
    try {
        if (srct != mirel::MakeFourCC("PCM ") || bps != 16 || nch < 1 || nch > 2 || srate < 1000 || srate > 384000)
            return nullptr;
        const auto config = mirel::plug::ReadConfig(configfile);
        if (!config) return nullptr;
        return mirel::plug::CreateCoder(nch, srate, bps, outt ? *outt : 0, *config);
    } catch (...) {
        return nullptr;
    }
}

MIREL_PLUGIN_EXPORT unsigned int GetAudioTypes3(int idx, char* desc) {
    const mirel::plug::PluginType t = mirel::plug::PluginTypes(idx);
    if (desc) {
        std::strncpy(desc, t.fourCC ? t.description : "", 1023);
        desc[1023] = 0;
    }
    return t.fourCC;
}

MIREL_PLUGIN_EXPORT void PrepareToFinish(const char*, mirel::TAudioCoder* coder) {
    try {
        if (coder) static_cast<mirel::plug::BufferedCoder*>(coder)->PrepareFinish();
    } catch (...) {
    }
}

MIREL_PLUGIN_EXPORT void FinishAudio3(const char* filename, mirel::TAudioCoder* coder) {
    try {
        if (coder) static_cast<mirel::plug::BufferedCoder*>(coder)->Finish(filename);
    } catch (...) {
    }
}

// None of our plug-ins serves the stream itself: no titles, no listeners.
MIREL_PLUGIN_EXPORT int SetNetworkTag3(const char*, const char*, mirel::TAudioCoder*) { return 0; }
MIREL_PLUGIN_EXPORT int GetClientCount3(mirel::TAudioCoder*) { return 0; }
MIREL_PLUGIN_EXPORT void ConfigAudio3(void*, void*, unsigned int, const char*) {}
MIREL_PLUGIN_EXPORT void SetWinampHWND(void*) {}
