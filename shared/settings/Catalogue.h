// The output format catalogue: every format a recording or stream can be made
// in, named everywhere by its Id.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mirel {

struct PluginSet;

// Encoder families (format numbers); they index the plug-in set.
constexpr int PluginSlots = 12;

enum encFormat : int16_t {
    efOGG = 1,
    efMP2 = 3,
    efMP3 = 4,
    efWMA = 5,
    efWAV = 6,
    efFLAC = 8,
    efAACPlus = 9,
    efAACMP4 = 10,
};

struct tOutProperty {
    int32_t Id = 0; // 0 marks the end of the catalogue
    int16_t encFormat = 0;
    int32_t SampleRate = 0;
    int32_t BitRate = 0;  // kbit/s; WAV: bits per sample; FLAC: code 700/800/900
    int32_t Channels = 0; // 1 mono, 2 stereo, 4 parametric stereo
    double MbPerHour = 0;
};
using pOutProperty = const tOutProperty*;

constexpr int CatalogueSize = 201;
// Every format, in display order, ending with an all-zero row; the same
// table in every process (the plug-ins decide only which rows are offered).
extern const std::array<tOutProperty, CatalogueSize> OutCatalogue;
// A FLAC row's BitRate field is a compression code (700, 800, 900); the
// coder's quality for it (100 fastest .. 0 smallest; 50 for any other code).
int FlacQualityOf(int bitRateField);

// The channels' default format Ids [1..3]: AAC+ when its plug-in is there.
std::array<int, 4> DefaultOutPropIds(bool aacPlusPresent);
int FindOutPropInx(int id);
pOutProperty OutPropOfInx(int inx); // nullptr for -1 or out of range

// 4-character family name of the display text ("OGG ", "AAC+", "??? ").
std::string FamilyName(int encFormat);
// A row's display text; "<encoder missing>" when plugins lack its encoder.
std::string FormatText(const tOutProperty& row, const PluginSet& plugins);

// The formats a list offers: (display text, Id) in catalogue order.
// Only the formats whose encoder plugins has (and, streamOnly, that a stream
// can carry).
std::vector<std::pair<std::string, int>> OfferedFormats(const PluginSet& plugins, bool streamOnly);

} // namespace mirel
