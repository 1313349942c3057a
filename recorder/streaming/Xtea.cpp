/*
 * XTEA encipherment for the SHOUTcast 2 source log-in. XteaHex converts text and key to the legacy
 * code page and hands them to XteaHexBytes. That function packs the key into four big-endian
 * words, enciphers the text in zero-padded 8-byte blocks with XteaEncipher, and writes each block
 * as 16 lowercase hex digits.
 */
#include "recorder/streaming/Xtea.h"

#include "settings/TextUtil.h"

namespace mirel {

void XteaEncipher(uint32_t v[2], const uint32_t key[4]) {
    uint32_t v0 = v[0], v1 = v[1], sum = 0;
    const uint32_t delta = 0x9E3779B9u;
    for (int i = 0; i < 32; ++i) {
        // Unsigned arithmetic wraps modulo 2^32; v0 takes its key word from the low two bits of
        // sum, and v1 from bits 11 and 12.
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
        sum += delta;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
    }
    v[0] = v0;
    v[1] = v1;
}

std::string XteaHexBytes(std::string_view bytes, std::string_view keyBytes) {
    uint32_t key[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < 16 && i < keyBytes.size(); ++i)
        key[i / 4] |= uint32_t(uint8_t(keyBytes[i])) << (24 - 8 * (i % 4));
    static const char Hex[] = "0123456789abcdef";
    std::string out;
    // An empty text gives an empty string; a 10-byte text makes two blocks and 32 digits.
    for (size_t off = 0; off < bytes.size(); off += 8) {
        uint8_t block[8] = {};
        for (size_t i = 0; i < 8 && off + i < bytes.size(); ++i) block[i] = uint8_t(bytes[off + i]);
        uint32_t v[2];
        for (int w = 0; w < 2; ++w)
            v[w] = (uint32_t(block[4 * w]) << 24) | (uint32_t(block[4 * w + 1]) << 16) |
                   (uint32_t(block[4 * w + 2]) << 8) | block[4 * w + 3];
        XteaEncipher(v, key);
        for (int w = 0; w < 2; ++w)
            for (int k = 3; k >= 0; --k) {
                const uint8_t b = uint8_t(v[w] >> (8 * k));
                out += Hex[b >> 4];
                out += Hex[b & 15];
            }
    }
    return out;
}

std::string XteaHex(std::string_view text, std::string_view key) {
    return XteaHexBytes(Utf8ToLegacy(text), Utf8ToLegacy(key));
}

} // namespace mirel
