// The frame counter of the decode streams on any file: MPEG audio or ADTS,
// with or without an ID3v2 tag, scanned in one go and as a growing file
// (a first part, then the rest). Both give the same count and the same seek
// points; every seek point is a frame header of the file, in order; the
// search by sample and by offset agree with the seek points.
#include "FuzzUtil.h"

#include "audio/FrameScan.h"
#include "encoder/MpegFrame.h"

#include <fcntl.h>
#include <unistd.h>

using mirel::audio::FrameScan;

namespace {

void Append(const std::string& path, const uint8_t* d, size_t n) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(n == 0 || ::write(fd, d, n) == static_cast<ssize_t>(n));
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t opts = in.U8();
    const uint16_t splitAt = in.U16();
    const uint16_t until = in.U16();
    size_t n = 0;
    const uint8_t* file = in.Rest(&n);
    static const int rates[4] = {44100, 48000, 22050, 32000};
    const FrameScan::Kind kind = (opts & 1) ? FrameScan::Adts : FrameScan::Mpeg;
    const int rate = rates[(opts >> 1) & 3];

    const std::string whole = fuzz::WriteScratch("whole.mp3", file, n);
    FrameScan a(kind, rate);
    const int64_t total = a.Continue(whole);
    FUZZ_CHECK(total >= 0 && a.Samples() == total);
    FUZZ_CHECK(a.Continue(whole) == total); // nothing new: nothing more

    // The same file growing: a first part (maybe shorter than a tag header), then the rest.
    const size_t split = static_cast<size_t>(splitAt) % (n + 1);
    const std::string growing = fuzz::WriteScratch("growing.mp3", file, split);
    FrameScan b(kind, rate);
    const int64_t part = b.Continue(growing);
    FUZZ_CHECK(part <= total);
    Append(growing, file + split, n - split);
    FUZZ_CHECK(b.Continue(growing) == total);

    // Seek points: frame headers of the file, offsets and samples rising.
    int64_t lastOff = -1, lastSamples = -1;
    for (int64_t s = 0; s <= total; s += std::max<int64_t>(1, total / 16)) {
        int64_t off = 0, before = 0, off2 = 0, before2 = 0;
        const bool ok = a.FrameBefore(s, &off, &before);
        FUZZ_CHECK(ok == b.FrameBefore(s, &off2, &before2));
        if (!ok) continue;
        FUZZ_CHECK(off == off2 && before == before2);
        FUZZ_CHECK(before <= s && off >= 0 && static_cast<size_t>(off) + 4 <= n);
        FUZZ_CHECK(file[off] == 0xFF);
        FUZZ_CHECK(off >= lastOff && before >= lastSamples);
        lastOff = off;
        lastSamples = before;
        FUZZ_CHECK(a.SamplesAt(whole, off) == before);
    }
    FUZZ_CHECK(a.SamplesAt(whole, static_cast<int64_t>(n) + 1) == -1);

    // A scan that stops at a sample count stops at or past it, never past the file.
    FrameScan c(kind, rate);
    const int64_t got = c.Continue(whole, until);
    FUZZ_CHECK(got <= total);
    if (got < until) FUZZ_CHECK(got == total);
    FUZZ_CHECK(c.Continue(whole) == total);
    return 0;
}
