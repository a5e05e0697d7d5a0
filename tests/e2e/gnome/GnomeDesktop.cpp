// The headless GNOME Shell of the end-to-end tests: its buses, PipeWire, the Shell, input and
// screenshots.
#include "gnome/GnomeDesktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QProcess>
#include <QThread>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace e2e::gnome {

namespace {

using namespace std::chrono_literals;

// The extension's directory name in the build tree and in the test's home, and also its name in
// enabled-extensions and in the Shell's enable and disable calls; the Shell matches these, so they
// must stay equal.
constexpr const char* uuid = "spotlumen@spotlumen.org";
const QString remoteDesktop = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString screenCast = QStringLiteral("org.gnome.Mutter.ScreenCast");

// Tries the directories of PATH in order and returns the first match that may be executed. The
// fallback list serves an unset PATH; one that is set but empty yields no directories and so no
// match.
std::optional<std::string> which(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path p = std::filesystem::path(dir) / program;
        if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return std::nullopt;
}

// The Shell's major version, from `gnome-shell --version`.
int shellMajor() {
    QProcess p;
    p.start(QStringLiteral("gnome-shell"), {QStringLiteral("--version")});
    // A program that could not be started also ends the wait with false, so 0 stands for both a
    // failed start and a timeout.
    if (!p.waitForFinished(10000)) return 0;
    // "GNOME Shell 43.9": the number after the name.
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    const qsizetype at = text.indexOf(QStringLiteral("GNOME Shell "));
    // 12 is the length of "GNOME Shell ", so "GNOME Shell 43.9" leaves "43.9" and then 43. Without
    // a dot, section() keeps the whole rest, line end included, which is why it is trimmed. Text
    // that is no number gives 0.
    return at < 0 ? 0 : text.mid(at + 12).section(QLatin1Char('.'), 0, 0).trimmed().toInt();
}

// Blocks the calling thread until the reply or the timeout. Failures come back as a message of
// another type rather than as an exception, so callers pass the result through ok(). Reading
// value(0) of a reply without arguments gives an invalid QVariant, which casts to an empty value.
QDBusMessage call(const QDBusConnection& bus, const QString& service, const QString& path, const QString& iface,
                  const QString& method, const QVariantList& args = {}, int timeoutMs = 5000) {
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, iface, method);
    m.setArguments(args);
    return bus.call(m, QDBus::Block, timeoutMs);
}

bool ok(const QDBusMessage& reply) { return reply.type() == QDBusMessage::ReplyMessage; }

}  // namespace

// Returns the first reason why the desktop cannot run here, or an empty string if none was found.
// The programs are looked up first, since shellMajor() has to run one of them.
std::string GnomeDesktop::unavailable() {
    for (const char* program : {"gnome-shell", "pipewire", "dbus-daemon", "gsettings"}) {
        if (!which(program)) return std::string(program) + " is not installed";
    }
    const int major = shellMajor();
    // Catches the 0 of a failed version query and also the versions below 43.
    if (major < 43) return "gnome-shell does not tell its version";
    // 43 and 44 take the "legacy" build, 45 and later the "modules" one. start() makes the same
    // choice when it copies the extension, so the two must change together.
    const auto extension = std::filesystem::path(SPOTLUMEN_BINARY_DIR) / "agents/gnome" /
                           (major < 45 ? "legacy" : "modules") / uuid / "extension.js";
    if (!std::filesystem::exists(extension)) return "the extension is not built: " + extension.string();
    return {};
}

// Brings the parts up in the order in which they need each other: directories, environment, buses,
// settings, PipeWire, the Shell, the bus connection, then input. On a null return the half-built
// desktop is destroyed on the way out, and the destructor stops what had been started. The error
// pointer may be null, so writes to it here are guarded.
std::unique_ptr<GnomeDesktop> GnomeDesktop::start(const std::string& name, std::string* error) {
    std::unique_ptr<GnomeDesktop> d(new GnomeDesktop());
    d->name_ = name;
    d->dir_ = std::filesystem::path(SPOTLUMEN_BINARY_DIR) / "e2e-gnome" / name;
    // Clears what an earlier run under this name left behind. Two desktops running at once
    // therefore need different names, or the second would delete the first one's files.
    std::filesystem::remove_all(d->dir_);
    const auto runtime = d->dir_ / "rt", home = d->dir_ / "home";
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(home);
    ::chmod(runtime.c_str(), 0700);
    const auto data = home / ".local/share", config = home / ".config";
    const auto extensions = data / "gnome-shell/extensions";
    std::filesystem::create_directories(extensions);
    const auto source = std::filesystem::path(SPOTLUMEN_BINARY_DIR) / "agents/gnome" /
                        (shellMajor() < 45 ? "legacy" : "modules") / uuid;
    // Without the recursive option the subdirectories would be left out. This overload throws on
    // failure instead of leading to a null return.
    std::filesystem::copy(source, extensions / uuid, std::filesystem::copy_options::recursive);

    // Points the runtime, home, settings, data and cache directories into the test's own
    // directory, away from the user's session. The bus addresses are added further down, as they
    // are not known until the daemons have printed them.
    d->environment_ = applied(currentEnvironment(), {
                                                        {"XDG_RUNTIME_DIR", runtime.string()},
                                                        {"HOME", home.string()},
                                                        {"XDG_CONFIG_HOME", config.string()},
                                                        {"XDG_DATA_HOME", data.string()},
                                                        {"XDG_CACHE_HOME", (home / ".cache").string()},
                                                        {"XDG_SESSION_TYPE", "wayland"},
                                                        {"XDG_CURRENT_DESKTOP", "GNOME"},
                                                        {"WAYLAND_DISPLAY", "wl-" + name},
                                                        {"DISPLAY", std::nullopt},
                                                        {"SPOTLUMEN_AGENT_TEST", "1"},
                                                        {"GSETTINGS_BACKEND", "keyfile"},
                                                    });
    // Both buses use the session configuration, the one that plays the system bus too. With
    // --nofork the daemon stays the child that Process started and can stop, and descriptor 1
    // sends its address to the output that addressOf reads.
    auto daemon = [&](const std::string& label) {
        return Process::start(
            {{"dbus-daemon", "--session", "--nofork", "--print-address=1"}, d->environment_, d->dir_, label}, error);
    };
    // Waits for the line end because an earlier look could catch half an address. A daemon that
    // prints nothing leaves the string empty, which the caller turns into a failure.
    auto addressOf = [](Process& p) {
        std::string address;
        waitUntil(
            [&] {
                address = p.out();
                return address.find('\n') != std::string::npos;
            },
            5000ms);
        return address.substr(0, address.find('\n'));
    };
    d->sessionBus_ = daemon("session-bus");
    d->systemBus_ = daemon("system-bus");
    if (!d->sessionBus_ || !d->systemBus_) return nullptr;
    const std::string session = addressOf(*d->sessionBus_), system = addressOf(*d->systemBus_);
    if (session.empty() || system.empty()) {
        if (error) *error = "no bus address";
        return nullptr;
    }
    // Set before gsettings, PipeWire and the Shell start, so that they talk to the private buses.
    // Programs started later through launch() get the same addresses.
    d->environment_["DBUS_SESSION_BUS_ADDRESS"] = session;
    d->environment_["DBUS_SYSTEM_BUS_ADDRESS"] = system;
    // The Shell's settings, in a key file of the test's home.
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"enabled-extensions", std::string("['") + uuid + "']"},
                                                          {"disable-user-extensions", "false"},
                                                          {"welcome-dialog-last-shown-version", "'999'"}}) {
        // Each gsettings run is waited for, so the Shell finds the values in place when it starts.
        // The values are in GVariant text form, which is why strings carry their own quotes, as in
        // '999'.
        auto set = Process::start(
            {{"gsettings", "set", "org.gnome.shell", key, value}, d->environment_, {}, "gsettings"}, error);
        if (!set || !set->waitExit(10s)) return nullptr;
    }
    d->pipewire_ = Process::start({{"pipewire"}, d->environment_, d->dir_, "pipewire"}, error);
    // The two monitors of 1280x720 are taken to lie side by side: move() counts x from 0 to 1279
    // on the first and from 1280 on the second. A change of size or number has to be made there
    // and in startInput() too.
    d->shell_ = Process::start({{"gnome-shell", "--headless", "--wayland", "--no-x11", "--wayland-display",
                                 "wl-" + name, "--virtual-monitor", "1280x720", "--virtual-monitor", "1280x720"},
                                d->environment_,
                                d->dir_,
                                "gnome-shell"},
                               error);
    if (!d->pipewire_ || !d->shell_) return nullptr;
    // Qt keeps connections by name within the process and would hand back an existing one for a
    // name in use. The destructor disconnects it, so a later desktop may take the name again.
    d->busName_ = QString::fromStdString("gnome-" + name);
    d->bus_ = QDBusConnection::connectToBus(QString::fromStdString(session), d->busName_);
    // The wait also ends when the Shell exits, so a crash is reported at once and not after 60 s;
    // that is why running() is tested again below. Both names are needed: the agent for the tests,
    // and Mutter's remote desktop for startInput().
    const bool up = waitUntil(
        [&] {
            return !d->shell_->running() ||
                   (d->hasOwner(QStringLiteral("org.spotlumen.Agent")) && d->hasOwner(remoteDesktop));
        },
        60s, 50ms);
    if (!up || !d->shell_->running()) {
        if (error) *error = "GNOME Shell did not start its agent:\n" + d->shell_->err();
        return nullptr;
    }
    // The Shell opens the overview at its start; the tests want the desktop. GNOME 45 and later
    // load the test calls a moment after the agent (a dynamic import).
    const bool closed = waitUntil(
        [&] {
            // An error reply, as while the test object is not yet there, just means another try.
            return ok(call(d->bus_, QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/spotlumen/AgentTest"),
                           QStringLiteral("org.spotlumen.AgentTest"), QStringLiteral("CloseOverview"), {}, 30000));
        },
        10s, 100ms);
    if (!closed) {
        if (error) *error = "the extension's test calls are missing";
        return nullptr;
    }
    if (!d->startInput(error)) return nullptr;
    return d;
}

// Takes things down against the order of start(): the input session ends while the Shell and the
// bus can still answer, and the buses stop last. Each part is tested first, because start() can
// fail before it exists.
GnomeDesktop::~GnomeDesktop() {
    if (!remoteSession_.isEmpty())
        call(bus_, remoteDesktop, remoteSession_, QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
             QStringLiteral("Stop"));
    if (!busName_.isEmpty()) QDBusConnection::disconnectFromBus(busName_);
    for (auto* p : {&shell_, &pipewire_, &systemBus_, &sessionBus_}) {
        if (*p) (*p)->stop();
    }
}

// Opens a remote desktop session for input and ties a screen cast session to it, whose streams
// absolute motion refers to. The streams are recorded before Start, and Start is called on the
// remote session alone.
bool GnomeDesktop::startInput(std::string* error) {
    const QDBusMessage created =
        call(bus_, remoteDesktop, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
             QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("CreateSession"));
    if (!ok(created)) {
        if (error) *error = "RemoteDesktop: " + created.errorMessage().toStdString();
        return false;
    }
    // Kept as soon as it is known, so that the destructor stops the session even if a later step
    // fails.
    remoteSession_ = qvariant_cast<QDBusObjectPath>(created.arguments().value(0)).path();
    const QDBusMessage id = call(
        bus_, remoteDesktop, remoteSession_, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
        {QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), QStringLiteral("SessionId")});
    // Properties.Get wraps the value in a D-Bus variant, so it takes two steps to unpack: first
    // the QDBusVariant, then the string inside.
    const QString sessionId = qvariant_cast<QDBusVariant>(id.arguments().value(0)).variant().toString();
    QVariantMap options;
    options.insert(QStringLiteral("remote-desktop-session-id"), sessionId);
    const QDBusMessage cast =
        call(bus_, screenCast, QStringLiteral("/org/gnome/Mutter/ScreenCast"),
             QStringLiteral("org.gnome.Mutter.ScreenCast"), QStringLiteral("CreateSession"), {options});
    const QString castPath = qvariant_cast<QDBusObjectPath>(cast.arguments().value(0)).path();
    // One stream per monitor: absolute motion is given on a monitor's stream.
    for (const char* monitor : {"Meta-0", "Meta-1"}) {
        QVariantMap streamOptions;
        // The cast makes this an unsigned D-Bus integer; a plain int would travel as a signed one.
        streamOptions.insert(QStringLiteral("cursor-mode"), uint(2));
        const QDBusMessage stream =
            call(bus_, screenCast, castPath, QStringLiteral("org.gnome.Mutter.ScreenCast.Session"),
                 QStringLiteral("RecordMonitor"), {QString::fromLatin1(monitor), streamOptions});
        if (!ok(stream)) {
            if (error) *error = "ScreenCast: " + stream.errorMessage().toStdString();
            return false;
        }
        // The order of the loop matters: move() uses the monitor's number as the index, 0 for
        // Meta-0 and 1 for Meta-1.
        streams_.push_back(qvariant_cast<QDBusObjectPath>(stream.arguments().value(0)).path());
    }
    const QDBusMessage started =
        call(bus_, remoteDesktop, remoteSession_, QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
             QStringLiteral("Start"));
    if (!ok(started)) {
        if (error) *error = "RemoteDesktop Start: " + started.errorMessage().toStdString();
        return false;
    }
    // The streams take a moment to start; motion on them is refused until then.
    if (!waitUntil([&] { return move(QPoint(1280 + 640, 360)) && move(QPoint(640, 360)); }, 10s, 50ms)) {
        if (error) *error = "absolute motion never accepted";
        return false;
    }
    // Both streams have taken a motion by now, the second monitor's centre at 1920,360 first, so
    // the pointer was last sent to 640,360, the centre of the first monitor.
    return true;
}

Environment GnomeDesktop::clientEnvironment() const { return environment_; }

// Has to agree with the XDG_CONFIG_HOME that start() sets, home/.config under the same directory.
std::filesystem::path GnomeDesktop::settingsPath() const { return dir_ / "home/.config/Spotlumen/Spotlumen.conf"; }

// Replaces the whole file. The directory is created first, since a fresh home has none, and the
// temporary stream closes at the end of its statement, so a program launched afterwards reads the
// complete text.
void GnomeDesktop::writeSettings(const std::string& text) const {
    std::filesystem::create_directories(settingsPath().parent_path());
    std::ofstream(settingsPath(), std::ios::binary | std::ios::trunc) << text;
}

// The changes apply to this one process; environment_ itself stays as it is. The error text is
// local, so a caller learns of a failed start from the returned pointer.
std::unique_ptr<Process> GnomeDesktop::launch(std::vector<std::string> argv, const std::string& name,
                                              const EnvironmentChanges& changes) const {
    std::string error;
    return Process::start({std::move(argv), applied(environment_, changes), dir_, name}, &error);
}

// Takes desktop coordinates and turns them into a stream and a position on its monitor: 1920,360
// becomes 640,360 on the second stream, while x = 1279 is still on the first. The streams must
// have been recorded before.
bool GnomeDesktop::move(QPoint p) {
    const int monitor = p.x() >= 1280 ? 1 : 0;
    return ok(call(bus_, remoteDesktop, remoteSession_, QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
                   QStringLiteral("NotifyPointerMotionAbsolute"),
                   {streams_[monitor], double(p.x() - 1280 * monitor), double(p.y())}));
}

// The code goes out as a signed integer, whereas key() sends an unsigned one; D-Bus tells the two
// types apart, so the casts must stay as they are.
bool GnomeDesktop::button(int code, bool pressed) {
    return ok(call(bus_, remoteDesktop, remoteSession_, QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
                   QStringLiteral("NotifyPointerButton"), {code, pressed}));
}

// Blocks for the length of the hold; with zero the release follows the press at once. If the
// motion or the press is refused, no release is sent.
bool GnomeDesktop::click(QPoint p, int code, std::chrono::milliseconds hold) {
    if (!move(p) || !button(code, true)) return false;
    if (hold.count() > 0) QThread::msleep(hold.count());
    return button(code, false);
}

// Presses the keys in the given order and releases them in reverse, so a modifier listed first is
// held around the rest: for A, B it sends A down, B down, B up, A up.
bool GnomeDesktop::key(const std::vector<int>& codes) {
    auto send = [&](int code, bool pressed) {
        return ok(call(bus_, remoteDesktop, remoteSession_, QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
                       QStringLiteral("NotifyKeyboardKeycode"), {uint(code), pressed}));
    };
    bool all = true;
    // send() stands left of && so that it runs even after an earlier failure; the other way round,
    // one refused key would leave the remaining releases unsent.
    for (int code : codes) all = send(code, true) && all;
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) all = send(*it, false) && all;
    return all;
}

QImage GnomeDesktop::shot(const std::string& save) {
    // Unnamed shots take turns in four files, shot-0.png to shot-3.png, so the fifth overwrites
    // the first. A shot that should stay on disk needs a name.
    const auto file = dir_ / (save.empty() ? "shot-" + std::to_string(shots_++ % 4) + ".png" : save + ".png");
    const QDBusMessage reply = call(bus_, QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/spotlumen/AgentTest"),
                                    QStringLiteral("org.spotlumen.AgentTest"), QStringLiteral("Shot"),
                                    {QString::fromStdString(file.string())});
    if (!ok(reply)) return QImage();
    // The Shell writes the file and this process reads it back, so the reply has to come after the
    // writing. The fixed format gives callers one pixel layout; a file that does not load gives a
    // null image.
    return QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
}

// Returns the image together with the pointer position the Shell reports for it. The position is
// written on success alone and must not be null; the file is the same for each call, so the
// previous one is overwritten.
QImage GnomeDesktop::shotOfNextFrame(QPointF* pointer) {
    const auto file = dir_ / "frame.png";
    const QDBusMessage reply = call(bus_, QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/spotlumen/AgentTest"),
                                    QStringLiteral("org.spotlumen.AgentTest"), QStringLiteral("ShotOfNextFrame"),
                                    {QString::fromStdString(file.string())});
    const QList<double> p = qdbus_cast<QList<double>>(reply.arguments().value(0));
    if (!ok(reply) || p.size() != 2) return QImage();
    *pointer = QPointF(p[0], p[1]);
    return QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
}

// The reply is a list of x, y, width and height, rounded here to whole pixels. A failed call and a
// list of any other length both give nullopt.
std::optional<QRect> GnomeDesktop::trayButton() {
    const QDBusMessage reply = call(bus_, QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/spotlumen/AgentTest"),
                                    QStringLiteral("org.spotlumen.AgentTest"), QStringLiteral("TrayButton"));
    const QList<double> r = qdbus_cast<QList<double>>(reply.arguments().value(0));
    if (!ok(reply) || r.size() != 4) return std::nullopt;
    return QRectF(r[0], r[1], r[2], r[3]).toRect();
}

// An empty result can mean a failed call as well as a menu without entries.
std::vector<GnomeDesktop::MenuEntry> GnomeDesktop::trayMenu() {
    const QDBusMessage reply = call(bus_, QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/spotlumen/AgentTest"),
                                    QStringLiteral("org.spotlumen.AgentTest"), QStringLiteral("TrayMenu"));
    std::vector<MenuEntry> entries;
    if (!ok(reply)) return entries;
    const QDBusArgument list = qvariant_cast<QDBusArgument>(reply.arguments().value(0));
    list.beginArray();
    while (!list.atEnd()) {
        MenuEntry e;
        double x = 0, y = 0, w = 0, h = 0;
        list.beginStructure();
        // The fields are read in the order in which the structure carries them, and the place is
        // read as doubles before it is rounded. Changing the order or a type here needs the same
        // change in the extension's reply.
        list >> e.title >> e.checked >> x >> y >> w >> h;
        list.endStructure();
        e.place = QRectF(x, y, w, h).toRect();
        entries.push_back(e);
    }
    list.endArray();
    return entries;
}

pid_t GnomeDesktop::shellPid() const { return shell_ ? shell_->pid() : -1; }

// The Shell's reply alone does not end the call: it waits up to 10 s until the agent's bus name
// has appeared or gone, so that a test can go on from the new state.
bool GnomeDesktop::setExtensionEnabled(bool on) {
    const QString method = on ? QStringLiteral("EnableExtension") : QStringLiteral("DisableExtension");
    if (!ok(call(bus_, QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                 QStringLiteral("org.gnome.Shell.Extensions"), method, {QString::fromLatin1(uuid)})))
        return false;
    return waitUntil([&] { return hasOwner(QStringLiteral("org.spotlumen.Agent")) == on; }, 10s, 20ms);
}

// The value is GVariant text, so a string needs its own quotes inside. True means that gsettings
// finished within 10 s with exit code 0.
bool GnomeDesktop::setSetting(const std::string& schema, const std::string& key, const std::string& value) const {
    std::string error;
    auto set = Process::start({{"gsettings", "set", schema, key, value}, environment_, {}, "gsettings"}, &error);
    return set && set->waitExit(10s) && set->exitCode() == 0;
}

bool GnomeDesktop::countFrames(bool on) {
    return ok(call(bus_, QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/spotlumen/AgentTest"),
                   QStringLiteral("org.spotlumen.AgentTest"), QStringLiteral("CountFrames"), {on}));
}

// Keeps a failed call, nullopt, apart from a count of 0. The counting is switched by
// countFrames().
std::optional<unsigned> GnomeDesktop::frames() {
    const QDBusMessage reply = call(bus_, QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/spotlumen/AgentTest"),
                                    QStringLiteral("org.spotlumen.AgentTest"), QStringLiteral("Frames"));
    if (!ok(reply)) return std::nullopt;
    return reply.arguments().value(0).toUInt();
}

// Asks the bus anew at each call, so it can be polled. Without an open connection there is no
// interface object, and a failed query yields the default value; both count as no owner.
bool GnomeDesktop::hasOwner(const QString& name) const {
    QDBusConnectionInterface* names = bus_.interface();
    return names && names->isServiceRegistered(name).value();
}

}  // namespace e2e::gnome
