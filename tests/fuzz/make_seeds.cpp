// Writes the first inputs of the fuzz corpora with the project's own writers:
// language files (BuildLanguageFile), settings (WriteSettings), plans
// (SavePlanFile), plug-in configurations (BuildConfigText) and MPEG/ADTS
// streams from the MP3, MP2 and AAC coders. Each file starts with the option
// bytes its target reads first. Usage: make_seeds CORPUS_DIR (existing files
// of the same name are replaced; others are left alone).
#include "PluginDriver.h"

#include "encoder/waEncode.h"
#include "language/LngWriter.h"
#include "language/ML.h"
#include "settings/Catalogue.h"
#include "settings/FileUtil.h"
#include "settings/Plan.h"
#include "settings/TextUtil.h"
#include "settings/rGlobals.h"

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

extern "C" {
#include <libavutil/log.h>
}

using namespace mirel;
using Bytes = std::vector<uint8_t>;

namespace {

// Corpus folder from the command line; main sets it before any writer runs, and every seed path is
// built under it.
std::string Root;

// Makes Root/target if needed, then writes the option bytes and the body back to back into one
// file; trunc replaces a file of the same name, so re-running rewrites the seeds.
void Put(const std::string& target, const std::string& name, const Bytes& prefix, const Bytes& body) {
    const std::string dir = Root + "/" + target;
    ForceDirectories(dir);
    std::ofstream f(dir + "/" + name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(prefix.data()), static_cast<std::streamsize>(prefix.size()));
    f.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
}
// Bytes of the string's characters only, with no closing NUL.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Whole file as bytes; a file that cannot be opened gives an empty vector, because the stream
// iterator starts at end.
Bytes ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Encoded bytes of a short tone through one of the plug-ins' coders.
Bytes Encode(fuzz::Family fam, const std::string& config, int nch, int rate, int frames) {
    // The configuration text goes through the same family parser the plug-in uses, so the seed
    // stream comes from a configuration the plug-in accepts.
    IniFile ini;
    ini.LoadFromText(config);
    std::unique_ptr<plug::BufferedCoder> c;
    if (fam == fuzz::FamMp3) c.reset(plug::LameCoder::Create(nch, rate, *plug::ParseMp3Config(ini, nch)));
    if (fam == fuzz::FamMp2) c.reset(plug::Mp2Coder::Create(nch, rate, *plug::ParseMp2Config(ini)));
    if (fam == fuzz::FamAac) c.reset(plug::AacCoder::Create(nch, rate, *plug::ParseAacConfig(ini, rate)));
    // None of the three families matched, or Create gave nothing: the run stops with status 1,
    // leaving seeds already written in place.
    if (!c) {
        std::fprintf(stderr, "make_seeds: no coder for %s\n", config.c_str());
        std::exit(1);
    }
    // Interleaved samples: i / nch is the frame index, so all channels of a frame hold the same
    // value; with nch = 2, samples 0 and 1 are 0 and samples 2 and 3 are 9000 * sin(0.07), about
    // 629.
    std::vector<int16_t> pcm(static_cast<size_t>(frames * nch));
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(9000 * std::sin(0.07 * static_cast<double>(i / static_cast<size_t>(nch))));
    Bytes out, buf(32768);
    auto* in = reinterpret_cast<uint8_t*>(pcm.data());
    // Counted in bytes, two per sample: 11025 stereo frames are 22050 samples, 44100 bytes.
    int left = static_cast<int>(pcm.size() * 2);
    for (;;) {
        int used = 0;
        // Once the input is used up, a null buffer with no bytes left asks the coder to flush what
        // it holds.
        const int n = c->Encode(0, left > 0 ? in : nullptr, left, &used, buf.data(), static_cast<int>(buf.size()));
        // A negative return ends the loop and keeps the bytes already collected.
        if (n < 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
        in += used;
        left -= used;
        // Stops only when all input was taken and a flush call produced nothing more.
        if (left <= 0 && n == 0) break;
    }
    return out;
}

// FF FE byte-order mark, then each UTF-16 unit low byte first: 'A' becomes 41 00.
Bytes Utf16File(const std::string& text) {
    Bytes b = {0xFF, 0xFE};
    for (char16_t c : Utf8ToUtf16(text)) {
        b.push_back(static_cast<uint8_t>(c & 0xFF));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    return b;
}

void Language() {
    const std::map<int, std::string> texts = {
        {14001, "Recording %s"},
        {14004, "%d channel(s) will start recording in a moment."},
        {14144, "%s and %s record into the same folder with the same file prefix !"},
        {18035, "The folder \"%s\" does not exist !"},
        {18093, "\xC3\x87" "ok g\xC3\xBC" "zel %-8s|%5d|%.3s|%1:s"},
    };
    // Three language files from the project's writer: one current, one with the last argument set
    // and a non-ASCII language name, and one with no name and no texts.
    Put("language", "current.lng", {}, BuildLanguageFile(2, "English", texts));
    Put("language", "legacy.lng", {}, BuildLanguageFile(1, "T\xC3\xBCrk\xC3\xA7" "e", texts, true));
    Put("language", "empty.lng", {}, BuildLanguageFile(3, "", {}));
}

void Format() {
    // mode (argument count in the low bits), then each argument, then the template.
    auto seed = [](const std::string& name, uint8_t mode, const Bytes& args, const std::string& tmpl) {
        Bytes b = args;
        b.insert(b.end(), tmpl.begin(), tmpl.end());
        Put("format", name, {mode}, b);
    };
    const Bytes str = {0, 'a', 'b', 'c', 0};
    const Bytes num = {1, 42, 0, 0, 0, 0, 0, 0, 0};
    // Both argument records one after the other, for the seeds whose mode asks for two arguments.
    Bytes two = str;
    two.insert(two.end(), num.begin(), num.end());
    seed("s", 1, str, "Recording %s");
    seed("d", 0x41, num, "%d channel(s) will start recording in a moment.");
    seed("sd", 2, two, "%s: %5d | %-6s| %.2s %0:s %1:x %*d");
    seed("plain", 0, {}, "No placeholders at all, 100 %% sure");
    // Three placeholders of width 1024 push the formatter towards a long result.
    seed("width", 2, two, "%1024s%1024s%1024d");
}

void SettingsAndIni() {
    const std::string dir = fuzz::ScratchDir() + "seed-settings";
    InitGlobals();
    // The settings file is removed first, so ReadSettings starts from no file and WriteSettings
    // writes what the globals then hold.
    SetSettingsDir(dir);
    ::unlink(SettingsFile.c_str());
    ReadSettings();
    WriteSettings(false);
    const Bytes plain = ReadAll(SettingsFile);
    Put("settings", "written.ini", {}, plain);
    // The ini target reads an option byte and a NUL-ended text before the file, so the same bytes
    // get a prefix there and none for the settings target.
    Put("ini", "written.ini", {0x81, 'T', 'E', 'S', 'T', ' ', 'F', 'M', 0}, plain);
    // The same settings with a station's own values, as UTF-16 and with a BOM.
    SP_Options[3].StationName = "Radyo \xC3\x87" "amlıca";
    SP_Options[3].ServerType = 4;
    SP_Options[1].Path = "/srv/kayıt/A";
    WriteSettings(false);
    const Bytes station = ReadAll(SettingsFile);
    Put("settings", "station.ini", {}, station);
    Put("settings", "utf16.ini", {}, Utf16File(std::string(station.begin(), station.end())));
    Bytes bom = {0xEF, 0xBB, 0xBF};
    bom.insert(bom.end(), station.begin(), station.end());
    // EF BB BF is the UTF-8 byte-order mark, placed before the same settings text.
    Put("ini", "bom.ini", {0x02, 'x', 0}, bom);
    Put("ini", "utf16.ini", {0x83, 0}, Utf16File("[GENERAL]\r\nLANGUAGE_ID=2\r\n; note\r\n[STREAM]\r\nCAPTION = a:8000\r\n"));
    // A hand-made file with bytes that are not valid UTF-8, an empty value, a line without '=' and
    // a bracket inside a section name.
    Put("ini", "legacy.ini", {0x01, 'v', 0}, B("[REC_SET_1]\nPATH=/home/\xFE\xE7\nPREFIX=\nkey without value\n[x]y]\nz=1\n"));
}

void Plans() {
    // Option bytes: channel, then the moment (4 bytes).
    const Bytes opts = {0, 0x40, 0x2C, 0x3A, 0x10};
    const std::string path = fuzz::ScratchDir() + "seed.D01";
    tBelts b;
    // The seed is read back from a file SavePlanFile wrote, so it is in the writer's own format.
    DefaultPlan(1, b);
    SavePlanFile(path, b);
    Put("plan", "default.D01", opts, ReadAll(path));
    // Open and closed periods, splits, a folder index and a catalogue Id.
    for (int d = 1; d <= 7; ++d) {
        // Each day gets three periods; the second has an end time of 0.
        b(d, 1) = tBelt{EncodeTime(6, 0, 0), EncodeTime(9, 30, 0), 1, 0x03, 35};
        b(d, 2) = tBelt{EncodeTime(12, 0, 0), 0, 2, 0x40, 0};
        b(d, 3) = tBelt{EncodeTime(22, 0, 0), EncodeTime(23, 59, 59), 3, 0, 160};
        b(d, 4) = tBelt{};
        // The fourth slot carries BeltEndMark so the day ends after three periods.
        b(d, 4).OutPropId = BeltEndMark;
    }
    SavePlanFile(path, b);
    // First byte 1: fuzz_plan reads this plan as channel 2.
    Put("plan", "mixed.D01", {1, 0x10, 0x27, 0, 0}, ReadAll(path));
    // A legacy file: 19-byte records (day, start, end, flags, format; 255 ends the day).
    Bytes legacy;
    // Times are copied as raw 8-byte doubles in the machine's byte order, at offsets 1 and 9.
    auto rec = [&](uint8_t day, double s, double e, uint8_t flags, uint8_t fmt) {
        uint8_t r[19] = {day};
        std::memcpy(r + 1, &s, 8);
        std::memcpy(r + 9, &e, 8);
        r[17] = flags;
        r[18] = fmt;
        legacy.insert(legacy.end(), r, r + 19);
    };
    for (uint8_t d = 1; d <= 7; ++d) {
        rec(d, 0.25, 0.5, 0x04, 3);
        rec(d, 0.75, 0.0, 0x06, 1);
        // The record with format 255 closes each day after its two periods.
        rec(d, 0, 0, 0, 255);
    }
    Put("plan", "legacy.D01", {2, 0, 0, 0, 0}, legacy);
}

void Streams() {
    const Bytes mp3 = Encode(fuzz::FamMp3, BuildConfigText(MakeFourCC("MP3l"), 44100, 128, 2, 0, false), 2, 44100, 11025);
    const Bytes mp3mono =
        Encode(fuzz::FamMp3, BuildConfigText(MakeFourCC("MP3l"), 22050, 32, 1, 0, false), 1, 22050, 11025);
    const Bytes mp2 = Encode(fuzz::FamMp2, BuildConfigText(MakeFourCC("MP2x"), 48000, 128, 2, 0, false), 2, 48000, 9600);
    const Bytes aac = Encode(fuzz::FamAac, BuildConfigText(MakeFourCC("AACr"), 44100, 64, 2, 0, false), 2, 44100, 11025);
    // Takes at most n bytes, or the whole stream when the coder gave fewer.
    auto cut = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size()))); };
    // Packetiser: options, block size, time of day (4 bytes), title (0-ended), stream.
    Put("packetiser", "mp3", {0x0C, 200, 0x80, 0xEE, 0x36, 0x00, 'N', 'e', 'w', 's', 0}, cut(mp3, 3000));
    Put("packetiser", "mp3-rtp", {0x05, 17, 0xFF, 0x5B, 0x26, 0x05, 0}, cut(mp3mono, 1500));
    Put("packetiser", "mp2", {0x44, 255, 0, 0, 0, 0, 0}, cut(mp2, 2500));
    Put("packetiser", "adts", {0x8E, 100, 0x10, 0x10, 0x10, 0x10, 'T', 'i', 't', 'l', 'e', 0}, cut(aac, 2500));
    // Frame counter: options (kind, rate), split point (2), stop sample (2), file.
    Put("framescan", "mp3", {0x00, 0x00, 0x04, 0x00, 0x10}, cut(mp3, 3000));
    Put("framescan", "mp3-22k", {0x04, 0x77, 0x00, 0, 0}, cut(mp3mono, 1500));
    Put("framescan", "mp2-48k", {0x02, 0x30, 0x01, 0x80, 0x04}, cut(mp2, 2500));
    Put("framescan", "adts", {0x01, 0x00, 0x02, 0x00, 0x08}, cut(aac, 2500));
    // ID3 header: "ID3", version 3, revision 0, flags 0, then a four-byte size of 20, so the
    // 10-byte header plus 20 zero bytes padded by resize make 30 bytes before the MP3 frames.
    Bytes id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
    id3.resize(30, 0);
    const Bytes body = cut(mp3, 2000);
    id3.insert(id3.end(), body.begin(), body.end());
    Put("framescan", "mp3-id3", {0x00, 0x00, 0x02, 0xFF, 0xFF}, id3);
}

void Configs() {
    static const char* codes[] = {"MP3l", "MP2x", "OGGv", "FLAC", "ACM ", "AACr", "WMAa"};
    static const int formats[] = {efMP3, efMP2, efOGG, efFLAC, efWAV, efAACPlus, efWMA};
    for (size_t i = 0; i < std::size(codes); ++i) {
        const tOutProperty* row = nullptr;
        // The first catalogue row with a non-zero Id and the wanted format gives the rate, bitrate
        // and channels.
        for (const tOutProperty& r : OutCatalogue)
            if (r.Id != 0 && r.encFormat == formats[i]) {
                row = &r;
                break;
            }
        const char code[5] = {codes[i][0], codes[i][1], codes[i][2], codes[i][3], 0};
        // Only FLAC gets a quality value of 50; every other format gets 0.
        const int q = formats[i] == efFLAC ? 50 : 0;
        const std::string text = BuildConfigText(MakeFourCC(code), row->SampleRate, static_cast<int16_t>(row->BitRate),
                                                 static_cast<int16_t>(row->Channels), q, false);
        std::string name = code;
        // "ACM " loses its trailing blank, giving the file name "ACM".
        if (name.back() == ' ') name.pop_back();
        // Option byte 0x08 in fuzz_plugin_config: bit 0 clear gives 2 channels, bits 1 and 2 clear
        // give 44100 Hz, bit 3 makes it create the coder.
        Put("plugin_config", name, {0x08}, Utf16File(text));
        // The second byte is the row's index in OutCatalogue.
        Put("config_text", name, {0x03, static_cast<uint8_t>(row - OutCatalogue.data())}, {});
    }
    Put("config_text", "numbers", {0x02, 2, 0x44, 0xAC, 0, 0, 128, 0, 2, 0, 0, 0, 0, 0, 0}, {});
}

// Recording names as the recorder makes them: prefix + FileTimeStamp + extension.
void RecordingNames() {
    // A leap day, a second before midnight, and two early-morning times in late March and late
    // October, one of them with an empty prefix and one with a non-ASCII prefix.
    const std::pair<const char*, TDateTime> names[] = {
        {"A_", EncodeDateTime(2020, 4, 8, 8, 0, 1)},     {"B_", EncodeDateTime(2024, 2, 29, 23, 59, 59)},
        {"", EncodeDateTime(2015, 10, 25, 3, 30, 0)},    {"Kay\xC4\xB1t ", EncodeDateTime(2011, 3, 27, 3, 15, 0)}};
    const char* ext[] = {".mp3", ".flac", ".ogg", ".m4a"};
    int i = 0;
    for (const auto& [prefix, dt] : names) {
        // The same counter picks the extension and numbers the seed file: name0 with .mp3 up to
        // name3 with .m4a.
        const std::string name = prefix + FileTimeStamp(dt) + ext[i];
        Put("recording_name", "name" + std::to_string(i++), {}, B(name));
    }
}

} // namespace

// Takes exactly one argument; FFmpeg logging is silenced before any coder runs, and Root is set
// before the first seed is written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds CORPUS_DIR\n");
        return 1;
    }
    av_log_set_level(AV_LOG_QUIET);
    Root = argv[1];
    Language();
    Format();
    SettingsAndIni();
    Plans();
    Streams();
    Configs();
    RecordingNames();
    return 0;
}
