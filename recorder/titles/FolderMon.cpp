/*
 * Watches a folder, and optionally every folder below it, through Linux inotify, and hands each
 * change to the owner's handler on the Qt main thread. TFolderMon keeps the settings, which may
 * change only while it is inactive. Activate builds a TFolderMonWorker, which copies the settings
 * into a shared state, sets the watches before returning and starts a thread. That thread turns
 * each buffer of events into relative names with actions and delivers them one at a time through
 * queued calls, waiting for each handler to finish. A missing or deleted root folder is tried
 * again every RetryMs.
 */
#include "titles/FolderMon.h"

#include "settings/TextUtil.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mirel::titles {

namespace {

// Holds one read of change events; each event is a header plus its name, so one buffer holds many
// events.
constexpr size_t ChangeBufferSize = 32768;

// A file descriptor closed with its owner.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Folder names compare exactly; a trailing "/" makes no difference.
std::string FolderKey(const std::string& s) {
    // Trailing slashes are removed, but a lone "/" stays, so "/music//" gives "/music".
    std::string k = s;
    while (k.size() > 1 && k.back() == '/') k.pop_back();
    return k;
}

// stat follows links, so a link to a folder counts as a folder; an empty path never does.
bool IsDirectory(const std::string& path) {
    struct stat st{};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

uint32_t ChangeFilterOf(TChangeTypes t) {
    // Bit i stands for TChangeType i, so a set holding types 0 and 2 gives 0x5; the eighth type
    // takes 0x100.
    static constexpr uint32_t Flags[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x100};
    uint32_t f = 0;
    for (unsigned i = 0; i < 8; ++i)
        if (t.Contains(static_cast<TChangeType>(i))) f |= Flags[i];
    return f;
}

// ------------------------------------------------------------------ monitor

TFolderMon::TFolderMon() = default;

TFolderMon::~TFolderMon() { Deactivate(); }

void TFolderMon::SetFolder(const std::string& value) {
    // A name that differs only by trailing slashes is no change, so it is accepted even while the
    // monitor is active.
    if (FolderKey(value) == FolderKey(FFolder)) return;
    if (IsActive())
        throw EFolderMonError(
            "Currently still actively monitoring a folder. Please deactivate before changing monitored folder.");
    FFolder = value;
}

void TFolderMon::SetMonitoredChanges(TChangeTypes value) {
    if (value == FMonitoredChanges) return;
    if (IsActive()) throw EFolderMonError("The monitor must be deactivated before changing the monitored event(s)");
    FMonitoredChanges = value;
}

void TFolderMon::SetMonitorSubFolders(bool value) {
    if (value == FMonitorSubFolders) return;
    if (IsActive()) throw EFolderMonError("Please deactivate the monitor first");
    FMonitorSubFolders = value;
}

void TFolderMon::Activate() {
    if (FWorker) return;
    if (FMonitoredChanges.Empty()) throw EFolderMonError("Please specify event(s) to be monitored");
    if (!IsDirectory(FFolder)) throw EFolderMonError("Please supply valid/existing folder");
    FWorker = std::make_unique<TFolderMonWorker>(this);
    if (FOnActivated) FOnActivated(*this);
}

void TFolderMon::Deactivate() {
    if (!FWorker) return;
    // Terminate comes first: it wakes the thread and ends any delivery wait, so the join in the
    // worker's destructor returns.
    FWorker->Terminate();
    FWorker.reset(); // joins: the worker is awake and ends at once
    if (FOnDeactivated) FOnDeactivated(*this);
}

// ------------------------------------------------------------------- worker

namespace {

// The worker's view of the watches: descriptor -> folder relative to the root
// ("" for the root, else ending with "/").
class Watches {
public:
    Watches(int ino, const std::string& root, uint32_t mask, bool sub)
        : ino_(ino), root_(root), mask_(mask), sub_(sub) {
        // The root ends with "/" so that root_ + rel is a path, with rel "" for the root itself.
        if (!root_.empty() && root_.back() != '/') root_ += '/';
    }
    bool Active() const { return !byWd_.empty(); }
    bool AddAll() {
        if (!Add("")) return false;
        return true;
    }
    void Clear() {
        // Removing a watch makes the kernel queue an IN_IGNORED event for it, which the worker
        // then drops because the descriptor is unknown.
        for (auto& [wd, rel] : byWd_) ::inotify_rm_watch(ino_, wd);
        byWd_.clear();
    }
    // The folder of a descriptor, or nullptr when it is not ours (any more).
    const std::string* Rel(int wd) const {
        auto it = byWd_.find(wd);
        return it == byWd_.end() ? nullptr : &it->second;
    }
    bool IsRoot(int wd) const {
        const std::string* r = Rel(wd);
        return r && r->empty();
    }
    void Forget(int wd) { byWd_.erase(wd); }
    // A new sub-folder (rel ends without "/").
    void AddSub(const std::string& rel) {
        // Add also walks the new folder, so a whole tree that is created or moved in gets its
        // watches.
        if (sub_) Add(rel + "/");
    }
    void RemoveSub(const std::string& rel) {
        const std::string key = rel + "/";
        for (auto it = byWd_.begin(); it != byWd_.end(); ++it)
            if (it->second == key) {
                ::inotify_rm_watch(ino_, it->first);
                byWd_.erase(it);
                return;
            }
    }

private:
    bool Add(const std::string& rel) {
        const std::string path = root_ + rel;
        const int wd = ::inotify_add_watch(ino_, path.c_str(), mask_);
        // Fails for a missing path, or through IN_ONLYDIR for a path that is not a folder; for the
        // root, this makes AddAll return false and the worker try again later.
        if (wd < 0) return false;
        byWd_[wd] = rel;
        if (sub_) {
            // Every folder below gets its own watch (links are not followed).
            if (DIR* d = ::opendir(path.c_str())) {
                // The names are collected and the directory closed before recursing, so only one
                // directory stream is open at a time.
                std::vector<std::string> subs;
                while (dirent* e = ::readdir(d)) {
                    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                    struct stat st{};
                    if (::lstat((path + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                        subs.emplace_back(e->d_name);
                }
                ::closedir(d);
                for (const std::string& s : subs) Add(rel + s + "/");
            }
        }
        return true;
    }

    int ino_;
    std::string root_;
    uint32_t mask_;
    bool sub_;
    std::map<int, std::string> byWd_;
};

uint32_t InotifyMask(TChangeTypes c, bool sub) {
    using T = TChangeType;
    // Always on: the folder's own deletion or move, to notice the root going away; IN_ONLYDIR, to
    // refuse non-folders; and IN_EXCL_UNLINK, to drop events of files already unlinked.
    uint32_t m = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
    if (c.Contains(T::ctFileName) || c.Contains(T::ctDirName)) m |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    if (c.Contains(T::ctSize) || c.Contains(T::ctLastWriteTime)) m |= IN_CLOSE_WRITE | IN_MOVED_TO;
    if (c.Contains(T::ctAttr) || c.Contains(T::ctSecurityAttr)) m |= IN_ATTRIB;
    if (c.Contains(T::ctLastAccessTime)) m |= IN_ACCESS;
    if (c.Contains(T::ctCreationTime)) m |= IN_CREATE;
    // With sub-folders, the creation, move and deletion events keep the watches current even when
    // no name changes are asked for.
    if (sub) m |= IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE;
    return m;
}

} // namespace

struct TFolderMonWorker::Shared {
    // Cleared by Terminate, so a queued delivery that runs later skips the handler.
    TFolderMon* Owner = nullptr; // main thread only
    std::string Folder;
    bool SubFolders = false;
    TChangeTypes Changes;
    int RetryMs = 1000;
    std::function<void(const std::string&)> Log; // a copy of the owner's, for the worker thread
    std::atomic<bool> Stop{false};
    Fd Wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    Fd Ino{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
    std::unique_ptr<Watches> W; // the worker's own once it runs
    std::mutex M;
    std::condition_variable Cv;
    // Posted counts the tickets handed out; Handled is the highest ticket whose queued call has
    // run.
    uint64_t Posted = 0, Handled = 0; // guarded by M
    std::thread Thread;
};

TFolderMonWorker::TFolderMonWorker(TFolderMon* AOwner) {
    if (!AOwner) throw EFolderMonError("Reference to TFolderMon instance must be specified");
    // The queued deliveries need the application object to run on the main thread.
    if (!QCoreApplication::instance()) throw EFolderMonError("TFolderMon needs the application object");
    sh_ = std::make_shared<Shared>();
    sh_->Owner = AOwner;
    sh_->Folder = AOwner->Folder();
    sh_->SubFolders = AOwner->MonitorSubFolders();
    sh_->Changes = AOwner->MonitoredChanges();
    sh_->RetryMs = AOwner->RetryMs;
    sh_->Log = AOwner->Log;
    FMonFilter = ChangeFilterOf(sh_->Changes);
    // The watches are in place before Activate returns: no change after it is missed.
    if (sh_->Ino.get() >= 0) {
        sh_->W = std::make_unique<Watches>(sh_->Ino.get(), sh_->Folder, InotifyMask(sh_->Changes, sh_->SubFolders),
                                           sh_->SubFolders);
        sh_->W->AddAll();
    }
    sh_->Thread = std::thread([this] { Execute(); });
    pthread_setname_np(sh_->Thread.native_handle(), "FolderMon");
}

TFolderMonWorker::~TFolderMonWorker() {
    Terminate();
    if (sh_->Thread.joinable()) sh_->Thread.join();
}

void TFolderMonWorker::Terminate() {
    // Owner is cleared first, so a delivery already queued no longer reaches the monitor; Stop is
    // set under M, so a deliver waiting on Cv cannot miss it.
    sh_->Owner = nullptr;
    {
        std::lock_guard<std::mutex> g(sh_->M);
        sh_->Stop = true;
    }
    sh_->Cv.notify_all();
    // The eventfd is never read, so after this write every later poll returns at once and the loop
    // sees Stop.
    if (sh_->Wake.get() >= 0) {
        const uint64_t one = 1;
        const ssize_t r = ::write(sh_->Wake.get(), &one, sizeof one);
        (void)r;
    }
}

void TFolderMonWorker::Execute() {
    // Only the shared state is used from here on: the worker object may be
    // destroyed only after this thread has been joined.
    std::shared_ptr<Shared> sh = sh_;
    using T = TChangeType;
    const TChangeTypes c = sh->Changes;
    const bool writes = c.Contains(T::ctSize) || c.Contains(T::ctLastWriteTime);
    const bool attrs = c.Contains(T::ctAttr) || c.Contains(T::ctSecurityAttr);

    // Waits for the wake-up at most ms milliseconds (-1: no limit) together
    // with fd (-1: none); true when fd is readable.
    auto wait = [&sh](int fd, int ms) {
        // Without an eventfd the worker looks at its stop flag ten times a second.
        if (sh->Wake.get() < 0 && (ms < 0 || ms > 100)) ms = 100;
        // With fd -1, only the wake-up descriptor is polled; poll ignores a negative descriptor,
        // so without an eventfd this is a plain timeout.
        pollfd p[2] = {{sh->Wake.get(), POLLIN, 0}, {fd, POLLIN, 0}};
        const int r = ::poll(p, fd >= 0 ? 2 : 1, ms);
        // A wake-up or a timeout gives false, and the caller then checks the stop flag again.
        return r > 0 && fd >= 0 && (p[1].revents & POLLIN) != 0;
    };
    // Hands one change to the main thread and waits until its handler ran.
    auto deliver = [&sh](TFolderItemInfo item) {
        uint64_t ticket;
        {
            std::lock_guard<std::mutex> g(sh->M);
            if (sh->Stop) return;
            ticket = ++sh->Posted;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [sh, item = std::move(item), ticket] {
                if (!sh->Stop.load() && sh->Owner) {
                    TFolderMon& owner = *sh->Owner;
                    // A copy: the handler may replace it or deactivate the monitor.
                    const TFolderChangeEvent handler = owner.OnFolderChange();
                    if (handler) {
                        try {
                            handler(owner, item);
                        } catch (const std::exception& e) {
                            if (sh->Log)
                                sh->Log(std::string("FolderMon: the change handler failed! Err=") + e.what());
                        }
                    }
                }
                {
                    // Handled is raised even when the handler was skipped, so the waiting thread
                    // never hangs; max keeps it from going back.
                    std::lock_guard<std::mutex> g(sh->M);
                    sh->Handled = std::max(sh->Handled, ticket);
                }
                sh->Cv.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock<std::mutex> lk(sh->M);
        // Blocking here delivers the changes in order, one at a time, and keeps the thread from
        // reading more events meanwhile; a stop ends the wait.
        sh->Cv.wait(lk, [&] { return sh->Handled >= ticket || sh->Stop.load(); });
    };

    const Fd& ino = sh->Ino;
    if (ino.get() < 0) {
        if (sh->Log)
            sh->Log(std::string("FolderMon: inotify is not available (") + ErrnoMessage(errno) + ")");
        while (!sh->Stop.load()) wait(-1, -1);
        return;
    }
    Watches& w = *sh->W;
    std::vector<char> store(ChangeBufferSize); // new[]'s alignment suits inotify_event
    char* const buf = store.data();
    std::vector<TFolderItemInfo> items;

    while (!sh->Stop.load()) {
        if (!w.Active()) {
            // The folder is missing or gone: look again a while later.
            if (!w.AddAll()) {
                wait(-1, sh->RetryMs);
                continue;
            }
        }
        // With no time limit, only a wake-up or pending events end the wait.
        if (!wait(ino.get(), -1)) continue;
        const ssize_t n = ::read(ino.get(), buf, ChangeBufferSize);
        if (n <= 0) continue;
        items.clear();
        bool rootGone = false;
        for (ssize_t off = 0; off < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
            // Each event is a header followed by len name bytes; off moves on first, so every
            // continue below lands on the next event.
            off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) continue; // those changes are lost
            // The kernel has removed the watch, because the folder was deleted or unmounted or the
            // watch was taken off; if it was the root's watch, this pass ends with a retry.
            if (e->mask & IN_IGNORED) {
                if (w.IsRoot(e->wd)) rootGone = true;
                w.Forget(e->wd);
                continue;
            }
            const std::string* relp = w.Rel(e->wd);
            if (!relp) continue;
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                // A sub-folder's own deletion is left to the IN_IGNORED event that follows it.
                if (relp->empty()) rootGone = true;
                continue;
            }
            if (e->len == 0) continue;
            // An event in the watch for "a/" that names "b.txt" gives "a/b.txt".
            const std::string rel = *relp + e->name;
            const bool dir = (e->mask & IN_ISDIR) != 0;
            const bool names = dir ? c.Contains(T::ctDirName) : c.Contains(T::ctFileName);
            auto add = [&items](const std::string& name, TFolderAction a) { items.push_back({name, a}); };

            if (e->mask & IN_CREATE) {
                if (dir) w.AddSub(rel);
                // When name changes are not wanted, a new file still counts as modified if
                // creation times are watched.
                if (names) add(rel, TFolderAction::faNew);
                else if (!dir && c.Contains(T::ctCreationTime)) add(rel, TFolderAction::faModified);
            }
            if (e->mask & IN_DELETE) {
                if (names) add(rel, TFolderAction::faRemoved);
            }
            if (e->mask & IN_MOVED_FROM) {
                if (dir) w.RemoveSub(rel);
                // A move inside the folder is a rename: its two halves follow
                // one another with the same cookie.
                const auto* next = off < n ? reinterpret_cast<const inotify_event*>(buf + off) : nullptr;
                // A pair is formed only when a matching IN_MOVED_TO comes next in the same buffer;
                // a move out of the tree, or a pair split across two reads, gives a removal here
                // and a new item later.
                if (next && (next->mask & IN_MOVED_TO) && next->cookie == e->cookie && next->len > 0 &&
                    w.Rel(next->wd)) {
                    const std::string to = *w.Rel(next->wd) + next->name;
                    off += static_cast<ssize_t>(sizeof(inotify_event) + next->len);
                    if (dir) w.AddSub(to);
                    if (names) {
                        add(rel, TFolderAction::faRenamedOld);
                        add(to, TFolderAction::faRenamedNew);
                    } else if (!dir && writes) {
                        add(to, TFolderAction::faModified); // an atomic replace
                    }
                    continue;
                }
                if (names) add(rel, TFolderAction::faRemoved);
            }
            if (e->mask & IN_MOVED_TO) {
                // Moved in from elsewhere: a folder gets its watches, and the item counts as new.
                if (dir) w.AddSub(rel);
                if (names) add(rel, TFolderAction::faNew);
                else if (!dir && writes) add(rel, TFolderAction::faModified);
            }
            if ((e->mask & IN_CLOSE_WRITE) && writes) add(rel, TFolderAction::faModified);
            if ((e->mask & IN_ATTRIB) && attrs) add(rel, TFolderAction::faModified);
            if ((e->mask & IN_ACCESS) && c.Contains(T::ctLastAccessTime)) add(rel, TFolderAction::faModified);
        }
        // The whole buffer is parsed before anything is delivered; a stop between items drops the
        // rest.
        for (TFolderItemInfo& it : items) {
            if (sh->Stop.load()) break;
            deliver(std::move(it));
        }
        if (rootGone) {
            // All watches are removed; after this wait, the loop calls AddAll and keeps retrying
            // every RetryMs until the folder is back.
            w.Clear();
            wait(-1, sh->RetryMs);
        }
    }
}

} // namespace mirel::titles
