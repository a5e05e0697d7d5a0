// The tray icon on the trays presenters run, and without one: a D-Bus tray (xfce4-panel with its
// StatusNotifierItem plugin, in a D-Bus session of the test's own) shows the icon and its menu and
// rests; the icon toggles the panel whatever the click's length, on a tray that sends the click
// over D-Bus and on an XEmbed tray (tint2); without any tray the program says so and its hot keys
// work; a second launch opens the running program's panel; Alt moved to another modifier still
// works; and a Wayland session is named.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/DesktopTest.h"

namespace e2e {
namespace {

constexpr QRgb haloYellow = qRgb(255, 214, 26);
// The bar that both panel hosts put along the top of the left monitor.
const QRect kBar{0, 0, kMonitorWidth, 28};

// A 28-pixel xfce4-panel bar on top of the primary monitor with a task list and the D-Bus tray
// (no clock: its ticking would change the bar's pixels at any moment).
constexpr const char* kXfcePanelLayout = R"(<?xml version="1.0" encoding="UTF-8"?>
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
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="tasklist"/>
    <property name="plugin-2" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-3" type="string" value="sntray"/>
  </property>
</channel>
)";

// A tint2 bar on top of the left monitor holding only an XEmbed tray.
constexpr const char* kTint2Config = R"(
panel_items = S
panel_size = 100% 28
panel_position = top center horizontal
panel_monitor = 1
panel_layer = top
strut_policy = follow_size
wm_menu = 0
panel_dock = 0
background_color = #303030 100
systray_padding = 4 2 4
systray_icon_size = 22
)";

class Tray : public DesktopTest {
protected:
    // --- the desktop's parts ------------------------------------------------------------------
    // A session bus of the test's own, for the D-Bus tray and the program.
    bool startBus() {
        const std::string address = "unix:path=" + (desktop().sandbox() / "session-bus").string();
        bus_ = desktop().launchTool({"dbus-daemon", "--session", "--nofork", "--address=" + address});
        if (!bus_) return false;
        busEnv_ = {{"DBUS_SESSION_BUS_ADDRESS", address}};
        const bool up = waitUntil(
            [&] { return bus_->running() && std::filesystem::exists(desktop().sandbox() / "session-bus"); }, 10s);
        EXPECT_TRUE(up) << "the session bus did not start: " << bus_->describe() << "\n" << bus_->err();
        return up;
    }
    // One call on the session bus; its printed reply, or none on failure.
    std::optional<std::string> busCall(std::vector<std::string> args) {
        std::vector<std::string> argv = {"dbus-send", "--session", "--print-reply"};
        argv.insert(argv.end(), args.begin(), args.end());
        Process* call = desktop().launchTool(argv, busEnv_);
        if (!call || !call->waitExit(10s) || call->exitCode() != 0) return std::nullopt;
        return call->out();
    }
    // The D-Bus names of the tray items the host has taken in.
    std::vector<std::string> registeredItems() {
        auto reply = busCall({"--dest=org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                              "org.freedesktop.DBus.Properties.Get", "string:org.kde.StatusNotifierWatcher",
                              "string:RegisteredStatusNotifierItems"});
        std::vector<std::string> names;
        if (!reply) return names;
        static const std::regex item("string \"([^\"/]+)/[^\"]*\"");
        for (std::sregex_iterator it(reply->begin(), reply->end(), item), end; it != end; ++it)
            names.push_back((*it)[1]);
        return names;
    }

    bool startXfcePanel() {
        if (!startBus()) return false;
        const auto dir = desktop().configHome() / "xfce4" / "xfconf" / "xfce-perchannel-xml";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "xfce4-panel.xml") << kXfcePanelLayout;
        host_ = desktop().launchTool({"xfce4-panel"}, busEnv_);
        if (!host_) return false;
        // Up when the tray watches for items on the bus and the bar is painted and still.
        const bool up = desktop().waitFor(
            [&] {
                if (!busCall({"--dest=org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                              "org.freedesktop.DBus.Peer.Ping"}))
                    return false;
                QImage a = desktop().grab(kBar);
                return !a.isNull() && !isUniform(a, a.rect(), 2) && desktop().grab(kBar) == a;
            },
            20s);
        EXPECT_TRUE(up) << "xfce4-panel with its D-Bus tray did not start: " << host_->describe() << "\n"
                        << host_->err();
        return up;
    }

    bool startTint2() {
        const auto config = desktop().sandbox() / "tint2rc";
        std::ofstream(config) << kTint2Config;
        host_ = desktop().launchTool({"tint2", "-c", config.string()});
        if (!host_) return false;
        const bool up = desktop().waitFor(
            [&] { return desktop().selectionOwner("_NET_SYSTEM_TRAY_S0") != XCB_NONE && hostBar() != XCB_NONE; }, 15s);
        EXPECT_TRUE(up) << "tint2 did not start: " << host_->describe() << "\n" << host_->err();
        return up;
    }
    // The host's bar: its largest window on screen.
    xcb_window_t hostBar() {
        xcb_window_t best = XCB_NONE;
        int bestArea = 0;
        for (xcb_window_t w : desktop().windowsOfPid(host_->pid())) {
            if (!desktop().viewable(w)) continue;
            const QRect g = desktop().geometry(w);
            if (g.width() * g.height() > bestArea) best = w, bestArea = g.width() * g.height();
        }
        return best;
    }
    // The program's icon embedded in the XEmbed host's bar, once there is exactly one.
    xcb_window_t waitForEmbeddedIcon() {
        xcb_window_t icon = XCB_NONE;
        desktop().waitFor(
            [&] {
                std::vector<xcb_window_t> icons;
                if (const xcb_window_t bar = hostBar())
                    for (xcb_window_t w : desktop().descendants(bar))
                        if (desktop().pidOf(w) == program->pid() && desktop().viewable(w)) icons.push_back(w);
                icon = icons.size() == 1 ? icons[0] : XCB_NONE;
                return icon != XCB_NONE;
            },
            15s);
        return icon;
    }

    // --- the program ----------------------------------------------------------------------------
    Process* launch(EnvironmentChanges changes = {}) {
        changes.insert(busEnv_.begin(), busEnv_.end());
        program = desktop().launchProgram({}, changes);
        return program;
    }
    // The program's window on screen that is neither its tray icon nor a monitor-sized overlay:
    // the panel's. XCB_NONE while none shows.
    xcb_window_t shownPanel() {
        for (xcb_window_t w : desktop().windowsOfPid(program->pid())) {
            if (w == icon || !desktop().viewable(w) || desktop().overrideRedirect(w)) continue;
            const QRect g = desktop().geometry(w);
            if (g.size() != QSize(kMonitorWidth, kMonitorHeight) && g.width() > 200) return w;
        }
        return XCB_NONE;
    }
    bool panelShows(bool open) {
        return desktop().waitFor([&] { return (shownPanel() != XCB_NONE) == open; }, 5s);
    }
    // The panel stays as it is for a while (no late press report changes it).
    bool panelStays(bool open) {
        return !desktop().waitFor([&] { return (shownPanel() != XCB_NONE) != open; }, 600ms);
    }
    // Whether the halo's ring shows around `p`.
    bool haloAt(QPoint p) {
        QImage shot = desktop().grab({p - QPoint(80, 80), QSize(160, 160)});
        return !shot.isNull() && countNear(shot, shot.rect(), haloYellow, 40) > 100;
    }
    // A click of `ms` milliseconds at `p`.
    void clickFor(QPoint p, int ms) {
        desktop().movePointer(p);
        desktop().buttonDown(1);
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        desktop().buttonUp(1);
        desktop().sync();
    }

    Process* program = nullptr;
    xcb_window_t icon = XCB_NONE;
    Process* bus_ = nullptr;
    Process* host_ = nullptr;
    EnvironmentChanges busEnv_;
};

// The box of the bar's pixels that differ between two pictures of it; empty when none do.
QRect changedBox(const QImage& a, const QImage& b) {
    QRect box;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (distance(a.pixel(x, y), b.pixel(x, y)) > 24) box |= QRect(x, y, 1, 1);
    return box;
}

// The middle rows of the lines of dark text in `area` of `image`, top to bottom.
std::vector<int> textLines(const QImage& image, const QRect& area) {
    std::vector<int> lines;
    int start = -1;
    for (int y = area.top(); y <= area.bottom() + 1; ++y) {
        bool ink = false;
        for (int x = area.left(); y <= area.bottom() && x <= area.right() && !ink; ++x)
            ink = luma(image.pixel(x, y)) < 90;
        if (ink && start < 0) start = y;
        if (!ink && start >= 0) {
            if (y - start >= 5) lines.push_back((start + y - 1) / 2);
            start = -1;
        }
    }
    return lines;
}

TEST_F(Tray, ADBusTrayShowsTheIconAndItsMenuOpensThePanelBelowTheBarAndTheHostRests) {
    DesktopOptions options;
    options.tray = false;
    ASSERT_TRUE(startDesktop(options));
    ASSERT_TRUE(startXfcePanel());
    const QImage before = desktop().grab(kBar);
    ASSERT_TRUE(launch());

    // The host takes the item in and draws it: a new picture in the bar.
    ASSERT_TRUE(desktop().waitFor([&] { return registeredItems().size() == 1; }, 15s))
        << "the tray never took the item in\n"
        << program->output();
    QRect drawn;
    ASSERT_TRUE(desktop().waitFor(
        [&] {
            drawn = changedBox(before, desktop().grab(kBar));
            return !drawn.isEmpty() && drawn.width() <= 32;
        },
        10s))
        << "no icon drawn in the bar; changed " << drawn.x() << "," << drawn.y() << " " << drawn.width() << "x"
        << drawn.height();
    desktop().saveScreenshot("bar-with-icon", {kMonitorWidth - 400, 0, 400, 28});

    // Nothing moves: the host reads the menu once and then asks nothing more of it.
    Process* monitor =
        desktop().launchTool({"dbus-monitor", "--session", "interface='com.canonical.dbusmenu'"}, busEnv_);
    ASSERT_NE(monitor, nullptr);
    std::this_thread::sleep_for(3s);
    monitor->stop();
    const std::string seen = monitor->out();
    ASSERT_NE(seen.find("NameAcquired"), std::string::npos) << "dbus-monitor saw nothing: " << monitor->err();
    std::size_t calls = 0;
    for (std::size_t at = seen.find("method call"); at != std::string::npos; at = seen.find("method call", at + 1))
        ++calls;
    EXPECT_LT(calls, 20u) << "the host keeps asking for the menu";
    EXPECT_EQ(seen.find("NO_DBUSMENU"), std::string::npos);

    // This host opens the item's menu on a click: the program's words, and "Spotlumen" in it
    // opens the panel below the bar, inside the left monitor.
    const QPoint iconAt = drawn.center();
    const QImage barBeforeMenu = desktop().grab({0, 0, kMonitorWidth, 400});
    clickFor(iconAt, 50);
    // Five entries drawn, the fourth of which, past the three toggles, is "Spotlumen".
    QImage menu;
    QRect menuBox;
    std::vector<int> lines;
    ASSERT_TRUE(desktop().waitFor(
        [&] {
            menu = desktop().grab({0, 0, kMonitorWidth, 400});
            menuBox = changedBox(barBeforeMenu, menu);
            if (menuBox.height() < 80) return false;
            lines = textLines(menu, menuBox.adjusted(0, kBar.height(), 0, 0));
            return lines.size() == 5;
        },
        5s))
        << "no menu of five entries opened on the icon; " << lines.size() << " lines";
    desktop().saveScreenshot("menu", menuBox.adjusted(-10, 0, 10, 10));
    clickFor({menuBox.center().x(), lines[3]}, 50);
    ASSERT_TRUE(panelShows(true)) << "the menu's Spotlumen entry did not open the panel";
    const QRect frame = desktop().geometry(desktop().topLevelOf(shownPanel()));
    desktop().saveScreenshot("panel", frame.adjusted(-20, -frame.top(), 20, 20));
    EXPECT_GE(frame.top(), kBar.bottom() + 1) << "the panel lies over the bar";
    EXPECT_TRUE(QRect(0, 0, kMonitorWidth, kMonitorHeight).contains(frame)) << "outside the left monitor";

    // A click on another spot of the bar (the host's window) closes it.
    clickFor({kMonitorWidth / 2, 14}, 50);
    EXPECT_TRUE(panelShows(false)) << "a click on the bar left the panel open";
}

// A tray that activates the item over D-Bus, sent on the release of a click in the host's own
// window: the press reaches the program as a press outside its panel, before or after the
// activation. Each click toggles the panel, whatever its length.
TEST_F(Tray, ADBusActivationTogglesThePanelAtTheClickPointWhateverTheClicksLength) {
    DesktopOptions options;
    options.tray = false;
    ASSERT_TRUE(startDesktop(options));
    ASSERT_TRUE(startXfcePanel());
    ASSERT_TRUE(launch());
    std::vector<std::string> items;
    ASSERT_TRUE(desktop().waitFor([&] { return (items = registeredItems()).size() == 1; }, 15s));
    const QPoint at{1000, 14};  // an empty part of the bar
    auto activatingClick = [&](int ms) {
        desktop().movePointer(at);
        desktop().buttonDown(1);
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ASSERT_TRUE(busCall({"--dest=" + items[0], "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate",
                             "int32:" + std::to_string(at.x()), "int32:" + std::to_string(at.y())}));
        desktop().buttonUp(1);
        desktop().sync();
    };
    bool open = false;
    for (int ms : {0, 0, 400, 400, 0, 1500, 1500, 100}) {
        activatingClick(ms);
        open = !open;
        ASSERT_TRUE(panelShows(open) && panelStays(open))
            << "a click of " << ms << " ms did not leave the panel " << (open ? "open" : "closed");
        if (open) {
            // Hung at the click point, below the bar.
            const QRect frame = desktop().geometry(desktop().topLevelOf(shownPanel()));
            EXPECT_LE(std::abs(frame.center().x() - at.x()), 2) << frame.center().x();
            EXPECT_GE(frame.top(), kBar.bottom() + 1);
            EXPECT_LT(frame.top(), kBar.bottom() + 20);
        }
    }
}

TEST_F(Tray, AClickOnTheIconOfAnXEmbedTrayTogglesThePanelWhateverItsLength) {
    DesktopOptions options;
    options.tray = false;
    ASSERT_TRUE(startDesktop(options));
    ASSERT_TRUE(startTint2());
    ASSERT_TRUE(launch());
    icon = waitForEmbeddedIcon();
    ASSERT_NE(icon, XCB_NONE) << "no icon in tint2's tray\n" << program->output();
    const QRect g = desktop().geometry(icon);
    bool open = false;
    int n = 0;
    for (int ms : {0, 0, 400, 400, 1500, 1500, 100}) {
        // Alternate the icon's halves, further apart than a double click.
        clickFor({n++ % 2 ? g.right() - 3 : g.left() + 3, g.center().y()}, ms);
        open = !open;
        ASSERT_TRUE(panelShows(open) && panelStays(open))
            << "a click of " << ms << " ms did not leave the panel " << (open ? "open" : "closed");
        std::this_thread::sleep_for(500ms);  // the next click is not the second of a double click
        if (n == 1) {
            const QRect frame = desktop().geometry(shownPanel());
            desktop().saveScreenshot("tint2-panel", frame.adjusted(-40, -frame.top(), 40, 20));
            EXPECT_GE(frame.top(), g.bottom()) << "not below the icon";
        }
    }
}

TEST_F(Tray, WithoutATrayTheProgramSaysSoAndItsHotKeysWork) {
    DesktopOptions options;
    options.tray = false;
    ASSERT_TRUE(startDesktop(options));
    ASSERT_TRUE(launch());
    const std::string line = "no system tray is running";
    ASSERT_TRUE(desktop().waitFor([&] { return program->err().find(line) != std::string::npos; }, 10s))
        << program->output();
    EXPECT_TRUE(program->running());
    // Said once, in one line.
    const std::string err = program->err();
    EXPECT_EQ(err.find(line), err.rfind(line));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    const QPoint p{800, 600};
    desktop().movePointer(p);
    desktop().pressKey("AE01", {"LALT"});
    EXPECT_TRUE(desktop().waitFor([&] { return haloAt(p); }, 5s)) << "Alt+1 did not show the halo";
}

TEST_F(Tray, ASecondLaunchOpensTheRunningProgramsPanelOnThePointersMonitor) {
    ASSERT_TRUE(startDesktop());
    program = startProgramWithIcon();
    ASSERT_NE(program, nullptr);
    icon = desktop().waitForTrayIcon(program->pid());
    Process* first = program;
    // The user works on the right monitor and launches the program again.
    desktop().movePointer({2600, 500});
    Process* second = desktop().launchProgram();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->waitExit(10s));
    EXPECT_EQ(second->exitCode(), 0) << second->describe();
    EXPECT_EQ(second->output(), "Spotlumen is already running; its control panel is open now.\n");
    program = first;
    ASSERT_TRUE(panelShows(true)) << "the running program's panel did not open";
    const xcb_window_t panel = shownPanel();
    const QRect frame = desktop().geometry(desktop().topLevelOf(panel));
    desktop().saveScreenshot("relaunch-panel", {frame.x() - 40, 0, frame.width() + 80, frame.bottom() + 40});
    EXPECT_TRUE(QRect(kMonitorWidth, 0, kMonitorWidth, kMonitorHeight).contains(frame))
        << "not on the pointer's monitor";
    EXPECT_GT(frame.left(), kMonitorWidth + kMonitorWidth / 2) << "not at its top right";
    EXPECT_TRUE(desktop().waitFor([&] { return desktop().focus() == panel; })) << "the panel has no keyboard";
    EXPECT_TRUE(first->running());
}

TEST_F(Tray, AltMovedToAnotherModifierStillDrivesTheHotKeys) {
    ASSERT_TRUE(startDesktop());
    program = startProgramWithIcon();
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(desktop().runTool({"xmodmap", "-e", "clear mod1", "-e", "clear mod3", "-e", "add mod3 = Alt_L Alt_R"}),
              0);
    // Another program's window has the keyboard; Alt+1 must reach the program, not it.
    const xcb_window_t client = desktop().createClientWindow({1000, 200, 600, 400});
    ASSERT_NE(client, XCB_NONE);
    const QPoint p{500, 600};
    desktop().movePointer(p);
    ASSERT_TRUE(desktop().waitFor(
        [&] {
            desktop().pressKey("AE01", {"LALT"});
            return desktop().waitFor([&] { return haloAt(p); }, 1s);
        },
        10s))
        << "Alt (on Mod3) + 1 did not show the halo";
    desktop().saveScreenshot("halo-alt-on-mod3", {p - QPoint(100, 100), QSize(200, 200)});
}

TEST_F(Tray, AWaylandSessionIsNamedOnStderrAndInTheTray) {
    ASSERT_TRUE(startDesktop());
    program = startProgramWithIcon({{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}});
    ASSERT_NE(program, nullptr);
    icon = desktop().waitForTrayIcon(program->pid());
    const std::string line = "Spotlumen needs an X11 session: in this Wayland session it sees only the X11 windows.\n";
    EXPECT_EQ(program->err().substr(0, line.size()), line);
    // The tray's notification: a small window of the program's beside the icon.
    xcb_window_t balloon = XCB_NONE;
    ASSERT_TRUE(desktop().waitFor(
        [&] {
            for (xcb_window_t w : desktop().windowsOfPid(program->pid()))
                if (w != icon && desktop().viewable(w) && desktop().overrideRedirect(w) &&
                    desktop().geometry(w).size() != QSize(kMonitorWidth, kMonitorHeight))
                    balloon = w;
            return balloon != XCB_NONE;
        },
        10s))
        << "no notification in the tray";
    const QRect g = desktop().geometry(balloon);
    desktop().saveScreenshot("wayland-notice", g.adjusted(-10, -10, 10, 10));
    EXPECT_LT(g.top(), 200) << "not at the tray";
    // The program runs on: its hot keys work.
    const QPoint p{800, 600};
    desktop().movePointer(p);
    desktop().pressKey("AE01", {"LALT"});
    EXPECT_TRUE(desktop().waitFor([&] { return haloAt(p); }, 5s)) << "Alt+1 did not show the halo";
}

}  // namespace
}  // namespace e2e
