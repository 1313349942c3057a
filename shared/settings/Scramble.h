// The settings file keeps stream and mail passwords scrambled, not in plain
// view of someone glancing at it: each character as two letters of a
// 16-letter alphabet, padded with filler letters to at least 20. It is not
// encryption; the file itself is readable by its owner only.
#pragma once

#include <string>

namespace mirel {

std::string ScramblePassword(const std::string& text);
// Letters outside the alphabet (the fillers, anything else) are dropped.
std::string UnscramblePassword(const std::string& text);

} // namespace mirel
