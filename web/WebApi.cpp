// The web service's handlers of the pages and the API: channels, day lists,
// the next recording, audio with ranges, level overviews, clips, formats,
// texts, the error log's last lines and the live state's event stream. The
// HTTP layer (WebServer.cpp) checks the login and dispatches here.
//
// Threads: libmicrohttpd's connection threads.
#include "WebReply.h"

#include "Archive.h"
#include "Clip.h"
#include "core/RecordingLength.h"
#include "core/TimeText.h"
#include "language/ML.h"
#include "save/SavePlan.h"
#include "settings/Catalogue.h"
#include "settings/TextUtil.h"

#include <QJsonArray>
#include <QString>

#include <microhttpd.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace mirel::web {

namespace {

// The client has closed its side (or the connection broke): nobody waits for
// the answer any more.
bool ClientGone(int fd) {
    if (fd < 0) return false;
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::string IsoStamp(const player::StartStamp& s) {
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d", s.Year, s.Month, s.Day, s.Hour, s.Min, s.Sec);
    return b;
}

// One recording as the pages know it; startMs is the reading of its stamp
// that counts (the early one, or the one that continues a recording).
QJsonObject RecordingJson(const WebChannel& ch, const player::Recording& rec, int64_t startMs) {
    const QString name = QString::fromStdString(rec.Name);
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", rec.Stamp.Year, rec.Stamp.Month, rec.Stamp.Day);
    const int64_t length = CachedLengthMs(rec.Path);
    QJsonObject o{
        {"name", name},
        {"date", date},
        {"start", QString::fromStdString(IsoStamp(rec.Stamp))},
        {"startMs", static_cast<qint64>(startMs)},
        {"length", static_cast<qint64>(length)},
        {"format", QString::fromStdString(rec.Extension)},
        {"url",
         "/audio/" + QString::number(ch.Number) + "/" + QString::fromUtf8(QUrl::toPercentEncoding(name))},
    };
    if (length < 0) o.insert("undecodable", true); // listed, but not counted as a recording of the day
    return o;
}

// The station's clock around a day, for pages in any time zone: the day's
// local midnights, and the offset from UTC (seconds) from the day before to
// the day after, each change where it happens: [[fromMs, offset], ...].
void AddStationClock(QJsonObject& o, int y, int m, int d) {
    auto midnight = [](int year, int month, int day) {
        struct tm t {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_isdst = -1;
        return static_cast<int64_t>(std::mktime(&t));
    };
    auto offset = [](int64_t s) {
        const time_t t = static_cast<time_t>(s);
        struct tm lt {};
        localtime_r(&t, &lt);
        return static_cast<int64_t>(lt.tm_gmtoff);
    };
    const int64_t start = midnight(y, m, d), end = midnight(y, m, d + 1);
    QJsonArray offsets;
    int64_t t = start - 86400, current = offset(t);
    offsets.append(QJsonArray{static_cast<qint64>(t * 1000), static_cast<qint64>(current)});
    for (const int64_t last = end + 86400; t < last; t += 3600) {
        const int64_t next = std::min(t + 3600, last);
        if (offset(next) == current) continue;
        int64_t lo = t, hi = next; // offset(lo) == current, offset(hi) != current
        while (hi - lo > 1) {
            const int64_t mid = lo + (hi - lo) / 2;
            (offset(mid) == current ? lo : hi) = mid;
        }
        current = offset(hi);
        offsets.append(QJsonArray{static_cast<qint64>(hi * 1000), static_cast<qint64>(current)});
    }
    o.insert("dayStartMs", static_cast<qint64>(start * 1000));
    o.insert("dayEndMs", static_cast<qint64>(end * 1000));
    o.insert("utcOffsets", offsets);
}

} // namespace

WebServer::Reply WebServer::Page(const std::string& file, const std::string& type) {
    // file is one of the fixed names above, never a part of the request.
    std::ifstream in(settings_.StaticDir + file, std::ios::binary);
    if (!in) return Reply::Text(500, "The pages are missing beside the program");
    std::ostringstream s;
    s << in.rdbuf();
    Reply x;
    x.Type = type;
    x.Body = s.str();
    return x;
}

WebServer::Reply WebServer::Channels(const Station& st) {
    QJsonArray list;
    for (const WebChannel& ch : st.Settings.Channels)
        list.append(QJsonObject{{"channel", ch.Number}, {"caption", QString::fromStdString(ch.Caption)}});
    return Reply::JsonReply(QJsonObject{{"channels", list}});
}

WebServer::Reply WebServer::ErrorLines(const Station& st) {
    // The last lines of the recorder's error log (at most the last 64 KiB).
    QJsonArray lines;
    std::ifstream in(st.Settings.ErrorLogFile, std::ios::binary);
    if (in) {
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        const std::streamoff from = size > 65536 ? size - 65536 : 0;
        in.seekg(from);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> all;
        std::istringstream ls(text);
        std::string line;
        bool first = from > 0; // a cut first line is dropped
        while (std::getline(ls, line)) {
            if (first) {
                first = false;
                continue;
            }
            if (!line.empty() && line.back() == '\r') line.pop_back();
            all.push_back(line);
        }
        const size_t start = all.size() > 50 ? all.size() - 50 : 0;
        for (size_t i = start; i < all.size(); ++i)
            lines.append(QString::fromUtf8(all[i].data(), static_cast<qsizetype>(all[i].size())));
    }
    return Reply::JsonReply(QJsonObject{{"lines", lines}});
}

WebServer::Reply WebServer::Events(const Station& st, const std::string& session) {
    Reply x;
    x.Live = st.Live;
    x.Session = session;
    x.Type = "text/event-stream";
    x.EventStream = true;
    x.Headers.emplace_back("X-Accel-Buffering", "no"); // a proxy passes each event on at once
    return x;
}

WebServer::Reply WebServer::Days(const Station& st, const std::string& channelText, const std::string& date) {
    const WebChannel* ch = FindChannel(st.Settings.Channels, ParseChannelNumber(channelText));
    if (!ch) return Reply::Text(404, "No such channel");
    int y = 0, m = 0, d = 0;
    if (!ParseDate(date, y, m, d)) return Reply::Text(400, "The date must be YYYY-MM-DD");
    QJsonArray list;
    for (const player::Recording& rec : ChannelDay(*ch, y, m, d))
        list.append(RecordingJson(*ch, rec, static_cast<int64_t>(rec.Start.Early) * 1000));
    QJsonObject o{{"channel", ch->Number}, {"date", QString::fromStdString(date)}, {"recordings", list}};
    AddStationClock(o, y, m, d);
    return Reply::JsonReply(o);
}

WebServer::Reply WebServer::Next(const Station& st, const std::string& channelText, const std::string& name) {
    // The player's rule, asked of the folder at the moment the page needs it:
    // the recording may still have been growing when the day was listed, and
    // the next one may lie on the next day.
    const WebChannel* ch = FindChannel(st.Settings.Channels, ParseChannelNumber(channelText));
    if (!ch) return Reply::Text(404, "No such channel");
    const std::optional<player::Recording> rec = FindRecording(*ch, name);
    if (!rec) return Reply::Text(404, "No such recording");
    const int64_t startMs = static_cast<int64_t>(rec->Start.Early) * 1000;
    // From the kept day lists, which hold the folder's own files only: a link
    // that leads out of the folder continues nothing.
    const auto next = NextInChannel(*ch, *rec, startMs, CachedLengthMs(rec->Path));
    if (!next) return Reply::JsonReply(QJsonObject{{"next", QJsonValue::Null}});
    return Reply::JsonReply(QJsonObject{{"next", RecordingJson(*ch, next->Next, next->StartUnixMs)}});
}

WebServer::Reply WebServer::Texts() {
    // The pages' texts in the language loaded from the language files.
    static const std::pair<const char*, int> texts[] = {
        {"channel", 18700},
        {"date", 18701},
        {"logout", 18702},
        {"live", 18703},
        {"errors", 18704},
        {"noRecorder", 18705},
        {"recording", 18706},
        {"notRecording", 18707},
        {"title", 18708},
        {"setFrom", 18709},
        {"setTo", 18710},
        {"download", 18711},
        {"recordings", 18712},
        {"zoom", 18713},
        {"clipReversed", 18716},
        {"clipEmpty", 18717},
        {"clipBadTime", 18718},
        {"clipRefused", 18719},
        {"silence", 18720},
        {"dateFormat", 18721},
        // The day log's search and report (daylog.js).
        {"search", 18722},
        {"report", 18723},
        {"reportOf", 18724},
        {"noLog", 18725},
        {"searchEmpty", 18726},
        {"noHits", 18727},
        {"hitsTruncated", 18728},
        {"notRecorded", 18729},
        {"hour", 18730},
        {"lra", 18731},
        {"truePeak", 18732},
        {"silentS", 18733},
        {"titles", 18734},
        {"dayTotal", 18735},
        {"target", 18736},
        {"badDates", 18737},
        // The station bar (several stations).
        {"recorderRunning", 18738},
        {"alarmCount", 18739},
    };
    QJsonObject o{{"language", LanguageId == 1 ? "tr" : "en"}}; // the recorder's
    for (const auto& [key, number] : texts) {
        const std::string t = GetText(number);
        if (!t.empty()) o.insert(key, QString::fromStdString(t));
    }
    return Reply::JsonReply(o);
}

WebServer::Reply WebServer::Formats() {
    // The catalogue's formats whose encoder is installed, for the clip download.
    QJsonArray list;
    for (const tOutProperty& r : OutCatalogue) {
        if (r.Id == 0) break;
        if (!settings_.Plugins.Has(r.encFormat)) continue;
        list.append(
            QJsonObject{{"id", r.Id},
                        {"type", QString::fromStdString(player::AudioFileTypeName(r.encFormat))},
                        {"extension", QString::fromStdString(player::AudioFileExtension(r.encFormat))},
                        {"sampleRate", r.SampleRate},
                        {"bitRate", r.BitRate},
                        {"channels", r.Channels}});
    }
    return Reply::JsonReply(QJsonObject{{"formats", list}});
}

WebServer::Reply WebServer::ClipOf(const Station& st, MHD_Connection* c, bool head) {
    auto arg = [c](const char* name) {
        const char* v = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, name);
        return std::string(v ? v : "");
    };
    const WebChannel* ch = FindChannel(st.Settings.Channels, ParseChannelNumber(arg("channel")));
    if (!ch) return Reply::Text(404, "No such channel");
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    const int fd = info ? info->connect_fd : -1;
    // The job stops when the client goes away or the service stops; HEAD only
    // checks. A GET is sent as the job makes it where the format allows.
    const auto cancelled = [this, fd] { return stopping_.load() || ClientGone(fd); };
    const std::string work = overviews_.Folder() + "clips/";
    const bool stream = !head && ClipStreamsWhileMade(arg("format"));
    ClipResult clip =
        stream ? StartClip(*ch, arg("from"), arg("to"), arg("format"), work, st.Settings, cancelled)
               : MakeClip(*ch, arg("from"), arg("to"), arg("format"), work, st.Settings, cancelled, head);
    if (clip.Status != 200 || (!head && !clip.Stream && clip.Fd < 0))
        return Reply::Text(clip.Status == 200 ? 500 : clip.Status, clip.Text);
    std::string name = clip.FileName;
    for (char& ch2 : name)
        if (!std::isalnum(static_cast<unsigned char>(ch2)) && ch2 != '.' && ch2 != '_' && ch2 != '-')
            ch2 = '_';
    Reply x;
    x.Type = AudioContentType(clip.Extension);
    x.Clip = std::move(clip.Stream);
    if (!x.Clip && clip.Fd >= 0) { // a finished file
        x.Fd = clip.Fd;
        x.Length = static_cast<uint64_t>(clip.Size);
    }
    x.NoLength = head;
    x.Headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "\"");
    return x;
}

WebServer::Reply WebServer::OverviewOf(const Station& st, const std::string& channelText,
                                       const std::string& name) {
    const WebChannel* ch = FindChannel(st.Settings.Channels, ParseChannelNumber(channelText));
    if (!ch) return Reply::Text(404, "Not found");
    const std::optional<player::Recording> rec = FindRecording(*ch, name, false);
    if (!rec || !overviewWorker_) return Reply::Text(404, "Not found");
    // Entries of recordings that are gone are dropped now and then (at most
    // every ten minutes), by the worker: no request waits for it.
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t last = lastSweepMs_.load();
    if ((last == 0 || now - last > 600000) && lastSweepMs_.compare_exchange_strong(last, now))
        overviewWorker_->DropGoneSoon();
    // Never waits for a decode: what is not worked out yet is "pending" (with
    // the peaks of an earlier take of the file, if any), and asked for again.
    Overview o;
    const OverviewWorker::State state = overviewWorker_->Get(rec->Path, o);
    if (state == OverviewWorker::State::Missing) return Reply::Text(404, "Not found");
    if (state == OverviewWorker::State::Undecodable)
        return Reply::Text(422, "The recording cannot be decoded");
    std::string body = "{\"name\":" +
                       QJsonDocument(QJsonArray{QString::fromStdString(rec->Name)})
                           .toJson(QJsonDocument::Compact)
                           .mid(1)
                           .chopped(1)
                           .toStdString() +
                       ",\"pending\":" + (state == OverviewWorker::State::Pending ? "true" : "false") +
                       ",\"secondsPerPoint\":" + std::to_string(o.SecondsPerPoint) + ",\"peaks\":[";
    for (size_t i = 0; i < o.Peaks.size(); ++i) {
        if (i) body += ',';
        body += std::to_string(o.Peaks[i]);
    }
    body += "]}";
    Reply x;
    x.Type = "application/json; charset=utf-8";
    x.Body = std::move(body);
    return x;
}

WebServer::Reply WebServer::MetricsPage(const Station* st) {
    Reply x;
    x.Type = MetricsContentType;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    x.Body = st ? st->Metrics->Scrape(now) : stations_.Metrics(now);
    return x;
}

WebServer::Reply WebServer::Audio(const Station& station, MHD_Connection* c, const std::string& channelText,
                                  const std::string& name) {
    const WebChannel* ch = FindChannel(station.Settings.Channels, ParseChannelNumber(channelText));
    if (!ch) return Reply::Text(404, "Not found");
    const std::optional<player::Recording> rec = FindRecording(*ch, name, false);
    if (!rec) return Reply::Text(404, "Not found");
    // Only a regular file inside the channel's folder, links resolved.
    const int fd = OpenInsideFolder(ch->Folder, rec->Path);
    if (fd < 0) return Reply::Text(404, "Not found");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Reply::Text(404, "Not found");
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const ByteRange range =
        ParseRange(MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_RANGE), size);
    Reply x;
    x.Type = AudioContentType(rec->Extension);
    x.Headers.emplace_back("Accept-Ranges", "bytes");
    if (range.What == ByteRange::Unsatisfiable) {
        ::close(fd);
        Reply u = Reply::Text(416, "Range not satisfiable");
        u.Headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return u;
    }
    x.Fd = fd;
    if (range.What == ByteRange::Part) {
        x.Status = 206;
        x.Offset = range.First;
        x.Length = range.Last - range.First + 1;
        x.Headers.emplace_back("Content-Range", "bytes " + std::to_string(range.First) + "-" +
                                                    std::to_string(range.Last) + "/" + std::to_string(size));
    } else {
        x.Length = size;
    }
    return x;
}

} // namespace mirel::web
