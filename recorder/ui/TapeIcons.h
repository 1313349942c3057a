// The notification-area pictures "TAPE1".."TAPE4": a cassette whose reels
// turn a quarter step from one picture to the next.
#pragma once

#include <QIcon>
#include <array>

namespace mirel::rec {

QPixmap DrawTape(int index, int size);
std::array<QIcon, 4> MakeTapeIcons();

} // namespace mirel::rec
