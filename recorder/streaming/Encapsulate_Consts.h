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

} // namespace mirel::ts
