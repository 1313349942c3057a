// The checks of a channel page's values (see OptionChecks.h).
#include "options/OptionChecks.h"

#include "language/ML.h"
#include "settings/FileUtil.h"
#include "settings/Plan.h"
#include "settings/TextUtil.h"

namespace mirel::opt {

bool IsDetailsServer(int serverType) {
    return serverType == StShoutcast || serverType == StIcecast;
}

bool TextAcceptable(std::u16string_view text, bool latin1Only) {
    for (const char16_t c : text) {
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return false;
        if (latin1Only && c > 0xFF) return false;
    }
    return true;
}

int16_t StreamNumber(const std::string& text) {
    return static_cast<int16_t>(StrToIntDef(text, 1));
}

PageProblem CheckPage(const PageValues& v, bool tagFileAccepted) {
    auto refuse = [](PageField f, std::string text) { return PageProblem{f, std::move(text), false}; };
    if (v.Caption.empty()) return refuse(PageField::Caption, GetTextFmt(18190, {GetText(18440)}));
    // (Only while a tag file kind is chosen: the field is disabled otherwise.)
    if (!tagFileAccepted && v.Net && v.TagFileType > 0 && !v.RecordPath.empty() && !FileExists(v.RecordPath))
        return PageProblem{PageField::RecordPath, GetTextFmt(18191, {GetText(18510)}) + "\n" + GetText(18022),
                           true};
    if (!v.Net && !DirectoryExists(v.RecordPath))
        return refuse(PageField::RecordPath, GetTextFmt(18035, {v.RecordPath}));
    if (!v.FormatChosen) return refuse(PageField::OutProp, GetTextFmt(18190, {GetText(18432)}));
    if (!v.Net && v.Prefix.empty()) return refuse(PageField::Prefix, GetTextFmt(18190, {GetText(18442)}));
    // A prefix is part of a file name: a "/" would put recordings into another folder.
    if (!v.Net && v.Prefix.find('/') != std::string::npos) return refuse(PageField::Prefix, GetText(14146));
    // Only the server types that send station details need a station name.
    if (v.Net && IsDetailsServer(v.ServerType) && v.StationName.empty())
        return refuse(PageField::StationName, GetTextFmt(18190, {GetText(18480)}));
    if (v.PlanEvents > MaxEvents)
        return refuse(PageField::Plan, GetTextFmt(14142, {static_cast<long long>(MaxEvents)}));
    return {};
}

} // namespace mirel::opt
