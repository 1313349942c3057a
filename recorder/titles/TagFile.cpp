/*
 * Reads the automation's tag file into a fixed 768-byte buffer and turns it into a now-playing
 * title. GetCurrentTitle opens the file without blocking and compares its stamp (mtime, size,
 * inode, device) with the one kept from the last read. Only when the stamp changed does it fill
 * the buffer with 13 and read the file's head over it. ParseTagBuffer strips a UTF-8 byte order
 * mark and passes the buffer to one of five layout parsers, each building an "artist - song" style
 * text and marking where a field ran off the buffer's end. DecodeTagTitle then drops a character
 * cut there and chooses UTF-8 or the legacy code page.
 */
#include "titles/TagFile.h"

#include "settings/TextUtil.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace mirel::titles {

const char* const TagKind6Text = "Bu özellik henüz hazır değil :( ";

namespace {

// Trims every byte up to the blank (control characters too) at both ends.
std::string Trim8(std::string_view s) {
    // Every byte up to 0x20 counts as blank, so tab, CR, LF and space are all trimmed; "\t Ab \r"
    // gives "Ab".
    size_t b = 0, e = s.size();
    while (b < e && static_cast<uint8_t>(s[b]) <= 0x20) ++b;
    while (e > b && static_cast<uint8_t>(s[e - 1]) <= 0x20) --e;
    return std::string(s.substr(b, e - b));
}

// Copies b[from, to) as raw bytes; from must not exceed to.
std::string Bytes(const uint8_t* b, size_t from, size_t to) {
    return std::string(reinterpret_cast<const char*>(b) + from, to - from);
}

// Length of the UTF-8 sequence a lead byte starts (0: not a lead byte).
int SeqLen(uint8_t c) {
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms; continuation bytes
    // 0x80..0xBF give 0.
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

// The end of the first `chars` characters of b[from, to): bytes when the
// text is not UTF-8 with multi-byte characters, else whole characters.
size_t ColumnEnd(const uint8_t* b, size_t from, size_t to, size_t chars) {
    const std::string_view line(reinterpret_cast<const char*>(b) + from, to - from);
    bool multi = false;
    for (char c : line) multi |= static_cast<uint8_t>(c) >= 0x80;
    // ASCII-only or invalid UTF-8 is counted in bytes; 30 ASCII bytes with chars 26 end at from +
    // 26.
    if (!multi || !IsValidUtf8(line)) return std::min(to, from + chars);
    size_t i = from;
    // A byte that is not a lead byte still moves one step, so the loop always advances; each
    // two-byte letter such as "ğ" moves two bytes.
    for (size_t n = 0; n < chars && i < to; ++n) i += static_cast<size_t>(std::max(1, SeqLen(b[i])));
    return std::min(i, to);
}

// Looks for the first "<cu" and then reads the attributes in file order; the three values thrown
// away only move pos, so ArtistName is searched after them.
TagTitle8 Kind1(const uint8_t* b, size_t data) {
    TagTitle8 t;
    size_t pos = std::string::npos;
    // i + 4 <= data keeps b[i + 2] inside the file's bytes.
    for (size_t i = 0; i + 4 <= data; ++i)
        if (b[i] == '<' && b[i + 1] == 'c' && b[i + 2] == 'u') {
            pos = i;
            break;
        }
    // No element gives an empty title with CutAt at npos.
    if (pos == std::string::npos) return t;
    bool cut = false;
    TagAttributeValue(b, data, "DateTime", pos);
    TagAttributeValue(b, data, "IdType", pos);
    TagAttributeValue(b, data, "Id", pos);
    const std::string artist = TagEntityDecode(TagAttributeValue(b, data, "ArtistName", pos, &cut));
    const bool artistCut = cut && !artist.empty();
    cut = false;
    const std::string song = TagEntityDecode(TagAttributeValue(b, data, "SongName", pos, &cut));
    t.Text = artist + " - " + song;
    // A cut song puts the mark at the end of the text; otherwise a cut artist puts it at
    // artist.size(), before " - ".
    if (cut && !song.empty()) t.CutAt = t.Text.size();
    else if (artistCut) t.CutAt = artist.size();
    return t;
}

// The artist is the field after the first tab of the second line, then the next field;
// "hdr\n01\tArtist\tSong\r" gives "Artist - Song".
TagTitle8 Kind2(const uint8_t* b, size_t size) {
    TagTitle8 t;
    size_t i = 0;
    while (i < size && b[i] != 10) ++i;
    if (i >= size) return t; // no second line
    ++i;
    while (i < size && b[i] != 9) ++i;
    if (i >= size) return t; // no field separator
    ++i;
    const size_t a0 = i;
    while (i < size && b[i] != 9 && !(b[i] < 14)) ++i;
    const std::string a = Bytes(b, a0, i);
    std::string field;
    size_t e = i;
    if (i < size && b[i] == 9) {
        const size_t f0 = ++i;
        while (i < size && b[i] >= 14) ++i;
        field = Bytes(b, f0, i);
        e = i;
    }
    t.Text = a + " - " + field;
    // Reaching the buffer's end with no second field marks the cut at the artist's end, else at
    // the text's end.
    if (e >= size) t.CutAt = field.empty() && a0 < size ? a.size() : t.Text.size();
    return t;
}

// The first line is the title as it stands; bytes 0..9, tab included, become spaces, and a cut is
// marked only when no CR or LF comes before the buffer's end.
TagTitle8 Kind3(const uint8_t* b, size_t size) {
    TagTitle8 t;
    size_t i = 0;
    while (i < size && b[i] != 13 && b[i] != 10) ++i;
    t.Text = Bytes(b, 0, i);
    for (char& c : t.Text)
        if (static_cast<uint8_t>(c) <= 9) c = ' ';
    if (i >= size) t.CutAt = t.Text.size();
    return t;
}

// A fixed-column layout: the first 26 characters of the first line are the artist and the rest is
// the song, each trimmed.
TagTitle8 Kind4(const uint8_t* b, size_t size) {
    TagTitle8 t;
    size_t lineEnd = 0;
    while (lineEnd < size && b[lineEnd] >= 14) ++lineEnd;
    const size_t col = ColumnEnd(b, 0, lineEnd, 26);
    const std::string a = Trim8(Bytes(b, 0, col));
    const std::string rest = Trim8(Bytes(b, col, lineEnd));
    t.Text = a + " - " + rest;
    if (lineEnd >= size) t.CutAt = rest.empty() ? a.size() : t.Text.size();
    return t;
}

// "Song title" is searched first and "Artist name" only after it, so the artist is found only when
// it follows the song in the file.
TagTitle8 Kind5(const uint8_t* b, size_t data) {
    TagTitle8 t;
    size_t pos = 0;
    bool songCut = false, artistCut = false;
    const std::string song = TagEntityDecode(TagAttributeValue(b, data, "Song title", pos, &songCut));
    const std::string artist = TagEntityDecode(TagAttributeValue(b, data, "Artist name", pos, &artistCut));
    t.Text = artist + " - " + song;
    if (artistCut && !artist.empty()) t.CutAt = artist.size();
    else if (songCut && !song.empty()) t.CutAt = t.Text.size();
    return t;
}

} // namespace

std::string TagAttributeValue(const uint8_t* buf, size_t size, std::string_view name, size_t& pos, bool* ranToEnd) {
    if (ranToEnd) *ranToEnd = false;
    const size_t n = name.size() + 2;
    // n counts the name plus '=' and '"'; "Id" at i = 10 in Id="42" gives start 14, end 16, value
    // "42" and pos 17.
    for (size_t i = pos; i + n <= size; ++i) {
        if (std::memcmp(buf + i, name.data(), name.size()) != 0 || buf[i + name.size()] != '=' ||
            buf[i + name.size() + 1] != '"')
            continue;
        const size_t start = i + n;
        size_t end = start;
        while (end < size && buf[end] != '"') ++end;
        if (end >= size) {
            if (ranToEnd) *ranToEnd = true;
            // A value without a closing quote runs to size, and pos = size makes later searches
            // find nothing.
            pos = size;
        } else {
            pos = end + 1;
        }
        return Bytes(buf, start, end);
    }
    pos = size;
    return {};
}

std::string TagEntityDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '&') {
            // "&amp" takes five bytes, so the character after it, normally ';', is dropped too;
            // "&lt;" in lower case passes through unchanged.
            if (i + 5 <= s.size() && s.compare(i, 4, "&amp") == 0) {
                out += '&';
                i += 5;
                continue;
            }
            if (i + 4 <= s.size() && s.compare(i, 4, "&LT;") == 0) {
                out += '<';
                i += 4;
                continue;
            }
            if (i + 4 <= s.size() && s.compare(i, 4, "&GT;") == 0) {
                out += '>';
                i += 4;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

TagTitle8 ParseTagBuffer(int kind, const uint8_t* buf, size_t size) {
    // A UTF-8 byte order mark is no part of the layout.
    if (size >= 3 && buf[0] == 0xEF && buf[1] == 0xBB && buf[2] == 0xBF) {
        buf += 3;
        size -= 3;
    }
    // XML values run at most to the end of what the file held, never into
    // the line-end bytes that fill the rest of the buffer.
    size_t data = size;
    while (data > 0 && buf[data - 1] == 13) --data;
    // Kinds 1 and 5 get the length without trailing 13 bytes; kinds 2 to 4 get the full size
    // because they stop at control bytes themselves.
    switch (kind) {
    case 1: return Kind1(buf, data);
    case 2: return Kind2(buf, size);
    case 3: return Kind3(buf, size);
    case 4: return Kind4(buf, size);
    case 5: return Kind5(buf, data);
    default: return {};
    }
}

std::string DecodeTagTitle(const TagTitle8& t) {
    std::string s = t.Text;
    bool dropped = false;
    if (t.CutAt != std::string::npos && t.CutAt <= s.size()) {
        // Drop a UTF-8 sequence cut short at CutAt.
        for (size_t back = 1; back <= 3 && back <= t.CutAt; ++back) {
            const auto c = static_cast<uint8_t>(s[t.CutAt - back]);
            if ((c & 0xC0) == 0x80) continue; // continuation: look further back
            const int len = SeqLen(c);
            if (len > static_cast<int>(back)) {
                s.erase(t.CutAt - back, back);
                dropped = true;
            }
            break;
        }
    }
    bool high = false;
    for (char c : s) high |= static_cast<uint8_t>(c) >= 0x80;
    // A character cut at the end of the window is UTF-8 as well.
    if ((high || dropped) && IsValidUtf8(s)) return s;
    // Falls back to the untouched Text, so no byte is lost to the drop before the code-page
    // conversion.
    return LegacyToUtf8(t.Text);
}

TagFileStamp StampOfPath(const std::string& path) {
    TagFileStamp s;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return s;
    // Seconds and nanoseconds join into one nanosecond count, so two writes within the same second
    // still differ.
    s.MtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.Size = static_cast<int64_t>(st.st_size);
    s.Inode = static_cast<uint64_t>(st.st_ino);
    s.Device = static_cast<uint64_t>(st.st_dev);
    s.Valid = true;
    return s;
}

namespace {

// Opens a regular file for reading without blocking on a FIFO; -1 on failure.
int OpenTagFile(const std::string& fn, struct stat& st) {
    // O_NONBLOCK keeps the open from waiting for a FIFO writer; fstat then rejects anything that
    // is not a regular file.
    const int fd = ::open(fn.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::string TTagFileReader::GetCurrentTitle(const std::string& FN, int kind, const std::string& lastTitle) {
    // An empty name or kind 0 gives an empty title without touching the file or the stamp.
    if (FN.empty() || kind == 0) return {};
    std::string result = lastTitle;
    struct stat st{};
    int fd = OpenTagFile(FN, st);
    if (fd < 0) {
        const std::string line = "File <" + FN + "> cannot be read!";
        if (Log) Log(line);
        // Blocks the calling thread for RetryDelayMs before the single retry.
        std::this_thread::sleep_for(std::chrono::milliseconds(RetryDelayMs));
        fd = OpenTagFile(FN, st);
        if (fd < 0) {
            // The next good open reads the file again, whatever its stamp.
            Forget();
            return {};
        }
    }
    TagFileStamp s;
    s.MtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.Size = static_cast<int64_t>(st.st_size);
    s.Inode = static_cast<uint64_t>(st.st_ino);
    s.Device = static_cast<uint64_t>(st.st_dev);
    s.Valid = true;
    // An equal stamp returns lastTitle without reading; the inode is part of it, so a replaced
    // file counts as changed even with the same time and size.
    if (s == IdTag_FileDT) {
        ::close(fd);
        return result;
    }
    IdTag_FileDT = s;
    // Bytes past the file's end read as 13, which every parser treats as a line end.
    IdTag_Buf.fill(13);
    size_t got = 0;
    // Reads until the buffer is full, end of file or an error, retrying on EINTR; only the first
    // 768 bytes are ever read.
    while (got < IdTag_Buf.size()) {
        const ssize_t r = ::read(fd, IdTag_Buf.data() + got, IdTag_Buf.size() - got);
        if (r > 0) got += static_cast<size_t>(r);
        else if (r < 0 && errno == EINTR) continue;
        else break;
    }
    ::close(fd);
    ++contentReads_;
    // Kind 6 still reads and counts the file, but gives the fixed text.
    if (kind == 6) return TagKind6Text;
    // Other kinds give an empty title while the new stamp stays, so an unchanged file then returns
    // lastTitle.
    if (kind < 1 || kind > TagKindMax) return {};
    return DecodeTagTitle(ParseTagBuffer(kind, IdTag_Buf.data(), IdTag_Buf.size()));
}

} // namespace mirel::titles
