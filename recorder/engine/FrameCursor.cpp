/*
 * Follows the bytes of a coded audio file as they are written and keeps the byte positions where
 * whole frames or pieces end, so that EndAtOrBefore can give a cut point at or before a given
 * position. The first bytes choose the kind (WAV, FLAC, Ogg, ASF, ADTS or MPEG). Feed and
 * FeedPieces then gather each piece's header into hdr_ until need_ bytes are there, ask
 * PieceLength for the piece's length and skip its body. Samples in WAV data are cut by arithmetic,
 * and FLAC frames are found by their sync bytes and both checksums. Input that cannot be parsed
 * calls Lose, and after that only the position is counted.
 */
#include "engine/FrameCursor.h"

#include "encoder/MpegFrame.h"

#include <algorithm>
#include <cstring>

namespace mirel::rec {

namespace {

constexpr uint8_t AsfHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t AsfDataGuid[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                     0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t AsfFilePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                               0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

// Little-endian value of the given number of bytes: {0x10, 0x00, 0x00, 0x00} with bytes 4 gives
// 16.
uint64_t Le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// FLAC's checks: CRC-8 (polynomial 0x07) over a frame header, CRC-16
// (polynomial 0x8005) over a whole frame; both start at 0, most significant
// bit first.
// The CRC-16 also in slices of 8 bytes: c16s[k][v] is the table entry of v
// followed by k zero bytes, so eight lookups that do not wait on each other
// take eight bytes (the checksum is linear in its input).
struct CrcTables {
    uint8_t c8[256];
    uint16_t c16s[8][256];
    // Being constexpr, the tables are filled at compile time, so no code runs at startup to build
    // them.
    constexpr CrcTables() : c8(), c16s() {
        for (int i = 0; i < 256; ++i) {
            unsigned a = static_cast<unsigned>(i);
            for (int b = 0; b < 8; ++b) a = (a & 0x80) ? ((a << 1) ^ 0x07) & 0xFF : (a << 1) & 0xFF;
            c8[i] = static_cast<uint8_t>(a);
            unsigned w = static_cast<unsigned>(i) << 8;
            for (int b = 0; b < 8; ++b) w = (w & 0x8000) ? ((w << 1) ^ 0x8005) & 0xFFFF : (w << 1) & 0xFFFF;
            c16s[0][i] = static_cast<uint16_t>(w);
        }
        // Each further slice moves the previous entry on by one byte and folds its high byte back
        // through slice 0, which is the same as feeding one more zero byte.
        for (int k = 1; k < 8; ++k)
            for (int i = 0; i < 256; ++i) {
                const unsigned v = c16s[k - 1][i];
                c16s[k][i] = static_cast<uint16_t>(((v & 0xFF) << 8) ^ c16s[0][v >> 8]);
            }
    }
};
constexpr CrcTables Crc;

// Takes one byte, most significant bit first: the high byte of crc meets the input byte in slice
// 0, and the low byte moves up.
uint16_t Crc16(uint16_t crc, uint8_t b) {
    return static_cast<uint16_t>((crc << 8) ^ Crc.c16s[0][((crc >> 8) ^ b) & 0xFF]);
}

} // namespace

// Takes eight bytes per round, and only the first two meet the 16-bit state. The rest of n (fewer
// than 8) goes one byte at a time, and n of 0 returns crc unchanged.
uint16_t FlacCrc16(uint16_t crc, const uint8_t* p, size_t n) {
    const auto& t = Crc.c16s;
    for (; n >= 8; p += 8, n -= 8)
        crc =
            static_cast<uint16_t>(t[7][((crc >> 8) ^ p[0]) & 0xFF] ^ t[6][(crc ^ p[1]) & 0xFF] ^ t[5][p[2]] ^
                                  t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    for (; n > 0; ++p, --n)
        crc = Crc16(crc, *p);
    return crc;
}

namespace {

// A FLAC frame header in h[0..len): 1 whole and its CRC-8 holds, 0 more
// bytes needed, -1 not a frame header.
int FlacHeader(const uint8_t* h, size_t len) {
    if (len < 4) return 0;
    const int bs = h[2] >> 4, sr = h[2] & 0x0F;
    const int ch = h[3] >> 4, ss = (h[3] >> 1) & 0x07;
    // Rejects the reserved codes for block size, sample rate, channel assignment, sample size and
    // the reserved bit. Four bytes are enough to tell.
    if (bs == 0 || sr == 15 || ch >= 11 || ss == 3 || (h[3] & 1) != 0) return -1;
    if (len < 5) return 0;
    const uint8_t u = h[4];
    int extra;
    // The coded number's first byte gives how many continuation bytes follow. Any other pattern
    // rejects the header.
    if ((u & 0x80) == 0) extra = 0;
    else if ((u & 0xE0) == 0xC0) extra = 1;
    else if ((u & 0xF0) == 0xE0) extra = 2;
    else if ((u & 0xF8) == 0xF0) extra = 3;
    else if ((u & 0xFC) == 0xF8) extra = 4;
    else if ((u & 0xFE) == 0xFC) extra = 5;
    else if (u == 0xFE) extra = 6;
    else return -1;
    // An example: u below 0x80, bs 6 and sr 9 give hl = 5 + 0 + 1 + 0 = 6. The CRC-8 is then at
    // h[6], so 7 bytes must have arrived.
    const size_t hl = 5 + static_cast<size_t>(extra) + (bs == 6 ? 1 : bs == 7 ? 2 : 0) +
                      (sr == 12 ? 1 : (sr == 13 || sr == 14) ? 2 : 0);
    // Only continuation bytes that have already arrived are checked, so a bad one rejects the
    // header before all of it is in.
    for (size_t i = 5; i < 5 + static_cast<size_t>(extra) && i < len; ++i)
        if ((h[i] & 0xC0) != 0x80) return -1;
    if (len < hl + 1) return 0;
    uint8_t c = 0;
    for (size_t i = 0; i < hl; ++i) c = Crc.c8[c ^ h[i]];
    return c == h[hl] ? 1 : -1;
}

} // namespace

void FrameCursor::AddEnd(uint64_t at) {
    // Ends only grow. An end that is equal to or earlier than the newest one is dropped, so the
    // ring stays sorted.
    if (endCount_ > 0 && ends_[(endHead_ + Kept - 1) % Kept] >= at) return;
    // When the ring is full, the oldest end moves to olderEnd_, which keeps one answer further
    // back.
    if (endCount_ == Kept) {
        olderEnd_ = ends_[endHead_];
        --endCount_;
        endHead_ = (endHead_ + 1) % Kept;
    }
    ends_[(endHead_ + endCount_) % Kept] = at;
    ++endCount_;
}

uint64_t FrameCursor::EndAtOrBefore(uint64_t pos) const {
    // Lost or not yet known input gives no cut to make, so the position itself is returned.
    if (lost_ || kind_ == Kind::Unseen) return pos;
    // An example: audioStart_ 44, blockAlign_ 4 and pos 51 give 44 + 7/4*4 = 48.
    if (kind_ == Kind::Wav && inData_ && pos >= audioStart_)
        return audioStart_ + (pos - audioStart_) / blockAlign_ * blockAlign_;
    // The kept ends are few enough to look through from the newest.
    for (size_t k = endCount_; k > 0; --k) {
        const uint64_t e = ends_[(endHead_ + k - 1) % Kept];
        if (e <= pos) return e;
    }
    // Falls back to 0, the start of the file, when no end that is kept lies at or before pos.
    return olderEnd_ <= pos ? olderEnd_ : 0;
}

void FrameCursor::Feed(const uint8_t* p, size_t n) {
    if (lost_) {
        pos_ += n;
        return;
    }
    FeedPieces(p, n);
}

void FrameCursor::FeedPieces(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        if (lost_) {
            pos_ += n - i;
            return;
        }
        // Inside a piece's body, bytes are skipped without being looked at. Reaching next_ records
        // the piece's end.
        if (pos_ < next_) {
            const uint64_t skip = std::min<uint64_t>(n - i, next_ - pos_);
            i += static_cast<size_t>(skip);
            pos_ += skip;
            if (pos_ == next_) AddEnd(next_);
            continue;
        }
        if (kind_ == Kind::Wav && inData_) {
            pos_ += n - i; // samples: every block-align step ends a frame
            return;
        }
        if (kind_ == Kind::Flac && inData_) {
            FeedFlacFrames(p + i, n - i);
            return;
        }
        hdr_[hdrLen_++] = p[i++];
        ++pos_;
        if (hdrLen_ < need_) continue;
        // The byte at which this piece's header began.
        const uint64_t start = pos_ - hdrLen_;
        const int64_t len = PieceLength();
        if (len < 0) {
            Lose();
            continue;
        }
        if (len == 0) {
            // A return of 0 means more header bytes are needed. A need larger than the buffer
            // cannot be met, so the cursor gives up.
            if (need_ > hdr_.size()) Lose();
            continue;
        }
        next_ = start + static_cast<uint64_t>(len);
        hdrLen_ = 0;
        ++pieces_;
        // A piece no longer than its header (such as WAV's 44 bytes) ends at once.
        if (pos_ == next_) AddEnd(next_);
        // The block just read was flagged as the last metadata block, so frames start at next_.
        // crcAtPrev_ is set to 1 so that no sync is taken before a frame's checksum can be 0.
        if (kind_ == Kind::Flac && inData_) {
            // The metadata has ended: frames from here.
            audioStart_ = next_;
            frameStart_ = next_;
            crc16_ = 0;
            crcAtPrev_ = 1;
        }
    }
}

// Gives the whole length of the piece whose header is in hdr_, 0 when need_ has been raised and
// more bytes must come, or -1 when the bytes fit no known layout.
int64_t FrameCursor::PieceLength() {
    const uint8_t* h = hdr_.data();
    const uint64_t start = pos_ - hdrLen_;
    switch (kind_) {
    case Kind::Unseen:
        if (std::memcmp(h, "RIFF", 4) == 0) {
            kind_ = Kind::Wav;
            need_ = 44;
            return 0;
        }
        if (std::memcmp(h, "fLaC", 4) == 0) {
            kind_ = Kind::Flac;
            need_ = 4;
            // The four-byte marker counts as a piece of its own. The metadata block headers that
            // follow are 4 bytes each.
            return 4;
        }
        if (std::memcmp(h, "OggS", 4) == 0) {
            kind_ = Kind::Ogg;
            need_ = 27;
            return 0;
        }
        if (std::memcmp(h, AsfHeaderGuid, 4) == 0) {
            kind_ = Kind::Asf;
            need_ = 24;
            return 0;
        }
        if (h[0] == 0xFF && (h[1] & 0xF6) == 0xF0) {
            kind_ = Kind::Adts;
            need_ = 7;
            return 0;
        }
        if (h[0] == 0xFF && h[1] >= 0xE0) {
            kind_ = Kind::Mpeg;
            // The same bytes are parsed again, this time as a frame header.
            return PieceLength();
        }
        return -1;
    case Kind::Wav: {
        // The header this system's coder writes: RIFF, fmt of 16 bytes, data.
        if (std::memcmp(h + 8, "WAVEfmt ", 8) != 0 || Le(h + 16, 4) != 16 || std::memcmp(h + 36, "data", 4) != 0)
            return -1;
        blockAlign_ = static_cast<uint16_t>(Le(h + 32, 2));
        // A block align of 0 is refused because EndAtOrBefore divides by it.
        if (blockAlign_ == 0) return -1;
        inData_ = true;
        audioStart_ = start + 44;
        return 44;
    }
    case Kind::Flac: {
        // A metadata block: last-block flag, type, 24-bit length.
        if ((h[0] & 0x7F) == 127) return -1;
        if (h[0] & 0x80) inData_ = true;
        return 4 + static_cast<int64_t>((h[1] << 16) | (h[2] << 8) | h[3]);
    }
    case Kind::Ogg: {
        if (std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) return -1;
        const size_t segs = h[26];
        // The segment table comes in a second step, once its count is known.
        if (hdrLen_ < 27 + segs) {
            need_ = 27 + segs;
            return 0;
        }
        int64_t body = 0;
        // An example: 2 segments of 255 and 10 make a page of 27 + 2 + 265 = 294 bytes.
        for (size_t k = 0; k < segs; ++k) body += h[27 + k];
        // Pages of the codec's headers carry granule position 0.
        if (audioStart_ == Unknown && Le(h + 6, 8) != 0) audioStart_ = start;
        need_ = 27;
        return 27 + static_cast<int64_t>(segs) + body;
    }
    case Kind::Asf: {
        if (!inData_ && pieces_ == 0) {
            if (std::memcmp(h, AsfHeaderGuid, 16) != 0) return -1;
            const uint64_t size = Le(h + 16, 8);
            // The whole header object must fit in hdr_, because it is read in one piece.
            if (size < 30 || size > hdr_.size()) return -1;
            if (hdrLen_ < size) {
                need_ = static_cast<size_t>(size);
                return 0;
            }
            // Walks the sub-objects from offset 30, looking for the file properties object. Its
            // smallest and largest packet sizes must be equal and not zero.
            for (uint64_t o = 30; o + 100 <= size;) {
                const uint64_t osize = Le(h + o + 16, 8);
                if (std::memcmp(h + o, AsfFilePropertiesGuid, 16) == 0) {
                    const uint64_t minP = Le(h + o + 92, 4), maxP = Le(h + o + 96, 4);
                    if (minP == 0 || minP != maxP) return -1;
                    packetSize_ = static_cast<uint32_t>(minP);
                    break;
                }
                // A sub-object size below 24 would stall or loop the walk, so it is refused.
                if (osize < 24) return -1;
                o += osize;
            }
            if (packetSize_ == 0) return -1;
            need_ = 50;
            return static_cast<int64_t>(size);
        }
        if (!inData_) {
            if (std::memcmp(h, AsfDataGuid, 16) != 0) return -1;
            inData_ = true;
            audioStart_ = start + 50;
            // Packets are all packetSize_ long, so one byte is enough to place the next packet.
            need_ = 1;
            return 50;
        }
        return packetSize_;
    }
    case Kind::Mpeg: {
        mpeg::FrameInfo f;
        if (!mpeg::ParseMpegHeader(h, f)) return -1;
        if (pieces_ == 0) {
            // The first frame may be an Info (or Xing) frame: no audio.
            const size_t look = std::min<size_t>(static_cast<size_t>(f.length), 48);
            if (hdrLen_ < look) {
                need_ = look;
                return 0;
            }
            bool info = false;
            for (size_t k = 4; k + 4 <= look; ++k)
                if (std::memcmp(h + k, "Info", 4) == 0 || std::memcmp(h + k, "Xing", 4) == 0) info = true;
            audioStart_ = info ? start + static_cast<uint64_t>(f.length) : start;
            need_ = 4;
        }
        return f.length;
    }
    case Kind::Adts: {
        mpeg::FrameInfo f;
        if (!mpeg::ParseAdtsHeader(h, f)) return -1;
        if (audioStart_ == Unknown) audioStart_ = start;
        return f.length;
    }
    }
    return -1;
}

void FrameCursor::FeedFlacFrames(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i, ++pos_) {
        // With no candidate open and no 0xFF before, every byte up to the next 0xFF only feeds the
        // checksum, so these bytes are taken in bulk. The 0xFF itself goes through the steps
        // below.
        if (candidate_ == Unknown && prev_ != 0xFF) {
            // Up to the next 0xFF no byte can begin or follow a frame
            // header's first byte: only the checksum moves on.
            const auto* ff = static_cast<const uint8_t*>(std::memchr(p + i, 0xFF, n - i));
            const size_t plain = (ff ? static_cast<size_t>(ff - p) : n) - i;
            if (plain > 1) {
                crc16_ = FlacCrc16(crc16_, p + i, plain);
                prev_ = p[i + plain - 1];
                i += plain;
                pos_ += plain;
                if (i == n) return;
            }
        }
        const uint8_t b = p[i];
        if (candidate_ != Unknown) {
            hdr_[hdrLen_++] = b;
            const int r = FlacHeader(hdr_.data(), hdrLen_);
            if (r != 0) {
                if (r > 0) {
                    // The frame before ended where this header begins.
                    AddEnd(candidate_);
                    frameStart_ = candidate_;
                    crc16_ = 0;
                    for (size_t k = 0; k < hdrLen_; ++k) crc16_ = Crc16(crc16_, hdr_[k]);
                    candidate_ = Unknown;
                    hdrLen_ = 0;
                    prev_ = b;
                    crcAtPrev_ = 1;
                    continue;
                }
                // The candidate was not a header. Its bytes stay in the running checksum, which
                // kept moving on while it was gathered.
                candidate_ = Unknown;
                hdrLen_ = 0;
            }
        } else if (prev_ == 0xFF && (b & 0xFE) == 0xF8 && crcAtPrev_ == 0 && pos_ - 1 > frameStart_) {
            candidate_ = pos_ - 1;
            hdr_[0] = 0xFF;
            hdr_[1] = b;
            hdrLen_ = 2;
        }
        // The checksum before this byte, kept for the next byte's sync test.
        crcAtPrev_ = crc16_;
        crc16_ = Crc16(crc16_, b);
        prev_ = b;
    }
}

} // namespace mirel::rec
