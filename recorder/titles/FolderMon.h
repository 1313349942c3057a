// FolderMon: watches one folder and reports each change in it (an item
// created, removed, written, renamed) to a handler in the main thread.
//
// On Linux the worker waits on inotify. The change kinds map to inotify
// events: names to IN_CREATE / IN_DELETE / IN_MOVED_FROM / IN_MOVED_TO
// (a move inside the folder is a rename, a move in or out an addition or a
// removal); last-write time and size to IN_CLOSE_WRITE, and to IN_MOVED_TO as
// a modification when names are not watched (an atomic replace); attributes
// and security to IN_ATTRIB; last access to IN_ACCESS; creation time to
// IN_CREATE as a modification when names are not watched. A queue overflow
// loses the changes it held, as an overfull change buffer does. Sub-folders
// get one watch each.
//
// Threads: the monitor is created, set up, activated, deactivated and freed
// in the main thread (the application's thread, which runs an event loop);
// handlers run there, one at a time, while the worker waits. Deactivate wakes
// the worker at once (an eventfd) and joins it; a hand-over still waiting for
// the main thread is dropped, so the join never waits for the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>

namespace mirel::titles {

enum class TChangeType : uint8_t {
    ctFileName,
    ctDirName,
    ctAttr,
    ctSize,
    ctLastWriteTime,
    ctLastAccessTime,
    ctCreationTime,
    ctSecurityAttr,
};

// A set of TChangeType in one byte (bit n for member n).
class TChangeTypes {
public:
    constexpr TChangeTypes() = default;
    constexpr TChangeTypes(std::initializer_list<TChangeType> l) {
        for (TChangeType t : l) bits_ = static_cast<uint8_t>(bits_ | Bit(t));
    }
    constexpr bool Contains(TChangeType t) const { return (bits_ & Bit(t)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr uint8_t Bits() const { return bits_; }
    constexpr bool operator==(const TChangeTypes& o) const { return bits_ == o.bits_; }
    constexpr bool operator!=(const TChangeTypes& o) const { return bits_ != o.bits_; }

private:
    static constexpr uint8_t Bit(TChangeType t) { return static_cast<uint8_t>(1u << static_cast<unsigned>(t)); }
    uint8_t bits_ = 0;
};

// The change filter flags the members stand for (0x1 .. 0x100), OR-ed.
uint32_t ChangeFilterOf(TChangeTypes t);

enum class TFolderAction : uint8_t { faNew, faRemoved, faModified, faRenamedOld, faRenamedNew };

struct TFolderItemInfo {
    std::string Name; // relative to the watched folder (with the sub-folder path)
    TFolderAction Action = TFolderAction::faNew;
};

class TFolderMon;
// AFolderItem is valid only during the call.
using TFolderChangeEvent = std::function<void(TFolderMon& Sender, const TFolderItemInfo& AFolderItem)>;
using TNotifyEvent = std::function<void(TFolderMon& Sender)>;

// Raised by the setters, Activate and the worker's creation.
class EFolderMonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TFolderMonWorker;

class TFolderMon {
public:
    TFolderMon();
    ~TFolderMon(); // Deactivate
    TFolderMon(const TFolderMon&) = delete;
    TFolderMon& operator=(const TFolderMon&) = delete;

    void Activate();
    void Deactivate();

    const std::string& Folder() const { return FFolder; }
    void SetFolder(const std::string& value);
    bool IsActive() const { return FWorker != nullptr; }
    void SetIsActive(bool value) { value ? Activate() : Deactivate(); }
    TChangeTypes MonitoredChanges() const { return FMonitoredChanges; }
    void SetMonitoredChanges(TChangeTypes value);
    bool MonitorSubFolders() const { return FMonitorSubFolders; }
    void SetMonitorSubFolders(bool value);
    const TFolderChangeEvent& OnFolderChange() const { return FOnFOlderChange; }
    void SetOnFolderChange(TFolderChangeEvent e) { FOnFOlderChange = std::move(e); }
    void SetOnDeactivated(TNotifyEvent e) { FOnDeactivated = std::move(e); }
    void SetOnActivated(TNotifyEvent e) { FOnActivated = std::move(e); }

    // How long the worker waits before it tries again to watch a folder that
    // is missing (tests shorten it).
    int RetryMs = 1000;
    // Where the monitor's own failures are said (set before Activate; the
    // worker takes a copy); none: they are dropped.
    std::function<void(const std::string&)> Log;

private:
    friend class TFolderMonWorker;
    std::string FFolder;
    std::unique_ptr<TFolderMonWorker> FWorker;
    TChangeTypes FMonitoredChanges;
    bool FMonitorSubFolders = false;
    TFolderChangeEvent FOnFOlderChange;
    TNotifyEvent FOnDeactivated;
    TNotifyEvent FOnActivated;
};

// The worker thread of one activation. Created by Activate, ended and joined
// by Deactivate (main thread).
class TFolderMonWorker {
public:
    // Starts watching AOwner's folder. Raises when AOwner is null.
    explicit TFolderMonWorker(TFolderMon* AOwner);
    ~TFolderMonWorker(); // Terminate and join
    TFolderMonWorker(const TFolderMonWorker&) = delete;
    TFolderMonWorker& operator=(const TFolderMonWorker&) = delete;

    // Main thread: no more handler calls; wakes the worker, which then ends.
    void Terminate();
    uint32_t MonFilter() const { return FMonFilter; }

    struct Shared;

private:
    void Execute();

    std::shared_ptr<Shared> sh_;
    uint32_t FMonFilter = 0;
};

} // namespace mirel::titles
