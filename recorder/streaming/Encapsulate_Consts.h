// Fixed identifiers and tables of the MPEG transport stream we send.
#pragma once

#include <cstdint>

namespace mirel::ts {

constexpr int PacketSize = 188;
constexpr int PacketsPerDatagram = 7;
constexpr int DatagramPayload = PacketSize * PacketsPerDatagram; // 1316
constexpr int RtpHeaderSize = 12;

constexpr uint16_t PAT_PID = 0x0000;
constexpr uint16_t PMT_PID = 0x0042;
constexpr uint16_t AUDIO_PID = 0x0044; // also carries the PCR
constexpr uint16_t SDT_PID = 0x0011;
constexpr uint16_t EIT_PID = 0x0012;
constexpr uint16_t TransportStreamId = 0xD779;
constexpr uint16_t OriginalNetworkId = 0x0000;
constexpr uint16_t ProgramNumber = 1;
constexpr uint8_t PesStreamId = 0xC0;
constexpr const char* ServiceProviderName = "RODuded";
constexpr const char* ServiceName = "Mirel";

constexpr uint8_t RtpPayloadType = 33; // MP2T
constexpr uint8_t RtpSsrc[4] = {0x52, 0x0E, 0x48, 0x75};

constexpr int64_t PatPeriodNs = 400000000;  // PAT + PMT
constexpr int64_t EitPeriodNs = 1500000000; // SDT + EIT

// The MPEG-4 initial object descriptor of the AAC programme.
constexpr uint8_t AacIod[15] = {0x1D, 0x0D, 0x11, 0x01, 0x02, 0x80, 0x80, 0x07, 0x00, 0x4F, 0xFF, 0xFF, 0xFE, 0xFE, 0xFF};

// Bit rates in kbit/s by [version row][layer - 1][index]: row 0 MPEG-1, row 1 MPEG-2 and 2.5.
constexpr uint16_t MpegBitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};
// Sampling rates by the header's version bits (0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1) and index.
constexpr uint32_t MpegSampleRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000},
                                            {44100, 48000, 32000}};
constexpr uint32_t AdtsSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                          16000, 12000, 11025, 8000,  7350,  0,     0,     0};

} // namespace mirel::ts
