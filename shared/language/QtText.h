// A language text as a QString for the windows: Q(text) converts UTF-8,
// T(number) looks the text up in the loaded language file.
#pragma once

#include "language/ML.h"

#include <QString>

#include <string>

namespace mirel {

inline QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
inline QString T(int n) {
    return Q(GetText(n));
}

} // namespace mirel
