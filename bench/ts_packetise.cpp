// Benchmark driver: packetises an MPEG audio or ADTS file into a transport
// stream file, as the stream sender would, 64 KB blocks at a time.
//
//   bench_ts_packetise FORMAT IN OUT     (FORMAT: 3 or 4 MPEG audio, 9 ADTS)
#include "recorder/streaming/Encapsulate.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FORMAT IN OUT\n", argv[0]);
        return 2;
    }
    FILE* in = std::fopen(argv[2], "rb");
    FILE* out = std::fopen(argv[3], "wb");
    if (!in || !out) {
        std::fprintf(stderr, "cannot open files\n");
        return 1;
    }
    std::setvbuf(out, nullptr, _IOFBF, 1 << 20);
    mirel::tMpegTransportStream ts;
    ts.OnReceivePackage = [out](const uint8_t* d, int n, void*) { std::fwrite(d, 1, static_cast<size_t>(n), out); };
    ts.Initialize(false, true, static_cast<int16_t>(std::atoi(argv[1])), nullptr, "tur", 40000000, true);
    ts.UpdateTitle("Benchmark", 0);
    std::vector<uint8_t> buf(65536);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) ts.Put_MPEG_Data(buf.data(), static_cast<int>(n));
    ts.Finalize();
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : 1;
}
