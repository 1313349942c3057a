/*
 * Three stateless helpers for the input panel: display names for the capture devices, the mixer
 * line to select, and the device index to restore from saved settings.
 */
#include "ui/InputNames.h"

#include <algorithm>
#include <map>

namespace mirel::rec {

std::vector<std::string> DeviceDisplayNames(const std::vector<audio::CaptureDevice>& devices) {
    std::vector<std::string> out;
    out.reserve(devices.size());
    // The loopback suffix is added before duplicates are counted, so "X" and "X [Capture]" count
    // as different names.
    for (const auto& d : devices) out.push_back(d.loopback ? d.name + " [Capture]" : d.name);
    std::map<std::string, int> seen;
    for (std::string& n : out) {
        // The first of equal names keeps it: "A", "A", "A" give "A", "A(2)", "A(3)".
        const int k = ++seen[n];
        if (k > 1) n += "(" + std::to_string(k) + ")";
    }
    return out;
}

int ChooseInputLine(const std::vector<audio::InputLine>& lines) {
    int line = -1, lineIn = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Both scans run to the end, so the last line on and the last line-in win.
        if (lines[i].lineIn) lineIn = static_cast<int>(i);
        if (lines[i].on) line = static_cast<int>(i);
    }
    // Also 0 for an empty list, so the caller must check the range.
    if (line < 0) line = lineIn >= 0 ? lineIn : 0;
    return line;
}

int FindSavedDevice(const std::vector<std::string>& names, const std::string& savedName, int savedNumber,
                    bool& fellBack) {
    fellBack = false;
    if (names.empty()) return -1;
    // An empty saved name skips the search and leaves fellBack false.
    if (!savedName.empty()) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == savedName) return static_cast<int>(i);
        fellBack = true;
    }
    // E.g. savedNumber 5 with three names gives 2, and a negative one gives 0.
    return std::clamp(savedNumber, 0, static_cast<int>(names.size()) - 1);
}

} // namespace mirel::rec
