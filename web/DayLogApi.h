// The web service's answers about the recorder's day logs: a day's titles
// and minute loudness for the day view (GET /api/daylog/<ch>/<date>), the
// title search across days (GET /api/find) and the day's loudness report as
// JSON or CSV (GET /api/report/<ch>/<date>[.csv]). Files are named only from
// the served channel's folder and prefix and a checked date, and read only
// when they lie inside that folder.
//
// Any thread (libmicrohttpd's connection threads); no state of its own.
#pragma once

#include "WebServer.h"
#include "WebSettings.h"

#include <cstddef>
#include <string>

namespace mirel::web {

// The most hits one search answers with (the reply then says "truncated").
constexpr size_t MaxFindHits = 500;
// The longest search text taken, in bytes.
constexpr size_t MaxFindText = 200;

WebServer::Reply DayLogOf(const WebSettings& settings, const std::string& channel, const std::string& date);

// from / to: "YYYY-MM-DD" or empty (no bound). An empty text, a bad date or
// a range whose end lies before its start: 400 with a readable text.
WebServer::Reply FindOf(const WebSettings& settings, const std::string& channel, const std::string& text,
                        const std::string& from, const std::string& to);

// dateOrFile: "YYYY-MM-DD" or "YYYY-MM-DD.csv"; csv (or the ".csv" name)
// gives the CSV MirelPla --report --csv prints for the channel's prefix.
WebServer::Reply ReportOf(const WebSettings& settings, const std::string& channel,
                          const std::string& dateOrFile, bool csv);

} // namespace mirel::web
