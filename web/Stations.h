// The stations one web service shows: each recorder's settings folder with
// its channels, logs, live state and metrics, the "/s/<name>/" routing of a
// request to its station, the list of stations at a glance and /metrics over
// all of them.
//
// Built on the main thread before the server starts; afterwards read only,
// from any thread (the server's connection threads). Metrics() serialises
// per station (MetricsSource does).
#pragma once

#include "LiveStatus.h"
#include "Metrics.h"
#include "WebSettings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mirel::web {

// One station as main() hands it over. Live may be null (no recorder to ask).
struct StationSetup {
    std::string Name;
    WebSettings Settings;
    const LiveStatus* Live = nullptr;
};

struct Station {
    std::string Name;
    // Its own channels, error log, alarm journal, recorder socket and
    // loudness target; the service-wide values are the first station's.
    WebSettings Settings;
    const LiveStatus* Live = nullptr;
    std::unique_ptr<MetricsSource> Metrics;
};

// A station name: [A-Za-z0-9._-]{1,64}, not "." or "..".
bool ValidStationName(const std::string& name);

// The station name of a settings folder: [GENERAL] STATION of its settings
// file when set (blanks around it dropped), else the folder's base name.
// fromFolder (when given) says which of the two it is.
std::string StationNameOf(const std::string& settingsFile, const std::string& settingsDir,
                          bool* fromFolder = nullptr);

// Checks the names of the stations given on the command line (folder, name
// pairs): empty when every name is valid and unique, else the reason, naming
// the folder and the name.
std::string CheckStationNames(const std::vector<std::pair<std::string, std::string>>& folderAndName);

// Several stations' exposition texts as one: every sample of station name
// carries station="name" (first among its labels), each family's HELP and
// TYPE once, its samples together, families in the order first seen.
std::string MergeMetrics(const std::vector<std::pair<std::string, std::string>>& nameAndText);

class Stations {
public:
    // list: at least one. The service-wide values (port, bind, login, proxy,
    // token, limits, pages, plug-ins, temporary and cache folders) of every
    // station are set to the first station's.
    explicit Stations(std::vector<StationSetup> list);

    size_t Size() const { return list_.size(); }
    const Station& First() const { return *list_.front(); }
    const Station& At(size_t i) const { return *list_[i]; } // i < Size()
    // The station of that name; null when there is none.
    const Station* Find(const std::string& name) const;

    // Where a request goes. "/s/<name>/rest" is station name with "/rest"
    // (Prefixed; Target null when no station has that name, Url empty when
    // nothing follows the name, not even "/"); any other URL is the first
    // station's, as it is.
    struct Route {
        const Station* Target = nullptr;
        std::string Url;
        bool Prefixed = false;
    };
    Route Resolve(const std::string& url) const;

    // GET /api/stations: every station in order, its page, channels and live state.
    std::string ListJson() const;
    // GET /metrics: one station's text as it is; several merged with station labels.
    std::string Metrics(int64_t nowMs) const;

private:
    std::vector<std::unique_ptr<Station>> list_;
};

} // namespace mirel::web
