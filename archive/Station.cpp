// One station's copies to its remote through rclone.
#include "Station.h"

#include "settings/Cleanup.h" // IsRecordingName
#include "settings/DateTime.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <sys/stat.h>

namespace mirel::archive {

namespace {

// How often the remote is listed for old recordings to delete, when REMOTE_DELETE_PERIOD is above
// 0.
constexpr auto RetentionEvery = std::chrono::hours(6);

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ASCII only: remote hashes are lowered to match the lowercase hex that QCryptographicHash gives.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace

// done_ is seeded from the archive journal, so files copied before a restart are not queued again
// by ReadJournal.
Station::Station(ArchiveSettings settings, StopSignal& stop)
    : s_(std::move(settings)), stop_(stop),
      log_(std::make_unique<ErrorLog>(s_.SettingsDir + "MirelArchiveErr.txt", "MirelArchive error log")),
      rclone_(s_.Rclone, s_.RcloneConfig, stop) {
    log_->SetEcho(true);
    if (s_.Remote.empty()) {
        usable_ = false;
        log_->Write("MirelArchive: no [ARCHIVE] REMOTE is set in " + s_.SettingsDir +
                    "MirelRec.ini; this station is not archived");
    } else if (s_.Remote[0] == '-') {
        usable_ = false;
        log_->Write("MirelArchive: [ARCHIVE] REMOTE must not start with \"-\"; this station is not archived");
    }
    // What is already archived is not copied again.
    for (const ArchivedRecording& a : ReadArchived(s_.SettingsDir + ArchiveJournalName))
        done_.insert(a.File);
}

// Both runs go through the shared RunOnce, so stations with the same program, configuration and
// arguments share one result. Failures are only logged; the station stays usable.
void Station::CheckAtStart(RunOnce& checks) {
    if (!usable_) return;
    const RunResult v = checks.Run(rclone_, {"version"});
    if (!v.Started || v.ExitCode != 0) {
        log_->Write("MirelArchive: " + (v.Started ? "rclone cannot be run: " + v.Reason() : v.Reason()) +
                    " (install rclone, or set [ARCHIVE] RCLONE)");
        return;
    }
    // A named remote must be in rclone's configuration ("name:path"; a
    // local path or an on-the-fly ":backend:" remote needs none).
    const size_t colon = s_.Remote.find(':');
    // No colon, a leading colon (":backend:") or a slash before the first colon (a local path)
    // means there is no named remote to look up; find('/') gives npos when there is no slash,
    // which is never below colon.
    if (colon == std::string::npos || colon == 0 || s_.Remote.find('/') < colon) return;
    std::string name = s_.Remote.substr(0, colon);
    // A connection string "name,key=value:path" is looked up by its name alone.
    if (name.find(',') != std::string::npos) name = name.substr(0, name.find(','));
    const RunResult l = checks.Run(rclone_, {"listremotes"});
    if (!l.Ok()) {
        log_->Write("MirelArchive: rclone's configuration cannot be read: " + l.Reason());
        return;
    }
    // listremotes prints one "name:" per line; the name must end a line or start the output.
    if (l.Out.find(name + ":\n") == std::string::npos && l.Out.rfind(name + ":", 0) != 0)
        log_->Write("MirelArchive: the remote \"" + name +
                    ":\" of [ARCHIVE] REMOTE is not in rclone's configuration" +
                    (s_.RcloneConfig.empty() ? std::string() : " " + s_.RcloneConfig) + " (rclone config)");
}

// offset_ is how far the finished journal has been read, so each call reads only what was appended
// since.
void Station::ReadJournal() {
    const std::string path = s_.SettingsDir + FinishedJournalName;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    if (static_cast<uint64_t>(st.st_size) < offset_)
        offset_ = 0; // replaced: read again (done_ skips the copied)
    if (static_cast<uint64_t>(st.st_size) == offset_) return;
    // done_ drops recordings already queued or archived, so a reread after the file was replaced
    // adds only new ones.
    for (FinishedRecording& r : ReadFinished(path, offset_, &offset_))
        if (done_.insert(r.File).second) queue_.push_back(std::move(r));
}

// Does at most one piece of work: true when something was done, false when the caller may wait.
// nextTry_ holds off work, but not journal reading, after a failure or an empty queue.
bool Station::Step(Clock::time_point now) {
    if (!usable_) {
        nextTry_ = now + std::chrono::hours(24);
        return false;
    }
    ReadJournal();
    if (now < nextTry_) return false;
    // Retention comes before uploads and then moves on by 6 h, so it runs at most once per 6 h.
    if (s_.RemoteDeleteDays > 0 && now >= nextRetention_) {
        nextRetention_ = now + RetentionEvery;
        DeleteOldRemote();
        return true;
    }
    if (queue_.empty()) {
        nextTry_ = now + std::chrono::seconds(1);
        return false;
    }
    std::string why;
    // A copy, because the record stays at the front until it is copied or found gone; a stopped
    // upload leaves it there and counts no failure.
    const FinishedRecording rec = queue_.front();
    if (Upload(rec, &why)) {
        queue_.pop_front();
        failures_ = 0;
        return true;
    }
    if (stop_.Stopped()) return false;
    if (why.empty()) { // the file is gone: nothing to copy
        queue_.pop_front();
        return true;
    }
    ++failures_;
    const int base = s_.RetrySeconds;
    // The wait doubles from RetrySeconds with each failure, up to 64 times, and is capped at 60
    // times. With 60 s: 60, 120, 240 up to 1920, then 3600 from the seventh failure on.
    const int wait = std::min(base * 60, base << std::min(failures_ - 1, 6));
    log_->Write("MirelArchive: " + BaseName(rec.File) + " not copied to " + MaskRemote(s_.Remote) + ": " +
                why + "; next try in " + std::to_string(wait) + " s (" + std::to_string(queue_.size()) +
                " waiting)");
    // Timed from the clock after the failed upload, not from now, which may lie long before it.
    nextTry_ = Clock::now() + std::chrono::seconds(wait);
    return false;
}

bool Station::Upload(const FinishedRecording& rec, std::string* why) {
    struct stat st {};
    if (::stat(rec.File.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        log_->Write("MirelArchive: " + rec.File + " is gone before it was copied; it is left out");
        why->clear();
        return false;
    }
    // The size is taken before the copy; Verify compares the remote copy against it.
    const int64_t size = st.st_size;
    const std::string name = BaseName(rec.File);
    const std::string final = RemoteJoin(s_.Remote, name);
    std::string checked;
    if (!Transfer(rec.File, name, size, &checked, why)) return false;
    // The journal line stores the masked remote path, so a password in REMOTE is not written out.
    ArchivedRecording a{rec.File, MaskRemote(final), size, checked, IsoWithOffset(Now())};
    std::string error;
    // When appending fails after the move, the upload counts as failed and the whole transfer is
    // tried again later.
    if (!AppendArchived(s_.SettingsDir, a, &error)) {
        *why = "the archive journal cannot be written: " + error;
        return false;
    }
    return true;
}

// rclone writes straight to the target name on some backends (local,
// WebDAV): a killed upload would leave a cut file there. The copy goes under
// a temporary name "<name>.partial" and is moved once checked. Three steps:
// the copy, one check of size and hash, the move.
bool Station::Transfer(const std::string& file, const std::string& name, int64_t size, std::string* checked,
                       std::string* why) {
    // Without Daemons, or when For gives none, each step runs its own rclone process; an empty
    // whyNot means that failure was already logged.
    if (daemons_) {
        std::string whyNot;
        if (RcloneDaemon* d = daemons_->For(s_.Rclone, s_.RcloneConfig, &whyNot))
            return TransferByDaemon(*d, file, name, size, checked, why);
        if (stop_.Stopped()) {
            *why = "stopped";
            return false;
        }
        if (!whyNot.empty())
            log_->Write("MirelArchive: rclone rcd cannot be used (" + whyNot + "); each copy runs rclone");
    }
    // The partial name sits beside the final one in the same remote folder.
    const std::string partial = RemoteJoin(s_.Remote, name + ".partial");
    const RunResult copy = rclone_.Run(
        {"copyto", "--retries", "1", "--low-level-retries", "3", "--no-check-dest", file, partial});
    if (!copy.Ok()) {
        *why = "copy: " + copy.Reason();
        return false;
    }
    const RunResult r =
        rclone_.Run({"lsjson", "--stat", "--hash-type", "md5", "--hash-type", "sha1", partial});
    if (!r.Ok()) {
        *why = "check: " + r.Reason();
        return false;
    }
    const QJsonObject item = QJsonDocument::fromJson(QByteArray::fromStdString(r.Out)).object();
    if (!Verify(file, size, item, checked, why)) return false;
    const RunResult move = rclone_.Run({"moveto", "--retries", "1", partial, RemoteJoin(s_.Remote, name)});
    if (!move.Ok()) {
        *why = "move: " + move.Reason();
        return false;
    }
    return true;
}

bool Station::TransferByDaemon(RcloneDaemon& d, const std::string& file, const std::string& name,
                               int64_t size, std::string* checked, std::string* why) {
    const size_t slash = file.find_last_of('/');
    // srcFs is the file's folder and srcRemote its name: "/rec/x" gives "/rec" and "x", "/x" gives
    // "/", and a bare "x" gives ".".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    const QString remote = QString::fromStdString(s_.Remote),
                  partial = QString::fromStdString(name + ".partial");
    const RcResult copy =
        d.Call("operations/copyfile", {{"srcFs", QString::fromStdString(dir)},
                                       {"srcRemote", QString::fromStdString(BaseName(file))},
                                       {"dstFs", remote},
                                       {"dstRemote", partial}});
    if (!copy.Ok) {
        *why = "copy: " + copy.Error;
        return false;
    }
    const RcResult stat =
        d.Call("operations/stat",
               {{"fs", remote},
                {"remote", partial},
                {"opt", QJsonObject{{"showHash", true}, {"hashTypes", QJsonArray{"md5", "sha1"}}}}});
    if (!stat.Ok) {
        *why = "check: " + stat.Error;
        return false;
    }
    // The stat answer wraps the entry in "item", with the same fields lsjson prints.
    if (!Verify(file, size, stat.Reply.value("item").toObject(), checked, why)) return false;
    const RcResult move = d.Call("operations/movefile", {{"srcFs", remote},
                                                         {"srcRemote", partial},
                                                         {"dstFs", remote},
                                                         {"dstRemote", QString::fromStdString(name)}});
    if (!move.Ok) {
        *why = "move: " + move.Error;
        return false;
    }
    return true;
}

bool Station::Verify(const std::string& file, int64_t size, const QJsonObject& o, std::string* checked,
                     std::string* why) {
    // A missing Size reads as -1 and never matches, since local sizes are 0 or more.
    const int64_t remoteSize = static_cast<int64_t>(o.value("Size").toDouble(-1));
    if (remoteSize != size) {
        *why = "the remote copy has " + std::to_string(remoteSize) + " bytes, not " + std::to_string(size);
        return false;
    }
    const QJsonObject hashes = o.value("Hashes").toObject();
    struct Kind {
        const char* name;
        QCryptographicHash::Algorithm algorithm;
    };
    // Only the first hash the remote reports is checked, md5 before sha1, over the whole file;
    // checked names which one was used.
    for (const Kind k : {Kind{"md5", QCryptographicHash::Md5}, Kind{"sha1", QCryptographicHash::Sha1}}) {
        const std::string remoteHash = Lower(hashes.value(k.name).toString().toStdString());
        if (remoteHash.empty()) continue;
        QFile f(QString::fromStdString(file));
        QCryptographicHash h(k.algorithm);
        if (!f.open(QIODevice::ReadOnly) || !h.addData(&f)) {
            *why = "local hash: " + file + " cannot be read";
            return false;
        }
        if (h.result().toHex().toStdString() != remoteHash) {
            *why = std::string("the remote copy's ") + k.name + " differs from the file's";
            return false;
        }
        *checked = k.name;
        return true;
    }
    *checked = "size"; // the remote keeps no hash rclone can read
    return true;
}

void Station::DeleteOldRemote() {
    // Lists only the file names directly under REMOTE, one per line.
    const RunResult l = rclone_.Run({"lsf", "--files-only", "--max-depth", "1", s_.Remote});
    if (!l.Ok()) {
        log_->Write("MirelArchive: the remote's recordings cannot be listed for the cleanup: " + l.Reason());
        return;
    }
    // Recordings dated on or before now - period days, named as recordings
    // only: nothing else on the remote is touched.
    const DateParts cut = DecodeDate(Now() - s_.RemoteDeleteDays);
    // As yyyymmdd numbers, dates order the same way they do on the calendar: month 3, day 5 of a
    // year Y gives Y*10000+305.
    const int c = cut.Year * 10000 + cut.Month * 100 + cut.Day;
    size_t from = 0;
    int deleted = 0;
    while (from < l.Out.size()) {
        size_t nl = l.Out.find('\n', from);
        if (nl == std::string::npos) nl = l.Out.size();
        const std::string name = l.Out.substr(from, nl - from);
        from = nl + 1;
        int date = 0;
        // A name counts only when IsRecordingName accepts it and the date it gives is not above c.
        if (name.find('/') != std::string::npos || !IsRecordingName(name, &date) || date > c) continue;
        const RunResult d = rclone_.Run({"deletefile", RemoteJoin(s_.Remote, name)});
        // A stop ends the cleanup between deletions; a failed deletion is logged and the rest go
        // on.
        if (stop_.Stopped()) return;
        if (d.Ok())
            ++deleted;
        else
            log_->Write("MirelArchive: the old remote recording " + name +
                        " cannot be deleted: " + d.Reason());
    }
    (void)deleted;
}

} // namespace mirel::archive
