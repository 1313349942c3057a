// MirelRec: the recorder. With a display it shows its window over the
// engine; without one (or with --headless) it runs the engine alone: no
// windows, error lines on stderr. SIGINT, SIGTERM and SIGHUP close every
// recording cleanly in both. The command-line modes list devices, formats and the
// plan, and store the stream password. Under systemd (Type=notify) it says
// when it is ready, beats the watchdog and keeps a one-line status.
#include "alarms/AlarmNotify.h"
#include "alarms/NotifySettings.h"
#include "audio/AudioInput.h"
#include "encoder/waEncode.h"
#include "engine/EngineClock.h"
#include "engine/RecEngine.h"
#include "engine/Reporter.h"
#include "headless/SingleInstance.h"
#include "headless/Watchdog.h"
#include "language/ML.h"
#include "recorder/streaming/StreamFactory.h"
#include "settings/Catalogue.h"
#include "settings/Cleanup.h"
#include "settings/ErrorLog.h"
#include "settings/InstallPaths.h"
#include "settings/RecSettings.h"
#include "settings/Scramble.h"
#include "settings/ServiceNotify.h"
#include "settings/TextUtil.h"
#include "ui/MainWindow.h"
#include "ui/Snapshot.h"
#include "ui/WindowReporter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace mirel;
using namespace mirel::rec;

namespace {

// A stderr line stamped with the recorder's time (the engine's last tick,
// which the engine gives its log).
void Say(const ErrorLog& log, const std::string& text) {
    PrintHeadlessLine(text, log.Time());
}

enum Exit { ExitOk = 0, ExitUsage = 1, ExitRunning = 2, ExitUnusable = 3 };

const char* const Version = "MirelRec 3.97.4";

const char* const Usage =
    "Usage:\n"
    "  MirelRec [--headless] [--settings-dir DIR] [--device N|NAME] [--input-file PATH [--input-once]]\n"
    "           [--clock \"YYYY-MM-DD hh:mm:ss\"] [--fast]\n"
    "  MirelRec --list-devices | --list-formats [--stream] | --show-plan N   [--settings-dir DIR]\n"
    "  MirelRec --set-stream-password | --set-smtp-password   [--settings-dir DIR]   (read from stdin)\n"
    "  MirelRec --help | --version\n"
    "\n"
    "  --headless      no windows (also when there is no display); error lines on stderr\n"
    "  --settings-dir  the folder of the settings file, the plans and the error log\n"
    "  --device        the recording device by number or name (see --list-devices)\n"
    "  --input-file    record this audio file instead of a device (looped, or once)\n"
    "  --input-once    play the input file once, close every recording at its end and exit\n"
    "  --clock         the engine's clock starts at this moment\n"
    "  --fast          no real-time pacing: the clock is the audio position (with --input-file)\n"
    "Exit codes: 0 done, 1 usage, 2 already running, 3 settings, input or output unusable.\n";

struct Args {
    bool headless = false, help = false, version = false;
    std::string settingsDir, device, inputFile, clock;
    bool inputOnce = false, fast = false;
    bool listDevices = false, listFormats = false, stream = false, setPassword = false,
         setSmtpPassword = false;
    int showPlan = 0;
};

int UsageError(const std::string& what) {
    std::fprintf(stderr, "MirelRec: %s\n\n%s", what.c_str(), Usage);
    return ExitUsage;
}

// Returns -1 when parsed, else the exit code.
int ParseArgs(int argc, char** argv, Args& a) {
    auto value = [&](int& i, const char* name, std::string& out) -> bool {
        if (i + 1 >= argc) return false;
        out = argv[++i];
        (void)name;
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string s = argv[i];
        if (s == "--headless") a.headless = true;
        else if (s == "--help" || s == "-h") a.help = true;
        else if (s == "--version") a.version = true;
        else if (s == "--settings-dir") {
            if (!value(i, "--settings-dir", a.settingsDir) || a.settingsDir.empty())
                return UsageError("--settings-dir needs a folder");
        } else if (s == "--device") {
            if (!value(i, "--device", a.device)) return UsageError("--device needs a number or a name");
        } else if (s == "--input-file") {
            if (!value(i, "--input-file", a.inputFile) || a.inputFile.empty())
                return UsageError("--input-file needs a file");
        } else if (s == "--input-once") a.inputOnce = true;
        else if (s == "--clock") {
            if (!value(i, "--clock", a.clock)) return UsageError("--clock needs \"YYYY-MM-DD hh:mm:ss\"");
        } else if (s == "--fast") a.fast = true;
        else if (s == "--list-devices") a.listDevices = true;
        else if (s == "--list-formats") a.listFormats = true;
        else if (s == "--stream") a.stream = true;
        else if (s == "--show-plan") {
            std::string n;
            if (!value(i, "--show-plan", n) || n.size() != 1 || n[0] < '1' || n[0] > '3')
                return UsageError("--show-plan needs a channel number 1, 2 or 3");
            a.showPlan = n[0] - '0';
        } else if (s == "--set-stream-password") a.setPassword = true;
        else if (s == "--set-smtp-password")
            a.setSmtpPassword = true;
        else return UsageError("unknown argument '" + s + "'");
    }
    const int modes = a.listDevices + a.listFormats + (a.showPlan > 0) + a.setPassword + a.setSmtpPassword;
    if (modes > 1)
        return UsageError("only one of --list-devices, --list-formats, --show-plan, --set-stream-password, "
                          "--set-smtp-password");
    if (a.stream && !a.listFormats) return UsageError("--stream goes with --list-formats");
    if (a.inputOnce && a.inputFile.empty()) return UsageError("--input-once needs --input-file");
    if (a.fast && a.inputFile.empty()) return UsageError("--fast needs --input-file");
    if (modes > 0 && (!a.inputFile.empty() || !a.device.empty() || !a.clock.empty() || a.fast))
        return UsageError("the list and password modes take only --settings-dir");
    return -1;
}

// SIGINT, SIGTERM and SIGHUP reach the main thread through a socket pair. A
// hang-up (the terminal or the session that started us went away) ends the
// recorder like a stop request: every file is closed with its header
// finished, never left to the signal's default end.
int SignalFds[2] = {-1, -1};
void OnSignal(int) {
    const char c = 1;
    const ssize_t w = ::write(SignalFds[1], &c, 1);
    (void)w;
}

bool InstallSignalHandlers() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalFds) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

int ListDevices() {
    auto input = audio::AudioInput::Open();
    const auto& devs = input->Devices();
    for (size_t i = 0; i < devs.size(); ++i)
        std::printf("%zu\t%s%s\n", i, devs[i].name.c_str(), devs[i].loopback ? " [Capture]" : "");
    return ExitOk;
}

int ListFormats(const PluginSet& plugins, bool stream) {
    for (const auto& [text, id] : OfferedFormats(plugins, stream))
        std::printf("%d\t%s\n", id, text.c_str());
    return ExitOk;
}

int ShowPlan(const RecSettings& settings, int channel) {
    const tOption& o = settings[channel];
    static const char* const Days[] = {"", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const int next = FindCurEvent(o.Events, Now());
    for (int i = 1; o.Events[i].DOW != EventEndDOW; ++i) {
        const tEventRow& r = o.Events[i];
        const TimeParts t = DecodeTime(r.EvTime);
        std::printf("%s\t%02d:%02d:%02d\t%s\t%d%s\n", r.DOW <= 7 ? Days[r.DOW] : "?", t.Hour, t.Min, t.Sec,
                    r.EvType == 1 ? "start" : "stop", r.OutPropId, i == next ? "\t<- next" : "");
    }
    return ExitOk;
}

// One line of stdin without its line end; false when none could be read.
bool ReadPasswordLine(std::string& pw) {
    if (!std::getline(std::cin, pw) && pw.empty() && !std::cin.eof()) return false;
    if (!pw.empty() && pw.back() == '\r') pw.pop_back();
    return true;
}

// A password the settings file can keep scrambled: no control characters,
// no character above U+00FF. -1 when it can, else the exit code (said on stderr).
int RefusedPassword(const std::string& pw) {
    for (unsigned char c : pw)
        if (c < 0x20 || c == 0x7F) {
            std::fprintf(stderr, "MirelRec: the password must not hold control characters\n");
            return ExitUsage;
        }
    if (UnscramblePassword(ScramblePassword(pw)) != pw) {
        std::fprintf(stderr, "MirelRec: the password holds characters the settings file cannot keep\n");
        return ExitUsage;
    }
    return -1;
}

int SetStreamPassword(const InstallPaths& paths, const ErrorLog& log) {
    std::string pw;
    if (!ReadPasswordLine(pw)) return UsageError("no password on stdin");
    if (const int refused = RefusedPassword(pw); refused >= 0) return refused;
    std::string why;
    if (!WriteRecSettingsKey(paths, "RECORD_NET", "PREFIX", ScramblePassword(pw), log, &why)) {
        std::fprintf(stderr, "MirelRec: the password is not stored: %s: %s\n", paths.SettingsFile.c_str(),
                     why.c_str());
        return ExitUnusable;
    }
    std::fprintf(stderr, "The stream password is stored in %s\n", paths.SettingsFile.c_str());
    return ExitOk;
}

// The alarm mails' SMTP password, stored scrambled in [ALARMS] (empty: removed).
int SetSmtpPasswordMode(const std::string& settingsFile) {
    std::string pw;
    if (!ReadPasswordLine(pw)) return UsageError("no password on stdin");
    if (const int refused = RefusedPassword(pw); refused >= 0) return refused;
    std::string why;
    if (!SetSmtpPassword(settingsFile, pw, why)) {
        std::fprintf(stderr, "MirelRec: the SMTP password is not stored: %s: %s\n", settingsFile.c_str(),
                     why.c_str());
        return ExitUnusable;
    }
    std::fprintf(stderr, "The SMTP password is %s in %s\n", pw.empty() ? "removed" : "stored",
                 settingsFile.c_str());
    return ExitOk;
}

// The recording device: --device, the file input, or the saved choice.
// savedChoice: the settings' INPUT_SOUNDCARD.
bool SelectDevice(audio::AudioInput& input, const Args& a, int savedChoice, const ErrorLog& log,
                  std::string& why) {
    const auto& devs = input.Devices();
    int n = -1;
    if (!a.device.empty()) {
        char* end = nullptr;
        const long v = std::strtol(a.device.c_str(), &end, 10);
        if (end && *end == 0 && !a.device.empty()) n = static_cast<int>(v);
        else
            for (size_t i = 0; i < devs.size(); ++i)
                if (devs[i].name == a.device || devs[i].name + " [Capture]" == a.device) n = static_cast<int>(i);
        if (n < 0 || n >= static_cast<int>(devs.size())) {
            why = "no recording device '" + a.device + "' (see --list-devices)";
            return false;
        }
    } else if (!a.inputFile.empty()) {
        for (size_t i = 0; i < devs.size(); ++i)
            if (devs[i].id == "file") n = static_cast<int>(i);
    } else {
        n = std::clamp(savedChoice, 0, std::max(0, static_cast<int>(devs.size()) - 1));
    }
    if (n < 0) {
        why = "no recording device";
        return false;
    }
    if (!input.SelectDevice(n, &why)) return false;
    // The line: the last one switched on, else the line-in, else the first.
    const auto lines = input.Lines();
    int line = -1, lineIn = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].lineIn) lineIn = static_cast<int>(i);
        if (lines[i].on) line = static_cast<int>(i);
    }
    if (line < 0) line = lineIn >= 0 ? lineIn : 0;
    int code = 0;
    if (!lines.empty() && !input.SetLine(line, true, -1.0f, &code) && code != -1 && code != 37)
        Say(log, "Cannot set input ! (Error Code:" + std::to_string(code) + ")");
    return true;
}

// The status line's facts (main thread).
ServiceFacts FactsOf(TRecEngine& engine) {
    ServiceFacts f;
    for (int n = 1; n <= 2; ++n)
        f.Recording[n - 1] = engine.Fr(n).IsRecording();
    f.StreamOnAir = engine.Encoding(3);
    f.StreamStarted = engine.Fr(3).SB_Stop_Enabled;
    f.InputRunning = engine.InputRunning();
    f.ActiveAlarms = static_cast<int>(engine.ActiveAlarms().size());
    return f;
}

// The start-up is over: the first tick's pass has run and every channel it
// found inside a running period records (main thread).
bool StartedUp(TRecEngine& engine) {
    if (engine.Timer1FirstPass) return false;
    for (int n = 1; n <= 2; ++n)
        if (engine.Fr(n).Plan.ContEventInx > 0 && !engine.Fr(n).IsRecording()) return false;
    return true;
}

// Test seam: MIREL_TEST_HOLD_MAIN_LOOP="<after>:<held>" (seconds) holds the
// main thread for <held> seconds, <after> seconds after READY=1, so that a
// test sees the watchdog's beats stop while the main loop hangs and come back
// after. Read here only; nothing else in the recorder looks at it.
void HoldMainLoopForTests(const ServiceNotify& notify, const ErrorLog& log) {
    const char* v = std::getenv("MIREL_TEST_HOLD_MAIN_LOOP");
    if (!v || !notify.Active()) return;
    const std::string text = v;
    const size_t colon = text.find(':');
    double after = -1, held = -1;
    const char* end = text.data() + text.size();
    if (colon == std::string::npos ||
        std::from_chars(text.data(), text.data() + colon, after).ptr != text.data() + colon ||
        std::from_chars(text.data() + colon + 1, end, held).ptr != end || after < 0 || held <= 0 ||
        held > 600) {
        Say(log, "MIREL_TEST_HOLD_MAIN_LOOP is not \"<seconds>:<seconds>\": ignored");
        return;
    }
    QTimer::singleShot(std::chrono::milliseconds(static_cast<int64_t>(after * 1000)), [held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(held * 1000)));
    });
}

} // namespace

int main(int argc, char** argv) {
    Args a;
    if (const int r = ParseArgs(argc, argv, a); r >= 0) return r;
    if (a.help) {
        std::fputs(Usage, stdout);
        return ExitOk;
    }
    if (a.version) {
        std::printf("%s\n", Version);
        return ExitOk;
    }
    TDateTime clockStart = 0;
    if (!a.clock.empty() && !ParseClockText(a.clock.c_str(), clockStart))
        return UsageError("--clock needs a valid \"YYYY-MM-DD hh:mm:ss\"");

    const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
    const bool jobMode =
        a.listDevices || a.listFormats || a.showPlan > 0 || a.setPassword || a.setSmtpPassword;
    const bool windowMode = !a.headless && display && !jobMode;
    std::unique_ptr<QCoreApplication> appHolder;
    if (windowMode) appHolder = std::make_unique<QApplication>(argc, argv);
    else appHolder = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication& app = *appHolder;
    // A box in window mode, a line on stderr in both.
    auto tell = [windowMode](const std::string& text, bool warning) {
        std::fprintf(stderr, "MirelRec: %s\n", text.c_str());
        if (windowMode) {
            QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Critical, QString::fromLatin1(AppTitle),
                            QString::fromStdString(text), QMessageBox::Ok);
            box.exec();
        }
    };
    // The program's paths, settings and log: values handed to the engine.
    InstallPaths paths = InstallPaths::ForProgram();
    if (!a.settingsDir.empty() && !paths.UseSettingsDir(a.settingsDir)) {
        std::fprintf(stderr, "MirelRec: the settings folder %s cannot be used\n", a.settingsDir.c_str());
        return ExitUnusable;
    }
    const auto languageNote = LoadStartLanguage(paths.SettingsFile, GetUILanguage() & 0xFF, paths.ProgramDir);
    // The engine's log: the error log file, echoed on stderr in headless runs
    // (and, in both modes, for what reading the settings found).
    ErrorLog engineLog(paths.ErrorLogFile, ErrorLogHeaderText(paths.ComputerName));
    if (languageNote) Say(engineLog, *languageNote);

    if (a.listDevices) return ListDevices();
    if (a.setPassword) return SetStreamPassword(paths, engineLog);
    if (a.setSmtpPassword) return SetSmtpPasswordMode(paths.SettingsFile);
    RecSettings settings;
    const Outcome read = ReadRecSettings(paths, settings);
    // What was not used and why: a line in the error log and on stderr each.
    engineLog.SetEcho(true);
    for (const std::string& note : read.Notes)
        engineLog.Write(note);
    if (a.listFormats) return ListFormats(paths.Plugins, a.stream);
    if (!read.Ok()) {
        // Nothing has been written back: the file stays as the operator left it.
        tell(paths.SettingsFile + ": " + read.Text, false);
        return ExitUnusable;
    }
    if (a.showPlan) return ShowPlan(settings, a.showPlan);

    engineLog.SetEcho(!windowMode);
    if (const std::string why = engineLog.Problem(); !why.empty())
        std::fprintf(stderr, "MirelRec: the error log %s cannot be written (%s); its lines go to stderr\n",
                     paths.ErrorLogFile.c_str(), why.c_str());
    SetEncoderMessageHandler(
        [&engineLog](const std::string&, const std::string& caption, const std::string& text) {
            Say(engineLog, caption.empty() ? text : caption + ": " + text);
        });

    QPointer<TF_MirelRecMF> window;
    SingleInstance single([&window, &engineLog] {
        if (window)
            window->ShowFromTray();
        else
            Say(engineLog, "Another copy asked this one to show itself (headless: nothing to show).");
    });
    std::string other, why;
    // Ctrl held at start skips the check (a second copy from the same folder on purpose).
    const bool skipCheck = windowMode && (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier);
    if (!skipCheck && !single.Claim(paths.SettingsDir, other, &why)) {
        std::fprintf(stderr, "%s\n%s\n", GetTextFmt(18550, {other}).c_str(), GetText(18551).c_str());
        if (windowMode) {
            QMessageBox box(QMessageBox::Warning, QString(),
                            QString::fromStdString(GetTextFmt(18550, {other}) + "\n\n" + GetText(18551)), QMessageBox::Ok);
            box.exec();
        }
        return ExitRunning;
    }
    if (!why.empty()) Say(engineLog, "Single-instance socket not available: " + why);

    if (!InstallSignalHandlers()) return ExitUnusable;

    audio::VirtualOptions vopt;
    vopt.once = a.inputOnce;
    vopt.unpaced = a.fast;
    auto input = audio::AudioInput::Open(audio::AudioInput::Choice::Auto, a.inputFile, vopt);
    // The window chooses the saved device itself (by name first); a device
    // given on the command line is chosen here for both modes.
    const bool deviceGiven = !a.device.empty() || !a.inputFile.empty();
    if ((!windowMode || deviceGiven) && !SelectDevice(*input, a, settings.InputSoundcard, engineLog, why)) {
        tell(why, false);
        return a.device.empty() ? ExitUnusable : ExitUsage;
    }
    input->SetCompressor(settings.CompressorOn);

    std::unique_ptr<EngineClock> clock;
    if (a.fast) clock = std::make_unique<AudioClock>(a.clock.empty() ? Now() : clockStart);
    else if (!a.clock.empty()) clock = std::make_unique<SettableClock>(clockStart, true);
    else clock = std::make_unique<RealClock>();

    HeadlessReporter headlessReporter(&engineLog);
    WindowReporter windowReporter;
    EngineOptions eo;
    eo.Clock = clock.get();
    eo.Log = &engineLog;
    eo.Settings = settings;
    eo.Paths = paths;
    eo.Reporter = windowMode ? static_cast<EngineReporter*>(&windowReporter) : &headlessReporter;
    eo.Input = input.get();
    eo.Fast = a.fast;
    eo.SenderFactory = MakeStreamSenderFactory();
    eo.OnInputEnded = [&app] { app.exit(ExitOk); };
    // Alarms also go out by webhook and mail (when [ALARMS] sets them up); the
    // notifier queues, so the engine's tick never waits for a peer.
    AlarmNotifierOptions notifyOptions;
    notifyOptions.Settings = ReadNotifySettings(paths.SettingsFile);
    notifyOptions.Log = [&engineLog](const std::string& line) { engineLog.Write(line); };
    AlarmNotifier notifier(std::move(notifyOptions));
    eo.AlarmSinks.emplace_back([&notifier](const AlarmEvent& e) { notifier.Post(e); });
    TRecEngine engine(std::move(eo));
    single.SetStatusSource([&engine] { return RecorderStatusLine(engine); });

    // The service manager (systemd): ready, alive, status, stopping.
    ServiceNotify notify;
    WatchdogProbes probes;
    probes.Delivered = [&engine] { return engine.DeliveredFrames(); };
    probes.InputRunning = [&engine] { return engine.InputRunning(); };
    probes.StartedUp = [&engine] { return StartedUp(engine); };
    probes.Facts = [&engine] { return FactsOf(engine); };
    probes.Say = [&engine](const std::string& text) { engine.Log().Write(text); };
    ServiceWatchdog watchdog(notify, std::move(probes));
    watchdog.OnReady = [&notify, &engineLog] { HoldMainLoopForTests(notify, engineLog); };

    QSocketNotifier sigNote(SignalFds[0], QSocketNotifier::Read);
    QObject::connect(&sigNote, &QSocketNotifier::activated, [&] {
        char buf[16];
        const ssize_t n = ::read(SignalFds[0], buf, sizeof buf);
        (void)n;
        Say(engineLog, "Stopping: closing every recording");
        watchdog.Stop();
        if (window) window->CloseWithoutAsking(); // no question: the system asks us to end
        engine.Shutdown();
        app.exit(ExitOk);
    });

    if (windowMode) {
        SnapshotWriter::Install();
        QApplication::setQuitOnLastWindowClosed(false);
        window = new TF_MirelRecMF;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->OnClosed = [&app] { app.exit(ExitOk); };
        windowReporter.SetWindow(window);
        WindowOptions wo;
        wo.ForcedDevice = deviceGiven ? input->SelectedDevice() : -1;
        window->FormCreate(engine, input.get(), wo);
        window->show();
        if (!engine.InputRunning() && !a.inputFile.empty()) {
            window->CloseWithoutAsking();
            return ExitUnusable;
        }
        watchdog.Start();
        const int code = app.exec();
        watchdog.Stop();
        if (window) delete window.data();
        engine.Shutdown();
        WaitForCleanups(std::chrono::milliseconds(2000));
        notifier.WaitIdle(2000); // the last alarm messages on their way
        return code;
    }

    Say(engineLog, std::string(Version) + " recording from \"" +
                       input->Devices()[static_cast<size_t>(input->SelectedDevice())].name + "\" (" +
                       input->BackendName() + "); settings in " + paths.SettingsDir);
    const bool inputOk = engine.Start();
    if (!inputOk && !a.inputFile.empty()) {
        engine.Shutdown();
        return ExitUnusable;
    }
    watchdog.Start();
    const int code = app.exec();
    watchdog.Stop();
    engine.Shutdown();
    WaitForCleanups(std::chrono::milliseconds(2000));
    notifier.WaitIdle(2000); // the last alarm messages on their way
    return code;
}
