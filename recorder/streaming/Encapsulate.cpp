#include "recorder/streaming/Encapsulate.h"

#include "encoder/MpegFrame.h"
#include "settings/DateTime.h"
#include "settings/TextUtil.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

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
                                      int pcrFreqNanoSec, bool updateTitleEnabled) {
    isRTP = rtp;
    UsePTS = usePTS;
    Format = format;
    UserData = userData;
    LangDescriptor = lng;
    PCR_Freq_NanoSec = pcrFreqNanoSec;
    UpdateTitleEnabled = updateTitleEnabled;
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
    RTP_SequenceNo = 0;
    Last_PCR_Time_NanoSec = Last_PAT_Time_NanoSec = Last_EIT_Time_NanoSec = Last_PTS_Time_NanoSec = 0;
    CurrentTime_NanoSec = NextTime_NanoSec = StartTime_NanoSec = -1;
}

void tMpegTransportStream::BuildPSI() {
    const bool aac = Format == 9;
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

    std::string text = Utf8ToLegacy(Utf8Left(title, 128));
    if (text.size() > 128) text.resize(128);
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
    const int descLen = 3 + 1 + 5 + 1 + static_cast<int>(text.size());
    s.U16(static_cast<unsigned>(descLen + 2)); // running_status 0, free_CA 0
    s.U8(0x4D);
    s.U8(static_cast<unsigned>(descLen));
    s.Bytes(lang, 3);
    s.U8(5);
    s.Bytes("Title", 5);
    s.U8(static_cast<unsigned>(text.size()));
    s.Bytes(text.data(), static_cast<int>(text.size()));
    s.Finish(0xF0);
    PayloadPacket(EIT_Packet.data(), EIT_PID, s);
    EIT_IsBuilt = true;
}

int tMpegTransportStream::ParseHeader(const uint8_t* h) {
    mpeg::FrameInfo f;
    if (!(Format == 9 ? mpeg::ParseAdtsHeader(h, f) : mpeg::ParseMpegHeader(h, f))) return 0;
    if (f.length >= EncFrameSize - 2) {
        if (OnError) OnError("FrameSz invalid!");
        return 0;
    }
    Frame_SampleRate = f.sampleRate;
    Frame_SampPerFrame = Format == 9 ? 1024 : f.samples;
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
    if (Format == 9) {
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
            EmitTable(PAT_Packet.data(), PSI_ContinuityCt);
            PSI_ContinuityCt = static_cast<uint16_t>((PSI_ContinuityCt - 1) & 0x0F); // PMT takes the same value
            EmitTable(PMT_Packet.data(), PSI_ContinuityCt);
            Last_PAT_Time_NanoSec = now;
        }
        if (now - Last_EIT_Time_NanoSec > EitPeriodNs) {
            if (SDT_IsBuilt && UpdateTitleEnabled) {
                EmitTable(SDT_Packet.data(), SDT_ContinuityCt);
                SDT_IsSent = true;
            }
            if (EIT_IsBuilt && UpdateTitleEnabled) EmitTable(EIT_Packet.data(), EIT_ContinuityCt);
            Last_EIT_Time_NanoSec = now;
        }

        uint8_t* p = PacketSlot(); // built in place in the datagram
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
                WritePts(p + pos, now);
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

void tMpegTransportStream::EmitTable(uint8_t* packet, uint16_t& cc) {
    packet[3] = static_cast<uint8_t>((packet[3] & 0xF0) | cc);
    cc = static_cast<uint16_t>((cc + 1) & 0x0F);
    std::memcpy(PacketSlot(), packet, PacketSize);
    CommitPacket();
}

uint8_t* tMpegTransportStream::PacketSlot() {
    if (BufferPos == 0 && isRTP) {
        RTP_SequenceNo = static_cast<uint16_t>(RTP_SequenceNo + 1);
        uint8_t* r = pBuf.data();
        r[0] = 0x80;
        r[1] = 0x80 | RtpPayloadType;
        r[2] = static_cast<uint8_t>(RTP_SequenceNo >> 8);
        r[3] = static_cast<uint8_t>(RTP_SequenceNo & 0xFF);
        std::memset(r + 4, 0, 4);
        std::memcpy(r + 8, RtpSsrc, 4);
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
