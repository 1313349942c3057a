/*
 * Takes the shown title and the announced song length out of a raw now-playing title.
 */
#include "titles/TitleText.h"

#include "settings/TextUtil.h"

namespace mirel::titles {

std::string DisplayTitle(std::string_view raw) {
    const size_t cut = raw.find("#@#");
    // A missing marker gives npos and keeps the whole text; the limit counts characters, not
    // bytes.
    return Utf8Left(raw.substr(0, cut), MaxTitleChars);
}

int64_t DurMSecOf(std::string_view title) {
    const size_t a = title.find("[DurMSec=");
    if (a == std::string_view::npos) return -1;
    // 9 is the length of "[DurMSec=".
    const size_t from = a + 9;
    const size_t b = title.find(']', from);
    if (b == std::string_view::npos) return -1;
    std::string_view v = title.substr(from, b - from);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return 0;
    int64_t n = 0;
    for (char ch : v) {
        if (ch < '0' || ch > '9') return 0;
        n = n * 10 + (ch - '0');
        // Holding n at MaxDurMSec + 1 (86,400,001) means each step multiplies at most that by ten,
        // so n never overflows.
        if (n > MaxDurMSec) n = MaxDurMSec + 1; // stays bounded however long the text
    }
    return n > MaxDurMSec ? MaxDurMSec : n;
}

} // namespace mirel::titles
