// The Plasma Wayland test desktop: bus, KWin, fake input and screenshots.
#include "support/KWinDesktop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

namespace wl {

namespace fs = std::filesystem;

namespace {

// Runs a private desktop for a test: its own folder, D-Bus daemon, virtual KWin and fake input.
// start() brings them up in the order they depend on each other and stores each in the KWinDesktop
// at once, so an early return tears down what already exists through the destructor. Programs are
// then launched into the stored environment, and calls and screenshots go over the desktop's named
// bus connection. The free functions at the end capture the workspace and compare its pixels.
constexpr const char* kwinBinary = "/usr/bin/kwin_wayland";

// QtDBus needs an application object; the tests have none of their own.
void ensureApplication() {
    // QCoreApplication keeps references to argc and argv, so they are static and last as long as
    // the application, which stays until the process ends.
    static int argc = 1;
    static char name[] = "spotlumen-wayland-tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Counts desktops within this process; together with the process id it keeps folders and
// connection names apart, also between test processes running side by side.
std::atomic<int> desktops{0};

// The kernel refuses to run /usr/bin/kwin_wayland here (it carries a file capability): a plain
// copy in the build tree runs.
fs::path kwinCopy(std::string* error) {
    const fs::path copy = fs::path(SPOTLUMEN_BINARY_DIR) / "wayland-bed" / "kwin_wayland";
    std::error_code ec;
    // A copy of the same size as the installed binary is taken as current; any other size leads to
    // a new copy.
    if (fs::exists(copy, ec) && fs::file_size(copy, ec) == fs::file_size(kwinBinary, ec)) return copy;
    fs::create_directories(copy.parent_path(), ec);
    // The copy is written under a name of this process and then renamed, so another test process
    // sees either no new file or a whole one, never a half-written binary.
    const fs::path partial = copy.string() + ".part" + std::to_string(::getpid());
    if (!fs::copy_file(kwinBinary, partial, fs::copy_options::overwrite_existing, ec)) {
        if (error) *error = "cannot copy " + std::string(kwinBinary) + ": " + ec.message();
        return {};
    }
    fs::rename(partial, copy, ec);
    return copy;
}

}  // namespace

// Reports the first missing piece in why. The effect plugin is required here even if a desktop is
// later started with options.effect off.
bool KWinDesktop::available(std::string* why) {
    if (!fs::exists(kwinBinary)) {
        if (why) *why = "kwin_wayland is not installed (Debian's kwin-wayland)";
        return false;
    }
    if (!fs::exists(fs::path(SPOTLUMEN_KWIN_PLUGINS) / "kwin" / "effects" / "plugins" / "spotlumen.so")) {
        if (why) *why = "the KWin effect was not built (KWin's development files are missing)";
        return false;
    }
    if (e2e::findExecutable("dbus-daemon", e2e::currentEnvironment()).empty()) {
        if (why) *why = "dbus-daemon is not installed";
        return false;
    }
    return true;
}

std::unique_ptr<KWinDesktop> KWinDesktop::start(const Options& options, std::string* error) {
    ensureApplication();
    std::unique_ptr<KWinDesktop> d(new KWinDesktop());
    const fs::path kwin = kwinCopy(error);
    if (kwin.empty()) return nullptr;
    // Short: Unix socket paths are limited to 108 bytes.
    d->folder_ = fs::temp_directory_path() /
                 ("spotlumen-" + options.name + "-" + std::to_string(::getpid()) + "-" + std::to_string(desktops++));
    std::error_code ec;
    // Process ids come round again, so a folder of the same name may be left from an earlier run.
    // Its old bus socket would end the wait for the daemon too early.
    fs::remove_all(d->folder_, ec);
    const fs::path runtime = d->folder_ / "rt", home = d->folder_ / "home";
    fs::create_directories(runtime, ec);
    fs::create_directories(home / ".config", ec);
    fs::create_directories(home / ".local" / "share", ec);
    fs::create_directories(home / ".cache", ec);
    ::chmod(runtime.c_str(), 0700);

    d->busAddress_ = "unix:path=" + (d->folder_ / "bus").string();
    // The base for the daemon, KWin and launched programs. Home, XDG folders and bus address point
    // into the desktop's folder, which keeps the user's own settings and session bus out of the
    // test.
    e2e::Environment base =
        e2e::applied(e2e::currentEnvironment(), {
                                                    {"DISPLAY", std::nullopt},
                                                    {"WAYLAND_DISPLAY", std::nullopt},
                                                    {"QT_PLUGIN_PATH", std::nullopt},
                                                    {"QT_QPA_PLATFORM", std::nullopt},
                                                    {"SESSION_MANAGER", std::nullopt},
                                                    {"XDG_RUNTIME_DIR", runtime.string()},
                                                    {"HOME", home.string()},
                                                    {"XDG_CONFIG_HOME", (home / ".config").string()},
                                                    {"XDG_DATA_HOME", (home / ".local" / "share").string()},
                                                    {"XDG_CACHE_HOME", (home / ".cache").string()},
                                                    {"DBUS_SESSION_BUS_ADDRESS", d->busAddress_},
                                                });
    std::string why;
    d->dbus_ =
        e2e::Process::start({{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + d->busAddress_},
                             base,
                             d->folder_,
                             "dbus-daemon"},
                            &why);
    // The socket file shows that the daemon has set up its address; connecting before that would
    // fail.
    if (!d->dbus_ || !e2e::waitUntil([&] { return fs::exists(d->folder_ / "bus"); }, std::chrono::seconds(10))) {
        if (error) *error = "the session bus did not start: " + why;
        return nullptr;
    }
    // This is QtDBus's key for the connection inside this process, not a name on the bus. The
    // counter has already moved on: with one desktop called tray in process 4200, the folder is
    // spotlumen-tray-4200-0 and the key spotlumen-tests-4200-tray1.
    d->busName_ = "spotlumen-tests-" + std::to_string(::getpid()) + "-" + options.name + std::to_string(desktops);
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromStdString(d->busAddress_), QString::fromStdString(d->busName_));
    if (!bus.isConnected()) {
        if (error) *error = "cannot connect to the test bus";
        return nullptr;
    }

    // Only KWin gets these settings. With options.effect the built plugins come first in the
    // plugin path; without it, only the system's Qt plugins are listed.
    e2e::Environment kwinEnv = e2e::applied(
        base, {
                  {"KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1"},
                  {"KWIN_SCREENSHOT_NO_PERMISSION_CHECKS", "1"},
                  {"QT_PLUGIN_PATH", (options.effect ? std::string(SPOTLUMEN_KWIN_PLUGINS) + ":" : std::string()) +
                                         "/usr/lib/x86_64-linux-gnu/qt5/plugins"},
                  {"XDG_SESSION_TYPE", "wayland"},
              });
    d->kwin_ = e2e::Process::start({{kwin.string(), "--virtual", "--output-count", std::to_string(options.outputs),
                                     "--width", std::to_string(options.width), "--height",
                                     std::to_string(options.height), "--socket", "wl-0", "--no-lockscreen"},
                                    kwinEnv,
                                    d->folder_,
                                    "kwin"},
                                   &why);
    // Ready means three things together: the socket for clients, the bus name for calls and
    // screenshots, and a live process. hasBusName() uses the connection opened above, so that must
    // come first.
    const bool up =
        d->kwin_ &&
        e2e::waitUntil(
            [&] { return fs::exists(runtime / "wl-0") && d->hasBusName("org.kde.KWin") && d->kwin_->running(); },
            std::chrono::seconds(30), std::chrono::milliseconds(50));
    if (!up) {
        // why explains only a process that could not be started; one that started but never became
        // ready is described by its own state and output.
        if (error) *error = "KWin did not start: " + (d->kwin_ ? d->kwin_->describe() + "\n" + d->kwin_->err() : why);
        return nullptr;
    }
    d->input_ = FakeInput::connect(runtime.string(), "wl-0", &why);
    if (!d->input_) {
        if (error) *error = "fake input: " + why;
        return nullptr;
    }
    // Built from base, not from kwinEnv, so launched programs do not inherit KWin's permission
    // switches or its plugin path.
    d->environment_ = e2e::applied(
        base, {{"WAYLAND_DISPLAY", "wl-0"}, {"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "KDE"}});
    return d;
}

// Goes backwards through start(): the input leaves while its compositor still runs, KWin stops
// before its bus, and this process drops its connection before the daemon ends. Pointers may be
// null after a failed start. After a failed test the folder stays for inspection.
KWinDesktop::~KWinDesktop() {
    input_.reset();
    if (kwin_) kwin_->stop();
    QDBusConnection::disconnectFromBus(QString::fromStdString(busName_));
    if (dbus_) dbus_->stop();
    std::error_code ec;
    if (!::testing::Test::HasFailure()) fs::remove_all(folder_, ec);
}

// Finds the connection that start() opened by its key, so it is valid only between start() and the
// destructor.
QDBusConnection KWinDesktop::connection() const { return QDBusConnection(QString::fromStdString(busName_)); }
QDBusConnection KWinDesktop::bus() const { return connection(); }

bool KWinDesktop::kwinRunning() { return kwin_ && kwin_->running(); }

bool KWinDesktop::hasBusName(const std::string& name) {
    QDBusConnectionInterface* names = bus().interface();
    return names && names->isServiceRegistered(QString::fromStdString(name)).value();
}

// True only for a proper reply; an error or a timeout gives false, and the reply's values are
// dropped.
bool KWinDesktop::call(const std::string& service, const std::string& path, const std::string& interface,
                       const std::string& method, const QVariantList& arguments) {
    QDBusMessage m = QDBusMessage::createMethodCall(QString::fromStdString(service), QString::fromStdString(path),
                                                    QString::fromStdString(interface), QString::fromStdString(method));
    m.setArguments(arguments);
    // The test's own objects (a tray host) answer while this waits.
    QDBusPendingCall pending = bus().asyncCall(m, 5000);
    // Blocking here at once would hang if the called service calls back into this process before
    // answering. The 6 s outlast the call's own 5 s limit, so waitForFinished() normally finds the
    // result already there.
    e2e::waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return pending.isFinished();
        },
        std::chrono::seconds(6), std::chrono::milliseconds(1));
    pending.waitForFinished();
    return pending.reply().type() == QDBusMessage::ReplyMessage;
}

void pumpEvents() { QCoreApplication::processEvents(); }

// A failed start is recorded as a test failure but does not end the test, so callers must check
// for null.
std::unique_ptr<e2e::Process> KWinDesktop::launch(const std::string& name, std::vector<std::string> argv,
                                                  const e2e::EnvironmentChanges& changes) {
    std::string why;
    auto p = e2e::Process::start({std::move(argv), e2e::applied(environment_, changes), folder_, name}, &why);
    if (!p) ADD_FAILURE() << "cannot start " << name << ": " << why;
    return p;
}

std::unique_ptr<e2e::Process> KWinDesktop::launchSpotlumen(const e2e::EnvironmentChanges& changes) {
    e2e::EnvironmentChanges all = {{"SPOTLUMEN_FONTS", std::string(SPOTLUMEN_FONT_DIR)}};
    // The caller's changes are laid over the default, so a test can replace SPOTLUMEN_FONTS.
    for (const auto& [k, v] : changes) all[k] = v;
    return launch("spotlumen", {(fs::path(SPOTLUMEN_BINARY_DIR) / "spotlumen").string()}, all);
}

QImage KWinDesktop::screenshot() { return captureWorkspace(bus()); }

// Captures at least once, even with a timeout of 0. The deadline is checked between captures, so a
// slow one can overrun it. ok never gets a null image, but the image returned after a timeout may
// be null.
QImage KWinDesktop::waitForScreen(const std::function<bool(const QImage&)>& ok, int timeoutMs, bool* held) {
    QImage last;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        last = screenshot();
        if (!last.isNull() && ok(last)) {
            if (held) *held = true;
            return last;
        }
    } while (std::chrono::steady_clock::now() < deadline);
    if (held) *held = false;
    return last;
}

std::string KWinDesktop::keep(const QImage& image, const std::string& name) const {
    const fs::path dir = fs::path(SPOTLUMEN_BINARY_DIR) / "e2e-screenshots";
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::string flat = name;
    // Parameterised test names contain slashes, which would point into folders that do not exist:
    // Suite/Case/0 becomes Suite-Case-0.png.
    std::replace(flat.begin(), flat.end(), '/', '-');
    const fs::path file = dir / (flat + ".png");
    image.save(QString::fromStdString(file.string()));
    return file.string();
}

// The pixels come through a pipe, their size and format in the D-Bus reply, so both must arrive
// before an image can be made. A null image means failure.
QImage captureWorkspace(const QDBusConnection& connection, QString* error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    QByteArray bytes;
    // KWin writes the picture after its answer: read until it closes its end, or 10 s pass.
    std::thread reader([&bytes, fd = fds[0]] {
        char buffer[1 << 16];
        pollfd p{fd, POLLIN, 0};
        // The 10 s start anew at each wait, so a slow but steady writer is not cut off. Once every
        // write end is closed, read() returns 0 and the loop ends.
        while (::poll(&p, 1, 10000) > 0) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            bytes.append(buffer, n);
        }
    });
    QDBusMessage reply;
    {
        // The inner block destroys the message, and with it this process's last copy of the write
        // end, before the join. Were it still open, the reader would see no end of file and sit
        // out its timeout.
        QDBusMessage m = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
            QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureWorkspace"));
        QVariantMap options{{QStringLiteral("include-cursor"), false}, {QStringLiteral("native-resolution"), true}};
        m.setArguments({options, QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))});
        ::close(fds[1]);  // the message holds its own copy until it goes
        QDBusConnection bus = connection;
        reply = bus.call(m, QDBus::Block, 10000);
    }
    // bytes belongs to the reader thread until this join; it may be looked at only afterwards.
    reader.join();
    ::close(fds[0]);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (error) *error = reply.errorMessage();
        return {};
    }
    const QVariantMap info = qdbus_cast<QVariantMap>(reply.arguments().first());
    const int w = info.value(QStringLiteral("width")).toInt(), h = info.value(QStringLiteral("height")).toInt();
    const int stride = info.value(QStringLiteral("stride")).toInt();
    const auto format = QImage::Format(info.value(QStringLiteral("format")).toInt());
    // Guards the raw view below against reading past the buffer: 1920x1080 with a stride of 7680
    // needs 8294400 bytes, and a shorter picture is refused. The multiplication is done in
    // qsizetype so that it does not overflow an int.
    if (w <= 0 || h <= 0 || bytes.size() < qsizetype(stride) * h) return {};
    return QImage(reinterpret_cast<const uchar*>(bytes.constData()), w, h, stride, format)
        .convertToFormat(QImage::Format_RGB32);
}

// Each channel is compared by itself and alpha is ignored. With tolerance 10, a red of 200 matches
// 210 but not 211.
bool near(QRgb a, QColor b, int tolerance) {
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// The area is clipped to the image, so parts outside count nothing and an area wholly outside
// gives 0. Pixels are read as QRgb, so the image must have 32 bits per pixel, as
// captureWorkspace() delivers.
int count(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& match) {
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) n += match(line[x]) ? 1 : 0;
    }
    return n;
}

}  // namespace wl
