// One recorder per settings folder: a local socket named after the folder.
// The first copy greets a newcomer with "APP_PATH=<folder>\n"; the newcomer
// says so and asks it to show itself ("SHOW\n").
#pragma once

#include <QLocalServer>

#include <functional>
#include <memory>
#include <string>

namespace mirel::rec {

// $XDG_RUNTIME_DIR/mirel/, else /tmp/mirel-<uid>/ (mode 0700, created).
std::string SocketFolder();

class SingleInstance {
public:
    // onShow: a second copy asked this one to show itself (main thread).
    explicit SingleInstance(std::function<void()> onShow);
    ~SingleInstance();
    // True: this copy is the only one (it now listens). False: another copy
    // runs from the same settings folder; otherFolder says which.
    bool Claim(const std::string& settingsFolder, std::string& otherFolder, std::string* error);

private:
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> onShow_;
    std::string folder_;
};

} // namespace mirel::rec
