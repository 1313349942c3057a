#include "recorder/streaming/Encapsulate.h"

#include "encoder/MpegFrame.h"
#include "settings/Catalogue.h"
#include "settings/DateTime.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string_view>
#include <sys/random.h>
#include <unistd.h>

namespace mirel {

using namespace ts;

namespace {

struct CrcTable {
    uint32_t t[256];
    constexpr CrcTable() : t{} {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
            t[i] = c;
        }
    }
};
constexpr CrcTable Crc{};

// Section writer: table_id, syntax byte and length are filled in by Finish.
struct Section {
    uint8_t b[ts::PacketSize];
    int n = 0;
    void U8(unsigned v) { b[n++] = static_cast<uint8_t>(v); }
    void U16(unsigned v) {
        U8(v >> 8);
        U8(v & 0xFF);
    }
    void Bytes(const void* p, int len) {
        std::memcpy(b + n, p, static_cast<size_t>(len));
        n += len;
    }
    // Writes section_length (bytes after the length field, CRC included) and the CRC.
    void Finish(uint8_t syntaxBits) {
        const int length = n - 3 + 4;
        b[1] = static_cast<uint8_t>(syntaxBits | ((length >> 8) & 0x0F));
        b[2] = static_cast<uint8_t>(length & 0xFF);
        const uint32_t crc = Crc32Mpeg(b, static_cast<size_t>(n));
        U8(crc >> 24);
        U8((crc >> 16) & 0xFF);
        U8((crc >> 8) & 0xFF);
        U8(crc & 0xFF);
    }
};

// Payload-only packet: header, pointer field, section, stuffing.
void PayloadPacket(uint8_t* p, uint16_t pid, const Section& s) {
    std::memset(p, 0xFF, ts::PacketSize);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(0x40 | (pid >> 8));
    p[2] = static_cast<uint8_t>(pid & 0xFF);
    p[3] = 0x10;
    p[4] = 0x00;
    std::memcpy(p + 5, s.b, static_cast<size_t>(s.n));
}

// Adaptation field that fills the space, then pointer field and section ending at byte 188.
void StuffedPacket(uint8_t* p, uint16_t pid, const Section& s) {
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>(0x40 | (pid >> 8));
    p[2] = static_cast<uint8_t>(pid & 0xFF);
    p[3] = 0x30;
    const int afTotal = 184 - 1 - s.n; // length byte included
    p[4] = static_cast<uint8_t>(afTotal - 1);
    p[5] = 0x00;
    std::memset(p + 6, 0xFF, static_cast<size_t>(afTotal - 2));
    p[4 + afTotal] = 0x00;
    std::memcpy(p + 5 + afTotal, s.b, static_cast<size_t>(s.n));
}

uint8_t Bcd(int v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }

int64_t Ticks27(int64_t ns) { return (ns * 27 + 500) / 1000; }

void WritePcr(uint8_t* p, int64_t ns) {
    const int64_t ticks = Ticks27(ns);
    const uint64_t base = static_cast<uint64_t>(ticks / 300) & 0x1FFFFFFFFull;
    const unsigned ext = static_cast<unsigned>(ticks % 300);
    p[0] = static_cast<uint8_t>(base >> 25);
    p[1] = static_cast<uint8_t>(base >> 17);
    p[2] = static_cast<uint8_t>(base >> 9);
    p[3] = static_cast<uint8_t>(base >> 1);
    p[4] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E | (ext >> 8));
    p[5] = static_cast<uint8_t>(ext & 0xFF);
}

void WritePts(uint8_t* p, int64_t ns) {
    const uint64_t pts = static_cast<uint64_t>(Ticks27(ns) / 300) & 0x1FFFFFFFFull;
    p[0] = static_cast<uint8_t>(0x20 | ((pts >> 29) & 0x0E) | 1);
    p[1] = static_cast<uint8_t>(pts >> 22);
    p[2] = static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1);
    p[3] = static_cast<uint8_t>(pts >> 7);
    p[4] = static_cast<uint8_t>(((pts << 1) & 0xFE) | 1);
}

// 64 random bits from the kernel. Never blocks (the unit may start before the
// entropy pool is ready); then the clocks, process id and a stack address,
// mixed (splitmix64), which still differ between senders.
uint64_t Random64() {
    uint64_t v = 0;
    if (::getrandom(&v, sizeof v, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof v)) return v;
    using namespace std::chrono;
    v = static_cast<uint64_t>(steady_clock::now().time_since_epoch().count()) ^
        static_cast<uint64_t>(system_clock::now().time_since_epoch().count()) * 31 ^
        static_cast<uint64_t>(::getpid()) << 40 ^ reinterpret_cast<uintptr_t>(&v);
    v += 0x9E3779B97F4A7C15ull;
    v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
    v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
    return v ^ (v >> 31);
}

// One character of UTF-8 text at s[i]: its code point and length, or -1 (length
// 1) for a byte that does not start a well-formed sequence.
int32_t NextUtf8(std::string_view s, size_t i, size_t& len) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
    const uint8_t c = b(0);
    len = 1;
    if (c < 0x80) return c;
    int n;
    int32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return -1;
    }
    if (i + static_cast<size_t>(n) > s.size()) return -1;
    for (int k = 1; k < n; ++k) {
        if ((b(static_cast<size_t>(k)) & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (b(static_cast<size_t>(k)) & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    len = static_cast<size_t>(n);
    return cp;
}

// Control characters have no place in a title; 0x80-0x9F are DVB's own
// control codes (emphasis, line break) in every character table.
bool IsControl(int32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Characters of the Windows code page (0x80-0x9F) and of Latin-1 that
// ISO 8859-9 lacks, written with the letters it has.
struct Substitute {
    int32_t cp;
    const char* text;
};
constexpr Substitute Latin5Substitutes[] = {
    {0x20AC, "EUR"}, {0x201A, ","},  {0x0192, "f"},  {0x201E, "\""}, {0x2026, "..."}, {0x2020, "+"},
    {0x2021, "+"},   {0x02C6, "^"},  {0x2030, "%"},  {0x0160, "S"},  {0x2039, "<"},   {0x0152, "OE"},
    {0x2018, "'"},   {0x2019, "'"},  {0x201C, "\""}, {0x201D, "\""}, {0x2022, "*"},   {0x2013, "-"},
    {0x2014, "-"},   {0x02DC, "~"},  {0x2122, "TM"}, {0x0161, "s"},  {0x203A, ">"},   {0x0153, "oe"},
    {0x0178, "Y"},   {0x00D0, "D"},  {0x00DD, "Y"},  {0x00DE, "Th"}, {0x00F0, "d"},   {0x00FD, "y"},
    {0x00FE, "th"},
};

// The bytes of one character in ISO 8859-9 into out (at most 3); 0 when it
// is left out. What the table cannot hold becomes "?".
int ToLatin5(int32_t cp, char* out) {
    if (cp < 0) {
        out[0] = '?'; // a byte that is not UTF-8
        return 1;
    }
    if (IsControl(cp)) return 0;
    switch (cp) {
    case 0x011E: out[0] = '\xD0'; return 1; // Ğ
    case 0x0130: out[0] = '\xDD'; return 1; // İ
    case 0x015E: out[0] = '\xDE'; return 1; // Ş
    case 0x011F: out[0] = '\xF0'; return 1; // ğ
    case 0x0131: out[0] = '\xFD'; return 1; // ı
    case 0x015F: out[0] = '\xFE'; return 1; // ş
    default: break;
    }
    for (const Substitute& x : Latin5Substitutes)
        if (x.cp == cp) {
            const int n = static_cast<int>(std::strlen(x.text));
            std::memcpy(out, x.text, static_cast<size_t>(n));
            return n;
        }
    if (cp < 0x100) {
        out[0] = static_cast<char>(cp); // ASCII, and 0xA0-0xFF where both tables agree
        return 1;
    }
    out[0] = '?';
    return 1;
}

// The text of a DVB string: the character-table byte, then at most maxChars
// characters of the UTF-8 title in that table, in at most maxBytes bytes
// (table byte included); a character is never cut. Returns the length, 0
// for an empty title.
int DvbText(std::string_view title, bool utf8, int maxChars, int maxBytes, uint8_t* out) {
    int n = 1, chars = 0;
    out[0] = utf8 ? DvbTableUtf8 : DvbTableLatin5;
    for (size_t i = 0; i < title.size() && chars < maxChars;) {
        size_t len;
        const int32_t cp = NextUtf8(title, i, len);
        char buf[4];
        int k;
        if (!utf8) {
            k = ToLatin5(cp, buf);
        } else if (cp < 0) {
            buf[0] = '?';
            k = 1;
        } else {
            k = IsControl(cp) ? 0 : static_cast<int>(len);
            std::memcpy(buf, title.data() + i, static_cast<size_t>(k));
        }
        if (n + k > maxBytes) break;
        std::memcpy(out + n, buf, static_cast<size_t>(k));
        n += k;
        i += len;
        if (k > 0) ++chars; // left-out controls do not count
    }
    return n > 1 ? n : 0;
}

} // namespace

uint32_t Crc32Mpeg(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = (crc << 8) ^ Crc.t[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

tMpegTransportStream::tMpegTransportStream() = default;

tMpegTransportStream::~tMpegTransportStream() { Finalize(); }

int64_t tMpegTransportStream::NowTimeOfDay() const {
    if (TimeOfDayNs) return TimeOfDayNs();
    using namespace std::chrono;
    const auto now = system_clock::now();
    const time_t t = system_clock::to_time_t(now);
    struct tm lt {};
    localtime_r(&t, &lt);
    const int64_t subNs = duration_cast<nanoseconds>(now.time_since_epoch()).count() % 1000000000;
    return (static_cast<int64_t>(lt.tm_hour) * 3600 + lt.tm_min * 60 + lt.tm_sec) * 1000000000 + subNs;
}

void tMpegTransportStream::Initialize(bool rtp, bool usePTS, int16_t format, void* userData, const std::string& lng,
                                      int pcrFreqNanoSec, bool updateTitleEnabled, bool utf8Titles) {
    isRTP = rtp;
    UsePTS = usePTS;
    Format = format;
    UserData = userData;
    LangDescriptor = lng;
    PCR_Freq_NanoSec = pcrFreqNanoSec;
    UpdateTitleEnabled = updateTitleEnabled;
    TitlesUtf8 = utf8Titles;
    PES_ContinuityCt = PSI_ContinuityCt = EIT_ContinuityCt = SDT_ContinuityCt = 0;
    EIT_EventId = 0;
    EIT_VersionNo = 0;
    EIT_IsBuilt = SDT_IsBuilt = SDT_IsSent = false;
    FinalData = false;
    FrameData_Used = 0;
    FrameSz = 0;
    BuildPSI();
    Offset = isRTP ? RtpHeaderSize : 0;
    BufferSize = Offset + DatagramPayload;
    pBuf.assign(static_cast<size_t>(BufferSize), 0);
    BufferPos = PacketNo = FrameNo = 0;
    TotalNanoSecPassed = TotalNanoSecPassed_AtFrameStart = 0;
    // A receiver tells senders apart by the SSRC, and a random first sequence
    // number keeps a restarted sender's datagrams from looking like old ones.
    const uint64_t r = Random64();
    RTP_Ssrc = static_cast<uint32_t>(r);
    RTP_SequenceNo = static_cast<uint16_t>(r >> 32);
    RTP_MarkNext = true;
    Last_PCR_Time_NanoSec = Last_PAT_Time_NanoSec = Last_EIT_Time_NanoSec = Last_PTS_Time_NanoSec = 0;
    CurrentTime_NanoSec = NextTime_NanoSec = StartTime_NanoSec = -1;
}

void tMpegTransportStream::BuildPSI() {
    const bool aac = Format == efAACPlus;
    // SDT: one service with its provider and service names.
    {
        Section s;
        s.U8(0x42);
        s.U16(0);
        s.U16(TransportStreamId);
        s.U8(0xC1); // version 0, current
        s.U8(0);
        s.U8(0);
        s.U16(OriginalNetworkId);
        s.U8(0xFF);
        s.U16(0x0001);
        s.U8(0xFC);
        const uint8_t provLen = static_cast<uint8_t>(std::strlen(ServiceProviderName));
        const uint8_t nameLen = static_cast<uint8_t>(std::strlen(ServiceName));
        const int descLen = 2 + 3 + provLen + nameLen;
        s.U16(0x8000 | static_cast<unsigned>(descLen)); // running_status 4, free_CA 0
        s.U8(0x48);
        s.U8(static_cast<unsigned>(descLen - 2));
        s.U8(0x01);
        s.U8(provLen);
        s.Bytes(ServiceProviderName, provLen);
        s.U8(nameLen);
        s.Bytes(ServiceName, nameLen);
        s.Finish(0xF0);
        PayloadPacket(SDT_Packet.data(), SDT_PID, s);
        SDT_IsBuilt = true;
    }
    // PAT: programme 1 on the PMT PID.
    {
        Section s;
        s.U8(0x00);
        s.U16(0);
        s.U16(TransportStreamId);
        s.U8(0xC1 | ((aac ? 16 : 22) << 1));
        s.U8(0);
        s.U8(0);
        s.U16(ProgramNumber);
        s.U16(0xE000 | PMT_PID);
        s.Finish(0xB0);
        StuffedPacket(PAT_Packet.data(), PAT_PID, s);
    }
    // PMT: one audio stream, which also carries the PCR.
    {
        Section s;
        s.U8(0x02);
        s.U16(0);
        s.U16(ProgramNumber);
        s.U8(0xC1 | ((aac ? 15 : 6) << 1));
        s.U8(0);
        s.U8(0);
        s.U16(0xE000 | AUDIO_PID);
        if (aac) {
            s.U16(0xF000 | sizeof AacIod);
            s.Bytes(AacIod, sizeof AacIod);
        } else {
            s.U16(0xF000);
        }
        s.U8(aac ? 0x0F : 0x03);
        s.U16(0xE000 | AUDIO_PID);
        const bool withLang = !aac || !LangDescriptor.empty();
        s.U16(0xF000 | (withLang ? 6u : 0u));
        if (withLang) {
            char lang[3] = {'e', 'n', 'g'};
            if (aac) {
                std::memset(lang, ' ', 3);
                std::memcpy(lang, LangDescriptor.data(), std::min<size_t>(3, LangDescriptor.size()));
            }
            s.U8(0x0A);
            s.U8(4);
            s.Bytes(lang, 3);
            s.U8(0);
        }
        s.Finish(0xB0);
        StuffedPacket(PMT_Packet.data(), PMT_PID, s);
    }
}

void tMpegTransportStream::UpdateTitle(const std::string& title, int durationMs) {
    if (!UpdateTitleEnabled) return;
    ++EIT_EventId;
    EIT_VersionNo = static_cast<uint8_t>(EIT_VersionNo >= 31 ? 0 : EIT_VersionNo + 1);

    const int64_t tod = NowTimeOfDay();
    const DateParts today = DecodeDate(mirel::Now());
    const int64_t mjd = DaysFromCivil(today.Year, today.Month, today.Day) + 15018;
    const int secs = static_cast<int>((tod / 1000000000) % 86400);
    const int dur = durationMs > 0 ? durationMs / 1000 : 0;
    const int dh = std::min(dur / 3600, 99);

    // The section must fit one packet: 183 bytes after the pointer field,
    // less the CRC and the 38 bytes before the text (table head 14, event 12,
    // short event descriptor up to its text_length 12).
    constexpr int TextMax = PacketSize - 4 - 1 - 38 - 4;
    uint8_t text[TextMax];
    const int textLen = DvbText(title, TitlesUtf8, EitTitleMaxChars, TextMax, text);
    char lang[3] = {'E', 'N', 'G'};
    if (!LangDescriptor.empty()) {
        std::memset(lang, ' ', 3);
        std::memcpy(lang, LangDescriptor.data(), std::min<size_t>(3, LangDescriptor.size()));
    }

    Section s;
    s.U8(0x4E);
    s.U16(0);
    s.U16(0x0001);
    s.U8(0xC1 | (EIT_VersionNo << 1));
    s.U8(1);
    s.U8(1);
    s.U16(TransportStreamId);
    s.U16(OriginalNetworkId);
    s.U8(1);
    s.U8(0x4E);
    s.U16(EIT_EventId);
    s.U16(static_cast<unsigned>(mjd & 0xFFFF));
    s.U8(Bcd(secs / 3600));
    s.U8(Bcd(secs / 60 % 60));
    s.U8(Bcd(secs % 60));
    s.U8(Bcd(dh));
    s.U8(Bcd(dur / 60 % 60));
    s.U8(Bcd(dur % 60));
    const int descLen = 3 + 1 + 5 + 1 + textLen;
    s.U16(static_cast<unsigned>(descLen + 2)); // running_status 0, free_CA 0
    s.U8(0x4D);
    s.U8(static_cast<unsigned>(descLen));
    s.Bytes(lang, 3);
    s.U8(5);
    s.Bytes("Title", 5);
    s.U8(static_cast<unsigned>(textLen));
    s.Bytes(text, textLen);
    s.Finish(0xF0);
    PayloadPacket(EIT_Packet.data(), EIT_PID, s);
    EIT_IsBuilt = true;
}

int tMpegTransportStream::ParseHeader(const uint8_t* h) {
    mpeg::FrameInfo f;
    if (!(Format == efAACPlus ? mpeg::ParseAdtsHeader(h, f) : mpeg::ParseMpegHeader(h, f))) return 0;
    if (f.length >= EncFrameSize - 2) {
        if (OnError) OnError("FrameSz invalid!");
        return 0;
    }
    Frame_SampleRate = f.sampleRate;
    Frame_SampPerFrame = Format == efAACPlus ? 1024 : f.samples;
    return f.length;
}

void tMpegTransportStream::Put_MPEG_Data(const uint8_t* pData, int dataSz) {
    if (FinalData || !pData || dataSz <= 0 || pBuf.empty()) return;
    const int h = HeaderSize();
    while (dataSz > 0) {
        if (FrameSz == 0 && FrameData_Used == 0 && dataSz >= h) {
            // Whole frames inside the block go out straight from the caller's bytes.
            const int len = ParseHeader(pData);
            if (len > 0 && len <= dataSz) {
                inSyncLoss_ = false;
                FrameSz = len;
                CompleteFrame(pData);
                pData += len;
                dataSz -= len;
                continue;
            }
        }
        if (FrameSz == 0) {
            // Gather a whole header; a block may end in the middle of one.
            const int take = std::min(h - FrameData_Used, dataSz);
            std::memcpy(EncFrame.data() + FrameData_Used, pData, static_cast<size_t>(take));
            FrameData_Used += take;
            pData += take;
            dataSz -= take;
            if (FrameData_Used < h) return;
            FrameSz = ParseHeader(EncFrame.data());
            if (FrameSz == 0) {
                // Not a usable header: look for the next one a byte further on.
                if (!inSyncLoss_ && OnError) OnError("MPEG frame sync lost; searching for the next frame header");
                inSyncLoss_ = true;
                ++LostSyncCount;
                std::memmove(EncFrame.data(), EncFrame.data() + 1, static_cast<size_t>(h - 1));
                FrameData_Used = h - 1;
                continue;
            }
            inSyncLoss_ = false;
        }
        const int take = std::min(FrameSz - FrameData_Used, dataSz);
        std::memcpy(EncFrame.data() + FrameData_Used, pData, static_cast<size_t>(take));
        FrameData_Used += take;
        pData += take;
        dataSz -= take;
        if (FrameData_Used == FrameSz) CompleteFrame(EncFrame.data());
    }
}

void tMpegTransportStream::CompleteFrame(const uint8_t* frame) {
    if (StartTime_NanoSec < 0) {
        StartTime_NanoSec = NowTimeOfDay();
        CurrentTime_NanoSec = NextTime_NanoSec = StartTime_NanoSec;
    }
    if (Format == efAACPlus) {
        // ADTS header as MPEG-4, buffer fullness 0x7FF, one raw data block.
        if (frame != EncFrame.data()) std::memcpy(EncFrame.data(), frame, static_cast<size_t>(FrameSz));
        EncFrame[1] = static_cast<uint8_t>(0xF0 | (EncFrame[1] & 0x01));
        EncFrame[5] |= 0x1F;
        EncFrame[6] = 0xFC;
        frame = EncFrame.data();
    }
    PacketiseFrame(frame);
    ++FrameNo;
    FrameSz = 0;
    FrameData_Used = 0;
}

void tMpegTransportStream::PacketiseFrame(const uint8_t* frame) {
    TotalNanoSecPassed_AtFrameStart = TotalNanoSecPassed;
    const int64_t frameNs = static_cast<int64_t>(Frame_SampPerFrame) * 1000000000LL;
    int used = 0;
    bool first = true;
    while (used < FrameSz) {
        // The time of this packet: the audio time of its first frame byte.
        const int64_t now = StartTime_NanoSec + TotalNanoSecPassed;
        CurrentTime_NanoSec = now;
        const bool pcr = first || now - Last_PCR_Time_NanoSec >= PCR_Freq_NanoSec;

        if (now - Last_PAT_Time_NanoSec > PatPeriodNs) {
            EmitTable(PAT_Packet.data(), PSI_ContinuityCt, now);
            PSI_ContinuityCt = static_cast<uint16_t>((PSI_ContinuityCt - 1) & 0x0F); // PMT takes the same value
            EmitTable(PMT_Packet.data(), PSI_ContinuityCt, now);
            Last_PAT_Time_NanoSec = now;
        }
        if (now - Last_EIT_Time_NanoSec > EitPeriodNs) {
            if (SDT_IsBuilt && UpdateTitleEnabled) {
                EmitTable(SDT_Packet.data(), SDT_ContinuityCt, now);
                SDT_IsSent = true;
            }
            if (EIT_IsBuilt && UpdateTitleEnabled) EmitTable(EIT_Packet.data(), EIT_ContinuityCt, now);
            Last_EIT_Time_NanoSec = now;
        }

        uint8_t* p = PacketSlot(now); // built in place in the datagram
        const int pesHeader = first ? (UsePTS ? 14 : 9) : 0;
        const int afMin = pcr ? 8 : 0;
        const int data = std::min(FrameSz - used, 184 - afMin - pesHeader);
        const int afTotal = 184 - pesHeader - data; // 0 when no adaptation field is needed
        p[0] = 0x47;
        p[1] = first ? 0x40 : 0x00;
        p[2] = static_cast<uint8_t>(AUDIO_PID);
        p[3] = static_cast<uint8_t>((afTotal > 0 ? 0x30 : 0x10) | PES_ContinuityCt);
        int pos = 4;
        if (afTotal > 0) {
            p[pos++] = static_cast<uint8_t>(afTotal - 1);
            if (afTotal > 1) {
                p[pos++] = pcr ? 0x10 : 0x00;
                if (pcr) {
                    WritePcr(p + pos, now);
                    pos += 6;
                    Last_PCR_Time_NanoSec = now;
                }
                const int stuffing = 4 + afTotal - pos;
                std::memset(p + pos, 0xFF, static_cast<size_t>(stuffing));
                pos += stuffing;
            }
        }
        if (first) {
            const int pesLen = FrameSz + (UsePTS ? 8 : 3);
            p[pos++] = 0x00;
            p[pos++] = 0x00;
            p[pos++] = 0x01;
            p[pos++] = PesStreamId;
            p[pos++] = static_cast<uint8_t>((pesLen >> 8) & 0xFF);
            p[pos++] = static_cast<uint8_t>(pesLen & 0xFF);
            p[pos++] = 0x80;
            p[pos++] = UsePTS ? 0x80 : 0x00;
            p[pos++] = UsePTS ? 5 : 0;
            if (UsePTS) {
                WritePts(p + pos, now + PtsDelayNs);
                pos += 5;
                Last_PTS_Time_NanoSec = now;
            }
        }
        std::memcpy(p + pos, frame + used, static_cast<size_t>(data));
        used += data;
        PES_ContinuityCt = static_cast<uint16_t>((PES_ContinuityCt + 1) & 0x0F);

        TotalNanoSecPassed = TotalNanoSecPassed_AtFrameStart +
                             (Frame_SampleRate > 0 ? (frameNs * used / FrameSz + Frame_SampleRate / 2) / Frame_SampleRate
                                                   : 0);
        NextTime_NanoSec = StartTime_NanoSec + TotalNanoSecPassed;
        CommitPacket();
        first = false;
    }
}

void tMpegTransportStream::EmitTable(uint8_t* packet, uint16_t& cc, int64_t nowNs) {
    packet[3] = static_cast<uint8_t>((packet[3] & 0xF0) | cc);
    cc = static_cast<uint16_t>((cc + 1) & 0x0F);
    std::memcpy(PacketSlot(nowNs), packet, PacketSize);
    CommitPacket();
}

uint8_t* tMpegTransportStream::PacketSlot(int64_t nowNs) {
    if (BufferPos == 0 && isRTP) {
        // Version 2; the time stamp is the send time of the datagram's first
        // packet on the PCR's 90 kHz clock (its low 32 bits, so it wraps with it).
        RTP_SequenceNo = static_cast<uint16_t>(RTP_SequenceNo + 1);
        const uint32_t stamp = static_cast<uint32_t>(Ticks27(nowNs) / 300);
        uint8_t* r = pBuf.data();
        r[0] = 0x80;
        r[1] = static_cast<uint8_t>((RTP_MarkNext ? RtpMarker : 0) | RtpPayloadType);
        RTP_MarkNext = false;
        r[2] = static_cast<uint8_t>(RTP_SequenceNo >> 8);
        r[3] = static_cast<uint8_t>(RTP_SequenceNo & 0xFF);
        for (int k = 0; k < 4; ++k) {
            r[4 + k] = static_cast<uint8_t>(stamp >> (24 - 8 * k));
            r[8 + k] = static_cast<uint8_t>(RTP_Ssrc >> (24 - 8 * k));
        }
        BufferPos = RtpHeaderSize;
    }
    return pBuf.data() + BufferPos;
}

void tMpegTransportStream::CommitPacket() {
    BufferPos += PacketSize;
    ++PacketNo;
    if (BufferPos >= BufferSize) {
        if (OnReceivePackage) OnReceivePackage(pBuf.data(), BufferSize, UserData);
        BufferPos = 0;
    }
}

void tMpegTransportStream::Finalize() {
    if (FinalData) return;
    FinalData = true;
    if (BufferPos > Offset && OnReceivePackage) OnReceivePackage(pBuf.data(), BufferPos, UserData);
    BufferPos = 0;
    pBuf.clear();
    pBuf.shrink_to_fit();
}

} // namespace mirel
