// The tag file of the station's automation software: the song on air, in one
// of a few layouts (tag kinds). Parsing works on the first 768 bytes of the
// file only, whatever they hold; the 8-bit title is then read as UTF-8 when it
// is UTF-8, else in the legacy code page.
//
// Threads: a TTagFileReader belongs to one thread (the main thread); the free
// functions are pure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mirel::titles {

constexpr int TagBufSize = 768;
constexpr int TagKindMax = 6;
using TagBuffer = std::array<uint8_t, TagBufSize>;

// Kind 6's fixed text.
extern const char* const TagKind6Text;

// The 8-bit title of one parse. CutAt: where, in Text, a field ends that ran
// to the end of the buffer (a character may be cut there), else npos.
struct TagTitle8 {
    std::string Text;
    size_t CutAt = std::string::npos;
};

// The value of the attribute name="value" found at or after pos; pos moves past
// the value. Not found: empty, and pos is the end of the buffer. ranToEnd is
// set when the value had no closing quote inside the buffer.
std::string TagAttributeValue(const uint8_t* buf, size_t size, std::string_view name, size_t& pos,
                              bool* ranToEnd = nullptr);
// "&amp" and one more character -> "&", "&LT;" -> "<", "&GT;" -> ">".
std::string TagEntityDecode(std::string_view s);

// The title of buffer (TagBufSize bytes, the file's tail filled with 13) for a
// tag kind 1..5; other kinds give an empty title (kind 6 is handled by the
// caller, it needs no file).
TagTitle8 ParseTagBuffer(int kind, const uint8_t* buf, size_t size);

// The 8-bit title as UTF-8 text: UTF-8 when it is valid UTF-8 with at least one
// multi-byte sequence (a sequence cut at CutAt is dropped), else the legacy
// code page.
std::string DecodeTagTitle(const TagTitle8& t);

// What tells a changed tag file from an unchanged one.
struct TagFileStamp {
    int64_t MtimeNs = 0;
    int64_t Size = -1;
    uint64_t Inode = 0;
    uint64_t Device = 0;
    bool Valid = false;
    bool operator==(const TagFileStamp& o) const {
        return Valid == o.Valid && MtimeNs == o.MtimeNs && Size == o.Size && Inode == o.Inode && Device == o.Device;
    }
    bool operator!=(const TagFileStamp& o) const { return !(*this == o); }
};
// The stamp of the file at path (following links); Valid false when it cannot be had.
TagFileStamp StampOfPath(const std::string& path);

// Reads titles from one tag file, remembering the file's stamp and its first
// 768 bytes, so an unchanged file costs one open and one fstat.
class TTagFileReader {
public:
    // The title of file FN for tag kind `kind`. lastTitle: the title read last
    // (given back when the file has not changed).
    std::string GetCurrentTitle(const std::string& FN, int kind, const std::string& lastTitle);
    // Forget the file's stamp: the next call reads it again.
    void Forget() { IdTag_FileDT = TagFileStamp{}; }
    const TagFileStamp& Stamp() const { return IdTag_FileDT; }
    const TagBuffer& Buffer() const { return IdTag_Buf; }
    // How many times the file's bytes were read (not only opened).
    uint64_t ContentReads() const { return contentReads_; }
    // Pause before the one retry of a failed open (tests shorten it).
    int RetryDelayMs = 100;
    // Where the reader's lines go (the caller's thread, e.g. the engine's
    // log); none: they are not said.
    std::function<void(const std::string&)> Log;

private:
    TagBuffer IdTag_Buf{};
    TagFileStamp IdTag_FileDT;
    uint64_t contentReads_ = 0;
};

} // namespace mirel::titles
