// The checks of what a channel page of the options dialog holds: the text
// fields' characters, the stream number, and the page's values before a save
// (name, folder or tag file, format, prefix, station name, plan size). Plain
// values in, the field to correct and its message out: no widgets, so the
// tests run them without a display.
//
// Threads: any (they only read the file system and the language texts).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mirel::opt {

// The network page's channel number and the server types that send station
// details (they also take a mount point or stream number).
constexpr int NetChannel = 3;
constexpr int StShoutcast = 1, StIcecast = 4;

bool IsDetailsServer(int serverType);

// Refuses control characters (they would reach file names and HTTP headers);
// latin1Only also refuses characters above code 255 (the scrambled password
// keeps one byte per character). text: UTF-16 code units.
bool TextAcceptable(std::u16string_view text, bool latin1Only);

// The Shoutcast stream number as the settings read it (1 when the text is no number).
int16_t StreamNumber(const std::string& text);

// What a channel page holds, as the checks need it.
struct PageValues {
    bool Net = false;       // the network page
    std::string Caption;    // the name (network page: URL and port)
    std::string RecordPath; // the folder (network page: the tag file)
    std::string Prefix;     // the file prefix (network page: the password)
    std::string StationName;
    int ServerType = 0;       // network page: the stream type's index
    int TagFileType = 0;      // network page: 0 none
    bool FormatChosen = true; // a default format is selected
    int PlanEvents = 0;       // events the week's plan expands to
};

enum class PageField { None, Caption, RecordPath, OutProp, Prefix, StationName, Plan };

// The first thing a page must correct. Ask: a question rather than a refusal
// (the missing tag file); answered Yes, the page is checked again with
// tagFileAccepted set.
struct PageProblem {
    PageField Field = PageField::None;
    std::string Message;
    bool Ask = false;
    bool ok() const { return Field == PageField::None; }
};

PageProblem CheckPage(const PageValues& v, bool tagFileAccepted = false);

} // namespace mirel::opt
