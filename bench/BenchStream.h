// What the stream benchmarks share: the PCM of a WAV file to feed, and the
// MP3 128 kbit/s Icecast channel they measure.
#pragma once

#include "recorder/streaming/EncStream.h"
#include "settings/rGlobals.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace mirel::bench {

// Positions f at the PCM of a WAV file; its length in bytes, 0 when none.
inline size_t SeekWavData(std::ifstream& f) {
    char riff[12];
    if (!f.read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0) return 0;
    for (;;) {
        unsigned char h[8];
        if (!f.read(reinterpret_cast<char*>(h), 8)) return 0;
        const uint32_t len = h[4] | (h[5] << 8) | (h[6] << 16) | (uint32_t(h[7]) << 24);
        if (std::memcmp(h, "data", 4) == 0) return len;
        f.seekg(len + (len & 1), std::ios::cur);
    }
}

// One MP3 128 kbit/s 44.1 kHz stereo Icecast source on mount /live.
inline rec::TStreamEncoderParams Mp3IcecastParams(const std::string& address, const std::string& password) {
    rec::TStreamEncoderParams p;
    p.StreamType = rec::stIcecast;
    p.EncFmt = efMP3;
    p.Bitrate = 128;
    p.OutSampleRate = 44100;
    p.OutChannels = 2;
    p.TempDir = "/tmp";
    p.PluginPath = ProgramDir + PluginFiles[efMP3]; // after InitGlobals
    p.SrvAddress = address;
    p.MountPoint = "live";
    p.Password = password;
    p.HostAppName = "MirelRec 3.97.4";
    return p;
}

} // namespace mirel::bench
