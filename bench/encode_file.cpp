// Benchmark driver: encodes a WAV file's PCM (44.1 kHz, stereo, 16-bit)
// through the host and the real plug-in of a catalogue row, in the
// recorder's 750 ms blocks, into an output file.
//
//   bench_encode_file ID IN.wav OUT
#include "audio/WavChunks.h"
#include "encoder/waEncode.h"
#include "settings/Catalogue.h"
#include "settings/rGlobals.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace mirel;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ID IN.wav OUT\n", argv[0]);
        return 2;
    }
    InitGlobals(std::string(MIREL_BIN_DIR) + "/MirelRec");
    const int inx = FindOutPropInx(std::atoi(argv[1]));
    if (inx < 0) return 2;
    const tOutProperty& row = OutCatalogue[static_cast<size_t>(inx)];
    TwaEncode host(ProgramDir + PluginFiles[static_cast<size_t>(row.encFormat)], TempDir, row.encFormat);
    int out = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open(argv[2], O_RDONLY);
    if (out < 0 || in < 0) return 1;
    host.EncodeCallBack = [](const uint8_t* b, int n, intptr_t fd, intptr_t) {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): called from EncodeBuffer, on the main thread
        if (::write(static_cast<int>(fd), b, static_cast<size_t>(n)) != n) std::exit(1);
    };
    const int quality = row.encFormat == efFLAC ? (row.BitRate == 700 ? 100 : row.BitRate == 900 ? 0 : 50) : 0;
    TwaEncode_OpenParams p;
    p.ConfigStr = host.GetConfigText(row.SampleRate, static_cast<int16_t>(row.BitRate), static_cast<int16_t>(row.Channels),
                                     quality, false);
    p.ExVal1 = out;
    if (host.OpenEncoder(&p) != 0) return 1;
    // The samples start where the data chunk says (ffmpeg's WAV files carry a
    // LIST chunk first), and only 16-bit stereo at 44.1 kHz is what we compare.
    std::string why;
    const auto wav = ReadWavLayout(argv[2], &why);
    if (!wav || wav->FormatTag != 1 || wav->Channels != 2 || wav->SampleRate != 44100 || wav->BitsPerSample != 16) {
        std::fprintf(stderr, "%s\n", wav ? "input is not 16-bit stereo PCM at 44100 Hz" : why.c_str());
        return 1;
    }
    if (::lseek(in, static_cast<off_t>(wav->DataOffset), SEEK_SET) < 0) return 1;
    std::vector<uint8_t> block(132300);
    uint64_t left = wav->DataSize;
    while (left > 0) {
        const ssize_t n = ::read(in, block.data(), static_cast<size_t>(std::min<uint64_t>(block.size(), left)));
        if (n <= 0) break;
        left -= static_cast<uint64_t>(n);
        if (host.EncodeBuffer(block.data(), static_cast<int>(n)) < 0) return 1;
    }
    return host.CloseEncoder(argv[3], &out, true) == 0 ? 0 : 1;
}
