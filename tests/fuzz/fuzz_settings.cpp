// ReadSettings on any settings file: a clear outcome (values or a conversion
// error), never a crash; settings that were read are written and read back to
// the same values.
#include "FuzzUtil.h"

#include "settings/FileUtil.h"
#include "settings/rGlobals.h"

#include <unistd.h>

using namespace mirel;

namespace {

struct Snapshot {
    int input;
    bool hide, counter;
    std::string server;
    int id;
    struct Ch {
        std::string path, caption, prefix, mount, station, web, genre;
        int16_t serverType;
        int tagType, outPropId, deletePeriod, deleteHour;
        bool autoRec, sensitive, newFile, listeners, utf8;
        bool operator==(const Ch&) const = default;
    };
    std::array<Ch, ChannelCount + 1> ch;
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take() {
    Snapshot s{InputSoundcard, HideOnStart, ShowCounterOnStart, ServerName, MirelRecId, {}};
    for (int n = 1; n <= ChannelCount; ++n) {
        const tOption& o = SP_Options[static_cast<size_t>(n)];
        s.ch[static_cast<size_t>(n)] = {o.Path,        o.Caption,    o.FNamePrefix,  o.MountPoint,   o.StationName,
                                        o.WebAddress,  o.Genre,      o.ServerType,   o.TagFileType,  o.OutPropId,
                                        o.DeletePeriod, o.DeleteHour, o.AutoRecord,  o.SoundSensitiveRecord,
                                        o.StartNewFile, o.ShowListenerCt, o.UTF8Tags};
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitGlobals();
    if (!SetSettingsDir(fuzz::ScratchDir() + "settings")) fuzz::Fail("settings folder", __FILE__, __LINE__);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ::unlink(SettingsFile.c_str());
    FUZZ_CHECK(WriteFileAtomic(SettingsFile, data, size, 0600));
    const Outcome r = ReadSettings();
    if (!r.Ok()) {
        FUZZ_CHECK(r.Code < 0 && !r.Text.empty());
        return 0;
    }
    for (int n = 1; n <= ChannelCount; ++n) {
        const tOption& o = SP_Options[static_cast<size_t>(n)];
        // The expanded default plans always hold events; the index search works on them.
        FUZZ_CHECK(o.Events.Count() <= MaxEvents);
        FUZZ_CHECK((o.OutPropInx < 0) == (o.pOP == nullptr));
    }
    const Snapshot first = Take();
    // A CR or NUL inside a value is written as a blank (so a value cannot make
    // other keys): no exact round trip for those.
    using namespace std::string_literals;
    const std::string blanked = "\r\n\0"s;
    for (const auto& c : first.ch)
        for (const std::string* t : {&c.path, &c.caption, &c.prefix, &c.mount, &c.station, &c.web, &c.genre})
            if (t->find_first_of(blanked) != std::string::npos) return 0;
    if (first.server.find_first_of(blanked) != std::string::npos) return 0;
    FUZZ_CHECK(WriteSettings(false));
    const Outcome again = ReadSettings();
    FUZZ_CHECK(again.Ok());
    FUZZ_CHECK(Take() == first);
    return 0;
}
