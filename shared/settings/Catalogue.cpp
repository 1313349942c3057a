/*
 * Builds one fixed table of output formats at compile time, from per-family literal rows plus a
 * generated WAV grid. It then answers lookups by Id or index and makes each row's aligned display
 * text. The table ends at its first zero-Id row, and the lookups stop there. The offered list
 * keeps only rows whose encoder plug-in is present.
 */
#include "settings/Catalogue.h"

#include "language/ML.h"
#include "settings/InstallPaths.h"
#include "settings/TextUtil.h"

namespace mirel {

namespace {

// Literal form of a catalogue row: Id, sample rate, bit-rate field, channel mode and MB per hour;
// the family comes from the list that holds it.
struct Row {
    int32_t id;
    int32_t hz;
    int32_t rate;
    int32_t mode;
    double mb;
};

// The lists' Id ranges do not overlap, so an Id names exactly one row.
constexpr Row OggRows[] = {
    {110, 8000, 8, 1, 3.6},     {115, 8820, 8, 1, 4.0},     {120, 11025, 12, 1, 7.2},
    {125, 22050, 16, 1, 10.3},  {130, 11025, 16, 2, 8.9},   {135, 22050, 32, 2, 15.3},
    {140, 22050, 40, 2, 20.3},  {142, 22050, 48, 2, 22.0},  {145, 44100, 64, 2, 26.3},
    {150, 44100, 80, 2, 32.5},  {155, 44100, 96, 2, 37.8},  {160, 44100, 112, 2, 44.1},
    {165, 44100, 128, 2, 50.4},
};
constexpr Row AacRows[] = {
    {10, 22050, 8, 1, 3.5},    {15, 22050, 10, 1, 4.4},   {20, 32000, 12, 1, 5.2},   {25, 32000, 14, 1, 6.0},
    {30, 32000, 16, 2, 6.9},   {33, 44100, 20, 4, 8.6},   {34, 32000, 20, 2, 8.6},   {35, 44100, 24, 4, 10.4},
    {36, 32000, 24, 2, 10.4},  {40, 44100, 32, 2, 13.8},  {42, 44100, 48, 2, 20.7},  {45, 44100, 64, 2, 27.8},
    {50, 44100, 80, 2, 34.4},  {55, 44100, 96, 2, 41.2},  {60, 44100, 112, 2, 47.8}, {65, 44100, 128, 2, 55.0},
};
constexpr Row Mp2Rows[] = {
    {275, 44100, 112, 2, 47.8}, {280, 44100, 128, 2, 55.0}, {285, 44100, 144, 2, 61.9},
    {290, 44100, 160, 2, 68.8}, {294, 44100, 192, 2, 82.5}, {296, 44100, 256, 2, 110.0},
};
constexpr Row Mp3Rows[] = {
    {310, 8000, 8, 1, 3.5},     {315, 16000, 16, 1, 6.9},   {320, 16000, 24, 1, 10.4},
    {325, 22050, 32, 1, 13.8},  {330, 16000, 32, 2, 13.8},  {335, 32000, 48, 1, 20.7},
    {340, 22050, 48, 2, 20.7},  {345, 24000, 64, 2, 27.8},  {350, 44100, 64, 1, 27.8},
    {355, 32000, 80, 2, 34.4},  {360, 44100, 80, 1, 34.4},  {365, 32000, 96, 2, 41.2},
    {370, 44100, 96, 1, 41.2},  {375, 44100, 112, 2, 47.8}, {380, 44100, 128, 2, 55.0},
    {385, 44100, 144, 2, 61.9}, {390, 44100, 160, 2, 68.8},
};
// The bit-rate field holds the compression code and MB is 0, because FormatText prints fixed sizes
// for FLAC.
constexpr Row FlacRows[] = {
    {410, 44100, 900, 2, 0.0},
    {420, 44100, 800, 2, 0.0},
    {430, 44100, 700, 2, 0.0},
};
constexpr Row WmaRows[] = {
    {510, 8000, 8, 1, 3.5},    {515, 16000, 12, 1, 5.2},  {520, 16000, 16, 2, 6.9},   {525, 22050, 16, 1, 6.9},
    {530, 22050, 20, 2, 8.6},  {535, 44100, 20, 1, 8.6},  {540, 44100, 32, 2, 13.8},  {545, 44100, 48, 2, 20.7},
    {550, 44100, 64, 2, 27.8}, {555, 44100, 80, 2, 34.4}, {560, 44100, 96, 2, 41.2},  {565, 44100, 128, 2, 55.0},
    {570, 44100, 160, 2, 68.8},
};
constexpr int32_t WavRates[] = {8000, 11025, 16000, 22050, 32000, 44100};
// One row per rate in WavRates; the columns are 8-bit mono, 8-bit stereo, 16-bit mono and 16-bit
// stereo, matching k in MakeCatalogue.
constexpr double WavMb[6][4] = {
    {24.6, 49.2, 49.2, 98.4},     {35.1, 75.6, 75.6, 151.2},    {54.7, 110.0, 110.0, 220.0},
    {75.6, 151.2, 151.2, 302.4},  {110.0, 220.0, 220.0, 440.0}, {151.2, 302.4, 302.4, 604.8},
};

const char* const ChannelModeNames[] = {"???", "Mono", "Stereo", "???", "Prm. Stereo"};

// Constant-initialised: the table is whole before any code runs.
constexpr std::array<tOutProperty, CatalogueSize> MakeCatalogue() {
    std::array<tOutProperty, CatalogueSize> table{};
    size_t n = 0;
    // Appends each row with the family's format number, advancing n.
    auto add = [&](int16_t fmt, const Row* rows, size_t count) {
        for (size_t i = 0; i < count; ++i)
            table[n++] = tOutProperty{rows[i].id, fmt, rows[i].hz, rows[i].rate, rows[i].mode, rows[i].mb};
    };
    add(efOGG, OggRows, std::size(OggRows));
    add(efAACPlus, AacRows, std::size(AacRows));
    add(efMP2, Mp2Rows, std::size(Mp2Rows));
    add(efMP3, Mp3Rows, std::size(Mp3Rows));
    add(efFLAC, FlacRows, std::size(FlacRows));
    add(efWMA, WmaRows, std::size(WmaRows));
    // WAV Ids are 610 + 10·rate index + 2·column: 44100 Hz (index 5) in 16-bit stereo (column 3)
    // becomes Id 666 at 604.8 MB.
    for (int r = 0; r < 6; ++r)
        for (int k = 0; k < 4; ++k)
            table[n++] = tOutProperty{610 + 10 * r + 2 * k, efWAV,
                                      WavRates[r],          static_cast<int32_t>(k < 2 ? 8 : 16),
                                      1 + (k % 2),          WavMb[r][k]};
    // n is now 92; row 92 stays the all-zero end row.
    return table;
}

} // namespace

constinit const std::array<tOutProperty, CatalogueSize> OutCatalogue = MakeCatalogue();

int FlacQualityOf(int bitRateField) {
    switch (bitRateField) {
    case 700:
        return 100;
    case 800:
        return 50;
    case 900:
        return 0;
    default:
        return 50;
    }
}

std::array<int, 4> DefaultOutPropIds(bool aacPlusPresent) {
    // Index 0 is unused. With AAC+ the three channels get Ids 10, 50 and 35; otherwise they get
    // the OGG Ids 110, 160 and 135.
    if (aacPlusPresent) return {0, 10, 50, 35};
    return {0, 110, 160, 135};
}

int FindOutPropInx(int id) {
    // Nonpositive Ids fail at once, so the zero end rows never match.
    if (id <= 0) return -1;
    for (int i = 0; i < CatalogueSize && OutCatalogue[static_cast<size_t>(i)].Id != 0; ++i)
        if (OutCatalogue[static_cast<size_t>(i)].Id == id) return i;
    return -1;
}

pOutProperty OutPropOfInx(int inx) {
    // Returns a pointer into the static table, valid for the whole run.
    if (inx < 0 || inx >= CatalogueSize || OutCatalogue[static_cast<size_t>(inx)].Id == 0) return nullptr;
    return &OutCatalogue[static_cast<size_t>(inx)];
}

// Every name is four characters wide, so the display columns line up.
std::string FamilyName(int fmt) {
    switch (fmt) {
    case efOGG: return "OGG ";
    case efMP2: return "MP2 ";
    case efMP3: return "MP3 ";
    case efWMA: return "WMA ";
    case efWAV: return "WAV ";
    case efFLAC: return "FLAC";
    case efAACPlus: return "AAC+";
    default: return "??? ";
    }
}

std::string FormatText(const tOutProperty& row, const PluginSet& plugins) {
    const std::string h = GetText(18093);
    if (!plugins.Has(row.encFormat)) return "<" + GetTextFmt(18191, {GetText(18430)}) + ">";
    // FLAC shows its level text, cut before any '(' and padded to 34 columns, followed by a fixed
    // size; code 900 or any other code uses text 18455 and 454 MB.
    if (row.encFormat == efFLAC) {
        int textNo = 18455;
        const char* size = " (~ 454 MB/";
        if (row.BitRate == 800) {
            textNo = 18456;
            size = " (~ 423 MB/";
        } else if (row.BitRate == 700) {
            textNo = 18457;
            size = " (~ 409 MB/";
        }
        std::string level = GetText(textNo);
        const size_t paren = level.find('(');
        if (paren != std::string::npos) level.resize(paren);
        return PadRight(FamilyName(row.encFormat) + " " + level, 34, ' ') + size + h + ")";
    }
    const int mode = (row.Channels >= 0 && row.Channels <= 4) ? row.Channels : 3;
    return FamilyName(row.encFormat) + " " + PadLeft(std::to_string(row.BitRate), 3, ' ') +
           (row.encFormat == efWAV ? " bits " : " kbps ") + PadLeft(std::to_string(row.SampleRate), 5, ' ') +
           " Hz " + PadRight(ChannelModeNames[mode], 11, ' ') + " " + "(" + PadLeft(FormatFixed(row.MbPerHour, 1), 5, ' ') +
           " MB/" + h + ")";
}

std::vector<std::pair<std::string, int>> OfferedFormats(const PluginSet& plugins, bool streamOnly) {
    std::vector<std::pair<std::string, int>> items;
    for (size_t i = 0; i < OutCatalogue.size() && OutCatalogue[i].Id > 0; ++i) {
        const tOutProperty& r = OutCatalogue[i];
        // Families outside 1..12 are skipped before they index the plug-in flags.
        if (r.encFormat < 1 || r.encFormat > 12) continue;
        const auto f = static_cast<size_t>(r.encFormat);
        if (!plugins.Present[f]) continue;
        if (streamOnly && !plugins.StreamOk[f]) continue;
        items.emplace_back(FormatText(r, plugins), r.Id);
    }
    return items;
}

} // namespace mirel
