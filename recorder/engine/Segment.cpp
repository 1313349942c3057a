#include "engine/Segment.h"

#include "settings/Catalogue.h"
#include "settings/Cleanup.h"
#include "settings/DateTime.h"
#include "settings/FinishedJournal.h"
#include "settings/TextUtil.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace mirel::rec {

namespace {

// Test seam for endurance runs: while the file named by MIREL_TEST_STALL_FILE
// exists, every write to a recording waits (at most a minute), as a disk or a
// network share that stops answering would. Read once, at the first segment's
// open on the main thread; empty in normal use (then it costs one test).
const std::string& StallFile() {
    static const std::string path = [] {
        const char* p = std::getenv("MIREL_TEST_STALL_FILE"); // NOLINT(concurrency-mt-unsafe): first call on the main thread
        return std::string(p ? p : "");
    }();
    return path;
}

constexpr size_t BacklogBytes = 512 * 1024;

void StallWhileAsked() {
    const std::string& f = StallFile();
    if (f.empty()) return;
    for (int i = 0; i < 600 && ::access(f.c_str(), F_OK) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

} // namespace

int QualityOf(int encFmt, int bitRateField) {
    return encFmt == efFLAC ? FlacQualityOf(bitRateField) : 0;
}

std::unique_ptr<RecordingSegment> RecordingSegment::Open(const SegmentRequest& req, SegmentError& err) {
    err = {};
    const pOutProperty row = OutPropOfInx(req.OutPropInx);
    const int fmt = row ? row->encFormat : 0;
    if (!row || fmt < 1 || fmt > PluginSlots || req.PluginPath.empty()) {
        err.What = SegmentError::NoPlugin;
        return nullptr;
    }
    if (req.Folder.empty()) {
        // Never a name relative to wherever the program happens to run.
        err.What = SegmentError::NoFile;
        err.Code = ENOENT;
        err.File = req.Prefix;
        err.Detail = "no recording folder is set";
        return nullptr;
    }
    (void)StallFile();
    std::unique_ptr<RecordingSegment> seg(new RecordingSegment);
    seg->outPropInx_ = req.OutPropInx;
    seg->channel_ = req.Channel;
    seg->journalDir_ = req.FinishedJournalDir;
    seg->log_ = req.Log;
    seg->encFmt_ = fmt;
    seg->host_ = std::make_unique<TwaEncode>(req.PluginPath, req.TempDir, static_cast<int16_t>(fmt));
    if (const ErrorLog* log = req.Log)
        seg->host_->AddErrorToFile = [log](const std::string& s) { log->Write(s); };
    int fourFmt = fmt;
    std::string ext;
    FormatOfFourCC(seg->host_->FourCC, &fourFmt, &ext);

    // Never empty an existing file: when the name is taken, the stamp moves
    // on by a second until a free name is found.
    TDateTime stamp = req.MinStamp > req.Stamp ? req.MinStamp : req.Stamp;
    std::string name;
    int fd = -1;
    for (int tries = 0; tries < 86400; ++tries) {
        name = req.Folder + req.Prefix + FileTimeStamp(stamp) + ext;
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) break;
        stamp += 1.0 / 86400.0;
    }
    if (fd < 0) {
        err.What = SegmentError::NoFile;
        err.Code = errno;
        err.File = name;
        err.Detail = ErrnoMessage(err.Code);
        return nullptr;
    }
    seg->backlog_.reserve(BacklogBytes);
    seg->fileName_ = name;
    seg->folder_ = req.Folder;
    struct stat fst {};
    if (::stat(req.Folder.c_str(), &fst) == 0) {
        seg->folderDev_ = static_cast<uint64_t>(fst.st_dev);
        seg->folderIno_ = static_cast<uint64_t>(fst.st_ino);
    }
    seg->stamp_ = stamp;
    seg->fd_ = fd;
    MarkFileInUse(name);

    const int quality = QualityOf(fmt, row->BitRate);
    TwaEncode_OpenParams p;
    p.EncoderNo = req.Channel;
    p.InpChannels = 2;
    p.InpSampRate = 44100;
    p.InpBits = 16;
    p.ExVal1 = p.ExVal2 = 0;
    int r;
    try {
        p.ConfigStr = seg->host_->GetConfigText(row->SampleRate, static_cast<int16_t>(row->BitRate & 0xFFFF),
                                                static_cast<int16_t>(row->Channels), quality, false);
        RecordingSegment* self = seg.get();
        seg->host_->EncodeCallBack = [self](const uint8_t* buf, int len, intptr_t, intptr_t) {
            self->WriteToOutFile(buf, len);
        };
        r = seg->host_->OpenEncoder(&p);
    } catch (const std::exception& e) {
        r = -29;
        err.Detail = e.what();
    }
    if (r != 0) {
        // The file is ours and empty: it goes again.
        ::close(fd);
        seg->fd_ = 0;
        ::unlink(name.c_str());
        ReleaseFileInUse(name);
        err.What = SegmentError::NoEncoder;
        err.Code = r;
        err.File = name;
        return nullptr;
    }
    return seg;
}

RecordingSegment::~RecordingSegment() {
    if (!closed_.load() && fd_ > 0) Close();
}

void RecordingSegment::Encode(const uint8_t* pcm, int bytes) {
    if (bytes <= 0) return;
    host_->EncodeBuffer(pcm, bytes);
    frames_.fetch_add(static_cast<uint64_t>(bytes) / 4, std::memory_order_relaxed);
}

size_t RecordingSegment::WriteSome(const uint8_t* p, size_t n, int* err) {
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd_, p + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            fileEnd_ += static_cast<uint64_t>(w);
            written_.fetch_add(static_cast<uint64_t>(w), std::memory_order_relaxed);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        *err = w < 0 ? errno : ENOSPC;
        break;
    }
    return done;
}

void RecordingSegment::Failed(int err) {
    lastErrno_.store(err);
    if (!failing_) {
        failing_ = true;
        failures_.fetch_add(1);
    }
}

// True when nothing is left waiting.
bool RecordingSegment::FlushBacklog() {
    if (backlog_.empty()) return true;
    int err = 0;
    const size_t done = WriteSome(backlog_.data(), backlog_.size(), &err);
    backlog_.erase(backlog_.begin(), backlog_.begin() + static_cast<std::ptrdiff_t>(done)); // no allocation
    if (!backlog_.empty()) Failed(err);
    return backlog_.empty();
}

// Delivery thread (and the closer thread during the final flush). Short
// writes and interruptions are retried. What a failing disk does not take
// waits in the backlog, written first once the disk takes bytes again; a
// failure is counted and remembered, never logged here. When the backlog is
// full, audio has to go: the file is cut at its last whole frame that fits
// and takes nothing more (never half a frame, never a splice).
void RecordingSegment::WriteToOutFile(const uint8_t* encBuf, int encLen) {
    const size_t len = encLen > 0 ? static_cast<size_t>(encLen) : 0;
    if (len == 0) return;
    if (dropped_.load(std::memory_order_relaxed)) {
        lostBytes_.fetch_add(len, std::memory_order_relaxed);
        return;
    }
    StallWhileAsked();
    cursor_.Feed(encBuf, len);
    size_t done = 0;
    int err = 0;
    if (FlushBacklog()) done = WriteSome(encBuf, len, &err);
    if (done < len) {
        if (err != 0) Failed(err);
        const size_t rest = len - done;
        if (!closingWrite_ && backlog_.size() + rest <= backlog_.capacity()) {
            backlog_.insert(backlog_.end(), encBuf + done, encBuf + len);
        } else {
            CutAtFrameEnd(encBuf + done, rest);
        }
        return;
    }
    if (failing_) {
        failing_ = false;
        recoveries_.fetch_add(1);
    }
}

void RecordingSegment::CutAtFrameEnd(const uint8_t* tail, size_t rest) {
    const uint64_t held = fileEnd_ + backlog_.size(); // the stream up to tail
    const uint64_t streamEnd = held + rest;
    const uint64_t room = fileEnd_ + (closingWrite_ ? 0 : backlog_.capacity());
    uint64_t keep = cursor_.EndAtOrBefore(std::min(room, streamEnd));
    if (keep < fileEnd_) {
        // Part of a frame is in the file already: it goes (a cut frees space,
        // so a full disk allows it).
        if (::ftruncate(fd_, static_cast<off_t>(keep)) == 0 && ::lseek(fd_, static_cast<off_t>(keep), SEEK_SET) >= 0)
            fileEnd_ = keep;
        else
            keep = fileEnd_;
        backlog_.clear();
    } else if (keep <= held) {
        backlog_.resize(static_cast<size_t>(keep - fileEnd_)); // shrinks: no allocation
    } else {
        const size_t more = static_cast<size_t>(keep - held); // fits: keep <= room
        backlog_.insert(backlog_.end(), tail, tail + more);
    }
    lostBytes_.fetch_add(streamEnd - keep, std::memory_order_relaxed);
    dropped_.store(true);
}

bool RecordingSegment::FileDeleted() const {
    struct stat st {};
    return fd_ > 0 && ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
}

RecordingSegment::Place RecordingSegment::FolderPlace() const {
    struct stat st {};
    if (::stat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Place::Missing;
    if (folderIno_ != 0 &&
        (static_cast<uint64_t>(st.st_dev) != folderDev_ || static_cast<uint64_t>(st.st_ino) != folderIno_))
        return Place::Replaced;
    return Place::Same;
}

bool RecordingSegment::NameIsOurs() const {
    struct stat mine {}, named {};
    return fd_ > 0 && ::fstat(fd_, &mine) == 0 && mine.st_nlink > 0 && ::stat(fileName_.c_str(), &named) == 0 &&
           mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

int RecordingSegment::Close() {
    if (closed_.load()) return 0;
    // From here nothing waits for the disk: what it refuses now is cut at a
    // frame's end. The coder's tail first, so that the file is settled before
    // the plug-in finishes its header.
    closingWrite_ = true;
    int r = 0;
    const int e = host_->EncodeBuffer(nullptr, 0); // after a cut, its bytes go nowhere
    if (e == -3 || e == -4) r = -4;
    if (!FlushBacklog()) CutAtFrameEnd(nullptr, 0);
    // A file deleted while it was written (or its name taken by another file
    // since) is finished through nothing but its descriptor: the plug-in's
    // header pass by name and the removal of an empty file would reach
    // whatever the name leads to now. A file cut short keeps the headers it
    // began with (a length still unknown, which readers count), except WAV,
    // whose sizes are taken from the file itself.
    const bool ours = NameIsOurs();
    const bool dropped = dropped_.load();
    const bool finish = ours && (!dropped || encFmt_ == efWAV);
    int fd = fd_;
    const int c = host_->CloseEncoder(finish ? fileName_ : std::string(), &fd, false);
    if (r == 0) r = c;
    if (fd > 0) ::close(fd);
    // A file that holds no audio (a split just before the end, a disk that
    // took nothing, or only the headers) holds no recording: it goes.
    const uint64_t audioStart = cursor_.AudioStart();
    const bool noAudio = frames_.load() == 0 || fileEnd_ == 0 ||
                         (dropped && cursor_.Following() &&
                          (audioStart == FrameCursor::Unknown || fileEnd_ <= audioStart));
    if (noAudio && ours) ::unlink(fileName_.c_str());
    ReleaseFileInUse(fileName_);
    if (!noAudio && ours && !journalDir_.empty()) ListFinished();
    closed_.store(true);
    return r;
}

void RecordingSegment::ListFinished() const {
    FinishedRecording rec;
    rec.File = fileName_;
    rec.Channel = channel_;
    rec.Start = stamp_;
    rec.LengthSamples = static_cast<int64_t>(frames_.load());
    struct stat st {};
    rec.SizeBytes = ::stat(fileName_.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size)
                                                        : static_cast<int64_t>(fileEnd_);
    std::string why;
    if (!AppendFinished(journalDir_, rec, &why) && log_)
        log_->Write("The finished recording " + fileName_ + " is not listed in " + journalDir_ +
                    "MirelRecFinished.jsonl: " + why);
}

} // namespace mirel::rec
