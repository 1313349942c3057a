// XTEA as the SHOUTcast 2 source log-in uses it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mirel {

// Enciphers one 64-bit block (32 cycles, delta 0x9E3779B9).
void XteaEncipher(uint32_t v[2], const uint32_t key[4]);

// The text's bytes in blocks of 8 (big-endian words, a short last block
// padded with zeros), each enciphered with the first 16 bytes of the key
// (missing bytes 0), written as lowercase hexadecimal. Texts and key are
// given in UTF-8 and used in the legacy 8-bit code page.
std::string XteaHex(std::string_view text, std::string_view key);
// The same on raw bytes (no code page conversion).
std::string XteaHexBytes(std::string_view bytes, std::string_view keyBytes);

} // namespace mirel
