/*
 * Keeps one recorder per settings folder for this user, through a local socket named after the
 * folder. Claim probes the socket first. A copy that answers sends its folder in an APP_PATH
 * greeting, is sent SHOW, and Claim returns false. Otherwise Claim listens itself, greets each
 * client the same way, and serves SHOW and STATUS lines. RecorderStatusLine builds a compact JSON
 * line of the engine's live state. A missing socket folder or a failed listen never stops the
 * program; Claim then returns true.
 */
#include "headless/SingleInstance.h"

#include "audio/AudioInput.h"
#include "engine/FrDisp.h"
#include "engine/FrRecord.h"
#include "engine/RecEngine.h"
#include "streaming/StreamCounters.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace mirel::rec {

namespace {

// An unset XDG_RUNTIME_DIR gives an empty string, which is passed on to SocketDir as it is.
std::string RuntimeDirValue() {
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    return rt ? std::string(rt) : std::string();
}

} // namespace

// The same runtime folder value as Claim uses, but asked for with Use::Make rather than
// Use::Listen.
std::string SocketFolder() {
    return mirel::SocketDir(RuntimeDirValue(), mirel::SocketDir::Use::Make).Path();
}

SingleInstance::SingleInstance(std::function<void()> onShow) : onShow_(std::move(onShow)) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

// Returns false only when another copy of this user answers on the folder's socket. otherFolder
// then holds the folder from its greeting, or settingsFolder when the greeting lacks APP_PATH=.
// *error receives any note worth logging, even when true is returned.
bool SingleInstance::Claim(const std::string& settingsFolder, std::string& otherFolder, std::string* error) {
    folder_ = settingsFolder;
    socketFolder_ = mirel::SocketDir(RuntimeDirValue(), mirel::SocketDir::Use::Listen);
    if (socketFolder_.Path().empty()) {
        if (error) *error = socketFolder_.Problem();
        return true; // run anyway: the check is a convenience, not a lock
    }
    std::string note;
    // A private fallback folder can still be listened in, but it is worth a warning. That warning
    // reaches *error whether or not listening succeeds.
    if (socketFolder_.IsPrivateFallback())
        note = socketFolder_.Problem() + "; listening in " + socketFolder_.Path() +
               " instead (a second recorder on this settings folder cannot be told apart, the web service sees no live state)";
    const QString name = QString::fromStdString(socketFolder_.Path() + RecorderSocketName(settingsFolder));
    // Only a socket of this user counts as another copy of ours.
    struct stat sst {};
    // lstat does not follow a symlink at the name, so a symlink, a non-socket or another user's
    // socket is never probed.
    const bool ours = ::lstat(name.toLocal8Bit().constData(), &sst) == 0 && S_ISSOCK(sst.st_mode) && sst.st_uid == ::geteuid();

    if (ours) {
        QLocalSocket probe;
        probe.connectToServer(name);
        // Each wait allows up to 1000 ms, and the greeting is read until its first newline or a
        // timeout. "APP_PATH=/cfg/\n" gives "/cfg/", because mid(9) skips the nine-character
        // prefix.
        if (probe.waitForConnected(1000)) {
            QByteArray greeting;
            while (!greeting.contains('\n') && probe.waitForReadyRead(1000)) greeting += probe.readAll();
            const QByteArray line = greeting.left(greeting.indexOf('\n'));
            otherFolder = line.startsWith("APP_PATH=") ? line.mid(9).toStdString() : settingsFolder;
            probe.write("SHOW\n");
            probe.waitForBytesWritten(1000);
            probe.disconnectFromServer();
            return false;
        }
    }
    // Nobody answers: a stale socket of an ended copy is taken over.
    QLocalServer::removeServer(name);
    server_ = std::make_unique<QLocalServer>();
    // UserAccessOption limits connections to the current user.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name)) {
        if (error) *error = (note.empty() ? std::string() : note + "; ") + server_->errorString().toStdString();
        server_.reset();
        return true; // run anyway: the check is a convenience, not a lock
    }
    if (error) *error = note;
    // Each client is greeted with "APP_PATH=" plus this folder and a newline, the same line Claim
    // expects from a running copy.
    QObject::connect(server_.get(), &QLocalServer::newConnection, [this] {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            // Each socket deletes itself once disconnected, so no list of clients is kept.
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            s->write(("APP_PATH=" + folder_ + "\n").c_str());
            QObject::connect(s, &QLocalSocket::readyRead, s, [this, s] {
                // More than 256 pending bytes aborts the client. Otherwise each whole line is
                // trimmed and matched: SHOW calls onShow_, STATUS writes status_'s result (or {})
                // plus a newline, and anything else is ignored.
                if (s->bytesAvailable() > 256) {
                    s->abort();
                    return;
                }
                while (s->canReadLine()) {
                    const QByteArray request = s->readLine().trimmed();
                    if (request == "SHOW" && onShow_) onShow_();
                    else if (request == "STATUS")
                        s->write(QByteArray::fromStdString((status_ ? status_() : std::string("{}")) + "\n"));
                }
            });
        }
    });
    return true;
}

namespace {

// Digits of a shown listener count ("12"); -1 when none is shown ("...", empty).
long long ShownCount(const std::string& text) {
    // More than 18 characters could overflow long long, so such text counts as not shown. "12"
    // gives 12, while "..." and "1a" give -1.
    if (text.empty() || text.size() > 18) return -1;
    long long n = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return -1;
        n = n * 10 + (ch - '0');
    }
    return n;
}

// The counters behind the metrics: per recording channel the bytes written,
// the files begun and the folder's free bytes (-1: unknown); the stream's
// state; the input's overruns.
QJsonObject CountersJson(TRecEngine& engine) {
    QJsonArray bytes, files, diskFree;
    for (int n = 1; n <= 2; ++n) {
        // A channel whose object is not a TRecordChannel reports 0 bytes, 0 files and -1 free
        // bytes.
        auto* ch = dynamic_cast<TRecordChannel*>(&engine.Fr(n));
        bytes.append(static_cast<qint64>(ch ? ch->BytesWritten() : 0));
        files.append(static_cast<qint64>(ch ? ch->FilesBegun() : 0));
        diskFree.append(static_cast<qint64>(ch ? ch->FolderFreeBytes() : -1));
    }
    TF_FrDisp& net = engine.Fr(3);
    StreamCounters sc;
    sc.Connected = net.StreamEncoderConnected.load();
    // Only a sender that also implements IStreamCounters fills in the counters; otherwise they
    // keep StreamCounters' starting values.
    if (const auto* counted = dynamic_cast<const IStreamCounters*>(net.hStreamEncoder))
        counted->ReadCounters(sc);
    const audio::AudioInput* input = engine.Options().Input;
    // "listeners" is the number shown in L_ListenerCt, or -1 when it shows no plain digits.
    return QJsonObject{
        {"bytes", bytes},
        {"files", files},
        {"diskFree", diskFree},
        {"stream", QJsonObject{{"connected", sc.Connected},
                               {"listeners", static_cast<qint64>(ShownCount(net.L_ListenerCt))},
                               {"reconnects", static_cast<qint64>(sc.Reconnects)},
                               {"dropped", static_cast<qint64>(sc.Dropped)}}},
        {"overruns", static_cast<qint64>(input ? input->Overruns() : 0)}};
}

} // namespace

std::string RecorderStatusLine(TRecEngine& engine) {
    QJsonArray channels;
    for (int n = 1; n <= 2; ++n) {
        TF_FrDisp& f = engine.Fr(n);
        // A channel's file name is reported only while it records; otherwise it is an empty
        // string.
        channels.append(QJsonObject{{"channel", n},
                                    {"recording", f.IsRecording()},
                                    {"file", QString::fromStdString(f.IsRecording() ? f.OutputFN : std::string())},
                                    {"lastError", QString::fromStdString(f.LastErrText)}});
    }
    QJsonObject o{{"channels", channels},           {"levelL", engine.lvL},
                  {"levelR", engine.lvR},           {"title", QString::fromStdString(engine.CurrentTitle)},
                  {"input", engine.InputRunning()}, {"counters", CountersJson(engine)}};
    QJsonArray alarms;
    // Each active alarm carries its kind name, channel, start time in ISO form with offset, text
    // and id.
    for (const AlarmEvent& e : engine.ActiveAlarms())
        alarms.append(QJsonObject{{"kind", AlarmKindName(e.Kind)},
                                  {"channel", e.Channel},
                                  {"since", QString::fromStdString(IsoWithOffset(e.When))},
                                  {"text", QString::fromStdString(e.Text)},
                                  {"id", QString::fromStdString(e.Id)}});
    o.insert("alarms", alarms);
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace mirel::rec
