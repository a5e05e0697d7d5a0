// The virtual X desktop of the end-to-end tests: its processes, its X connection, input,
// windows and screenshots.
#include "support/Desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <type_traits>

#include <gtest/gtest.h>

#include "platform/x11/Xcb.h"
#include "support/Pixels.h"

namespace e2e {
namespace {

using platform::x11::awaitReply;
using platform::x11::Reply;

// Runs a private X desktop for a test, and gives the test ways to drive it and look at it.
// Desktop::start makes a sandbox folder, then brings up the X server, the monitors and, as the
// options ask, a session bus, a window manager, a compositor and a tray; stop ends the processes
// and deletes the sandbox. Input, property reads and screen grabs share one xcb connection, while
// a second one, opened on demand, receives the program's answers. A failed step is recorded as a
// test failure through fail, and queries give an empty value when there is no server to ask.
struct XkbContext {
    // Owned by the struct and released in its destructor. keycode() holds the one instance in a
    // function-local static, so the context outlives each Desktop and goes at process exit.
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    ~XkbContext() { xkb_context_unref(ctx); }
};

// Makes a name from a test usable as a single file name: "a/b c" becomes "a_b_c", so a slash
// cannot lead into another folder. The cast matters because isalnum is undefined for negative
// values, which a plain char outside ASCII can have.
std::string sanitized(std::string name) {
    for (char& c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) c = '_';
    return name;
}

constexpr int kTrayHeight = 32;
// Asked of trayer and tint2 only. waitForTrayUp takes such a panel as up from half this width on,
// 80 pixels.
constexpr int kTrayWidth = 160;
// waitForTrayUp counts the pixels near this colour to tell that the panel has painted itself, so
// both hosts that are given it must go on using the same value. The alpha byte is masked off
// before it is printed for them.
constexpr QRgb kTrayTint = 0xff808080;  // mid grey: an icon's dark and light ink both show on it

// xfce4-panel's layout (its xfconf channel): a 28-pixel bar along the top of the first monitor
// with a task list, an expanding separator, the tray plugin and a clock. The clock shows a fixed
// text, so that the bar changes only where tray items and tasks come and go.
std::string panelLayout(const std::string& trayPlugin) {
    // The raw string is broken off once, to put the plugin's name in as plugin-3: "sntray" or
    // "systray", as spawnTray chooses. The name goes in unescaped, so it has to be plain text that
    // may stand in an XML attribute.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="icon-size" type="uint" value="16"/>
      <property name="size" type="uint" value="28"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
        <value type="int" value="3"/>
        <value type="int" value="4"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="tasklist"/>
    <property name="plugin-2" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-3" type="string" value=")" +
           trayPlugin + R"("/>
    <property name="plugin-4" type="string" value="clock">
      <property name="mode" type="uint" value="2"/>
      <property name="digital-layout" type="uint" value="3"/>
      <property name="digital-time-format" type="string" value="Clock"/>
    </property>
  </property>
</channel>
)";
}

}  // namespace

Desktop::Desktop() = default;

// A test may have called stop() already. The second run finds its lists empty, its pointers null
// and no sandbox, and so does nothing.
Desktop::~Desktop() { stop(); }

// Records a test failure and returns false, so that a step can end with "return fail(...)".
// ADD_FAILURE does not leave the test, so the caller has to pass the result on. Functions that
// return something else use the comma operator, as in "return fail(...), XCB_NONE".
bool Desktop::fail(const std::string& what) {
    ADD_FAILURE() << "desktop: " << what;
    return false;
}

// --- start and stop ---------------------------------------------------------------------------

bool Desktop::start(const DesktopOptions& options) {
    // Stored before any other step, since environment(), startXServer() and setMonitors() read
    // this copy and not the argument.
    options_ = options;
    // Kept apart from the options because startTray(kind) may later put another host in place of
    // the first.
    trayKind_ = options.trayKind;
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp writes the unique name over the six X in place, so the string has to be writable and
    // holds the real path afterwards. A TMPDIR that is set but empty counts as unset.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/spotlumen-e2e-XXXXXX";
    if (!::mkdtemp(pattern.data())) return fail("cannot make a sandbox folder in " + pattern);
    sandbox_ = pattern;
    for (const char* sub : {"home", "config", "runtime", "cache", "data", "state", "logs"})
        std::filesystem::create_directories(sandbox_ / sub);
    // The XDG rules want the runtime folder open to its owner alone. Replacing the permissions
    // gives exactly that, whatever the umask left when the folder was made.
    std::filesystem::permissions(runtimeDir(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);

    // A desktop without a server is the sandbox alone: none of the later steps runs, not even the
    // session bus.
    if (!options.xServer) return true;
    if (options.monitors.empty()) return fail("no monitors");
    // The root is the box around the monitors. One of 1920x1080 at 0,0 and one of 3840x2160 at
    // 1920,0 give 5760x2160, which includes a strip below the first that belongs to no monitor.
    // Starting from a null rectangle works because uniting it with another gives the other.
    rootRect_ = QRect();
    for (const auto& m : options.monitors) rootRect_ |= m.geometry;
    // The server is told only a width and a height, so its root begins at 0,0 and the box has to
    // begin there too.
    if (rootRect_.topLeft() != QPoint(0, 0)) return fail("the monitors leave the root's top left empty");
    if (!startXServer() || !setMonitors()) return false;
    setBackground(options.background);
    // Trayer and tint2 take their icons through X alone; the other hosts are given a session bus,
    // and so is a window manager other than openbox.
    const bool panelTray = options.tray && options.trayKind != TrayKind::Trayer && options.trayKind != TrayKind::Tint2;
    const bool wholeDesktop = options.windowManager && options.windowManagerKind != WindowManagerKind::Openbox;
    // The bus comes before the window manager and the tray because spawn() copies environment() at
    // that moment, and with it the bus address. A process started earlier would be pointed at a
    // socket that does not exist.
    if ((options.sessionBus || panelTray || wholeDesktop) && !startSessionBus()) return false;
    // Cinnamon's session starts xapp-sn-watcher before Cinnamon, which otherwise starts one of its
    // own, a child of no one here.
    const bool trayFirst = options.tray && options.trayKind == TrayKind::Cinnamon;
    // Only spawned here. The wait for it needs the bar's area, which for Cinnamon is worked out
    // from the work area, and that is not there until the window manager runs.
    if (trayFirst && !spawnTray(trayKind_)) return false;
    if (options.windowManager && !startWindowManager()) return false;
    if (options.compositor && !startCompositor()) return false;
    // With trayFirst the host runs already and only the wait is left; startTray() would stop it
    // and spawn another.
    if (options.tray && !(trayFirst ? waitForTrayUp(tray_.get()) : startTray())) return false;
    return true;
}

// Names what a desktop with these options needs and this machine lacks, separated by spaces; an
// empty string means that nothing looked for is missing. The compositors, the bus daemon and
// several tray hosts are not looked for, so an empty answer does not promise that start()
// succeeds.
std::string Desktop::missingPrograms(const DesktopOptions& options) {
    std::vector<std::string> wanted;
    if (options.windowManager) {
        switch (options.windowManagerKind) {
            case WindowManagerKind::Openbox:
                wanted = {"openbox"};
                break;
            case WindowManagerKind::Marco:
                wanted = {"marco", "mate-panel"};
                break;
            case WindowManagerKind::Cinnamon:
                wanted = {"cinnamon"};
                break;
            case WindowManagerKind::I3:
                wanted = {"i3", "i3bar", "i3status"};
                break;
            case WindowManagerKind::Muffin:
                wanted = {"muffin"};
                break;
            case WindowManagerKind::KWin:
                wanted = {"kwin_x11"};
                break;
        }
    }
    std::string missing;
    const char* path = std::getenv("PATH");
    for (const std::string& program : wanted) {
        bool found = false;
        // getline cuts PATH at its colons and the loop ends at the first hit. An empty entry,
        // which a shell reads as the current folder, is passed over: "/usr/bin::/bin" tries two
        // folders. An unset PATH falls back to two usual ones.
        std::istringstream dirs(path ? path : "/usr/bin:/bin");
        for (std::string dir; !found && std::getline(dirs, dir, ':');)
            found = !dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0;
        if (!found) missing += (missing.empty() ? "" : " ") + program;
    }
    // Asked by the kind of tray and not of window manager, since plasmashell serves here as a tray
    // host beside whichever manager the options name.
    if (options.tray && options.trayKind == TrayKind::Plasma) {
        for (const std::string program : {"plasmashell", "kded5", "xembedsniproxy"}) {
            bool found = false;
            std::istringstream dirs(path ? path : "/usr/bin:/bin");
            for (std::string dir; !found && std::getline(dirs, dir, ':');)
                found = !dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0;
            if (!found) missing += (missing.empty() ? "" : " ") + program;
        }
        // plasma-desktop's shell package: without it plasmashell starts no desktop and no panel.
        if (!std::filesystem::exists("/usr/share/plasma/shells/org.kde.plasma.desktop"))
            missing += (missing.empty() ? "" : " ") + std::string("org.kde.plasma.desktop (plasma-desktop)");
    }
    // startWindowManager copies this file into the sandbox with the form of copy_file that throws
    // when its source is missing.
    if (options.windowManager && options.windowManagerKind == WindowManagerKind::I3 &&
        !std::filesystem::exists("/etc/i3/config"))
        missing += (missing.empty() ? "" : " ") + std::string("/etc/i3/config");
    // spawnTray runs the watcher by this same absolute path, so a search along PATH would not tell
    // whether it can start.
    if (options.windowManager && options.windowManagerKind == WindowManagerKind::Cinnamon &&
        ::access("/usr/libexec/xapps/sn-watcher/xapp-sn-watcher", X_OK) != 0)
        missing += (missing.empty() ? "" : " ") + std::string("xapp-sn-watcher");
    if (options.windowManager && options.windowManagerKind == WindowManagerKind::Marco &&
        !std::filesystem::exists("/usr/share/glib-2.0/schemas/org.mate.peripherals-mouse.gschema.xml"))
        missing += (missing.empty() ? "" : " ") + std::string("mate-settings-daemon-common (marco stops without it)");
    return missing;
}

// Kills what outlived the processes held by this object, such as a daemon that a panel or the bus
// started. They are recognised by their environment: spawn() gives its children a HOME inside this
// sandbox, and mkdtemp made that path unique, so the processes of another desktop do not match.
void Desktop::endStragglers() {
    // Without a sandbox the value looked for would be plain "HOME=home", which marks no process of
    // this desktop.
    if (sandbox_.empty()) return;
    const std::string home = "HOME=" + (sandbox_ / "home").string();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Processes are the numeric entries of /proc. The others, such as "self", have to be
        // skipped before stol, which would throw on them.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(c); })) continue;
        const pid_t pid = pid_t(std::stol(name));
        // Skipped before its environment is read, so that the test program cannot kill itself
        // whatever HOME it was started with.
        if (pid == ::getpid()) continue;
        // The entries of environ end in NUL, so getline splits there and whole entries are
        // compared: a HOME in a folder below this one does not match. The file of another user's
        // process, or of one that has just ended, does not open; the loop then reads nothing and
        // the process is left alone.
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        std::string variable;
        bool ours = false;
        while (!ours && std::getline(in, variable, '\0')) ours = variable == home;
        if (ours) ::kill(pid, SIGKILL);
    }
}

// Ends the programs under test first, while their server still runs, then the desktop's own
// clients, then the server and the bus. The objects are freed only after that, as several steps in
// between still read them.
void Desktop::stop() {
    for (auto it = launched_.rbegin(); it != launched_.rend(); ++it) (*it)->stop();
    // Has to come after the programs have stopped, so that their logs are complete, and before the
    // sandbox that holds the logs is deleted. It walks programs_, which is cleared further down.
    checkProgramLogs();
    for (auto* part : {&tray_, &compositor_, &windowManager_})
        if (*part) (*part)->stop();
    for (auto& helper : trayHelpers_) helper->stop();
    trayHelpers_.clear();
    // Closing this connection makes the server destroy the window made on it, so syncWindow_ needs
    // no destroy request and is only forgotten. The probe window goes in the same way with conn_.
    syncConn_.reset();
    syncWindow_ = XCB_NONE;
    probe_ = XCB_NONE;
    // Set to null because xcb_disconnect frees the connection, and connected() and drain() tell by
    // the pointer whether there is one.
    if (conn_) {
        xcb_disconnect(conn_);
        conn_ = nullptr;
    }
    if (server_) server_->stop();
    if (bus_) bus_->stop();
    // Placed after the processes held here have been stopped and before sandbox_ is cleared, since
    // the sandbox's path is what marks the stragglers.
    endStragglers();
    // Emptied before launched_, which owns the processes that these plain pointers refer to.
    programs_.clear();
    launched_.clear();
    finished_.clear();
    tray_.reset(), compositor_.reset(), windowManager_.reset(), server_.reset(), bus_.reset();
    // environment() and spawnTray take a non-empty address for a running bus, so the address of a
    // stopped one must not stay.
    busAddress_.clear();
    trayBaseline_ = QImage();
    if (!sandbox_.empty()) {
        // The form with an error code keeps a file that cannot be deleted from throwing out of the
        // destructor, which calls stop().
        std::error_code ignored;
        std::filesystem::remove_all(sandbox_, ignored);
        sandbox_.clear();
    }
    display_ = -1;
    // connected() stays false as long as this is set, so a later start() on the same object needs
    // it cleared.
    serverKilled_ = false;
}

// The variables for a process of this desktop: the test's own environment without the user's
// session in it, and with the home and XDG folders moved into the sandbox. It is worked out anew
// at each call from display_, busAddress_ and options_, so a process learns only of what was up
// when it was spawned.
Environment Desktop::environment() const {
    // DISPLAY is taken out here and put back below only when this desktop has a server; a program
    // would otherwise open its windows on the screen of whoever runs the tests.
    Environment env = applied(currentEnvironment(), {
                                                        {"WAYLAND_DISPLAY", std::nullopt},
                                                        {"SESSION_MANAGER", std::nullopt},
                                                        {"QT_QPA_PLATFORMTHEME", std::nullopt},
                                                        {"XDG_CURRENT_DESKTOP", std::nullopt},
                                                        {"DESKTOP_SESSION", std::nullopt},
                                                        {"DISPLAY", std::nullopt},
                                                    });
    // The desktop's own session bus, or none: the tray icon must come through the tray host of
    // this desktop, never through a host of the user's own session.
    env["DBUS_SESSION_BUS_ADDRESS"] =
        busAddress_.empty() ? "unix:path=" + (sandbox_ / "no-session-bus").string() : busAddress_;
    // Keeps GTK programs from looking for an accessibility bus.
    env["NO_AT_BRIDGE"] = "1";
    // Names a file that start() does not make, so that X clients do not pick up the user's own
    // credentials.
    env["XAUTHORITY"] = (sandbox_ / "no-xauthority").string();
    env["HOME"] = (sandbox_ / "home").string();
    env["XDG_CONFIG_HOME"] = configHome().string();
    env["XDG_RUNTIME_DIR"] = runtimeDir().string();
    env["XDG_CACHE_HOME"] = (sandbox_ / "cache").string();
    env["XDG_DATA_HOME"] = (sandbox_ / "data").string();
    env["XDG_STATE_HOME"] = (sandbox_ / "state").string();
    env["XDG_SESSION_TYPE"] = "x11";
    // Asks Qt for its X11 plugin outright instead of letting it choose one from the session's
    // variables.
    env["QT_QPA_PLATFORM"] = "xcb";
    env["SPOTLUMEN_FONTS"] = SPOTLUMEN_FONT_DIR;
    if (display_ >= 0) env["DISPLAY"] = display();
    // What such a session sets, and what its programs (xapp-sn-watcher among them) look at.
    if (options_.windowManager && options_.windowManagerKind == WindowManagerKind::Marco)
        env["XDG_CURRENT_DESKTOP"] = "MATE";
    if (options_.windowManager && options_.windowManagerKind == WindowManagerKind::Cinnamon)
        env["XDG_CURRENT_DESKTOP"] = "X-Cinnamon";
    return env;
}

// A folder for the organisation and a file for the application, as QSettings lays them out on
// Linux. environment() hands the same configuration folder to the programs, so they find what
// writeSettings leaves here.
std::filesystem::path Desktop::settingsPath() const { return configHome() / "Spotlumen" / "Spotlumen.conf"; }

// Replaces the file with exactly these bytes, NULs and invalid UTF-8 included, so that a test can
// compare readSettings() with what it wrote. A fresh sandbox has no settings folder yet, hence the
// create_directories.
void Desktop::writeSettings(std::string_view raw) const {
    std::filesystem::create_directories(settingsPath().parent_path());
    std::ofstream out(settingsPath(), std::ios::binary | std::ios::trunc);
    out.write(raw.data(), static_cast<std::streamsize>(raw.size()));
}

// An absent file gives no value, while an empty file gives an empty string, so a test can tell
// whether the program wrote one at all.
std::optional<std::string> Desktop::readSettings() const {
    std::ifstream in(settingsPath(), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// --- processes --------------------------------------------------------------------------------

std::unique_ptr<Process> Desktop::spawn(std::vector<std::string> argv, const std::string& name,
                                        const EnvironmentChanges& changes, int passFd) {
    // The environment is fixed here, with the caller's changes laid over environment(); a display
    // or bus that comes up later does not reach this process. passFd lets the child inherit one
    // descriptor, which startSessionBus uses to receive the bus address.
    Process::Options options;
    options.argv = std::move(argv);
    options.environment = applied(environment(), changes);
    options.logDir = sandbox_ / "logs";
    options.name = name;
    options.passFd = passFd;
    std::string error;
    auto process = Process::start(std::move(options), &error);
    // The failure is recorded here once, so callers only have to turn the null pointer into their
    // own kind of failure.
    if (!process) fail("cannot start " + name + ": " + error);
    return process;
}

// Starts one of the built binaries by its file name. launched_ owns the process, and the plain
// pointer handed back is good until stop(). The process is also entered in programs_, which makes
// checkProgramLogs search its output for sanitizer reports.
Process* Desktop::launch(const std::string& name, const std::vector<std::string>& args,
                         const EnvironmentChanges& changes) {
    auto path = std::filesystem::path(SPOTLUMEN_BINARY_DIR) / name;
    if (::access(path.c_str(), X_OK) != 0) {
        fail("no executable " + path.string() + " (is it built?)");
        return nullptr;
    }
    std::vector<std::string> argv{path.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The changes for the whole desktop go in first, so that those of this call win where both
    // name the same variable.
    EnvironmentChanges all = options_.programEnvironment;
    for (const auto& [key, value] : changes) all[key] = value;
    // waitForTrayIconArea finds a D-Bus item by what changed in the bar, so the picture has to be
    // taken before the spawn. For a second program the first one's picture stays in use, even if
    // the first has ended.
    if (statusNotifierTray() && programs_.empty()) trayBaseline_ = trayBar();  // the bar before any item
    // The running number keeps the logs of repeated launches apart: "spotlumen-1", then
    // "spotlumen-2". Tools from launchTool count in the same list, so the numbers of the programs
    // may have gaps.
    auto process = spawn(argv, name + "-" + std::to_string(launched_.size() + 1), all);
    if (!process) return nullptr;
    launched_.push_back(std::move(process));
    programs_.push_back(launched_.back().get());
    return launched_.back().get();
}

// For helpers of a test, not the program under test: argv[0] is used as given, programEnvironment
// is not applied and the output is not searched for sanitizer reports. The pointer stays valid
// until stop(), as with launch.
Process* Desktop::launchTool(const std::vector<std::string>& argv, const EnvironmentChanges& changes) {
    if (argv.empty()) return nullptr;
    std::string name = std::filesystem::path(argv[0]).filename().string() + "-" + std::to_string(launched_.size() + 1);
    auto process = spawn(argv, name, changes);
    if (!process) return nullptr;
    launched_.push_back(std::move(process));
    return launched_.back().get();
}

// Runs a tool to its end and returns its exit code. The value -1 covers an empty command, a failed
// start, a timeout, after which the tool is stopped, and an end without an exit code; callers
// therefore test for 0 and nothing else.
int Desktop::runTool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    if (argv.empty()) return -1;
    std::string name = std::filesystem::path(argv[0]).filename().string() + "-run" + std::to_string(++toolRuns_);
    auto process = spawn(argv, name, {});
    if (!process) return -1;
    bool ended = process->waitExit(timeout);
    if (!ended) process->stop();
    int code = ended && process->exitCode() ? *process->exitCode() : -1;
    finished_.push_back(std::move(process));
    return code;
}

bool Desktop::startXServer() {
    XServerOptions x;
    x.width = rootRect_.width();
    x.height = rootRect_.height();
    x.depth = options_.depth;
    x.args = {"+extension", "RANDR", "+extension", "COMPOSITE", "+extension", "DAMAGE"};
    // Disabled names come after the defaults because the server goes through its arguments in
    // order and the last word on an extension counts: COMPOSITE in the list undoes the "+extension
    // COMPOSITE" above.
    for (const auto& name : options_.disabledExtensions) x.args.insert(x.args.end(), {"-extension", name});
    x.environment = environment();
    x.logDir = sandbox_ / "logs";
    std::string error;
    server_ = XServer::start(x, &error);
    if (!server_) return fail(error);
    // From here on environment() contains DISPLAY, so the clients must be spawned after this line.
    // The server itself was given an environment without it.
    display_ = server_->number();

    int screen = 0;
    conn_ = xcb_connect(display().c_str(), &screen);
    // xcb_connect returns an object even when it fails, so the error has to be asked for. conn_
    // keeps that object too, and stop() releases it.
    if (xcb_connection_has_error(conn_)) return fail("cannot connect to " + display());
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    const xcb_screen_t* found = platform::x11::screenOf(conn_, screen);
    if (!found) return fail("no such screen on " + display());
    root_ = found->root;
    // How the root's pixels are laid out, for grabs and for the background pixel.
    for (auto d = xcb_screen_allowed_depths_iterator(found); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == found->root_visual)
                visual_.red = v.data->red_mask, visual_.green = v.data->green_mask, visual_.blue = v.data->blue_mask;
    // The bits that a pixel takes in an image can exceed the depth: a root of depth 24 usually
    // comes at 32 bits a pixel. grab() needs this figure and the padding to work out the length of
    // a row.
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == found->root_depth)
            visual_.bitsPerPixel = f.data->bits_per_pixel, visual_.scanlinePad = f.data->scanline_pad;
    return true;
}

bool Desktop::startSessionBus() {
    int fds[2];
    // Close-on-exec keeps both ends out of other children. The bus gets the write end through
    // passFd and has to find it as descriptor 3, the number in its --print-address argument.
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail("pipe: " + std::string(std::strerror(errno)));
    // Not forked: the bus stays this desktop's child, known by its pid. It prints its address once
    // it listens.
    bus_ =
        spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"}, "dbus-daemon", {}, fds[1]);
    ::close(fds[1]);
    if (!bus_) {
        ::close(fds[0]);
        return false;
    }
    std::string address;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // One read need not bring the whole line, so pieces are gathered until the newline. The poll
    // of 100 ms lets the deadline be looked at in between. As this process has closed its own
    // write end, a bus that dies gives end of file, and the loop ends early instead of waiting the
    // 20 seconds out.
    while (address.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        address.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    // Text without a newline may be a cut-off address, so it counts as a failure too.
    if (address.find('\n') == std::string::npos)
        return fail("the session bus did not start: " + bus_->describe() + "\n" + bus_->err());
    // Set only on success, since a non-empty address is what tells environment(), busCall and
    // spawnTray that a bus runs.
    busAddress_ = address.substr(0, address.find('\n'));
    return true;
}

// Turns an 8-bit colour into a pixel of the root's visual: each channel is scaled to the width of
// its mask, rounded and moved into place. For a red mask of 0xf800 the shift is 11 and the maximum
// 31, so a red of 128 gives (128 * 31 + 127) / 255 = 16, stored as 0x8000.
std::uint32_t Desktop::pixelOf(QRgb colour) const {
    auto channel = [](int value, std::uint32_t mask) -> std::uint32_t {
        // A mask of 0 has no set bit, and the loop below that looks for the lowest one would not
        // end.
        if (!mask) return 0;
        int shift = 0;
        while (!((mask >> shift) & 1u)) ++shift;
        std::uint32_t max = mask >> shift;
        return ((static_cast<std::uint32_t>(value) * max + 127) / 255) << shift;
    };
    return channel(qRed(colour), visual_.red) | channel(qGreen(colour), visual_.green) |
           channel(qBlue(colour), visual_.blue);
}

namespace {

// xrandr's W/mmxH/mm+X+Y for a monitor of about 96 dots an inch.
std::string monitorGeometry(const QRect& g) {
    // An inch is 25.4 mm or 96 pixels, written as 254/960 to stay in whole numbers: 1920 pixels
    // give 508 mm, and 1080 give 285 after rounding down. A monitor of that size at the origin
    // comes out as "1920/508x1080/285+0+0".
    auto mm = [](int px) { return std::to_string(px * 254 / 960); };
    return std::to_string(g.width()) + "/" + mm(g.width()) + "x" + std::to_string(g.height()) + "/" + mm(g.height()) +
           "+" + std::to_string(g.x()) + "+" + std::to_string(g.y());
}

std::vector<QRect> sortedGeometries(const std::vector<Monitor>& monitors) {
    std::vector<QRect> list;
    for (const auto& m : monitors) list.push_back(m.geometry);
    // The pair compares x first and y on a tie. Monitors stacked at the same x would otherwise
    // come in no fixed order, and comparing two of these lists with == could fail for equal sets.
    std::sort(list.begin(), list.end(),
              [](const QRect& a, const QRect& b) { return std::pair(a.x(), a.y()) < std::pair(b.x(), b.y()); });
    return list;
}

}  // namespace

bool Desktop::setMonitors() {
    // The first monitor takes the server's one output, or the automatic monitor of that output
    // would overlap the others.
    for (size_t i = 0; i < options_.monitors.size(); ++i) {
        const auto& m = options_.monitors[i];
        if (runTool({"xrandr", "--setmonitor", m.name, monitorGeometry(m.geometry), i == 0 ? "screen" : "none"}) != 0)
            return fail("xrandr --setmonitor " + m.name + " failed");
    }
    // The server's own list decides, not xrandr's exit code alone. Only the rectangles are
    // compared, and as whole lists: an extra monitor left over makes them differ and ends in the
    // failure below.
    auto wanted = sortedGeometries(options_.monitors);
    bool all = waitFor([&] { return sortedGeometries(monitors()) == wanted; });
    return all || fail("the monitors did not appear");
}

// The new monitor has no output and the root keeps its size. Since grab() cuts its area to
// rootRect_, the monitor has to lie within the box that start() worked out, or tests cannot see
// what is on it.
bool Desktop::addMonitor(const Monitor& monitor) {
    if (runTool({"xrandr", "--setmonitor", monitor.name, monitorGeometry(monitor.geometry), "none"}) != 0)
        return fail("xrandr --setmonitor " + monitor.name + " failed");
    bool listed = waitFor([&] {
        auto list = monitors();
        return std::any_of(list.begin(), list.end(),
                           [&](const Monitor& m) { return m.name == monitor.name && m.geometry == monitor.geometry; });
    });
    return listed || fail("monitor " + monitor.name + " did not appear");
}

// Waits until the server no longer lists a monitor of this name, so that a test can go on at once
// with the layout that is left.
bool Desktop::removeMonitor(const std::string& name) {
    if (runTool({"xrandr", "--delmonitor", name}) != 0) return fail("xrandr --delmonitor " + name + " failed");
    bool gone = waitFor([&] {
        auto list = monitors();
        return std::none_of(list.begin(), list.end(), [&](const Monitor& m) { return m.name == name; });
    });
    return gone || fail("monitor " + name + " stays");
}

void Desktop::setBackground(QRgb colour) {
    // A plain root, as the window's background and as the root pixmap that compositing managers
    // and pseudo-transparent trays paint from.
    const xcb_screen_t* screen = platform::x11::screenOf(conn_, 0);
    // This pixmap is not freed: the two root properties below give its id to other clients, which
    // paint from it, so it has to live as long as the connection. The server repeats its 16x16
    // pixels over the whole root. The graphics context is needed for the one fill only and goes at
    // once.
    xcb_pixmap_t pixmap = xcb_generate_id(conn_);
    xcb_create_pixmap(conn_, screen->root_depth, pixmap, root_, 16, 16);
    xcb_gcontext_t gc = xcb_generate_id(conn_);
    std::uint32_t pixel = pixelOf(colour);
    xcb_create_gc(conn_, gc, pixmap, XCB_GC_FOREGROUND, &pixel);
    xcb_rectangle_t all{0, 0, 16, 16};
    xcb_poly_fill_rectangle(conn_, pixmap, gc, 1, &all);
    xcb_free_gc(conn_, gc);
    xcb_change_window_attributes(conn_, root_, XCB_CW_BACK_PIXMAP, &pixmap);
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, root_, atom(name), XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    // Changing a window's background does not repaint it. Clearing does, and a width and height of
    // 0 reach to the far edges, so this covers the whole root.
    xcb_clear_area(conn_, 0, root_, 0, 0, 0, 0);
    sync();
}

bool Desktop::startWindowManager() {
    // A second call replaces the manager. The old one is stopped first, so that the checks below
    // cannot be met by what it still owns.
    if (windowManager_) windowManager_->stop(), finished_.push_back(std::move(windowManager_));
    switch (options_.windowManagerKind) {
        case WindowManagerKind::Openbox:
            windowManager_ = spawn({"openbox", "--sm-disable"}, "openbox", options_.windowManagerEnvironment);
            break;
        case WindowManagerKind::Marco:
            // With --composite marco is the compositing manager as well, so the options need no
            // separate compositor beside it.
            windowManager_ = spawn({"marco", "--composite", "--replace", "--sm-disable"}, "marco",
                                   options_.windowManagerEnvironment);
            break;
        case WindowManagerKind::Cinnamon:
            // Its bar's trays at the left end, on the monitor of the server's output: the only
            // one that GTK programs (xapp-sn-watcher, which shows an item's menu) know of.
            if (runTool({"gsettings", "set", "org.cinnamon", "enabled-applets",
                         "['panel1:left:0:menu@cinnamon.org', 'panel1:left:1:systray@cinnamon.org', "
                         "'panel1:left:2:xapp-status@cinnamon.org', 'panel1:left:3:separator@cinnamon.org', "
                         "'panel1:left:4:grouped-window-list@cinnamon.org', "
                         "'panel1:right:0:notifications@cinnamon.org', 'panel1:right:1:calendar@cinnamon.org']"}) != 0)
                return fail("cannot set Cinnamon's applets (gsettings)");
            // No session manager to register with.
            windowManager_ =
                spawn({"cinnamon", "--replace", "--sm-disable"}, "cinnamon", options_.windowManagerEnvironment);
            break;
        case WindowManagerKind::I3: {
            // The stock configuration as the user's own, as i3's first-start wizard would write
            // it (the wizard, which the configuration starts, then leaves at once).
            const auto config = configHome() / "i3" / "config";
            std::filesystem::create_directories(config.parent_path());
            // Overwriting allows i3 to be started again in the same sandbox; without it the second
            // copy would throw because the file exists.
            std::filesystem::copy_file("/etc/i3/config", config, std::filesystem::copy_options::overwrite_existing);
            windowManager_ = spawn({"i3", "-c", config.string()}, "i3", options_.windowManagerEnvironment);
            break;
        }
        case WindowManagerKind::Muffin:
            windowManager_ = spawn({"muffin", "--replace"}, "muffin", options_.windowManagerEnvironment);
            break;
        case WindowManagerKind::KWin:
            windowManager_ = spawn({"kwin_x11", "--replace"}, "kwin_x11", options_.windowManagerEnvironment);
            break;
    }
    if (!windowManager_) return false;
    Process* wm = windowManager_.get();
    // Ends at once when the process dies. Otherwise the root has to name a check window, and that
    // window has to name itself: a property left behind by a manager that is gone points to a
    // window that no longer answers, and does not count. WM_S0 must have an owner as well.
    bool up = waitFor([&] {
        if (!wm->running()) return true;
        auto check = cardinals(root_, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
        if (check.empty()) return false;
        auto self = cardinals(check[0], atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
        return !self.empty() && self[0] == check[0] && selectionOwner("WM_S0") != XCB_NONE;
    });
    // The wait also ends with true for a process that has died, so "up" alone proves nothing and
    // running() is asked again.
    if (!up || !wm->running()) return fail("the window manager did not start: " + wm->describe() + "\n" + wm->err());
    // Owning the selection is not yet managing windows: a map request that arrives while the
    // manager still starts up can be lost, leaving that window unmapped for good. The manager is
    // up once a probe window gets managed; the probe's map request is repeated until it is (a
    // repeat is harmless: a managed window is mapped, and mapping it again asks nothing).
    xcb_window_t probe = mapClientWindow(QRect(0, 0, 64, 64), "e2e probe");
    auto managed = [&] {
        auto clients = managedClients();
        return std::find(clients.begin(), clients.end(), probe) != clients.end();
    };
    int polls = 0;
    bool manages = waitFor([&] {
        if (!wm->running() || managed()) return true;
        // Repeated on the tenth poll, the twentieth and so on, which leaves the manager time to
        // answer between two requests.
        if (++polls % 10 == 0) xcb_map_window(conn_, probe);
        return false;
    });
    // Taken away before the outcome is looked at, so that a failed start leaves no probe window
    // behind either.
    destroyWindow(probe);
    if (!manages || !wm->running())
        return fail("the window manager does not manage windows: " + wm->describe() + "\n" + wm->err());
    // Waits for the manager to drop the probe from its client list, or a test that calls
    // managedClients() right after the start could still find it there.
    if (!waitFor([&] { return !managed(); })) return fail("the window manager keeps a destroyed window");
    // The owner of _NET_WM_CM_S0 is the compositing manager of screen 0. Clients look at this
    // selection to learn whether translucent windows work, so programs should not start before it
    // is taken.
    if (windowManagerComposites() &&
        !waitFor([&] { return !wm->running() || selectionOwner("_NET_WM_CM_S0") != XCB_NONE; }))
        return fail("the window manager does not composite: " + wm->describe() + "\n" + wm->err());
    if (options_.windowManagerKind == WindowManagerKind::KWin) {
        // KWin composites no root background: the desktop's colour comes from a desktop window,
        // as a desktop shell's would.
        const xcb_screen_t* screen = platform::x11::screenOf(conn_, 0);
        // Not made override-redirect, unlike the patches, so that the manager takes it on as the
        // desktop window its type announces.
        const xcb_window_t desk = xcb_generate_id(conn_);
        const std::uint32_t values[] = {pixelOf(options_.background)};
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, desk, root_, 0, 0, std::uint16_t(rootRect_.width()),
                          std::uint16_t(rootRect_.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL, values);
        // Set before the window is mapped, because a manager decides at the map request how to
        // treat a window.
        const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, desk, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                            &type);
        xcb_map_window(conn_, desk);
        sync();
        // A viewable window may not have been drawn by the compositor yet, so the pixel in the
        // middle of the root also has to come within 8 of the background colour.
        if (!waitFor([&] {
                return viewable(desk) &&
                       distance(grab(QRect(rootRect_.center(), QSize(1, 1))).pixel(0, 0), options_.background) <= 8;
            }))
            return fail("the desktop window does not show");
    }
    return true;
}

bool Desktop::startCompositor() { return startCompositor(options_.compositorKind); }

bool Desktop::startCompositor(CompositorKind kind) {
    // The old compositor is stopped first; the wait below looks only for an owner of the
    // selection, and a compositor still running would satisfy it.
    if (compositor_) compositor_->stop(), finished_.push_back(std::move(compositor_));
    if (kind == CompositorKind::Picom) {
        // Plain composition: no shadows or fading that would tint the pixels tests read, no vsync
        // (there is no display to sync to).
        auto config = sandbox_ / "config" / "picom.conf";
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before picom is spawned.
        std::ofstream(config) << "backend = \"xrender\";\nshadow = false;\nfading = false;\nvsync = false;\n"
                                 "unredir-if-possible = false;\ndetect-client-opacity = true;\n";
        compositor_ = spawn({"picom", "--backend", "xrender", "--config", config.string()}, "picom", {});
    } else {
        compositor_ = spawn({"xcompmgr"}, "xcompmgr", {});
    }
    if (!compositor_) return false;
    Process* cm = compositor_.get();
    bool up = waitFor([&] { return !cm->running() || selectionOwner("_NET_WM_CM_S0") != XCB_NONE; });
    if (!up || !cm->running())
        return fail("the compositing manager did not start: " + cm->describe() + "\n" + cm->err());
    return true;
}

// Returns once the selection is free or the wait runs out, so that the next reader of
// _NET_WM_CM_S0, be it the program or startCompositor, does not take the old owner for a live one.
// The process moves to finished_, which leaves compositor_ null.
void Desktop::stopCompositor() {
    if (!compositor_) return;
    compositor_->stop();
    finished_.push_back(std::move(compositor_));
    waitFor([this] { return selectionOwner("_NET_WM_CM_S0") == XCB_NONE; });
}

std::string describe(TrayKind kind) {
    switch (kind) {
        case TrayKind::Trayer:
            return "trayer";
        case TrayKind::Tint2:
            return "tint2";
        case TrayKind::XfceSntray:
            return "xfce4-panel with a D-Bus tray";
        case TrayKind::XfceSystray:
            return "xfce4-panel with an XEmbed tray";
        case TrayKind::MatePanel:
            return "mate-panel";
        case TrayKind::Cinnamon:
            return "Cinnamon's bar";
        case TrayKind::I3bar:
            return "i3bar";
        case TrayKind::Plasma:
            return "plasmashell";
    }
    // Reached only by a value outside the enumeration, as the switch returns for each kind it
    // lists.
    return "?";
}

std::string describe(CompositorKind kind) { return kind == CompositorKind::Picom ? "picom" : "xcompmgr"; }

std::string describe(WindowManagerKind kind) {
    switch (kind) {
        case WindowManagerKind::Openbox:
            return "openbox";
        case WindowManagerKind::Marco:
            return "marco";
        case WindowManagerKind::Cinnamon:
            return "cinnamon";
        case WindowManagerKind::I3:
            return "i3";
        case WindowManagerKind::Muffin:
            return "muffin";
        case WindowManagerKind::KWin:
            return "kwin_x11";
    }
    return "?";
}

bool Desktop::startTray() { return startTray(trayKind_); }

// Puts the given host in place of the one in use and waits until it shows. For i3bar the wait has
// already happened inside spawnTray, and tray_ is null, so there is nothing here to wait on.
bool Desktop::startTray(TrayKind kind) {
    // i3's bar is i3's own: i3 is then the host that must stay up.
    return spawnTray(kind) && (kind == TrayKind::I3bar || waitForTrayUp(tray_.get()));
}

bool Desktop::spawnTray(TrayKind kind) {
    // The host in use ends before the new one starts, since one X selection, or one bus name,
    // stands for the tray.
    if (tray_) tray_->stop(), finished_.push_back(std::move(tray_));
    trayKind_ = kind;
    // A picture of the former host's bar would make the new bar look changed from end to end.
    // waitForTrayUp takes a fresh one where it is needed.
    trayBaseline_ = QImage();
    char tint[16];
    // Masking off the alpha byte leaves six digits, "0x808080"; the full value would print as
    // eight.
    std::snprintf(tint, sizeof tint, "0x%06x", kTrayTint & 0xffffffu);
    switch (kind) {
        case TrayKind::Plasma: {
            // Reuses the bus from start(). When a test changes to this host on a desktop that had
            // none, the bus starts now, and programs already running do not learn its address, as
            // their environment was fixed when they were spawned.
            if (busAddress_.empty() && !startSessionBus()) return false;
            // kded5 holds the watcher of D-Bus items, as a module that a Plasma session loads
            // once it has started: loaded here by hand.
            for (auto& helper : trayHelpers_) helper->stop();
            trayHelpers_.clear();
            trayHelpers_.push_back(spawn({"kded5"}, "kded5", {}));
            if (!trayHelpers_.back()) return false;
            // gdbus gives up after 20 seconds by itself. The 25 seconds given to runTool are
            // longer, so that the tool ends with its own result instead of being stopped.
            if (runTool({"gdbus", "wait", "--session", "--timeout", "20", "org.kde.kded5"}, 25s) != 0)
                return fail("kded5 did not start: " + trayHelpers_.back()->describe() + "\n" +
                            trayHelpers_.back()->err());
            // An exit code of 0 says only that the call was answered; the watcher's name on the
            // bus shows that the module runs. The call is repeated, as kded5 may own its name
            // before it can load modules.
            const bool loaded = waitFor(
                [&] {
                    return runTool({"gdbus", "call", "--session", "--dest", "org.kde.kded5", "--object-path", "/kded",
                                    "--method", "org.kde.kded5.loadModule", "statusnotifierwatcher"}) == 0 &&
                           busNameOwned("org.kde.StatusNotifierWatcher");
                },
                20s);
            if (!loaded) return fail("kded5 runs no StatusNotifierWatcher");
            // The proxy of XEmbed icons only once the watcher is up: it registers them with it.
            trayHelpers_.push_back(spawn({"xembedsniproxy"}, "xembedsniproxy", {}));
            // plasmashell counts as the host, so trayWindow looks for the panel among its windows,
            // while the two helpers are only kept to be stopped with it.
            tray_ = spawn({"plasmashell", "--no-respawn"}, "plasmashell", {});
            break;
        }
        case TrayKind::I3bar:
            // i3 starts its bar itself.
            if (!windowManager_ || options_.windowManagerKind != WindowManagerKind::I3)
                return fail("i3bar comes only with i3");
            return waitForTrayUp(windowManager_.get());
        case TrayKind::Trayer:
            tray_ = spawn({"trayer",
                           "--edge",
                           options_.trayAtBottom ? "bottom" : "top",
                           "--align",
                           "right",
                           "--widthtype",
                           "pixel",
                           "--width",
                           std::to_string(kTrayWidth),
                           "--heighttype",
                           "pixel",
                           "--height",
                           std::to_string(kTrayHeight),
                           "--transparent",
                           "true",
                           "--alpha",
                           "0",
                           "--tint",
                           tint,
                           "--SetDockType",
                           "true",
                           "--SetPartialStrut",
                           "true"},
                          "trayer", {});
            break;
        case TrayKind::Tint2: {
            // A panel that holds only a tray, of the same place, size and colour as trayer's.
            auto config = sandbox_ / "config" / "tint2rc";
            char colour[16];
            std::snprintf(colour, sizeof colour, "#%06x", kTrayTint & 0xffffffu);
            // Written and closed in one statement, before tint2 reads it. Icons of 24 pixels with
            // a padding of 4 above and below make up the panel's height of 32, so changing one of
            // these figures means changing the others.
            std::ofstream(config) << "rounded = 0\nborder_width = 0\nbackground_color = " << colour
                                  << " 100\nborder_color = #000000 0\n"
                                     "panel_items = S\npanel_monitor = 1\npanel_position = "
                                  << (options_.trayAtBottom ? "bottom" : "top")
                                  << " right horizontal\n"
                                     "panel_size = "
                                  << kTrayWidth << " " << kTrayHeight
                                  << "\npanel_margin = 0 0\npanel_padding = 0 0 0\npanel_background_id = 1\n"
                                     "panel_dock = 0\npanel_layer = top\nstrut_policy = follow_size\nwm_menu = 0\n"
                                     "autohide = 0\nsystray_padding = 4 4 4\nsystray_background_id = 0\n"
                                     "systray_icon_size = 24\nsystray_monitor = 1\n";
            tray_ = spawn({"tint2", "-c", config.string()}, "tint2", {});
            break;
        }
        case TrayKind::XfceSntray:
        case TrayKind::XfceSystray: {
            if (busAddress_.empty() && !startSessionBus()) return false;
            std::string xml = panelLayout(kind == TrayKind::XfceSntray ? "sntray" : "systray");
            auto dir = configHome() / "xfce4" / "xfconf" / "xfce-perchannel-xml";
            std::filesystem::create_directories(dir);
            // Has to be on disk before the panel is spawned, because the panel reads its layout
            // through xfconf as it starts and would otherwise come up with a default one.
            std::ofstream(dir / "xfce4-panel.xml") << xml;
            tray_ = spawn({"xfce4-panel", "--disable-wm-check"}, "xfce4-panel", {});
            break;
        }
        case TrayKind::MatePanel:
            tray_ = spawn({"mate-panel", "--replace"}, "mate-panel", {});
            break;
        case TrayKind::Cinnamon:
            // Cinnamon itself draws the bar; this is what takes D-Bus items to it.
            tray_ = spawn({"/usr/libexec/xapps/sn-watcher/xapp-sn-watcher"}, "xapp-sn-watcher", {});
            break;
    }
    // True says only that a process was spawned. Whether the host draws anything is for
    // waitForTrayUp to find out.
    return tray_ != nullptr;
}

QImage Desktop::trayBar() {
    QRect area = trayBarArea();
    // An empty area must not reach grab(), which reads a null rectangle as the whole root and
    // would return a picture of the entire screen as the bar.
    return area.isEmpty() ? QImage() : grab(area);
}

QRect Desktop::trayBarArea() {
    if (!tray()) return {};
    if (trayKind_ != TrayKind::Cinnamon) {
        xcb_window_t panel = trayWindow();
        return panel ? geometry(panel) : QRect();
    }
    // Cinnamon's bar is found by what the work area leaves free at the bottom. With a root of
    // 1920x1080 and a work area of 1920x1040, work.bottom() is 1039 and the root's is 1079, so the
    // bar starts at y 1040 and is 40 high.
    const QRect work = workArea();
    // The bar reserves no space yet: the work area is the whole root or still reaches its lower
    // edge.
    if (work == rootRect_ || work.bottom() >= rootRect_.bottom()) return {};
    return QRect(rootRect_.left(), work.bottom() + 1, rootRect_.width(), rootRect_.bottom() - work.bottom());
}

// The first four numbers of _NET_WORKAREA are the x, y, width and height for the first virtual
// desktop. Without the property the whole root is returned, which trayBarArea reads as "no bar
// yet".
QRect Desktop::workArea() {
    auto area = cardinals(root_, atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL);
    if (area.size() < 4) return rootRect_;
    return QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3]));
}

// Waits until the host's bar is painted and at rest, then notes whether D-Bus items go to it.
// "tray" is the process that must stay alive meanwhile: i3 in the case of i3bar, else the host
// itself.
bool Desktop::waitForTrayUp(Process* tray) {
    const bool dbus = trayKind_ == TrayKind::XfceSntray || trayKind_ == TrayKind::MatePanel ||
                      trayKind_ == TrayKind::Cinnamon || trayKind_ == TrayKind::Plasma;
    // Trayer and tint2 show a small panel in the colour given to them, so they are judged by that
    // colour; the others show a long bar of their own look, judged by its size and by its coming
    // to rest.
    const bool bar = trayKind_ != TrayKind::Trayer && trayKind_ != TrayKind::Tint2;
    // A D-Bus tray is up once its watcher has its name on the bus; gdbus waits for that itself.
    if (dbus && runTool({"gdbus", "wait", "--session", "--timeout", "20", "org.kde.StatusNotifierWatcher"}, 25s) != 0 &&
        !busNameOwned("org.kde.StatusNotifierWatcher"))
        return fail("the D-Bus tray did not start: no org.kde.StatusNotifierWatcher on the bus; " + tray->describe() +
                    "\n" + tray->err());
    QImage last;
    const bool wholeDesktop = trayKind_ == TrayKind::MatePanel || trayKind_ == TrayKind::Cinnamon;
    auto settledSince = std::chrono::steady_clock::now();
    bool up = waitFor(
        [&] {
            // A dead host ends the wait at once; the check after the loop then reports it with its
            // error output.
            if (!tray->running()) return true;
            // An XEmbed host announces itself by owning this selection. The D-Bus hosts have been
            // checked by their watcher's name already, and are not required to own it.
            if (!dbus && selectionOwner("_NET_SYSTEM_TRAY_S0") == XCB_NONE) return false;
            QRect area = trayBarArea();
            if (area.isEmpty()) return false;
            QImage shot = grab(area);
            if (shot.isNull()) return false;
            if (trayKind_ == TrayKind::I3bar) return area.width() >= 400 && !isUniform(shot, shot.rect(), 8);
            // For the panel of 160x32, more than 2560 of its 5120 pixels have to lie within 6 of
            // the tint.
            if (!bar)  // painted: most of it shows the tray's colour (icons may already be docked)
                return area.width() >= kTrayWidth / 2 &&
                       countNear(shot, shot.rect(), kTrayTint, 6) > area.width() * area.height() / 2;
            // The bar has its full length and has settled: the same picture twice, not blank. The
            // bars of whole desktops slide in and load their applets one by one: the same for a
            // second and a half, in place.
            bool settled = area.width() >= 400 && area.height() >= 20 && !isUniform(shot, shot.rect(), 8) &&
                           !last.isNull() && last == shot && area.top() >= 0;
            // Replaced at each poll, matching or not, so that a picture is compared with the one
            // just before it and not with some older state.
            last = shot;
            const auto now = std::chrono::steady_clock::now();
            // A change starts the count again, so the 1500 ms are an unbroken stretch without one.
            if (!settled) settledSince = now;
            return settled && (!wholeDesktop || now - settledSince >= 1500ms);
        },
        20s);
    // What can still be seen goes into the message. Without a panel window the geometry is empty,
    // and grab() then takes the whole root, so the colour reported is the commonest on the screen.
    if (!up || !tray->running()) {
        xcb_window_t panel = trayWindow();
        QRect area = geometry(panel);
        QImage shot = grab(area);
        char seen[200];
        std::snprintf(seen, sizeof seen, " (selection owner 0x%x, panel 0x%x at %d,%d %dx%d, colour %06x)",
                      selectionOwner("_NET_SYSTEM_TRAY_S0"), panel, area.x(), area.y(), area.width(), area.height(),
                      shot.isNull() ? 0u : commonest(shot, shot.rect()) & 0xffffffu);
        return fail("the tray host (" + describe(trayKind_) + ") did not start: " + tray->describe() + seen + "\n" +
                    tray->err());
    }
    // The bar's tray plugin takes D-Bus items as well when it runs the watcher.
    statusNotifier_ = dbus || (bar && busNameOwned("org.kde.StatusNotifierWatcher"));
    // The picture that later changes in the bar are measured against. launch() takes a newer one
    // just before the first program starts; when the tray comes up after the program, this one
    // stays in use.
    if (statusNotifier_) trayBaseline_ = trayBar();
    return true;
}

void Desktop::stopTray() {
    if (!tray_) return;
    // Remembered because the member is cleared before the wait at the end, which depends on it.
    const bool dbus = statusNotifier_;
    for (auto& helper : trayHelpers_) helper->stop(), finished_.push_back(std::move(helper));
    // The pointers were moved into finished_ just above and are null now, so the list must not
    // keep them.
    trayHelpers_.clear();
    tray_->stop();
    statusNotifier_ = false;
    finished_.push_back(std::move(tray_));
    trayBaseline_ = QImage();
    // Asking for a bus name spawns a dbus-send each time, hence the pause of 50 ms between polls;
    // the selection of an XEmbed host costs one request only.
    if (dbus)
        waitUntil([this] { return !busNameOwned("org.kde.StatusNotifierWatcher"); }, 10s, 50ms);
    else
        waitFor([this] { return selectionOwner("_NET_SYSTEM_TRAY_S0") == XCB_NONE; });
}

// Ends the server under the programs' feet. The flag makes connected() false straight away, before
// xcb notices the broken socket, so that later queries give empty values. server_ itself is kept
// for stop() to clear up.
void Desktop::killXServer() {
    if (!server_) return;
    server_->kill();
    serverKilled_ = true;
}

// --- the session bus --------------------------------------------------------------------------

std::optional<std::string> Desktop::busCall(const std::vector<std::string>& args) {
    // Runs dbus-send and returns what it printed. No value comes back without a bus, or when the
    // tool does not start, does not end within 10 seconds or exits with anything but 0. Its own
    // reply timeout of 3 seconds lies well within those 10.
    if (busAddress_.empty()) return std::nullopt;
    std::vector<std::string> argv{"dbus-send", "--session", "--print-reply", "--reply-timeout=3000"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto process = spawn(argv, "dbus-send-" + std::to_string(++toolRuns_), {});
    if (!process) return std::nullopt;
    bool ended = process->waitExit(10s);
    if (!ended) process->stop();
    std::optional<std::string> out;
    if (ended && process->exitCode() == 0) out = process->out();
    std::error_code ignored;
    // Removed once the output has been read: busNameOwned is polled in waits, and each call would
    // leave two more files in the log folder.
    std::filesystem::remove(process->outPath(), ignored);
    std::filesystem::remove(process->errPath(), ignored);
    return out;
}

bool Desktop::busNameOwned(const std::string& name) {
    auto out = busCall({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                        "string:" + name});
    // No bus and a failed call read as "not owned", so a caller that waits for a name simply asks
    // again.
    return out && out->find("boolean true") != std::string::npos;
}

std::vector<std::string> Desktop::statusNotifierItems() {
    std::vector<std::string> items;
    auto out = busCall({"--dest=org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                        "org.freedesktop.DBus.Properties.Get", "string:org.kde.StatusNotifierWatcher",
                        "string:RegisteredStatusNotifierItems"});
    if (!out) return items;
    // Picks the items out of the printed reply: a line with string "org.example/Item" gives
    // org.example/Item. The 8 is the length of the word "string", a space and the opening quote,
    // and the closing quote is looked for from the right. An empty string has start and end at the
    // same place and is left out.
    std::istringstream lines(*out);
    std::string line;
    while (std::getline(lines, line)) {
        auto open = line.find("string \"");
        if (open == std::string::npos) continue;
        auto start = open + 8;
        auto end = line.rfind('"');
        if (end > start) items.push_back(line.substr(start, end - start));
    }
    return items;
}

// Copies the programs' output to the artifacts folder, when there is one, and turns a sanitizer
// report into a test failure. A test thus fails for a memory error even if its own checks passed.
void Desktop::checkProgramLogs() {
    for (Process* program : programs_) {
        if (!artifacts_.empty()) {
            std::error_code ignored;
            std::filesystem::create_directories(artifacts_ / "logs", ignored);
            // file_size returns a huge number on an error, so the size alone would let a missing
            // file through; the error code has to be clear as well. Empty logs are not copied.
            for (const auto& path : {program->outPath(), program->errPath()})
                if (std::filesystem::file_size(path, ignored) > 0 && !ignored)
                    std::filesystem::copy_file(path, artifacts_ / "logs" / path.filename(),
                                               std::filesystem::copy_options::overwrite_existing, ignored);
        }
        std::string report = sanitizerReport(program->err());
        if (!report.empty()) {
            // Cuts a long report to its first 6000 characters, where the error itself stands, to
            // keep the test's output readable.
            if (report.size() > 6000) report.resize(6000), report += "\n[...]";
            ADD_FAILURE() << program->name() << " wrote a sanitizer report (" << program->errPath().filename().string()
                          << " in " << (artifacts_ / "logs").string() << "):\n"
                          << report;
        }
    }
}

// --- the X server -----------------------------------------------------------------------------

bool Desktop::connected() const { return conn_ && !serverKilled_ && !xcb_connection_has_error(conn_); }

// Throws away the events that have arrived on the main connection. None of them is read here, and
// xcb would go on storing them.
void Desktop::drain() {
    if (!conn_) return;
    platform::x11::dropEvents(conn_);
}

// When this returns, the server has handled the requests sent before it on this connection. That
// says nothing of how other clients have reacted; for the program under test there is
// syncWithProgram.
void Desktop::sync() {
    if (!connected()) return;
    platform::x11::roundTrip(conn_);
    drain();
}

// Polls "done" until it holds or the time is up, and returns whether it held. The condition can
// run many times, so it may overwrite what it captures but should not count on running once.
// Events are drained before each try.
bool Desktop::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            drain();
            return done();
        },
        timeout);
}

// Opens the connection on which the program's answers arrive. It is separate from conn_ because
// drain(), called in each waitFor and sync, would throw the answers away there. A later call finds
// it open and returns at once.
bool Desktop::ensureRequester() {
    if (syncConn_) return true;
    platform::x11::Display requester = platform::x11::connectDisplay(display().c_str());
    if (!requester) return false;
    syncWindow_ = xcb_generate_id(requester.get());
    // An input-only window that is not mapped: it is there only as an address for the answers.
    xcb_create_window(requester.get(), XCB_COPY_FROM_PARENT, syncWindow_, requester.screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    // The window exists before a request names it.
    platform::x11::roundTrip(requester.get());
    // Stored last, so that a set syncConn_ means that the window exists too.
    syncConn_ = std::move(requester.conn);
    return true;
}

std::uint32_t Desktop::askProgram(xcb_window_t owner, std::string_view type) {
    // On the desktop's own connection, so that the server takes it after the input sent before.
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = owner;
    request.type = atom(type);
    // The first two fields say where to answer and to which request. awaitAnswer looks for the
    // same two values in the reply, so ensureRequester has to have run before.
    request.data.data32[0] = syncWindow_;
    request.data.data32[1] = ++syncToken_;
    // With an empty event mask the server delivers the message to the client that created the
    // window, whether or not it has asked for such events.
    xcb_send_event(conn_, 0, owner, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&request));
    xcb_flush(conn_);
    return syncToken_;
}

// Asks the running program for an answer, which comes after the input sent so far, and then has
// the compositor, if there is one, show a new colour. A grab made afterwards comes later than
// both.
bool Desktop::syncWithProgram(std::chrono::milliseconds timeout) {
    // One deadline for both halves: what the program takes for its answer is no longer there for
    // the compositor.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!connected()) return fail("frame sync: the X server is gone");
    const xcb_window_t owner = selectionOwner("_SPOTLUMEN_INSTANCE_S0");
    if (owner == XCB_NONE)
        return fail("frame sync: no program runs on " + display() + " (_SPOTLUMEN_INSTANCE_S0 is free)");
    if (!ensureRequester()) return fail("frame sync: cannot connect to " + display());
    const std::uint32_t token = askProgram(owner, "_SPOTLUMEN_FRAME_SYNC");
    if (!awaitAnswer(token, deadline))
        return fail("frame sync: the program (owner window " + std::to_string(owner) + ") did not answer within " +
                    std::to_string(timeout.count()) + " ms");
    if (((compositor_ && compositor_->running()) || windowManagerComposites()) && !syncWithCompositor(deadline))
        return fail("frame sync: the compositing manager did not show its probe within " +
                    std::to_string(timeout.count()) + " ms of the request");
    return true;
}

std::optional<std::uint64_t> Desktop::programHeapBytes(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Without a server there is no owner to ask, so a lost server and a missing program end in the
    // same report.
    const xcb_window_t owner = connected() ? selectionOwner("_SPOTLUMEN_INSTANCE_S0") : XCB_NONE;
    if (owner == XCB_NONE || !ensureRequester()) {
        fail("heap report: no program runs on " + display());
        return std::nullopt;
    }
    const std::uint32_t token = askProgram(owner, "_SPOTLUMEN_HEAP");
    auto answer = awaitAnswer(token, deadline);
    if (!answer) {
        fail("heap report: the program did not answer within " + std::to_string(timeout.count()) + " ms");
        return std::nullopt;
    }
    // The figure has 64 bits and comes in two fields of 32, the lower half first: 5 and 1 stand
    // for 5 + 4294967296 = 4294967301.
    return std::uint64_t(answer->data.data32[2]) | (std::uint64_t(answer->data.data32[3]) << 32);
}

bool Desktop::waitForProgram(std::chrono::milliseconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    if (!waitFor([this] { return selectionOwner("_SPOTLUMEN_INSTANCE_S0") != XCB_NONE; }, timeout))
        return fail("no program took _SPOTLUMEN_INSTANCE_S0 on " + display() + " within " +
                    std::to_string(timeout.count()) + " ms");
    // The sync gets what the first wait left over, but at least a second. With a timeout of 10
    // seconds and a program that shows up after 9.8, it still has 1000 ms, so the whole call may
    // last somewhat longer than the timeout.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(timeout - (std::chrono::steady_clock::now() - start));
    return syncWithProgram(std::max(left, std::chrono::milliseconds(1000)));
}

std::optional<xcb_client_message_event_t> Desktop::awaitAnswer(std::uint32_t token,
                                                               std::chrono::steady_clock::time_point deadline) {
    xcb_connection_t* c = syncConn_.get();
    for (;;) {
        // The queue is emptied before poll() is called, because events that xcb has already read
        // from the socket would not wake it.
        while (platform::x11::Event e{xcb_poll_for_event(c)}) {
            // The top bit marks an event sent by a client and not made by the server. Answers come
            // with it set, so it is masked off before the comparison.
            if ((e->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
            const auto* answer = reinterpret_cast<const xcb_client_message_event_t*>(e.get());
            if (answer->window == syncWindow_ && answer->format == 32 && answer->data.data32[0] == syncWindow_ &&
                answer->data.data32[1] == token)
                return *answer;  // an earlier, abandoned request's answer is passed over
        }
        if (xcb_connection_has_error(c)) return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        // Sleeps until something arrives, at most 100 ms at a time, then looks at the queue, the
        // connection and the deadline again. The added millisecond keeps a rest below one from
        // turning into a wait of 0.
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, int(std::min<std::int64_t>(left.count() + 1, 100)));
    }
}

// Gives a window of one pixel a new colour and waits until a grab of the root shows it. The
// compositor has then painted a frame after this request, and so after what was drawn before it.
bool Desktop::syncWithCompositor(std::chrono::steady_clock::time_point deadline) {
    // Red and green take turns, so that the colour left by the last sync cannot be taken for the
    // new one.
    probeRed_ = !probeRed_;
    const QRgb colour = probeRed_ ? qRgb(230, 30, 30) : qRgb(30, 230, 30);
    const QPoint at(0, rootRect_.height() - 1);
    // Made at the first sync and kept for the later ones. Override-redirect leaves it out of the
    // window manager's hands.
    if (probe_ == XCB_NONE) {
        probe_ = xcb_generate_id(conn_);
        const std::uint32_t values[] = {pixelOf(colour), 1};
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, probe_, root_, std::int16_t(at.x()), std::int16_t(at.y()), 1, 1,
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(conn_, probe_);
    } else {
        const std::uint32_t pixel = pixelOf(colour);
        xcb_change_window_attributes(conn_, probe_, XCB_CW_BACK_PIXEL, &pixel);
        // The new background pixel shows only once the window is cleared.
        xcb_clear_area(conn_, 0, probe_, 0, 0, 0, 0);
    }
    xcb_flush(conn_);
    // Told by its strongest channel, which a translucent dim veil over it keeps.
    auto shows = [&] {
        const QImage shot = grab({at, QSize(1, 1)});
        if (shot.isNull()) return false;
        const QRgb c = shot.pixel(0, 0);
        // The channel expected has to lead both others by more than 40. A veil that halves the red
        // probe's 230,30,30 to 115,15,15 still passes, as 115 is above 55, while the green probe
        // fails when red is expected.
        const int mine = probeRed_ ? qRed(c) : qGreen(c), theirs = probeRed_ ? qGreen(c) : qRed(c);
        return mine > theirs + 40 && mine > qBlue(c) + 40;
    };
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Even a deadline already past leaves 1 ms. The pause between polls is 1 ms too, since tests
    // sync often and a frame is short.
    return waitUntil(shows, std::max(left, std::chrono::milliseconds(1)), std::chrono::milliseconds(1));
}

// Creates the atom when the server does not know the name. Asking for a selection that nobody has
// used yet thus gives an atom without an owner, not an error.
xcb_atom_t Desktop::atom(std::string_view name) {
    if (!connected()) return XCB_NONE;
    auto r = awaitReply(conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
                        xcb_intern_atom_reply);
    return r ? r->atom : XCB_NONE;
}

// XCB_NONE stands for a free selection and for a lost server alike, so a caller that must tell
// them apart has to ask connected() as well.
xcb_window_t Desktop::selectionOwner(std::string_view selection) {
    if (!connected()) return XCB_NONE;
    auto r = awaitReply(conn_, xcb_get_selection_owner(conn_, atom(selection)), xcb_get_selection_owner_reply);
    return r ? r->owner : XCB_NONE;
}

std::vector<Monitor> Desktop::monitors() {
    std::vector<Monitor> list;
    if (!connected()) return list;
    // The server serves monitor requests only to a client that has announced a RandR version that
    // has them.
    platform::x11::negotiateRandrMonitors(conn_);
    const auto monitors = platform::x11::randrMonitors(conn_, root_);
    if (!monitors) return list;
    for (const platform::x11::RandrMonitor& info : *monitors) {
        Monitor m;
        if (auto n = awaitReply(conn_, xcb_get_atom_name(conn_, info.name), xcb_get_atom_name_reply))
            m.name.assign(xcb_get_atom_name_name(n.get()), static_cast<size_t>(xcb_get_atom_name_name_length(n.get())));
        m.geometry = QRect(info.x, info.y, info.width, info.height);
        list.push_back(m);
    }
    // Left to right, whatever order the server lists them in.
    std::sort(list.begin(), list.end(),
              [](const Monitor& a, const Monitor& b) { return a.geometry.x() < b.geometry.x(); });
    return list;
}

// Reads a property of 32-bit items, up to 4096 of them, whether numbers, atoms or windows. A
// property that is missing or of another type than asked for comes back without a value, so the
// list is empty then, as it is without a server.
std::vector<std::uint32_t> Desktop::cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    std::vector<std::uint32_t> values;
    if (!connected() || !window) return values;
    auto r = awaitReply(conn_, xcb_get_property(conn_, 0, window, property, type, 0, 4096), xcb_get_property_reply);
    if (!r || r->format != 32) return values;
    auto* data = static_cast<std::uint32_t*>(xcb_get_property_value(r.get()));
    // The length is in bytes, hence the division by 4.
    values.assign(data, data + xcb_get_property_value_length(r.get()) / 4);
    return values;
}

// --- windows ----------------------------------------------------------------------------------

std::vector<xcb_window_t> Desktop::children(xcb_window_t parent) {
    std::vector<xcb_window_t> list;
    if (!connected()) return list;
    auto r = awaitReply(conn_, xcb_query_tree(conn_, parent), xcb_query_tree_reply);
    if (!r) return list;
    auto* kids = xcb_query_tree_children(r.get());
    list.assign(kids, kids + xcb_query_tree_children_length(r.get()));
    return list;
}

xcb_window_t Desktop::parent(xcb_window_t window) {
    if (!connected()) return XCB_NONE;
    auto r = awaitReply(conn_, xcb_query_tree(conn_, window), xcb_query_tree_reply);
    return r ? r->parent : XCB_NONE;
}

// Climbs from parent to parent up to the window just below the root, which for a managed window
// may be the manager's frame. The root itself gives XCB_NONE, and so does a window destroyed
// meanwhile, whose parent comes back as 0.
xcb_window_t Desktop::topLevelOf(xcb_window_t window) {
    for (xcb_window_t w = window; w && w != root_;) {
        xcb_window_t up = parent(w);
        if (up == root_) return w;
        w = up;
    }
    return XCB_NONE;
}

// Walks the tree depth first with a stack of its own, a window before its children. The starting
// window is not in the result, and 0 stands for the root. A window that goes away during the walk
// just yields no children.
std::vector<xcb_window_t> Desktop::descendants(xcb_window_t top) {
    std::vector<xcb_window_t> all;
    std::vector<xcb_window_t> todo{top ? top : root_};
    while (!todo.empty()) {
        xcb_window_t w = todo.back();
        todo.pop_back();
        auto kids = children(w);
        // Reversed onto the stack, so that siblings come out bottom to top.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) todo.push_back(*it);
        if (w != (top ? top : root_)) all.push_back(w);
    }
    return all;
}

// What the window says of itself through _NET_WM_PID; a client need not set it, so there may be no
// value.
std::optional<pid_t> Desktop::pidOf(xcb_window_t window) {
    auto values = cardinals(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (values.empty()) return std::nullopt;
    return static_cast<pid_t>(values[0]);
}

std::vector<xcb_window_t> Desktop::windowsOfPid(pid_t pid, bool topLevelOnly) {
    std::vector<xcb_window_t> found;
    // A missing pid compares unequal to any number, so windows without the property are left out.
    // Unless only the top levels are asked for, the search covers the whole tree, where embedded
    // tray icons are found.
    for (xcb_window_t w : topLevelOnly ? topLevels() : descendants())
        if (pidOf(w) == pid) found.push_back(w);
    return found;
}

std::optional<Desktop::WmClass> Desktop::wmClass(xcb_window_t window) {
    if (!connected()) return std::nullopt;
    auto r = awaitReply(conn_, xcb_get_property(conn_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
                        xcb_get_property_reply);
    if (!r || r->format != 8 || xcb_get_property_value_length(r.get()) == 0) return std::nullopt;
    std::string raw(static_cast<const char*>(xcb_get_property_value(r.get())),
                    static_cast<size_t>(xcb_get_property_value_length(r.get())));
    WmClass c;
    // WM_CLASS holds two strings, each ended by a NUL: "e2e-client", NUL, "E2eClient", NUL gives
    // the instance and then the class. The second is cut at its own NUL, and a value without any
    // is taken as the instance alone.
    auto nul = raw.find('\0');
    c.instance = raw.substr(0, nul);
    if (nul != std::string::npos) {
        c.klass = raw.substr(nul + 1);
        if (auto end = c.klass.find('\0'); end != std::string::npos) c.klass.resize(end);
    }
    return c;
}

std::vector<xcb_window_t> Desktop::windowsOfClass(std::string_view name) {
    std::vector<xcb_window_t> found;
    for (xcb_window_t w : descendants())
        if (auto c = wmClass(w); c && (c->klass == name || c->instance == name)) found.push_back(w);
    return found;
}

std::string Desktop::title(xcb_window_t window) {
    if (!connected()) return {};
    // The UTF-8 name comes first; the older property is asked only when that one is missing or
    // empty.
    for (xcb_atom_t property : {atom("_NET_WM_NAME"), static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME)}) {
        auto r = awaitReply(conn_, xcb_get_property(conn_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                            xcb_get_property_reply);
        if (r && r->format == 8 && xcb_get_property_value_length(r.get()) > 0)
            return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                               static_cast<size_t>(xcb_get_property_value_length(r.get())));
    }
    return {};
}

// Viewable means that the window and its ancestors are mapped. It can still be covered by other
// windows or not be painted yet, so a test that needs its pixels has to grab them.
bool Desktop::viewable(xcb_window_t window) {
    if (!connected()) return false;
    auto r = awaitReply(conn_, xcb_get_window_attributes(conn_, window), xcb_get_window_attributes_reply);
    return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool Desktop::overrideRedirect(xcb_window_t window) {
    if (!connected()) return false;
    auto r = awaitReply(conn_, xcb_get_window_attributes(conn_, window), xcb_get_window_attributes_reply);
    return r && r->override_redirect;
}

QRect Desktop::geometry(xcb_window_t window) {
    if (!connected()) return {};
    auto g = awaitReply(conn_, xcb_get_geometry(conn_, window), xcb_get_geometry_reply);
    // GetGeometry gives a position relative to the parent, which for a docked icon or a framed
    // window is not the root. The window's own 0,0 is therefore translated to root coordinates,
    // and only the size is taken from the first reply.
    auto t = awaitReply(conn_, xcb_translate_coordinates(conn_, window, root_, 0, 0), xcb_translate_coordinates_reply);
    if (!g || !t) return {};
    return QRect(t->dst_x, t->dst_y, g->width, g->height);
}

// The list that the window manager keeps on the root, so it is empty on a desktop without one.
std::vector<xcb_window_t> Desktop::managedClients() {
    auto values = cardinals(root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    return {values.begin(), values.end()};
}

xcb_window_t Desktop::focus() {
    if (!connected()) return XCB_NONE;
    auto r = awaitReply(conn_, xcb_get_input_focus(conn_), xcb_get_input_focus_reply);
    return r ? r->focus : XCB_NONE;
}

// Makes an ordinary application window and asks for it to be shown, without waiting until it is.
// The properties come before the map request, because the window manager reads them when it
// handles that request.
xcb_window_t Desktop::mapClientWindow(const QRect& frame, const std::string& name) {
    const xcb_screen_t* screen = platform::x11::screenOf(conn_, 0);
    xcb_window_t w = xcb_generate_id(conn_);
    std::uint32_t values[] = {screen->white_pixel};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, root_, static_cast<std::int16_t>(frame.x()),
                      static_cast<std::int16_t>(frame.y()), static_cast<std::uint16_t>(frame.width()),
                      static_cast<std::uint16_t>(frame.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL, values);
    auto setString = [&](xcb_atom_t property, xcb_atom_t type, std::string_view text) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, property, type, 8, static_cast<std::uint32_t>(text.size()),
                            text.data());
    };
    setString(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, name);
    setString(atom("_NET_WM_NAME"), atom("UTF8_STRING"), name);
    // The length is given because a view made from the literal alone would end at the first NUL.
    // It counts both NULs: 10 + 1 + 9 + 1 = 21.
    setString(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, std::string_view("e2e-client\0E2eClient\0", 21));
    // WM_HINTS: takes input, starts normal. WM_NORMAL_HINTS: placed and sized as asked.
    std::uint32_t hints[9] = {1u | 2u, 1, 1, 0, 0, 0, 0, 0, 0};
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    // The four flags claim position and size as chosen by the user and by the program alike, so
    // that the manager does not place the window by its own rules. The fields not listed are zero.
    std::uint32_t size[18] = {1u | 2u | 4u | 8u, static_cast<std::uint32_t>(frame.x()),
                              static_cast<std::uint32_t>(frame.y()), static_cast<std::uint32_t>(frame.width()),
                              static_cast<std::uint32_t>(frame.height())};
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        size);
    // The test's own pid, which tells these windows from those of the program in windowsOfPid and
    // trayIcons.
    std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(conn_, w);
    sync();
    return w;
}

// Returns only when the window is on screen and holds the keyboard focus, or XCB_NONE with a
// failure recorded. Tests can then check that the program does not take the focus away.
xcb_window_t Desktop::createClientWindow(const QRect& frame, const std::string& name) {
    if (!connected()) return fail("no X server"), XCB_NONE;
    xcb_window_t w = mapClientWindow(frame, name);
    if (!waitFor([&] { return viewable(w); })) return fail("the client window did not show"), XCB_NONE;
    if (focus() != w) {
        if (windowManager_) {
            // Ask the window manager, as a pager would, in case it did not focus the new window.
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = w;
            message.type = atom("_NET_ACTIVE_WINDOW");
            message.data.data32[0] = 2;
            message.data.data32[1] = XCB_CURRENT_TIME;
            // The message goes to the root with these two masks, as the EWMH rules ask, which is
            // how it reaches the window manager.
            xcb_send_event(conn_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&message));
        } else {
            // With no manager the focus is set directly. The server refuses this for a window that
            // is not viewable, hence the wait above.
            xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
        }
        sync();
    }
    if (!waitFor([&] { return focus() == w; })) return fail("the client window did not get the focus"), XCB_NONE;
    return w;
}

// A plain coloured rectangle that the window manager neither frames, moves nor focuses. With a
// parent given, the frame is relative to it, otherwise to the root.
xcb_window_t Desktop::createPatch(const QRect& frame, QRgb colour, xcb_window_t parent) {
    if (!connected()) return fail("no X server"), XCB_NONE;
    xcb_window_t w = xcb_generate_id(conn_);
    // The values have to follow the order of the mask's bits: the background pixel first, then
    // override-redirect.
    std::uint32_t values[] = {pixelOf(colour), 1};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, parent ? parent : root_, static_cast<std::int16_t>(frame.x()),
                      static_cast<std::int16_t>(frame.y()), static_cast<std::uint16_t>(frame.width()),
                      static_cast<std::uint16_t>(frame.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn_, w);
    sync();
    if (!waitFor([&] { return viewable(w); })) return fail("the patch did not show"), XCB_NONE;
    return w;
}

void Desktop::destroyWindow(xcb_window_t window) {
    if (!connected()) return;
    xcb_destroy_window(conn_, window);
    sync();
}

xcb_window_t Desktop::trayWindow() {
    if (!tray() || !connected()) return XCB_NONE;
    if (trayKind_ == TrayKind::I3bar) {
        // A bar on every monitor: the one that holds the tray's icons (the first before any docks).
        xcb_window_t best = XCB_NONE;
        std::size_t most = 0;
        for (xcb_window_t w : windowsOfClass("i3bar")) {
            if (!viewable(w)) continue;
            const std::size_t held = descendants(w).size();
            if (!best || held > most) best = w, most = held;
        }
        return best;
    }
    // The tray host's largest window on screen is its panel; a host that sets no _NET_WM_PID is
    // known by its class. Plasma's desktop is a window of its own, larger than its panel.
    auto candidates = windowsOfPid(tray_->pid());
    if (candidates.empty()) candidates = windowsOfClass(tray_->name());
    xcb_window_t best = XCB_NONE;
    int bestArea = 0;
    for (xcb_window_t w : candidates) {
        if (!viewable(w)) continue;
        QRect g = geometry(w);
        // A desktop window of 1080 rows is passed over here and a panel of 44 is kept; by area
        // alone the desktop would win.
        if (trayKind_ == TrayKind::Plasma && g.height() > 100) continue;
        if (g.width() * g.height() > bestArea) best = w, bestArea = g.width() * g.height();
    }
    return best;
}

// Finds XEmbed icons: windows of the program that sit somewhere below the panel, are on screen and
// have a size. An item that goes over D-Bus has no window there, so waitForTrayIconArea looks for
// it by its pixels.
std::vector<xcb_window_t> Desktop::trayIcons(pid_t pid) {
    std::vector<xcb_window_t> icons;
    xcb_window_t panel = trayWindow();
    if (!panel) return icons;
    for (xcb_window_t w : descendants(panel))
        if (pidOf(w) == pid && viewable(w) && !geometry(w).isEmpty()) icons.push_back(w);
    return icons;
}

// Waits for exactly one icon. Two at once count as not ready, so a program that keeps two gives
// XCB_NONE when the time is up.
xcb_window_t Desktop::waitForTrayIcon(pid_t pid, std::chrono::milliseconds timeout) {
    xcb_window_t icon = XCB_NONE;
    waitFor(
        [&] {
            auto icons = trayIcons(pid);
            icon = icons.size() == 1 ? icons[0] : XCB_NONE;
            return icon != XCB_NONE;
        },
        timeout);
    return icon;
}

// Returns where the program's icon shows, in root coordinates, or an empty rectangle. With an
// XEmbed host it is the icon's window once something is painted in it; with a D-Bus host it is the
// part of the bar that differs from trayBaseline_.
QRect Desktop::waitForTrayIconArea(pid_t pid, std::chrono::milliseconds timeout) {
    if (!tray()) return {};
    if (!statusNotifierTray()) {
        xcb_window_t icon = waitForTrayIcon(pid, timeout);
        if (!icon) return {};
        QRect area;
        // The place is read again at each poll, as the host may still move the icon. This wait has
        // the full timeout again, so the call can take up to twice as long.
        bool painted = waitFor(
            [&] {
                area = geometry(icon);
                QImage shot = grab(area);
                return !shot.isNull() && !isUniform(shot, shot.rect(), 8);
            },
            timeout);
        return painted ? area : QRect();
    }
    // The tray draws the items itself: find what changed in the bar's right half (the task list
    // fills the left one) left of the clock (the bar's rightmost ink), twice alike so that the item
    // is fully painted.
    // The left end of the rightmost run of ink in a picture of the bar: the clock's text.
    auto clockLeft = [](const QImage& bar) {
        const QRgb plain = commonest(bar, bar.rect());
        int left = bar.width();
        // Goes leftwards from the right edge to the middle of the bar. Blank columns count only
        // after ink has been met, and four in a row end the run, so the narrower gaps between the
        // characters do not. With no ink at all the result is the bar's width.
        for (int x = bar.width() - 1, gap = 0; x >= bar.width() / 2 && gap < 4; --x) {
            bool ink = false;
            for (int y = 2; y < bar.height() - 2 && !ink; ++y) ink = distance(bar.pixel(x, y), plain) > 24;
            if (ink)
                left = x, gap = 0;
            else if (left < bar.width())
                ++gap;
        }
        return left;
    };
    // The bars of whole desktops show the time of day: there the icon is the leftmost run of
    // columns of the bar's right half (on Cinnamon's, of all of it) that changed and is at least 10 wide (the
    // icon comes left of the clock, and of a notification count that may follow it).
    const bool fixedClock = trayKind_ == TrayKind::XfceSntray || trayKind_ == TrayKind::XfceSystray;
    auto leftmostChange = [&](const QImage& now) {
        QRect box;
        // Joins neighbouring changed columns into a run and judges it at the first unchanged one.
        // With changes in columns 900 to 903 and 950 to 971, the first run is 4 wide and dropped,
        // and the second, 22 wide, is returned.
        for (int x = trayKind_ == TrayKind::Cinnamon ? 0 : now.width() / 2; x < now.width(); ++x) {
            QRect column;
            for (int y = 0; y < now.height(); ++y)
                if (distance(now.pixel(x, y), trayBaseline_.pixel(x, y)) > 24) column |= QRect(x, y, 1, 1);
            if (!column.isEmpty()) {
                box |= column;
            } else if (box.width() >= 10) {
                return box;
            } else {
                box = QRect();  // too narrow for an icon: a handle that moved aside, say
            }
        }
        // A run that touches the right edge comes back whatever its width, as no blank column
        // follows to judge it; the caller still turns away a box of less than 6 by 6.
        return box;
    };
    QRect found, last;
    auto since = std::chrono::steady_clock::now();
    waitFor(
        [&] {
            QRect bar = trayBarArea();
            QImage now = grab(bar);
            // The pictures are compared pixel by pixel, so they must have the same size. While the
            // bar differs in size from the baseline, no icon can be found.
            if (now.isNull() || trayBaseline_.size() != now.size()) return false;
            QRect box;
            if (!fixedClock) {
                // Alike for a second and a half: the host may draw a notification's count first.
                box = leftmostChange(now);
                box.translate(bar.topLeft());
                const auto now_ = std::chrono::steady_clock::now();
                // The count starts again when the box moves, changes or is too small, so the 1500
                // ms hold for one unchanged box of a fair size.
                if (box != last || box.width() < 6 || box.height() < 6) since = now_;
                last = box;
                if (now_ - since < 1500ms) return false;
                found = box;
                return true;
            }
            // Stops 2 columns short of the clock, taking the more leftward of its two positions.
            // With the clock at 1800 in the baseline and at 1790 now, the last column compared is
            // 1787, so a clock that has been pushed aside does not pass for an icon.
            for (int y = 0; y < now.height(); ++y)
                for (int x = now.width() / 2, end = std::min(clockLeft(now), clockLeft(trayBaseline_)) - 2; x < end;
                     ++x)
                    if (distance(now.pixel(x, y), trayBaseline_.pixel(x, y)) > 24) box |= QRect(x, y, 1, 1);
            box.translate(bar.topLeft());
            // The same box in two polls running, and at least 6 by 6: an icon still being painted
            // usually grows from one to the next.
            bool settled = box.width() >= 6 && box.height() >= 6 && box == last;
            last = box;
            if (settled) found = box;
            return settled;
        },
        timeout);
    // Only a note on stderr, not a test failure: the caller gets an empty rectangle and decides
    // what that means.
    if (found.isEmpty())
        std::fprintf(stderr, "e2e: no icon found in the bar; the last change seen: %d,%d %dx%d\n", last.x(), last.y(),
                     last.width(), last.height());
    return found;
}

// --- input ------------------------------------------------------------------------------------

void Desktop::movePointer(int x, int y) {
    if (!connected()) return;
    // Sent through the XTEST extension, so that clients see it as real input. The detail of 0
    // makes the position absolute, in root coordinates.
    xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    sync();
}

QPoint Desktop::pointer() {
    if (!connected()) return {};
    auto r = awaitReply(conn_, xcb_query_pointer(conn_, root_), xcb_query_pointer_reply);
    return r ? QPoint(r->root_x, r->root_y) : QPoint();
}

// Presses at the pointer's present place and keeps the button down until buttonUp, so that a test
// can move in between and make a drag.
void Desktop::buttonDown(int button) {
    if (!connected()) return;
    xcb_test_fake_input(conn_, XCB_BUTTON_PRESS, static_cast<std::uint8_t>(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                        0);
    sync();
}

void Desktop::buttonUp(int button) {
    if (!connected()) return;
    xcb_test_fake_input(conn_, XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                        0);
    sync();
}

void Desktop::click(int button) {
    buttonDown(button);
    buttonUp(button);
}

// Takes the name of a key's position, not of its symbol: "AE01" is the first key of the digit row,
// whatever the layout prints on it. Returns 0 after a recorded failure.
xcb_keycode_t Desktop::keycode(std::string_view xkbName) {
    if (!connected()) return 0;
    // Read from the server each time: a test may switch the layout meanwhile.
    static XkbContext xkb;
    if (!xkb_x11_setup_xkb_extension(conn_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
        return fail("no XKB on the server"), 0;
    std::int32_t device = xkb_x11_get_core_keyboard_device_id(conn_);
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(xkb.ctx, conn_, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return fail("cannot read the keymap"), 0;
    xkb_keycode_t code = xkb_keymap_key_by_name(keymap, std::string(xkbName).c_str());
    xkb_keymap_unref(keymap);
    // A core keycode has 8 bits, so a key that XKB numbers above 255 could not be sent through
    // XTEST; the cast below would turn it into another key.
    if (code == XKB_KEYCODE_INVALID || code > 255) return fail("no key named " + std::string(xkbName)), 0;
    return static_cast<xcb_keycode_t>(code);
}

void Desktop::keyDown(xcb_keycode_t code) {
    // A code of 0 comes from a failed keycode(), which has recorded the failure already, so
    // nothing is sent.
    if (!connected() || !code) return;
    xcb_test_fake_input(conn_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

void Desktop::keyUp(xcb_keycode_t code) {
    if (!connected() || !code) return;
    xcb_test_fake_input(conn_, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

// Looks the modifiers up before pressing any, then holds them around the key and lets go in
// reverse order. For "AE01" with "LALT": LALT down, AE01 down, AE01 up, LALT up.
void Desktop::pressKeycode(xcb_keycode_t code, std::initializer_list<std::string_view> modifiers) {
    std::vector<xcb_keycode_t> held;
    for (auto m : modifiers) held.push_back(keycode(m));
    for (auto m : held) keyDown(m);
    keyDown(code);
    keyUp(code);
    for (auto it = held.rbegin(); it != held.rend(); ++it) keyUp(*it);
}

void Desktop::pressKey(std::string_view xkbName, std::initializer_list<std::string_view> modifiers) {
    pressKeycode(keycode(xkbName), modifiers);
}

// --- the screen -------------------------------------------------------------------------------

QImage Desktop::grab(const QRect& area) {
    if (!connected()) return {};
    // A null area stands for the whole root. Any other is cut to the root, since the server
    // refuses an image that reaches past it, so the picture can be smaller than asked: an area of
    // 50x20 at -10,0 gives 40x20, and its pixel 0,0 is the root's, not the area's corner.
    QRect r = (area.isNull() ? rootRect_ : area).intersected(rootRect_);
    if (r.isEmpty()) return {};
    auto image = awaitReply(conn_,
                            xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(r.x()),
                                          static_cast<std::int16_t>(r.y()), static_cast<std::uint16_t>(r.width()),
                                          static_cast<std::uint16_t>(r.height()), ~0u),
                            xcb_get_image_reply);
    if (!image) return {};
    const std::uint8_t* data = xcb_get_image_data(image.get());
    const int length = xcb_get_image_data_length(image.get());
    const int bpp = visual_.bitsPerPixel;
    const int pad = visual_.scanlinePad;
    // Rows are padded to a multiple of scanlinePad bits. At 16 bits a pixel and a pad of 32, 100
    // pixels take 200 bytes, but 101 take 1616 bits, rounded up to 1632, which is 204 bytes.
    const size_t stride = static_cast<size_t>((r.width() * bpp + pad - 1) / pad * pad / 8);
    // Checked before any row is read, so that a short reply cannot lead past its end. Sizes other
    // than 16 and 32 bits a pixel give a null image.
    if (static_cast<size_t>(length) < stride * static_cast<size_t>(r.height()) || (bpp != 16 && bpp != 32)) return {};
    QImage out(r.width(), r.height(), QImage::Format_RGB32);
    if (bpp == 32 && visual_.red == 0xff0000u && visual_.green == 0xff00u && visual_.blue == 0xffu) {
        // Depth 24 at 32 bits a pixel, least significant byte first: QImage's RGB32 in memory.
        for (int y = 0; y < r.height(); ++y)
            std::memcpy(out.scanLine(y), data + static_cast<size_t>(y) * stride, static_cast<size_t>(r.width()) * 4);
        return out;
    }
    // Any other layout (depth 16's 5-6-5, depth 30's 10 bits a channel): each channel by its mask,
    // scaled to 8 bits.
    struct Channel {
        std::uint32_t mask;
        int shift = 0;
        // Stays 1 for an empty mask, so that the division below is defined and the channel comes
        // out as 0.
        std::uint32_t max = 1;
        explicit Channel(std::uint32_t m) : mask(m) {
            if (!mask) return;
            while (!((mask >> shift) & 1u)) ++shift;
            max = mask >> shift;
        }
        // The reverse of pixelOf, up to rounding: a red of 128 is stored as 16 in 5 bits and comes
        // back as 16 * 255 / 31 = 131. This is why the tests compare colours with a tolerance.
        int operator()(std::uint32_t v) const { return static_cast<int>(((v & mask) >> shift) * 255u / max); }
    };
    const Channel red(visual_.red), green(visual_.green), blue(visual_.blue);
    for (int y = 0; y < r.height(); ++y) {
        const std::uint8_t* line = data + static_cast<size_t>(y) * stride;
        auto* to = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < r.width(); ++x) {
            std::uint32_t v = 0;
            if (bpp == 16) {
                std::uint16_t p;
                // Copied and not read through a cast pointer, since the bytes of the reply carry
                // no alignment or type that would allow it.
                std::memcpy(&p, line + x * 2, 2);
                v = p;
            } else {
                std::memcpy(&v, line + x * 4, 4);
            }
            to[x] = qRgb(red(v), green(v), blue(v));
        }
    }
    return out;
}

// Returns the path of the picture, or an empty path when there is nothing to grab, no artifacts
// folder is set or the file cannot be written. The name may hold any characters, as sanitized()
// turns it into a file name.
std::filesystem::path Desktop::saveScreenshot(const std::string& name, const QRect& area) {
    QImage image = grab(area);
    if (image.isNull() || artifacts_.empty()) return {};
    std::filesystem::create_directories(artifacts_);
    auto path = artifacts_ / (sanitized(name) + ".png");
    return image.save(QString::fromStdString(path.string()), "PNG") ? path : std::filesystem::path();
}

// Copies the logs that are not empty, and the settings file if there is one, out of the sandbox.
// It has to run before stop(), which deletes the sandbox. Copy errors are ignored, so a log that
// cannot be saved adds no failure of its own.
void Desktop::saveLogs() {
    if (artifacts_.empty() || sandbox_.empty()) return;
    auto dir = artifacts_ / "logs";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    for (const auto& entry : std::filesystem::directory_iterator(sandbox_ / "logs", ignored))
        if (entry.file_size(ignored) > 0)
            std::filesystem::copy_file(entry.path(), dir / entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing, ignored);
    if (auto settings = readSettings()) {
        std::ofstream out(dir / "Spotlumen.conf", std::ios::binary);
        out << *settings;
    }
}

}  // namespace e2e
