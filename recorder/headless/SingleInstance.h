// One recorder per settings folder: a local socket named after the folder.
// The first copy greets a newcomer with "APP_PATH=<folder>\n"; the newcomer
// says so and asks it to show itself ("SHOW\n"). "STATUS\n" is answered with
// one line of JSON: the recorder's live state, for the web service.
#pragma once

#include "settings/RuntimeDir.h"

#include <QLocalServer>

#include <functional>
#include <memory>
#include <string>

namespace mirel::rec {

class TRecEngine;

// The live state as one line of JSON (no newline): per recording channel
// whether it records and into which file, its last error; the input levels
// (0..32767); the current title; "counters" (bytes written, files begun and
// the folders' free space per recording channel, the stream's connection,
// listeners, reconnects and dropped buffers, the input's overruns) and
// "alarms", the active alarms (kind, channel, since, text, id). Main thread
// (reads the engine's fields).
std::string RecorderStatusLine(TRecEngine& engine);

// $XDG_RUNTIME_DIR/mirel/, else /tmp/mirel-<uid>/ (mode 0700, made when
// missing); empty when that folder is not private to this user.
std::string SocketFolder();

class SingleInstance {
public:
    // onShow: a second copy asked this one to show itself (main thread).
    explicit SingleInstance(std::function<void()> onShow);
    ~SingleInstance();
    // True: this copy is the only one (it now listens). False: another copy
    // runs from the same settings folder (compared by device and inode);
    // otherFolder says which. When the usual socket folder is not private
    // (planted by another user) this copy listens in a private folder of
    // its own and runs; *error says why.
    bool Claim(const std::string& settingsFolder, std::string& otherFolder, std::string* error);
    // What a "STATUS" request is answered with (called on the main thread).
    void SetStatusSource(std::function<std::string()> source) { status_ = std::move(source); }

private:
    mirel::SocketDir socketFolder_; // outlives server_ (declared first)
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> onShow_;
    std::function<std::string()> status_;
    std::string folder_;
};

} // namespace mirel::rec
