// The player's reading of recording file names (any name a folder may hold).
// An accepted name has a real date and time of day and an extension of 1 to 4
// characters; its parts put back together give the name; the moments it
// stands for lie within the hour the clocks go back, in a zone with summer time.
#include "FuzzUtil.h"

#include "core/RecordingName.h"

#include <cstdlib>
#include <ctime>

using namespace mirel;
using namespace mirel::player;

namespace {

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysIn(int y, int m) {
    static const int d[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && Leap(y) ? 29 : d[m - 1];
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "Europe/Istanbul", 1); // summer time until 2016: both switches occur
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    // A name inside a folder holds no '/' (the reader drops a folder in front).
    if (name.find('/') != std::string::npos) return 0;
    RecordingName r;
    const bool ok = ParseRecordingName(name, r);
    StartStamp st;
    FUZZ_CHECK(ParseStartStamp(name, st) == ok);
    if (!ok) return 0;
    const StartStamp& s = r.Stamp;
    FUZZ_CHECK(s.Year == st.Year && s.Month == st.Month && s.Day == st.Day && s.Hour == st.Hour &&
               s.Min == st.Min && s.Sec == st.Sec);
    FUZZ_CHECK(s.Month >= 1 && s.Month <= 12 && s.Day >= 1 && s.Day <= DaysIn(s.Year, s.Month));
    FUZZ_CHECK(s.Hour >= 0 && s.Hour <= 23 && s.Min >= 0 && s.Min <= 59 && s.Sec >= 0 && s.Sec <= 59);
    FUZZ_CHECK(!r.Extension.empty() && r.Extension.size() <= 4);
    // prefix + YYYYMMDD + separator + HHMMSS + "." + extension
    FUZZ_CHECK(r.Prefix.size() + 15 + 1 + r.Extension.size() == name.size());
    FUZZ_CHECK(name.compare(0, r.Prefix.size(), r.Prefix) == 0);
    FUZZ_CHECK(name.compare(r.Prefix.size(), 8, DayStamp(s.Year, s.Month, s.Day)) == 0);
    FUZZ_CHECK(name.compare(name.size() - r.Extension.size(), std::string::npos, r.Extension) == 0);
    const AbsoluteStart a = StampToUnix(s);
    FUZZ_CHECK(a.Early <= a.Late && a.Late - a.Early <= 3600);
    (void)StampToDateTime(s);
    return 0;
}
