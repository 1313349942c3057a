// Builds language files in the binary form the programs read. Used by the
// build's language compiler and by tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mirel {

// Current form (version 201, UTF-16 texts) or legacy form (version 200,
// 8-bit texts in the legacy code page). Texts are UTF-8 here.
std::vector<uint8_t> BuildLanguageFile(int number, const std::string& name, const std::map<int, std::string>& texts,
                                       bool legacy = false);

} // namespace mirel
