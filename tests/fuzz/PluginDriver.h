// Drives the encoder plug-ins' own configuration readers and coders as each
// plug-in's CreateCoder does: parse the configuration, create the coder,
// encode a little audio and flush it. Shared by the two configuration targets.
#pragma once

#include "FuzzUtil.h"

#include "plugins/aacplus/AacCoder.h"
#include "plugins/flac/FlacCoder.h"
#include "plugins/lame/LameCoder.h"
#include "plugins/mp2/Mp2Coder.h"
#include "plugins/oggvorbis/VorbisCoder.h"
#include "plugins/wav/WavCoder.h"
#include "plugins/wma/WmaCoder.h"

#include <cmath>
#include <memory>

namespace fuzz {

enum Family { FamMp3, FamMp2, FamVorbis, FamFlac, FamWav, FamAac, FamWma, FamilyCount };

// Encodes a tenth of a second of a tone and the flush; every byte handed out
// must fit the output buffer and the coder must not fail on good input.
inline void Exercise(mirel::plug::BufferedCoder* coder, int nch) {
    std::unique_ptr<mirel::plug::BufferedCoder> c(coder);
    std::vector<int16_t> pcm(4410 * static_cast<size_t>(nch));
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(8000 * std::sin(0.05 * static_cast<double>(i / nch)));
    std::vector<uint8_t> out(32768);
    auto* in = reinterpret_cast<uint8_t*>(pcm.data());
    int left = static_cast<int>(pcm.size() * 2), guard = 0;
    while (left > 0 && ++guard < 10000) {
        int used = 0;
        const int n = c->Encode(0, in, left, &used, out.data(), static_cast<int>(out.size()));
        FUZZ_CHECK(n >= 0 && n <= static_cast<int>(out.size()));
        FUZZ_CHECK(used >= 0 && used <= left);
        in += used;
        left -= used;
    }
    FUZZ_CHECK(left == 0);
    for (guard = 0; guard < 10000; ++guard) {
        int used = 0;
        const int n = c->Encode(0, nullptr, 0, &used, out.data(), static_cast<int>(out.size()));
        FUZZ_CHECK(n >= 0 && n <= static_cast<int>(out.size()));
        if (n == 0) break;
    }
    FUZZ_CHECK(guard < 10000);
}

// Parses ini as family's plug-in does (nch, srate: the host's input); creates
// and exercises the coder when create is set. True when the configuration was accepted.
inline bool ParseAndCreate(Family family, const mirel::IniFile& ini, int nch, int srate, bool create) {
    using namespace mirel::plug;
    switch (family) {
    case FamMp3: {
        const auto s = ParseMp3Config(ini, nch);
        if (!s) return false;
        FUZZ_CHECK(s->bitrate >= 8 && s->bitrate <= 320 && (s->channels == 1 || s->channels == 2));
        if (create) {
            if (auto* c = LameCoder::Create(nch, srate, *s)) Exercise(c, nch);
        }
        return true;
    }
    case FamMp2: {
        const auto s = ParseMp2Config(ini);
        if (!s) return false;
        if (create) {
            if (auto* c = Mp2Coder::Create(nch, srate, *s)) Exercise(c, nch);
        }
        return true;
    }
    case FamVorbis: {
        const auto s = ParseVorbisConfig(ini);
        if (!s) return false;
        FUZZ_CHECK(s->quality >= -1.0 && s->quality <= 10.0);
        if (create) {
            if (auto* c = VorbisCoder::Create(nch, srate, *s)) Exercise(c, nch);
        }
        return true;
    }
    case FamFlac: {
        const auto s = ParseFlacConfig(ini);
        if (!s) return false;
        FUZZ_CHECK(*s >= 0 && *s <= 8);
        if (create) {
            if (auto* c = FlacCoder::Create(nch, srate, *s)) Exercise(c, nch);
        }
        return true;
    }
    case FamWav: {
        const auto s = ParseWavConfig(ini);
        if (!s) return false;
        FUZZ_CHECK((s->channels == 1 || s->channels == 2) && (s->bits == 8 || s->bits == 16));
        if (create) {
            if (auto* c = WavCoder::Create(nch, srate, *s)) Exercise(c, nch);
        }
        return true;
    }
    case FamAac: {
        const auto s = ParseAacConfig(ini, srate);
        if (!s) return false;
        FUZZ_CHECK(s->sampleRate <= srate && (s->channels == 1 || s->channels == 2));
        if (create) {
            if (auto* c = AacCoder::Create(nch, srate, *s)) Exercise(c, nch);
        }
        return true;
    }
    case FamWma: {
        const auto s = ParseWmaConfig(ini);
        if (!s) return false;
        FUZZ_CHECK(s->bitrate >= mirel::plug::WmaMinKbps);
        if (create) {
            if (auto* c = WmaCoder::Create(nch, srate, *s)) Exercise(c, nch);
        }
        return true;
    }
    default: return false;
    }
}

} // namespace fuzz
