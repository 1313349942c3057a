// Escaping and cleaning of the texts that go to stream servers: URL query
// values, XML text, header lines and ICY titles, Base64 for Basic auth.
#pragma once

#include <string>
#include <string_view>

namespace mirel {

// Byte-wise: ".", digits, ":", "A".."Z", "a".."z" pass; every other byte
// becomes "%" and two uppercase hexadecimal digits (a blank is "%20").
std::string UrlEscape(std::string_view s);

// UTF-8 in, UTF-8 out. Characters 1..8 become a blank, a tab "&#x9;", the
// five markup characters their entities; every other character XML 1.0 does
// not allow (the other C0 controls but line breaks, U+FFFE, U+FFFF, broken
// UTF-8) becomes a blank as well, so the result is always well-formed text.
std::string XmlEscape(std::string_view s);

// A header value (station, genre, web address) without control characters:
// each run of them becomes one blank; the ends are trimmed.
std::string CleanHeaderValue(std::string_view s);

// An ICY title: control characters become blanks, and an apostrophe followed
// by a semicolon gets a blank between them, so the listener's
// StreamTitle='...'; field cannot end early.
std::string CleanIcyTitle(std::string_view s);

// The first bytes of a UTF-8 text, at most maxBytes, cut at a character
// boundary.
std::string CutUtf8(std::string_view s, size_t maxBytes);

// RFC 4648 Base64 with padding.
std::string Base64(std::string_view s);

} // namespace mirel
