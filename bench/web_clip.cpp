// Benchmark driver: a clip read while it is made (the web service's clips).
// Times the wait for its first byte and for the whole, in ms.
//
//   bench_web_clip FOLDER PREFIX FROM TO FORMAT_ID   (times YYYY-MM-DDThh:mm:ss, local)
#include "Clip.h"
#include "WebAuth.h"

#include "settings/Catalogue.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    using namespace mirel;
    using Clock = std::chrono::steady_clock;
    if (argc != 6) {
        std::fprintf(stderr, "usage: bench_web_clip FOLDER PREFIX FROM TO FORMAT_ID\n");
        return 2;
    }
    if (!web::InitCrypto()) return 1;
    web::WebSettings s;
    s.Plugins = PluginSet::Find(MIREL_BIN_DIR);
    std::string folder = argv[1];
    if (folder.back() != '/') folder += '/';
    const web::WebChannel ch{1, "bench", folder, argv[2]};
    char work[] = "/tmp/mirel-bench-clip-XXXXXX";
    if (!::mkdtemp(work)) return 1;
    const auto t0 = Clock::now();
    web::ClipResult r = web::StartClip(ch, argv[3], argv[4], argv[5], std::string(work) + "/", s);
    if (r.Status != 200 || !r.Stream) {
        std::fprintf(stderr, "refused: %u %s\n", r.Status, r.Text.c_str());
        ::rmdir(work);
        return 1;
    }
    static char buf[1 << 16];
    long total = r.Stream->Read(buf, sizeof buf);
    const auto t1 = Clock::now();
    for (long n = total; n > 0;) {
        n = r.Stream->Read(buf, sizeof buf);
        if (n > 0) total += n;
        if (n < 0) std::fprintf(stderr, "failed: %s\n", r.Stream->Failure().c_str());
    }
    const auto t2 = Clock::now();
    r.Stream.reset();
    ::rmdir(work);
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("%.2f %.2f %ld\n", ms(t1 - t0), ms(t2 - t0), total);
    return 0;
}
