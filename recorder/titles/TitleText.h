// The now-playing title as the automation writes it and as it is shown and
// sent: the part before "#@#" is the title; "[DurMSec=n]" announces the song's
// length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mirel::titles {

constexpr size_t MaxTitleChars = 256;
// An announced length beyond a day is taken as a day.
constexpr int64_t MaxDurMSec = 24LL * 3600 * 1000;

// The title cut before the first "#@#", at most MaxTitleChars characters.
std::string DisplayTitle(std::string_view raw);

// The milliseconds between "[DurMSec=" and the next "]": -1 when the markers
// are missing, 0 when the text between is not a positive whole number, else
// the number capped at MaxDurMSec.
int64_t DurMSecOf(std::string_view title);

} // namespace mirel::titles
