/*
 * Carries out a save on a worker thread. Start resets the progress and, for an encode, builds the
 * encoder host with a temporary folder of its own before the thread starts. Work runs either
 * CopyFile or EncodeStretch, then releases the stream descriptor, host and folder, stores the
 * result, clears running_ and calls OnFinished. Both paths write into a TempOutput beside the
 * target, which is renamed onto it only after success; on every other return its destructor
 * removes the file. UserBreak is read between chunks or blocks, and done_/total_ carry progress to
 * any thread.
 */
#include "save/SaveJob.h"

#include "audio/DecodeStream.h"
#include "encoder/waEncode.h"
#include "language/ML.h"
#include "settings/Catalogue.h"
#include "settings/DateTime.h"
#include "settings/FileUtil.h"
#include "settings/TextUtil.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mirel::player {

namespace {

// Decoded bytes handed to the encoder per call.
constexpr int BlockBytes = 32768;
// Bytes per step of a copy (between two looks at UserBreak).
constexpr int64_t CopyChunk = 8 << 20;

// Wraps the errno text in parentheses for appending to a message.
std::string ErrnoText(int e) { return std::string(" (") + ErrnoMessage(e) + ")"; }

// code is an errno or a decoder error number, shown as a number after the texts.
std::string CannotOpen(const std::string& file, int code) {
    return GetTextFmt(18221, {file}) + " (" + GetText(18181) + ": " + std::to_string(code) + ")";
}

std::string NotWritten(const std::string& file, int e) { return GetTextFmt(18040, {file}) + ErrnoText(e); }

// A hidden file beside the target that becomes the target at the end.
class TempOutput {
public:
    // Any TempOutput that was not committed is closed and unlinked here, because only Commit
    // clears name_.
    ~TempOutput() { Discard(); }
    // errno on failure, 0 on success.
    int Create(const std::string& target) {
        const std::filesystem::path t(target);
        std::string dir = t.parent_path().string();
        if (dir.empty()) dir = ".";
        if (dir.back() != '/') dir += '/';
        // Shared by every TempOutput of the process; with the pid it gives names such as
        // "/a/.b.mp3.part-1234-0" for target "/a/b.mp3".
        static std::atomic<unsigned> serial{0};
        for (int tries = 0; tries < 100; ++tries) {
            name_ = dir + "." + t.filename().string() + ".part-" + std::to_string(::getpid()) + "-" +
                    std::to_string(serial.fetch_add(1));
            // O_EXCL never reuses an existing file; only EEXIST leads to another try, at most 100,
            // and the mode is further limited by the umask.
            fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) return 0;
            if (errno != EEXIST) break;
        }
        const int e = errno;
        name_.clear();
        fd_ = -1;
        // EEXIST stands in when errno reads 0.
        return e ? e : EEXIST;
    }
    const std::string& Name() const { return name_; }
    int& Fd() { return fd_; }
    // errno of a failed close, else 0.
    int Close() {
        if (fd_ <= 0) return 0;
        const int r = ::close(fd_);
        // fd_ becomes -1 even when close fails, so Discard does not close it again.
        fd_ = -1;
        return r == 0 ? 0 : errno;
    }
    // Moves the file onto target; errno on failure.
    int Commit(const std::string& target, bool overwrite) {
        int r;
        if (overwrite) {
            // rename replaces an existing target in one step.
            r = ::rename(name_.c_str(), target.c_str());
        } else {
            // RENAME_NOREPLACE fails with EEXIST when a target has appeared meanwhile.
            r = ::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
            if (r != 0 && (errno == EINVAL || errno == ENOSYS)) { // a file system without it
                // link also fails with EEXIST on an existing target, giving the same no-replace
                // rule; after a successful link the temporary name is removed.
                r = ::link(name_.c_str(), target.c_str());
                if (r == 0) ::unlink(name_.c_str());
            }
        }
        if (r != 0) return errno;
        // With name_ cleared, the destructor's Discard leaves the committed file alone.
        name_.clear();
        return 0;
    }
    void Discard() {
        Close();
        if (!name_.empty()) ::unlink(name_.c_str());
        name_.clear();
    }

private:
    std::string name_;
    int fd_ = -1;
};

// Non-FLAC rows pass quality 0.
int QualityOf(const tOutProperty& row) {
    // FLAC rows carry their compression as a code, like the recorder reads them.
    return row.encFormat == efFLAC ? FlacQualityOf(row.BitRate) : 0;
}

} // namespace

// For example, a gap of 1500 ms gives 1500 ms of silence, 1000 gives 1000, and 800 gives none.
int64_t GapSilenceMs(int64_t gapMs) { return gapMs >= 1000 ? gapMs : 0; }

// Catches equal canonical paths (links, "." and "..") and also the same device and inode (hard
// links); the inode test needs the target to exist. Empty source names are skipped, so an empty
// nextFN is allowed.
bool TargetIsSource(const std::string& target, const std::string& selectedFN, const std::string& nextFN) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path t = fs::weakly_canonical(fs::absolute(target, ec), ec);
    struct stat ts {};
    const bool tExists = ::stat(target.c_str(), &ts) == 0;
    for (const std::string& src : {selectedFN, nextFN}) {
        if (src.empty()) continue;
        std::error_code e2;
        if (fs::weakly_canonical(fs::absolute(src, e2), e2) == t) return true;
        struct stat ss {};
        if (tExists && ::stat(src.c_str(), &ss) == 0 && ss.st_dev == ts.st_dev && ss.st_ino == ts.st_ino)
            return true;
    }
    return false;
}

SaveJob::SaveJob() = default;

SaveJob::~SaveJob() {
    Stop();
    Wait();
}

bool SaveJob::Start(const SaveRequest& request) {
    // A running save is refused; Wait joins a finished earlier worker before worker_ is assigned,
    // since assigning to a joinable std::thread would terminate the program.
    if (running_.load()) return false;
    Wait();
    req_ = request;
    UserBreak.store(false);
    done_.store(0);
    total_.store(0);
    result_ = {};
    host_.reset();
    if (!req_.Copy) {
        // The host is made here so that a message of its own comes from this thread.
        const pOutProperty row = OutPropOfInx(FindOutPropInx(req_.OutPropId));
        // A host is made only for rows whose format is within the plug-in slots and whose plug-in
        // file exists; otherwise host_ stays null and EncodeStretch reports the missing plug-in.
        if (row && row->encFormat >= 1 && row->encFormat <= PluginSlots) {
            const std::string& plugin = req_.PluginFile;
            if (!plugin.empty() && FileExists(plugin)) {
                // The plug-in's configuration file goes to a folder of this save's own.
                const std::string tempDir = req_.TempDir.empty() ? std::string("/tmp/") : req_.TempDir;
                std::string tmpl = tempDir + "mirel-save-XXXXXX";
                // mkdtemp fills in the X's in place; when it fails, the host uses tempDir itself
                // and hostTempDir_ stays empty, so Work removes nothing.
                if (::mkdtemp(tmpl.data())) hostTempDir_ = tmpl;
                host_ = std::make_unique<TwaEncode>(plugin, hostTempDir_.empty() ? tempDir : hostTempDir_,
                                                    row->encFormat);
                // The host's messages go to a copy of the request's Log; with no Log they are
                // dropped.
                host_->AddErrorToFile = [log = req_.Log](const std::string& s) {
                    if (log) log(s);
                };
            }
        }
    }
    // Set before the thread starts, so Running() is true as soon as Start returns; the command's
    // wait loop depends on this.
    running_.store(true);
    // The worker uses this; the destructor's Stop and Wait keep the job alive until the worker
    // ends.
    worker_ = std::thread([this] { Work(); });
    return true;
}

void SaveJob::Wait() {
    if (worker_.joinable()) worker_.join();
}

// Worker thread.
void SaveJob::Work() {
    SaveResult r;
    try {
        // An exception from either path becomes an OutputError naming the target.
        r = req_.Copy ? CopyFile() : EncodeStretch();
    } catch (const std::exception& e) {
        r = {SaveStatus::OutputError, GetTextFmt(18040, {req_.Target}) + " (" + e.what() + ")"};
    }
    if (req_.StreamFd >= 0) { // a copy never takes it
        ::close(req_.StreamFd);
        req_.StreamFd = -1;
    }
    // The host is destroyed before its folder goes; rmdir removes the folder only when it is
    // empty.
    host_.reset();
    if (!hostTempDir_.empty()) {
        ::rmdir(hostTempDir_.c_str());
        hostTempDir_.clear();
    }
    // result_ is written before running_ goes false; it is to be read only after Wait or inside
    // OnFinished.
    result_ = r;
    running_.store(false);
    // By now the path's TempOutput has been renamed or removed, since it lived inside CopyFile or
    // EncodeStretch.
    if (OnFinished) OnFinished(r);
}

// Worker thread.
SaveResult SaveJob::CopyFile() {
    const std::string& src = req_.SelectedFN;
    // Checked again here, for requests that do not come from the command line.
    if (TargetIsSource(req_.Target, req_.SelectedFN, req_.NextFN)) return {SaveStatus::OutputError, GetText(14078)};
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return {SaveStatus::InputError, CannotOpen(src, errno)};
    struct InGuard {
        int fd;
        ~InGuard() { ::close(fd); }
    } inGuard{in};
    struct stat st {};
    if (::fstat(in, &st) != 0) return {SaveStatus::InputError, NotWritten(req_.Target, errno)};
    // The size is fixed at this moment, and only that many bytes are copied.
    const int64_t size = st.st_size; // a recording being written is copied as far as it is now
    total_.store(size);

    TempOutput out;
    if (const int e = out.Create(req_.Target)) return {SaveStatus::OutputError, GetTextFmt(18196, {req_.Target}) + ErrnoText(e)};
    int64_t copied = 0;
    // copy_file_range is tried first, with a switch to pread/write when the kernel cannot do it
    // here.
    bool kernelCopy = true;
    std::vector<uint8_t> buf;
    while (copied < size) {
        if (UserBreak.load()) return {SaveStatus::Stopped, {}};
        const int64_t want = std::min(CopyChunk, size - copied);
        if (kernelCopy) {
            loff_t offIn = copied;
            // A null output offset makes the copy write at the output's file position and advance
            // it; the input offset is given explicitly.
            const ssize_t n = ::copy_file_range(in, &offIn, out.Fd(), nullptr, static_cast<size_t>(want), 0);
            if (n > 0) {
                copied += n;
                done_.store(copied, std::memory_order_relaxed);
                continue;
            }
            // Zero bytes before size is reached means the source ended early; it is reported as
            // EIO.
            if (n == 0) return {SaveStatus::InputError, NotWritten(req_.Target, EIO) + " - " + src};
            if (errno == EINTR) continue;
            // These errno values mean the kernel copy is unusable for this pair of files; any
            // other is a real error, with EIO counted against the input.
            if (errno != ENOSYS && errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF &&
                errno != EPERM) {
                const int e = errno;
                return {e == EIO ? SaveStatus::InputError : SaveStatus::OutputError, NotWritten(req_.Target, e)};
            }
            kernelCopy = false; // read and write from here on
            buf.resize(1 << 20);
            // Both positions are set to copied so that the fallback continues where the kernel
            // copy stopped: pread reads at an explicit offset, but WriteAll writes at the output's
            // position.
            if (::lseek(in, copied, SEEK_SET) != copied || ::lseek(out.Fd(), copied, SEEK_SET) != copied)
                return {SaveStatus::OutputError, NotWritten(req_.Target, errno)};
        }
        // Each read is at most the 1 MiB buffer, even when want allows up to CopyChunk.
        const ssize_t n = ::pread(in, buf.data(), static_cast<size_t>(std::min<int64_t>(want, static_cast<int64_t>(buf.size()))), copied);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {SaveStatus::InputError, NotWritten(req_.Target, n < 0 ? errno : EIO) + " - " + src};
        if (!WriteAll(out.Fd(), buf.data(), static_cast<size_t>(n)))
            return {SaveStatus::OutputError, NotWritten(req_.Target, errno)};
        copied += n;
        done_.store(copied, std::memory_order_relaxed);
    }
    // A stop during the last chunk still discards the file.
    if (UserBreak.load()) return {SaveStatus::Stopped, {}};
    // Closing before Commit lets a write error reported by close fail the save instead of being
    // renamed into place.
    if (const int e = out.Close()) return {SaveStatus::OutputError, NotWritten(req_.Target, e)};
    if (const int e = out.Commit(req_.Target, req_.Overwrite)) return {SaveStatus::OutputError, NotWritten(req_.Target, e)};
    return {SaveStatus::Done, {}};
}

namespace {

// The recordings of a request in order, each with the silence (ms) put before it.
struct Source {
    const std::string* FN;
    int64_t SilenceMs;
};

// For example, NextFN "b" with a 2000 ms gap and More {"c", 500} gives Selected/0, b/2000, c/0;
// More is ignored when NextFN is empty. The pointers stay valid only while req lives.
std::vector<Source> SourcesOf(const SaveRequest& req) {
    std::vector<Source> v{{&req.SelectedFN, 0}};
    if (req.NextFN.empty()) return v;
    v.push_back({&req.NextFN, GapSilenceMs(req.GapMs)});
    for (const SaveSource& s : req.More)
        v.push_back({&s.FN, GapSilenceMs(s.GapMs)});
    return v;
}

// Closes a file descriptor on every path.
struct FdGuard {
    int Fd = -1;
    ~FdGuard() {
        if (Fd >= 0) ::close(Fd);
    }
};

} // namespace

// Worker thread.
SaveResult SaveJob::EncodeStretch() {
    using audio::DecodeStream;
    // Taking the descriptor into the guard closes it on every return.
    FdGuard stream{req_.StreamFd}; // owned from here on
    req_.StreamFd = -1;
    const bool streaming = stream.Fd >= 0;
    const std::vector<Source> sources = SourcesOf(req_);
    for (const Source& src : sources)
        if (TargetIsSource(req_.Target, *src.FN, {})) return {SaveStatus::OutputError, GetText(14078)};
    const pOutProperty row = OutPropOfInx(FindOutPropInx(req_.OutPropId));
    if (!row) return {SaveStatus::EncoderError, GetTextFmt(18190, {GetText(18431)})};
    const std::string plugin = req_.PluginFile.empty() ? std::string("?") : req_.PluginFile;
    if (!host_) return {SaveStatus::EncoderError, GetTextFmt(18221, {plugin})};
    if (!host_->hEncodeDLL)
        return {SaveStatus::EncoderError,
                GetTextFmt(18221, {host_->EncodeDLLFN.empty() ? plugin : host_->EncodeDLLFN})};

    auto cur = std::make_unique<DecodeStream>();
    if (!cur->Open(req_.SelectedFN))
        return {SaveStatus::InputError, CannotOpen(req_.SelectedFN, cur->LastError())};
    const audio::StreamInfo info = cur->Info();
    // A source whose rate is below the format's rate is refused.
    if (info.freq < row->SampleRate) return {SaveStatus::InputError, GetTextFmt(14080, {static_cast<long long>(info.freq)})};
    const int fb = cur->FrameBytes();
    // Rounds to the nearest frame: at 44100 Hz, 1500 ms gives (66150000 + 500) / 1000 = 66150
    // frames.
    const auto framesOf = [&](int64_t ms) { return (ms * info.freq + 500) / 1000; };
    // The total is in decoded bytes: 10 s at 44100 Hz with 4-byte frames gives 441000 × 4 =
    // 1764000.
    const int64_t total = framesOf(std::max<int64_t>(0, req_.DurationMs)) * fb;
    total_.store(total);

    // The later recordings are decoded at the first one's rate and channel count.
    size_t idx = 0;
    // cur is replaced only on success; later sources are decoded at the first one's rate and
    // channels, so fb and framesOf stay valid for them.
    const auto openSource = [&](size_t i) -> SaveResult {
        auto s = std::make_unique<DecodeStream>();
        if (!s->Open(*sources[i].FN, info.freq, info.channels))
            return {SaveStatus::InputError, CannotOpen(*sources[i].FN, s->LastError())};
        cur = std::move(s);
        idx = i;
        return {};
    };
    // Where the stretch begins: in a recording or in the silence before one.
    int64_t silenceLeft = 0; // frames of silence still to give before cur
    // For example, with a 60 s first recording, StartMs 61000 and a 2000 ms gap: 60 s is skipped,
    // which opens the next source; 1 s of its 2 s silence is skipped and the stretch starts with
    // silenceLeft = 1 s before it.
    int64_t skip = framesOf(std::max<int64_t>(0, req_.StartMs));
    for (;;) {
        if (idx > 0) {
            const int64_t silence = framesOf(sources[idx].SilenceMs);
            if (skip < silence) {
                silenceLeft = silence - skip;
                skip = 0;
            } else {
                skip -= silence;
            }
        }
        const int64_t frames = cur->LengthBytes() / fb;
        // Stops when the start lies inside cur or inside its leading silence; an empty recording
        // with no silence is passed over.
        if (skip < frames || (skip == 0 && silenceLeft > 0)) break;
        if (idx + 1 >= sources.size())
            return {SaveStatus::InputError, CannotOpen(req_.SelectedFN, audio::StreamErrPosition)};
        skip -= frames;
        SaveResult r = openSource(idx + 1);
        if (!r.Text.empty()) return r;
    }
    // SetPosition takes a byte offset, hence frames times fb.
    if (skip > 0 && !cur->SetPosition(skip * fb))
        return {SaveStatus::InputError, CannotOpen(cur->Path(), cur->LastError())};

    TempOutput out;
    // When streaming, there is no temporary file and no rename.
    if (!streaming) {
        if (const int e = out.Create(req_.Target))
            return {SaveStatus::OutputError, GetTextFmt(18196, {req_.Target}) + ErrnoText(e)};
    }
    int writeErrno = 0;
    // Writes the encoded bytes to the descriptor given as ExVal1; the first error is kept and
    // later writes are skipped.
    host_->EncodeCallBack = [&writeErrno](const uint8_t* buf, int len, intptr_t fd, intptr_t) {
        if (writeErrno == 0 && !WriteAll(static_cast<int>(fd), buf, static_cast<size_t>(len))) writeErrno = errno ? errno : EIO;
    };
    TwaEncode_OpenParams p;
    p.EncoderNo = 0;
    p.InpChannels = info.channels;
    p.InpSampRate = info.freq;
    p.InpBits = 16;
    // WAV rows pass 16 as the bit count; others pass the row's BitRate.
    p.ConfigStr = host_->GetConfigText(row->SampleRate, static_cast<int16_t>(row->encFormat == efWAV ? 16 : row->BitRate),
                                       static_cast<int16_t>(row->Channels), QualityOf(*row), false);
    p.ExVal1 = streaming ? stream.Fd : out.Fd();
    if (host_->OpenEncoder(&p) != 0) return {SaveStatus::EncoderError, "wae.OpenEncoder failed!"};
    // From here on the coder is closed on every path.
    const auto abandon = [&](SaveResult r) {
        if (streaming) {
            host_->CloseEncoder({}, nullptr, false);
            return r;
        }
        int fd = out.Fd();
        host_->CloseEncoder(out.Name(), &fd, false);
        if (fd == 0) out.Fd() = -1;
        return r;
    };

    std::vector<uint8_t> buf(BlockBytes);
    int64_t count = 0;
    while (count < total) {
        if (UserBreak.load()) return abandon({SaveStatus::Stopped, {}});
        // For example, with total 40000 and blocks of 32768, the second block asks for 7232 bytes.
        const int want = static_cast<int>(std::min<int64_t>(BlockBytes, total - count)); // the last block is cut
        int got;
        if (silenceLeft > 0) {
            // Silence is given in whole frames, no more than is left.
            got = static_cast<int>(std::min<int64_t>(want / fb, silenceLeft)) * fb;
            std::memset(buf.data(), 0, static_cast<size_t>(got));
            silenceLeft -= got / fb;
        } else {
            got = cur->Read(buf.data(), want);
            if (got < 0) return abandon({SaveStatus::InputError, CannotOpen(cur->Path(), cur->LastError())});
            // At the end of cur, the next source is opened and its gap silence is put before it.
            if (got == 0) {
                // When the sources run out, the output is shorter than asked for and still counts
                // as done.
                if (idx + 1 >= sources.size()) break; // the recordings end here
                SaveResult r = openSource(idx + 1);
                if (!r.Text.empty()) return abandon(r);
                silenceLeft = framesOf(sources[idx].SilenceMs);
                continue;
            }
        }
        const int r = host_->EncodeBuffer(buf.data(), got);
        if (r < 0) return abandon({SaveStatus::EncoderError, "wae.EncodeBuffer failed (ErrCode:" + std::to_string(r) + ")"});
        // writeErrno, set by the callback, is checked after each block.
        if (writeErrno) return abandon({SaveStatus::OutputError, NotWritten(req_.Target, writeErrno)});
        count += got;
        done_.store(count, std::memory_order_relaxed);
    }
    if (UserBreak.load()) return abandon({SaveStatus::Stopped, {}});

    if (streaming) {
        // The final close of a stream; a write error is reported before the coder's own close
        // result.
        const int closed = host_->CloseEncoder({}, nullptr, true);
        if (writeErrno) return {SaveStatus::OutputError, NotWritten(req_.Target, writeErrno)};
        if (closed != 0)
            return {SaveStatus::EncoderError,
                    "wae.CloseEncoder failed (ErrCode:" + std::to_string(closed) + ")"};
        const int fd = stream.Fd;
        stream.Fd = -1;
        // The job closes the stream itself and reports a failed close.
        if (::close(fd) != 0) return {SaveStatus::OutputError, NotWritten(req_.Target, errno)};
        return {SaveStatus::Done, {}};
    }
    int fd = out.Fd();
    // The order of checks is: write error, then a descriptor the host did not close, then the
    // coder's result, then the rename.
    const int closed = host_->CloseEncoder(out.Name(), &fd, true);
    const bool fdClosed = fd == 0;
    if (fdClosed) out.Fd() = -1;
    if (writeErrno) return {SaveStatus::OutputError, NotWritten(req_.Target, writeErrno)};
    if (!fdClosed) return {SaveStatus::OutputError, NotWritten(req_.Target, errno)};
    if (closed != 0) return {SaveStatus::EncoderError, "wae.CloseEncoder failed (ErrCode:" + std::to_string(closed) + ")"};
    // Overwrite decides whether a target that exists now is replaced; the command line sets it
    // from --force.
    if (const int e = out.Commit(req_.Target, req_.Overwrite)) return {SaveStatus::OutputError, NotWritten(req_.Target, e)};
    return {SaveStatus::Done, {}};
}

// Empty when the id has no catalogue row.
std::string EncoderPluginFor(const PluginSet& plugins, int outPropId) {
    const pOutProperty row = OutPropOfInx(FindOutPropInx(outPropId));
    return row ? plugins.PathOf(row->encFormat) : std::string();
}

} // namespace mirel::player
