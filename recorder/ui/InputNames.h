// The rules behind the input panel's menus: the devices' display names and
// the input line chosen from the mixer's state.
#pragma once

#include "audio/AudioInput.h"

#include <string>
#include <vector>

namespace mirel::rec {

// Each device's name, " [Capture]" after a loopback device; a name equal to
// an earlier one gets "(2)", "(3)", ... in order of appearance.
std::vector<std::string> DeviceDisplayNames(const std::vector<audio::CaptureDevice>& devices);

// The last line switched on; with none on, the line-in; else line 0.
int ChooseInputLine(const std::vector<audio::InputLine>& lines);

// The device to use: the saved name when it is still there, else the saved
// number clamped to the list (-1 when the list is empty). fellBack: a saved
// name was not found.
int FindSavedDevice(const std::vector<std::string>& names, const std::string& savedName, int savedNumber,
                    bool& fellBack);

} // namespace mirel::rec
