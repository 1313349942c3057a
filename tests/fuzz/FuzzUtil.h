// Helpers shared by the fuzz targets: a private scratch folder (in /dev/shm
// when there is one, so the many small writes stay off the disk) and a check
// that aborts with a readable message, so libFuzzer keeps the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

inline void Fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}
#define FUZZ_CHECK(cond)                                                                                      \
    do {                                                                                                      \
        if (!(cond)) ::fuzz::Fail(#cond, __FILE__, __LINE__);                                                 \
    } while (0)

// The folder, made once per process and removed with its files at exit
// (inside MIREL_FUZZ_SCRATCH when set: run-fuzz.sh removes that one even
// after a crash).
inline const std::string& ScratchDir() {
    static const std::string dir = [] {
        struct stat st {};
        const char* base = std::getenv("MIREL_FUZZ_SCRATCH");
        if (!base || !*base)
            base = (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0)
                       ? "/dev/shm"
                       : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        std::string tmpl = std::string(base) + "/mirel-fuzz-XXXXXX";
        if (!::mkdtemp(tmpl.data())) Fail("mkdtemp", __FILE__, __LINE__);
        static std::string keep = tmpl;
        std::atexit([] {
            const std::string cmd = "rm -rf '" + keep + "'";
            if (std::system(cmd.c_str()) != 0) {
            }
        });
        return tmpl + "/";
    }();
    return dir;
}

// Writes data into name inside the scratch folder and returns the full path.
inline std::string WriteScratch(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = ScratchDir() + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) Fail("open scratch file", __FILE__, __LINE__);
    if (size > 0 && std::fwrite(data, 1, size, f) != size) Fail("write scratch file", __FILE__, __LINE__);
    std::fclose(f);
    return path;
}

// Reads the input front to back: small values for the targets' choices.
class Input {
public:
    Input(const uint8_t* d, size_t n) : d_(d), n_(n) {}
    bool Empty() const { return pos_ >= n_; }
    size_t Left() const { return n_ - pos_; }
    uint8_t U8() { return pos_ < n_ ? d_[pos_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
    uint64_t U64() { return static_cast<uint64_t>(U32()) | (static_cast<uint64_t>(U32()) << 32); }
    // Up to max bytes, ending early at a 0 byte (which is consumed).
    std::string Text(size_t max) {
        std::string s;
        while (pos_ < n_ && s.size() < max) {
            const char c = static_cast<char>(d_[pos_++]);
            if (c == 0) break;
            s += c;
        }
        return s;
    }
    const uint8_t* Rest(size_t* size) {
        *size = n_ - pos_;
        const uint8_t* p = d_ + pos_;
        pos_ = n_;
        return p;
    }

private:
    const uint8_t* d_;
    size_t n_;
    size_t pos_ = 0;
};

} // namespace fuzz
