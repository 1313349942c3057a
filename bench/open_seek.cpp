// Benchmark driver: opens a long recording with the decode stream and seeks
// to 100 random places, reading 100 ms at each; prints the open time and the
// median seek time in milliseconds.
//
//   bench_open_seek FILE
#include "audio/DecodeStream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    using clock = std::chrono::steady_clock;
    auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const auto t0 = clock::now();
    mirel::audio::DecodeStream s;
    if (!s.Open(argv[1])) return 1;
    const int64_t length = s.LengthBytes();
    const double openMs = ms(clock::now() - t0);
    std::mt19937_64 rng(42);
    std::vector<double> seeks;
    std::vector<char> buf(static_cast<size_t>(s.SecondsToBytes(0.1)));
    for (int i = 0; i < 100; ++i) {
        const double at = std::uniform_real_distribution<double>(0, s.BytesToSeconds(length) - 1)(rng);
        const auto t = clock::now();
        if (!s.SetPosition(s.SecondsToBytes(at)) || s.Read(buf.data(), static_cast<int>(buf.size())) <= 0) return 1;
        seeks.push_back(ms(clock::now() - t));
    }
    std::sort(seeks.begin(), seeks.end());
    std::printf("%.3f %.3f %.1f\n", openMs, seeks[50], s.BytesToSeconds(length) / 3600.0);
    return 0;
}
