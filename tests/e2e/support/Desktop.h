// A virtual X desktop for end-to-end tests: Xvfb on a display number of its own with monitors
// side by side (by default two of 1920 × 1080), optionally a window manager, a compositing manager
// and a tray host of a chosen kind, and the programs a test launches in it. It drives input with
// XTest, reads the screen at any depth, finds windows, and ends every process it started, by its
// id, when it is stopped or destroyed. What the build's programs wrote to stderr is kept with the
// test's artifacts, and a sanitizer report in it fails the test.
//
// Everything runs in a private sandbox: HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and the caches
// are temporary folders, there is no session manager, and the session bus is either none or a
// private one of this desktop, so nothing a test does touches the user's own settings or desktop.
#pragma once

#include <xcb/xcb.h>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/x11/Xcb.h"
#include "support/Process.h"
#include "support/XServer.h"

namespace e2e {

using namespace std::chrono_literals;

struct Monitor {
    std::string name;
    QRect geometry;  // root coordinates, y down
};

// The default root is 3840 × 1080: two 1920 × 1080 monitors, "left" (with the `screen` output) at
// x 0 and "right" at x 1920.
constexpr int kMonitorWidth = 1920;
constexpr int kMonitorHeight = 1080;

inline std::vector<Monitor> defaultMonitors() {
    return {{"left", QRect(0, 0, kMonitorWidth, kMonitorHeight)},
            {"right", QRect(kMonitorWidth, 0, kMonitorWidth, kMonitorHeight)}};
}

enum class TrayKind {
    Trayer,       // an XEmbed tray host at the top right of the first monitor (160 × 32)
    Tint2,        // an XEmbed tray in a panel at the top right of the first monitor (160 × 32)
    XfceSntray,   // a 28-pixel bar along the top with a D-Bus (StatusNotifierItem) tray; in a session bus
    XfceSystray,  // the same bar with an XEmbed tray; in a session bus
    // The trays of whole desktops, in a session bus, with their own window manager and compositing
    // (WindowManagerKind::Marco, WindowManagerKind::Cinnamon): mate-panel's notification area, a
    // D-Bus and XEmbed tray in a bar along the top; and Cinnamon's bar along the bottom, where
    // xapp-sn-watcher hands D-Bus items to Cinnamon's own applet.
    MatePanel,
    Cinnamon,
    I3bar,  // i3's bar, started by i3 itself, with its XEmbed tray (WindowManagerKind::I3 only)
    // Plasma 5's shell (its default panel along the bottom, its D-Bus tray) with kded5's item
    // watcher and xembedsniproxy; in a session bus (WindowManagerKind::KWin only). Its Qt 5 sees
    // the two monitors as one screen: the panel lies across the middle of the root.
    Plasma,
};
// The window manager: openbox, or a whole desktop's own (which may composite itself: marco,
// muffin, and kwin_x11 unless told otherwise).
enum class WindowManagerKind {
    Openbox,
    Marco,     // marco --composite: it composites too
    Cinnamon,  // cinnamon on muffin: the window manager, the compositing and the bar, in one
    I3,        // i3 with Debian's stock configuration (/etc/i3/config): i3bar at the bottom, Alt+1/2/3 taken
    Muffin,    // Cinnamon's window and compositing manager (on its own: no cinnamon shell); in a session bus
    KWin,      // kwin_x11, compositing with OpenGL on llvmpipe (KWIN_COMPOSE=X: not compositing); in a session bus
};
enum class CompositorKind {
    Xcompmgr,
    Picom,  // with its xrender backend, no shadows and no fading
};

std::string describe(TrayKind kind);
std::string describe(CompositorKind kind);
std::string describe(WindowManagerKind kind);

struct DesktopOptions {
    bool xServer = true;        // false: only the sandbox, for a launch without any display
    bool windowManager = true;  // of `windowManagerKind`
    WindowManagerKind windowManagerKind = WindowManagerKind::Openbox;
    EnvironmentChanges windowManagerEnvironment;  // as KWIN_COMPOSE
    bool compositor = true;                       // a compositing manager of `compositorKind`
    CompositorKind compositorKind = CompositorKind::Xcompmgr;
    bool tray = true;  // a tray host of `trayKind`
    TrayKind trayKind = TrayKind::Trayer;
    bool trayAtBottom = false;  // trayer's and tint2's bar at the bottom right instead of the top right
    // A private D-Bus session bus whose address every child gets. Always there with an xfce4-panel
    // tray; without one, children get an address where no bus listens.
    bool sessionBus = false;
    QRgb background = 0xff4f5b66;  // the desktop's plain colour (not black: a blanked screen shows)
    int depth = 24;                // of the screen: 16, 24 or 30
    // The monitors, the first on the server's one output; the root is their bounding box.
    std::vector<Monitor> monitors = defaultMonitors();
    std::vector<std::string> disabledExtensions;  // of the X server, as "MIT-SHM"
    EnvironmentChanges programEnvironment;        // for the build's executables, as QT_SCREEN_SCALE_FACTORS
};

class Desktop {
public:
    Desktop();
    ~Desktop();  // stop()
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Starts the desktop and waits until each part is up (the X server answers, both monitors
    // exist, the window manager manages a probe window, the compositor and the tray own their
    // selections and the tray is painted). On failure: a test failure that says which part and
    // why, and false.
    bool start(const DesktopOptions& options = {});
    // The programs of `options` that this machine lacks, as "kwin_x11 plasmashell"; empty when
    // the desktop can start. Tests of a desktop whose programs are missing skip with it.
    static std::string missingPrograms(const DesktopOptions& options);
    // Ends every process started here, programs first and the X server last.
    void stop();

    // --- where it lives -----------------------------------------------------------------------
    int displayNumber() const { return display_; }
    std::string display() const { return ":" + std::to_string(display_); }
    const std::filesystem::path& sandbox() const { return sandbox_; }
    std::filesystem::path configHome() const { return sandbox_ / "config"; }
    std::filesystem::path runtimeDir() const { return sandbox_ / "runtime"; }
    // The environment every child gets: the sandbox, DISPLAY, the session bus, SPOTLUMEN_FONTS,
    // Qt on xcb.
    Environment environment() const;
    const DesktopOptions& options() const { return options_; }
    int depth() const { return options_.depth; }
    // The root's area, the bounding box of the monitors it started with.
    QRect rootRect() const { return rootRect_; }

    // The program's settings file, $XDG_CONFIG_HOME/Spotlumen/Spotlumen.conf.
    std::filesystem::path settingsPath() const;
    void writeSettings(std::string_view raw) const;
    std::optional<std::string> readSettings() const;  // none when there is no file

    // Screenshots and logs of this test go here (created on first use).
    void setArtifactDir(std::filesystem::path dir) { artifacts_ = std::move(dir); }
    const std::filesystem::path& artifactDir() const { return artifacts_; }

    // --- processes ----------------------------------------------------------------------------
    // Launches an executable of the build (SPOTLUMEN_BINARY_DIR/<name>): the program or a test
    // driver, with the desktop's programEnvironment and then `changes`. The desktop owns it; null
    // (and a test failure) when it cannot be started. When the desktop stops, its logs are copied
    // to the artifact dir, and a sanitizer report in its stderr is a test failure.
    Process* launch(const std::string& name, const std::vector<std::string>& args = {},
                    const EnvironmentChanges& changes = {});
    Process* launchProgram(const std::vector<std::string>& args = {}, const EnvironmentChanges& changes = {}) {
        return launch("spotlumen", args, changes);
    }
    // Launches a tool from PATH in the desktop's environment.
    Process* launchTool(const std::vector<std::string>& argv, const EnvironmentChanges& changes = {});
    // Runs a tool to its end; its exit code, or -1 when it failed to start or did not end in time.
    int runTool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 20s);

    Process* xServer() const { return server_ ? &server_->process() : nullptr; }
    Process* windowManager() const { return windowManager_.get(); }
    Process* compositor() const { return compositor_.get(); }
    // i3's bar is i3's: the tray host is then the window manager's process.
    Process* tray() const {
        return tray_ ? tray_.get() : trayKind_ == TrayKind::I3bar && options_.tray ? windowManager_.get() : nullptr;
    }
    Process* sessionBus() const { return bus_.get(); }
    // Starts a part later, or again (after stopTray(), say), of the desktop's kind or another;
    // waits until it is up: the compositor owns _NET_WM_CM_S0; an XEmbed tray owns
    // _NET_SYSTEM_TRAY_S0, a D-Bus tray has org.kde.StatusNotifierWatcher on the bus, and its panel
    // is on screen and painted.
    bool startWindowManager();
    bool startCompositor();
    bool startCompositor(CompositorKind kind);
    bool startTray();
    bool startTray(TrayKind kind);
    // End the part and wait until its selection (or bus name) is free.
    void stopTray();
    void stopCompositor();
    TrayKind trayKind() const { return trayKind_; }
    // Whether the window manager composites itself and the frame sync waits for its composition as
    // for a compositing manager's (marco, and cinnamon on muffin; muffin and kwin_x11 alone are
    // waited for by their tests).
    bool windowManagerComposites() const {
        return windowManager_ && (options_.windowManagerKind == WindowManagerKind::Marco ||
                                  options_.windowManagerKind == WindowManagerKind::Cinnamon);
    }
    // The tray host's bar: its panel window, or, where the bar is drawn by the window manager
    // itself (Cinnamon), the part of the root below the work area. Empty without a tray.
    QRect trayBarArea();
    // Whether the running tray host shows D-Bus items (StatusNotifierItem) rather than XEmbed ones.
    // xfce4-panel's XEmbed tray plugin also runs the watcher of D-Bus items, and then shows the
    // program's icon as one.
    bool statusNotifierTray() const { return tray_ && statusNotifier_; }
    // Ends the X server abruptly (SIGKILL), as when it crashes; the desktop's connection is gone.
    void killXServer();

    // --- the X server -------------------------------------------------------------------------
    xcb_connection_t* connection() const { return conn_; }
    xcb_window_t root() const { return root_; }
    bool connected() const;
    // A round trip: every request sent before it has been handled by the server.
    void sync();
    // Polls `done` (which may query the server) until true or `timeout`; whether it became true.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);
    // Waits until the screen shows what the input sent before this call made the program draw: a
    // frame-sync request ("_SPOTLUMEN_FRAME_SYNC") goes to the program's single-instance owner
    // window on this desktop's connection, behind that input, and the program answers once its
    // next frame is on the server. While a compositing manager runs, a probe pixel of this desktop
    // then changes colour, and the wait goes on until the manager has composited that change too:
    // damage is composited in order, so the program's frame shows by then. False, with a test
    // failure that says which step did not happen, when no answer comes within `timeout`.
    bool syncWithProgram(std::chrono::milliseconds timeout = 5s);
    // Waits until a program owns the single-instance selection and answers a frame sync: it has
    // launched, its hot keys are grabbed. False, with a test failure, when not within `timeout`.
    bool waitForProgram(std::chrono::milliseconds timeout = 15s);
    // The bytes of the program's C heap in use (a "_SPOTLUMEN_HEAP" request to its owner window,
    // answered from its event loop once the events before it are handled); none, with a test
    // failure, when no answer comes within `timeout`.
    std::optional<std::uint64_t> programHeapBytes(std::chrono::milliseconds timeout = 5s);

    xcb_atom_t atom(std::string_view name);
    xcb_window_t selectionOwner(std::string_view selection);
    std::vector<Monitor> monitors();
    // Adds a monitor (xrandr --setmonitor, on no output) or removes one by name, and waits until
    // the server lists it or no longer does.
    bool addMonitor(const Monitor& monitor);
    bool removeMonitor(const std::string& name);

    // --- the session bus ----------------------------------------------------------------------
    // Empty without a bus.
    std::string sessionBusAddress() const { return busAddress_; }
    bool busNameOwned(const std::string& name);
    // The items the StatusNotifierWatcher has registered ("<bus name>/<path>" or a bus name).
    std::vector<std::string> statusNotifierItems();

    // --- windows ------------------------------------------------------------------------------
    std::vector<xcb_window_t> children(xcb_window_t parent);
    std::vector<xcb_window_t> topLevels() { return children(root_); }
    xcb_window_t parent(xcb_window_t window);
    // The child of the root that holds `window`: its window manager's frame, if it has one.
    xcb_window_t topLevelOf(xcb_window_t window);
    // Every window below `top` (default: the root), depth first, parents before children.
    std::vector<xcb_window_t> descendants(xcb_window_t top = XCB_NONE);
    // The windows of the whole tree whose _NET_WM_PID is `pid`; top-level ones only if asked.
    std::vector<xcb_window_t> windowsOfPid(pid_t pid, bool topLevelOnly = false);
    // The windows of the whole tree whose WM_CLASS class (or instance) is `name`.
    std::vector<xcb_window_t> windowsOfClass(std::string_view name);

    struct WmClass {
        std::string instance, klass;
    };
    std::optional<WmClass> wmClass(xcb_window_t window);
    std::optional<pid_t> pidOf(xcb_window_t window);
    std::string title(xcb_window_t window);  // _NET_WM_NAME, else WM_NAME
    bool viewable(xcb_window_t window);
    bool overrideRedirect(xcb_window_t window);
    QRect geometry(xcb_window_t window);  // root coordinates; null when the window is gone
    // The windows the window manager manages (_NET_CLIENT_LIST).
    std::vector<xcb_window_t> managedClients();
    // The window with the keyboard focus (None, PointerRoot or a window).
    xcb_window_t focus();

    // Creates, maps and focuses a plain white top-level window, like any application's, and
    // waits until it is on screen and has the focus. XCB_NONE (and a test failure) if not.
    xcb_window_t createClientWindow(const QRect& frame, const std::string& title = "e2e client");
    void destroyWindow(xcb_window_t window);
    // Creates and maps a window of one plain colour that no window manager manages (override
    // redirect), above the others, or inside `parent` (then `frame` is in its coordinates), and
    // waits until it shows. XCB_NONE (and a test failure) if not.
    xcb_window_t createPatch(const QRect& frame, QRgb colour, xcb_window_t parent = XCB_NONE);

    // The work area the window manager sets (_NET_WORKAREA), else the root.
    QRect workArea();
    // The tray host's panel window; XCB_NONE without a tray, or when the bar is no window of its.
    xcb_window_t trayWindow();
    // The windows of `pid` embedded in the tray and on screen: its tray icons (XEmbed trays only).
    std::vector<xcb_window_t> trayIcons(pid_t pid);
    // Waits until `pid` has exactly one icon on screen in the tray; that icon, or XCB_NONE
    // (XEmbed trays only).
    xcb_window_t waitForTrayIcon(pid_t pid, std::chrono::milliseconds timeout = 15s);
    // Where the tray shows an icon of `pid`, on any kind of tray, once it is painted: an XEmbed
    // icon's window; on a D-Bus tray, which draws the items itself, the box of the tray's pixels
    // that differ from the bar as it was painted before any program was launched (the bar's clock
    // shows a fixed text, and the task list lies in its left half). Empty when none shows within
    // `timeout`.
    QRect waitForTrayIconArea(pid_t pid, std::chrono::milliseconds timeout = 15s);

    // --- input through XTest ------------------------------------------------------------------
    void movePointer(int x, int y);  // root coordinates
    void movePointer(QPoint p) { movePointer(p.x(), p.y()); }
    QPoint pointer();
    void buttonDown(int button);
    void buttonUp(int button);
    void click(int button = 1);
    // Key codes by XKB key name ("AE01", "ESC", "LALT", "NMLK", ...), from the server's keymap.
    xcb_keycode_t keycode(std::string_view xkbName);
    void keyDown(xcb_keycode_t code);
    void keyUp(xcb_keycode_t code);
    // Holds the modifier keys (by XKB key name), presses and releases `key`, releases them.
    void pressKey(std::string_view xkbName, std::initializer_list<std::string_view> modifiers = {});
    void pressKeycode(xcb_keycode_t code, std::initializer_list<std::string_view> modifiers = {});

    // --- the screen ---------------------------------------------------------------------------
    // What the screen shows in `area` (root coordinates; default the whole root), at any depth
    // turned into 8 bits a channel. A null image when the server is gone.
    QImage grab(const QRect& area = {});
    // Saves a grab as <artifact dir>/<name>.png; its path, empty on failure.
    std::filesystem::path saveScreenshot(const std::string& name, const QRect& area = {});
    // Copies every child's log into the artifact dir.
    void saveLogs();

private:
    bool fail(const std::string& what);
    std::unique_ptr<Process> spawn(std::vector<std::string> argv, const std::string& name,
                                   const EnvironmentChanges& changes, int passFd = -1);
    bool startXServer();
    bool startSessionBus();
    bool setMonitors();
    bool spawnTray(TrayKind kind);  // starts it and returns at once
    bool waitForTrayUp(Process* tray);
    QImage trayBar();  // what the tray host's panel shows
    std::optional<std::string> busCall(const std::vector<std::string>& args);
    // Copies the logs of the build's executables to the artifact dir and fails the test on a
    // sanitizer report in one.
    void checkProgramLogs();
    // Ends what the desktop's programs started outside their process groups (i3's exec lines,
    // services a session bus activated): every process whose HOME is this sandbox's.
    void endStragglers();
    std::uint32_t pixelOf(QRgb colour) const;
    void setBackground(QRgb colour);
    void drain();
    // The requester's window and connection, made on first use.
    bool ensureRequester();
    // Sends a request of `type` naming the requester's window to `owner`; its token.
    std::uint32_t askProgram(xcb_window_t owner, std::string_view type);
    // The answer to the request of `token`, none when it does not come by `deadline`.
    std::optional<xcb_client_message_event_t> awaitAnswer(std::uint32_t token,
                                                          std::chrono::steady_clock::time_point deadline);
    bool syncWithCompositor(std::chrono::steady_clock::time_point deadline);
    // Creates and maps a plain white top-level window; returns at once.
    xcb_window_t mapClientWindow(const QRect& frame, const std::string& title);
    std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);

    DesktopOptions options_;
    std::filesystem::path sandbox_;
    std::filesystem::path artifacts_;
    int display_ = -1;
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    QRect rootRect_;
    std::unique_ptr<XServer> server_;
    std::unique_ptr<Process> bus_;
    std::string busAddress_;
    TrayKind trayKind_ = TrayKind::Trayer;
    bool statusNotifier_ = false;
    QImage trayBaseline_;  // a D-Bus tray's bar before any program was launched
    struct VisualMasks {
        std::uint32_t red = 0xff0000, green = 0xff00, blue = 0xff;
        int bitsPerPixel = 32;
        int scanlinePad = 32;
    } visual_;
    std::unique_ptr<Process> windowManager_;
    std::unique_ptr<Process> compositor_;
    std::unique_ptr<Process> tray_;
    std::vector<std::unique_ptr<Process>> trayHelpers_;  // kded5 and xembedsniproxy beside plasmashell
    std::vector<std::unique_ptr<Process>> launched_;
    std::vector<Process*> programs_;                  // of launched_, the build's executables
    std::vector<std::unique_ptr<Process>> finished_;  // stopped parts, kept for their logs
    int toolRuns_ = 0;
    // The frame sync's requester: a window on a connection of its own, which the answers reach.
    platform::x11::Connection syncConn_;
    xcb_window_t syncWindow_ = XCB_NONE;
    std::uint32_t syncToken_ = 0;
    // The compositor's probe: a pixel in the root's bottom-left corner, red and green in turn.
    xcb_window_t probe_ = XCB_NONE;
    bool probeRed_ = false;
    bool serverKilled_ = false;
};

}  // namespace e2e
