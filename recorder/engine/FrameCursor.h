// Follows a recording's bytes as the encoder hands them out and knows where
// its whole frames end, so that a file the disk stopped taking can be cut at
// the end of a frame instead of in the middle of one. The container is told
// by the first bytes: WAV (RIFF), FLAC, Ogg pages, ASF packets, MPEG audio
// frames, ADTS frames. Bytes of anything else (or a stream it cannot follow)
// have no known frame ends; a cut then keeps what it has.
//
// Fed on one thread at a time (the delivery thread, then the closer); never
// allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace mirel::rec {

// FLAC's frame checksum (CRC-16, polynomial 0x8005, most significant bit
// first) of n bytes, going on from crc.
uint16_t FlacCrc16(uint16_t crc, const uint8_t* p, size_t n);

class FrameCursor {
public:
    static constexpr uint64_t Unknown = UINT64_MAX;

    void Feed(const uint8_t* p, size_t n);
    // The largest offset at or before pos that ends a whole frame (or the
    // container's headers); pos itself when the stream cannot be followed.
    uint64_t EndAtOrBefore(uint64_t pos) const;
    // Where the audio begins (the end of the container's headers), Unknown
    // until known or when the stream cannot be followed.
    uint64_t AudioStart() const { return lost_ ? Unknown : audioStart_; }
    bool Following() const { return !lost_; }
    uint64_t Fed() const { return pos_; }

private:
    enum class Kind { Unseen, Wav, Flac, Ogg, Asf, Mpeg, Adts };
    void AddEnd(uint64_t at);
    void Lose() { lost_ = true; }
    void FeedPieces(const uint8_t* p, size_t n);
    void FeedFlacFrames(const uint8_t* p, size_t n);
    // For pieces whose length the first bytes tell: how many bytes are
    // needed to know it, and the length once they are there (0: not yet,
    // -1: not this container).
    int64_t PieceLength();

    Kind kind_ = Kind::Unseen;
    bool lost_ = false;
    uint64_t pos_ = 0;               // offset of the next byte fed
    uint64_t next_ = 0;              // where the piece being skipped ends
    uint64_t audioStart_ = Unknown;
    std::array<uint8_t, 8192> hdr_{}; // the start of the piece at next_
    size_t hdrLen_ = 0;
    size_t need_ = 4;                // bytes of it needed to know its length
    int pieces_ = 0;                 // pieces seen so far
    bool inData_ = false;            // WAV, ASF: past the headers; FLAC: past the metadata
    uint32_t packetSize_ = 0;        // ASF
    uint16_t blockAlign_ = 0;        // WAV
    // FLAC frames: a frame has no length; the next one starts at a frame
    // header whose CRC-8 holds, where the frame before it ends with a CRC-16
    // that holds.
    uint16_t crc16_ = 0;             // over the bytes of the current frame so far
    uint64_t frameStart_ = 0;
    uint64_t candidate_ = Unknown;   // a possible next frame header, its bytes in hdr_
    uint8_t prev_ = 0;               // the byte before, and the CRC-16 before it
    uint16_t crcAtPrev_ = 1;

    // The frame ends seen last (increasing); older ones fall out, the
    // largest of those kept apart.
    static constexpr size_t Kept = 4096;
    std::array<uint64_t, Kept> ends_{};
    size_t endCount_ = 0, endHead_ = 0;
    uint64_t olderEnd_ = 0;
};

} // namespace mirel::rec
