// The encoder plug-in interface shared by the host and every plug-in.
//
// A plug-in is a shared object in Plugins/ exporting, in C linkage, the
// functions below. The coder it creates is a C++ object with a virtual
// Encode and a virtual destructor; host and plug-ins are built by the same
// compiler, so the call goes through the object's own table.
//
// No exception may leave a plug-in: every export and Encode catch what their
// library throws and answer with their failure value instead. The host wraps
// every call as well.
#pragma once

#include <cstdint>

namespace mirel {

class TAudioCoder {
public:
    // Encodes up to inAvail bytes of PCM from in; stores the bytes it consumed
    // in *inUsed and returns the bytes written to out (never more than
    // outAvail), or -1 when the codec failed. A call with inAvail 0 flushes
    // what the coder holds.
    virtual int Encode(int framePos, void* in, int inAvail, int* inUsed, void* out, int outAvail) = 0;
    virtual ~TAudioCoder() = default;
};

// Four characters, the first in the lowest byte ("PCM " is 0x204D4350).
constexpr uint32_t MakeFourCC(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

} // namespace mirel

extern "C" {
// nch, srate, bps: the PCM that will be fed; srct: its type ("PCM "); *outt:
// the wanted output type; configfile: path of the configuration text
// (UTF-16LE). Returns the coder, or null.
typedef mirel::TAudioCoder* (*CreateAudio3Fn)(int nch, int srate, int bps, unsigned int srct, unsigned int* outt,
                                             const char* configfile);
// FourCC of output type idx (0 when none); desc receives up to 1024 bytes.
typedef unsigned int (*GetAudioTypes3Fn)(int idx, char* desc);
typedef void (*PrepareToFinishFn)(const char* filename, mirel::TAudioCoder* coder);
// Called after the caller closed the output file: the plug-in may reopen it
// by name and rewrite its header.
typedef void (*FinishAudio3Fn)(const char* filename, mirel::TAudioCoder* coder);
typedef int (*SetNetworkTag3Fn)(const char* tag, const char* text, mirel::TAudioCoder* coder);
typedef int (*GetClientCount3Fn)(mirel::TAudioCoder* coder);
typedef void (*ConfigAudio3Fn)(void* parent, void* instance, unsigned int outt, const char* configfile);
typedef void (*SetWinampHWNDFn)(void* window);
}

// Declares the exports in a plug-in's source with the right linkage.
#define MIREL_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
