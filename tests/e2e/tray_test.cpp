// The tray icon on the trays presenters run, and without one: a D-Bus tray (xfce4-panel with its
// StatusNotifierItem plugin, in the desktop's own D-Bus session) shows the icon and its menu and
// rests; the icon toggles the panel whatever the click's length, on a tray that sends the click
// over D-Bus and on an XEmbed tray (tint2); without any tray the program says so and its hot keys
// work; a second launch opens the running program's panel; Alt moved to another modifier still
// works; and a Wayland session is named.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/Xcb.h"
#include "support/Colours.h"
#include "support/DesktopTest.h"

namespace e2e {
namespace {

using colours::haloYellow;
// The bar that both panel hosts put along the top of the left monitor.
const QRect kBar{0, 0, kMonitorWidth, 28};

// The rows of a menu's picture that hold text, as their middle rows (defined below).
std::vector<int> textLines(const QImage& image, const QRect& area);

class Tray : public DesktopTest {
protected:
    bool start(TrayKind kind, bool windowManager = true) {
        DesktopOptions options;
        options.trayKind = kind;
        options.windowManager = windowManager;
        return startDesktop(options);
    }
    // The D-Bus name of the program's item, once the tray has taken in exactly one.
    std::string waitForItem() {
        std::vector<std::string> items;
        desktop().waitFor([&] { return (items = desktop().statusNotifierItems()).size() == 1; }, 15s);
        return items.size() == 1 ? items[0].substr(0, items[0].find('/')) : std::string();
    }
    // One call on the session bus; whether it was answered.
    bool busCall(std::vector<std::string> args) {
        std::vector<std::string> argv = {"dbus-send", "--session", "--print-reply"};
        argv.insert(argv.end(), args.begin(), args.end());
        return desktop().runTool(argv, 10s) == 0;
    }

    // --- the program ----------------------------------------------------------------------------
    Process* launch(EnvironmentChanges changes = {}) { return program = desktop().launchProgram({}, changes); }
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
    // The program's pop-up menu on screen (an XEmbed tray's), or XCB_NONE.
    xcb_window_t menuWindow() {
        for (xcb_window_t w : desktop().windowsOfPid(program->pid()))
            if (w != icon && desktop().viewable(w) && desktop().overrideRedirect(w) &&
                desktop().geometry(w).height() > 80 && desktop().geometry(w).width() < 600)
                return w;
        return XCB_NONE;
    }
    // Right-clicks the icon of an XEmbed tray and waits for its menu of six entries; its frame, or
    // an empty one.
    QRect openXEmbedMenu() {
        desktop().movePointer(desktop().geometry(icon).center());
        desktop().click(3);
        QRect menu;
        desktop().waitFor(
            [&] {
                const xcb_window_t w = menuWindow();
                menu = w ? desktop().geometry(w) : QRect();
                return !menu.isEmpty() && textLines(desktop().grab(menu), QRect(QPoint(), menu.size())).size() == 6;
            },
            5s);
        return menu;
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

    // The tray's notification: a small window of the program's beside the icon, on screen and
    // not managed. XCB_NONE while none shows.
    xcb_window_t notification() {
        for (xcb_window_t w : desktop().windowsOfPid(program->pid()))
            if (w != icon && desktop().viewable(w) && desktop().overrideRedirect(w) &&
                desktop().geometry(w).size() != QSize(kMonitorWidth, kMonitorHeight))
                return w;
        return XCB_NONE;
    }
    // How often `text` occurs in what the program wrote to stderr.
    int timesSaid(const std::string& text) {
        const std::string err = program->err();
        int n = 0;
        for (auto at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
        return n;
    }

    Process* program = nullptr;
    xcb_window_t icon = XCB_NONE;
};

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

// The parameter: whether a window manager runs. Without one, nobody sets the work area, and only
// the bar's strut keeps the panel off it.
class DBusTray : public Tray, public ::testing::WithParamInterface<bool> {};

TEST_P(DBusTray, ShowsTheIconAndItsMenuOpensThePanelBelowTheBarAndTheHostRests) {
    ASSERT_TRUE(start(TrayKind::XfceSntray, GetParam()));
    ASSERT_TRUE(launch());

    // The host takes the item in and draws it.
    ASSERT_FALSE(waitForItem().empty()) << "the tray never took the item in\n" << program->output();
    const QRect drawn = desktop().waitForTrayIconArea(program->pid());
    ASSERT_FALSE(drawn.isEmpty()) << "no icon drawn in the bar";
    EXPECT_LE(drawn.width(), 32);
    desktop().saveScreenshot("bar-with-icon", {kMonitorWidth - 400, 0, 400, 28});

    // Nothing moves: the host reads the menu once and then asks nothing more of it.
    Process* monitor = desktop().launchTool({"dbus-monitor", "--session", "interface='com.canonical.dbusmenu'"});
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
    // The host's menu is a pop-up window of its own: one that was not on screen before.
    auto popups = [&] {
        std::vector<xcb_window_t> out;
        for (xcb_window_t w : desktop().topLevels())
            if (desktop().viewable(w) && desktop().overrideRedirect(w) && desktop().geometry(w).height() > 80)
                out.push_back(w);
        return out;
    };
    const std::vector<xcb_window_t> before = popups();
    clickFor(iconAt, 50);
    // Six entries drawn, the fourth of which, past the three toggles, is "Spotlumen".
    QRect menuBox;
    std::vector<int> lines;
    ASSERT_TRUE(desktop().waitFor(
        [&] {
            for (xcb_window_t w : popups())
                if (std::find(before.begin(), before.end(), w) == before.end()) menuBox = desktop().geometry(w);
            if (menuBox.isEmpty()) return false;
            lines = textLines(desktop().grab(menuBox), QRect(QPoint(0, 0), menuBox.size()));
            return lines.size() == 6;
        },
        5s))
        << "no menu of six entries opened on the icon; " << lines.size() << " lines";
    for (int& line : lines) line += menuBox.top();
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

INSTANTIATE_TEST_SUITE_P(Desktop, DBusTray, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "WindowManager" : "NoWindowManager";
});

// A tray host that does not answer (hung, or busy calling the program itself: this one calls the
// item's menu at each opening and gives up each call after 200 ms) never stalls the program: it
// asks whether a tray holds its icon without waiting for the answer. The host stands still from
// before the program's look at the tray, a few seconds after its start, until well after it;
// once it runs again, its menu opens on the icon.
TEST_F(Tray, AHostThatDoesNotAnswerNeverStallsTheProgram) {
    ASSERT_TRUE(start(TrayKind::XfceSntray));
    const auto launched = std::chrono::steady_clock::now();
    ASSERT_TRUE(launch());
    ASSERT_FALSE(waitForItem().empty()) << "the tray never took the item in\n" << program->output();
    const QRect drawn = desktop().waitForTrayIconArea(program->pid());
    ASSERT_FALSE(drawn.isEmpty()) << "no icon drawn in the bar";
    // The bar runs its tray plug-in, which holds the watcher and the menu, in a process of its
    // own: every process of the host stands still.
    std::vector<pid_t> host{desktop().tray()->pid()};
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        // pid (comm) state ppid ...
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == host[0]) host.push_back(pid_t(std::stoi(entry.path().filename())));
    }
    ASSERT_GE(host.size(), 2u) << "the bar's tray plug-in runs in no process of its own";
    for (pid_t pid : host) ::kill(pid, SIGSTOP);
    struct Resume {
        std::vector<pid_t> pids;
        ~Resume() {
            for (pid_t pid : pids) ::kill(pid, SIGCONT);
        }
    } resumeAtEnd{host};
    int syncs = 0;
    while (std::chrono::steady_clock::now() < launched + 7s) {
        ASSERT_TRUE(desktop().syncWithProgram(2s)) << "the program stalled after " << syncs << " answers";
        ++syncs;
        std::this_thread::sleep_for(50ms);
    }
    for (pid_t pid : host) ::kill(pid, SIGCONT);
    desktop().movePointer(drawn.center());
    desktop().click(1);
    EXPECT_TRUE(desktop().waitFor(
        [&] {
            for (xcb_window_t w : desktop().topLevels()) {
                const QRect g = desktop().geometry(w);
                if (desktop().viewable(w) && desktop().overrideRedirect(w) && g.height() > 80 &&
                    textLines(desktop().grab(g), QRect(QPoint(), g.size())).size() == 6)
                    return true;
            }
            return false;
        },
        5s))
        << "no menu of six entries opened on the icon once the host ran again";
    EXPECT_EQ(timesSaid("no system tray is running"), 0) << program->err();
}

// A tray that activates the item over D-Bus, sent on the release of a click in the host's own
// window: the press reaches the program as a press outside its panel, before or after the
// activation. Each click toggles the panel, whatever its length.
TEST_F(Tray, ADBusActivationTogglesThePanelAtTheClickPointWhateverTheClicksLength) {
    ASSERT_TRUE(start(TrayKind::XfceSntray));
    ASSERT_TRUE(launch());
    const std::string item = waitForItem();
    ASSERT_FALSE(item.empty()) << "the tray never took the item in\n" << program->output();
    const QPoint at{1000, 14};  // an empty part of the bar
    auto activatingClick = [&](int ms) {
        desktop().movePointer(at);
        desktop().buttonDown(1);
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ASSERT_TRUE(busCall({"--dest=" + item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate",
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
    ASSERT_TRUE(start(TrayKind::Tint2));
    program = startProgramWithIcon();
    ASSERT_NE(program, nullptr);
    icon = desktop().waitForTrayIcon(program->pid());
    const QRect g = desktop().geometry(icon);
    bool open = false;
    int n = 0;
    auto released = std::chrono::steady_clock::now() - 1s;
    for (int ms : {0, 0, 400, 400, 1500, 1500, 100}) {
        // Alternate the icon's halves, further apart than a double click; and later than one: the
        // panel's staying as it is takes longer than the double-click time (400 ms) already.
        std::this_thread::sleep_until(released + 500ms);
        clickFor({n++ % 2 ? g.right() - 3 : g.left() + 3, g.center().y()}, ms);
        released = std::chrono::steady_clock::now();
        open = !open;
        ASSERT_TRUE(panelShows(open) && panelStays(open))
            << "a click of " << ms << " ms did not leave the panel " << (open ? "open" : "closed");
        if (n == 1) {
            const QRect frame = desktop().geometry(shownPanel());
            desktop().saveScreenshot("tint2-panel", frame.adjusted(-40, -frame.top(), 40, 20));
            EXPECT_GE(frame.top(), g.bottom()) << "not below the icon";
        }
    }
}

// On an XEmbed tray the icon's window is the program's own: a right click opens its menu there,
// and a toggle in it acts and shows its check the next time.
TEST_F(Tray, ARightClickOnAnXEmbedIconOpensItsMenu) {
    ASSERT_TRUE(start(TrayKind::Tint2));
    program = startProgramWithIcon();
    ASSERT_NE(program, nullptr);
    icon = desktop().waitForTrayIcon(program->pid());
    const QRect menu = openXEmbedMenu();
    ASSERT_FALSE(menu.isEmpty()) << "no menu of six entries on a right click";
    desktop().saveScreenshot("xembed-menu", menu.adjusted(-10, -10, 10, 10));
    // The first entry switches the halo on.
    const std::vector<int> lines = textLines(desktop().grab(menu), QRect(QPoint(), menu.size()));
    desktop().movePointer({menu.center().x(), menu.top() + lines[0]});
    desktop().click(1);
    const QPoint p{800, 600};
    desktop().movePointer(p);
    EXPECT_TRUE(desktop().waitFor([&] { return haloAt(p); }, 5s)) << "the halo entry did not switch the halo on";
    const QRect again = openXEmbedMenu();
    ASSERT_FALSE(again.isEmpty());
    desktop().saveScreenshot("xembed-menu-checked", again.adjusted(-10, -10, 10, 10));
    desktop().pressKey("ESC");
}

// The menu of an XEmbed icon opens off the bar that holds it, below a bar along the top and above
// one along the bottom, by the icon, inside the monitor: not at the pointer, over the bar and
// whatever it shows beside the icon.
struct BarCase {
    TrayKind kind;
    bool bottom;
};
class XEmbedMenu : public Tray, public ::testing::WithParamInterface<BarCase> {};

TEST_P(XEmbedMenu, OpensOffTheBarByTheIcon) {
    DesktopOptions options;
    options.trayKind = GetParam().kind;
    options.trayAtBottom = GetParam().bottom;
    ASSERT_TRUE(startDesktop(options));
    program = startProgramWithIcon();
    ASSERT_NE(program, nullptr);
    icon = desktop().waitForTrayIcon(program->pid());
    const QRect bar = desktop().geometry(desktop().trayWindow());
    const QRect iconFrame = desktop().geometry(icon);
    ASSERT_FALSE(bar.isEmpty());
    // Twice: it is placed each time it opens. The second press comes later than the double-click
    // time (400 ms), or it is a double click, which opens nothing.
    auto released = std::chrono::steady_clock::now() - 1s;
    for (int round = 0; round < 2; ++round) {
        std::this_thread::sleep_until(released + 500ms);
        desktop().movePointer(iconFrame.center());
        desktop().click(3);
        released = std::chrono::steady_clock::now();
        QRect menu;
        const bool shown = desktop().waitFor(
            [&] {
                const xcb_window_t w = menuWindow();
                menu = w ? desktop().geometry(w) : QRect();
                return !menu.isEmpty();
            },
            5s);
        ASSERT_TRUE(shown) << "no menu on a right click";
        desktop().saveScreenshot("menu-" + std::to_string(round), menu.united(bar).adjusted(-10, 0, 10, 10));
        if (GetParam().bottom)
            EXPECT_EQ(menu.bottom(), bar.top() - 1) << "not right above the bar";
        else
            EXPECT_EQ(menu.top(), bar.bottom() + 1) << "not right below the bar";
        EXPECT_FALSE(menu.intersects(bar)) << "over the bar";
        EXPECT_TRUE(QRect(0, 0, kMonitorWidth, kMonitorHeight).contains(menu)) << "off the icon's monitor";
        EXPECT_LE(std::abs(menu.right() - iconFrame.right()), menu.width()) << "not by the icon";
        desktop().pressKey("ESC");
        ASSERT_TRUE(desktop().waitFor([&] { return menuWindow() == XCB_NONE; }, 5s)) << "Esc left the menu open";
    }
}

INSTANTIATE_TEST_SUITE_P(Desktop, XEmbedMenu,
                         ::testing::Values(BarCase{TrayKind::Trayer, false}, BarCase{TrayKind::Tint2, false},
                                           BarCase{TrayKind::Trayer, true}, BarCase{TrayKind::Tint2, true}),
                         [](const ::testing::TestParamInfo<BarCase>& info) {
                             return std::string(info.param.kind == TrayKind::Trayer ? "Trayer" : "Tint2") +
                                    (info.param.bottom ? "AtTheBottom" : "AtTheTop");
                         });

// The menu's "start at login" entry, the fifth, writes the user's autostart entry, one that the
// desktop's own checker takes and that starts this very program by its path (and names it as its
// TryExec, so that it starts nothing once the program is removed); chosen again, it removes it.
TEST_F(Tray, TheMenusStartAtLoginEntryWritesAndRemovesTheUsersAutostartEntry) {
    ASSERT_TRUE(start(TrayKind::Tint2));
    program = startProgramWithIcon();
    ASSERT_NE(program, nullptr);
    icon = desktop().waitForTrayIcon(program->pid());
    const std::filesystem::path entry = desktop().configHome() / "autostart" / "org.spotlumen.Spotlumen.desktop";
    const std::filesystem::path binary = std::filesystem::path(SPOTLUMEN_BINARY_DIR) / "spotlumen";
    // Opens the menu and chooses the entry; the menu's picture just before.
    auto choose = [&](const std::string& name) {
        const QRect menu = openXEmbedMenu();
        if (menu.isEmpty()) return false;
        desktop().saveScreenshot(name, menu.adjusted(-10, -10, 10, 10));
        const std::vector<int> lines = textLines(desktop().grab(menu), QRect(QPoint(), menu.size()));
        desktop().movePointer({menu.center().x(), menu.top() + lines[4]});
        desktop().click(1);
        return true;
    };
    ASSERT_TRUE(choose("menu-start-at-login-off")) << "no menu of six entries on a right click";
    ASSERT_TRUE(desktop().waitFor([&] { return std::filesystem::exists(entry); }, 5s)) << "no entry written";
    std::ifstream in(entry);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string path = std::filesystem::canonical(binary).string();
    EXPECT_NE(text.find("\nExec=" + path + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nTryExec=" + path + "\n"), std::string::npos) << text;
    EXPECT_EQ(desktop().runTool({"desktop-file-validate", entry.string()}), 0) << text;
    // Chosen again (its menu shows it checked now), it removes the entry.
    ASSERT_TRUE(desktop().waitFor([&] { return menuWindow() == XCB_NONE; }, 5s));
    ASSERT_TRUE(choose("menu-start-at-login-on"));
    EXPECT_TRUE(desktop().waitFor([&] { return !std::filesystem::exists(entry); }, 5s)) << "the entry stayed";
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
    xcb_window_t balloon = XCB_NONE;
    ASSERT_TRUE(desktop().waitFor([&] { return (balloon = notification()) != XCB_NONE; }, 10s))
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

namespace e2e {
namespace {

// A named pipe where the settings file should be: nothing waits on it, so the program starts with
// its hot keys and answers a later launch, which opens its panel; the pipe stays a pipe, and one
// line, on stderr and in the tray, says why the settings are not kept.
TEST_F(Tray, ANamedPipeForSettingsHoldsUpNeitherTheStartNorALaterLaunch) {
    ASSERT_TRUE(startDesktop());
    const std::filesystem::path path = desktop().settingsPath();
    std::filesystem::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    program = startProgramWithIcon();
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(desktop().waitForProgram());
    icon = desktop().waitForTrayIcon(program->pid());
    const std::string line = "Spotlumen: settings cannot be kept in " + path.string() +
                             ": it is a named pipe, not a regular file; changes last until Spotlumen ends.\n";
    EXPECT_EQ(timesSaid(line), 1) << program->err();
    EXPECT_TRUE(desktop().waitFor([&] { return notification() != XCB_NONE; }, 10s)) << "no notification in the tray";

    Process* first = program;
    Process* second = desktop().launchProgram();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->waitExit(10s)) << "the second launch hangs";
    EXPECT_EQ(second->output(), "Spotlumen is already running; its control panel is open now.\n");
    program = first;
    EXPECT_TRUE(panelShows(true)) << "the running program's panel did not open";
    const QPoint p{800, 600};
    desktop().movePointer(p);
    desktop().pressKey("AE01", {"LALT"});
    EXPECT_TRUE(desktop().waitFor([&] { return haloAt(p); }, 5s)) << "Alt+1 did not show the halo";
    EXPECT_TRUE(std::filesystem::is_fifo(path)) << "the pipe was replaced";
}

// A later launch beside one that cannot answer (stopped) says so, rather than that the panel
// opened; once the first runs again, it opens its panel for the launch that waited.
TEST_F(Tray, ALaunchBesideOneThatDoesNotAnswerSaysSo) {
    ASSERT_TRUE(startDesktop());
    program = startProgramWithIcon();
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(desktop().waitForProgram());
    icon = desktop().waitForTrayIcon(program->pid());
    Process* first = program;
    first->signal(SIGSTOP);
    Process* second = desktop().launchProgram();
    ASSERT_NE(second, nullptr);
    const bool ended = second->waitExit(10s);
    first->signal(SIGCONT);
    ASSERT_TRUE(ended) << "the second launch hangs";
    EXPECT_EQ(second->output(),
              "Spotlumen is already running on this display, but it does not answer: its control panel could not be "
              "opened.\n");
    program = first;
    EXPECT_TRUE(panelShows(true)) << "the first did not open its panel once it ran again";
}

// Another client takes the single-instance selection, or destroys the window that owns it: the
// program takes it back at once, so a later launch still finds it and leaves, and one icon stays.
// A client whose window says it is a Spotlumen that started earlier keeps it, and this one ends.
TEST_F(Tray, TheDisplayStaysWithOneInstanceWhateverAnotherClientDoesToItsSelection) {
    ASSERT_TRUE(startDesktop());
    program = startProgramWithIcon();
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(desktop().waitForProgram());
    icon = desktop().waitForTrayIcon(program->pid());
    platform::x11::Display other = platform::x11::connectDisplay(desktop().display().c_str());
    ASSERT_FALSE(other.error);
    xcb_connection_t* c = other.get();
    const xcb_atom_t selection = desktop().atom("_SPOTLUMEN_INSTANCE_S0");
    auto window = [&] {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, other.screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        return w;
    };
    int closings = 0;
    auto relaunchFindsIt = [&](const char* after) {
        Process* first = program;
        Process* second = desktop().launchProgram();
        ASSERT_NE(second, nullptr);
        ASSERT_TRUE(second->waitExit(10s)) << "the second launch keeps running " << after;
        EXPECT_EQ(second->output(), "Spotlumen is already running; its control panel is open now.\n") << after;
        program = first;
        EXPECT_TRUE(panelShows(true)) << after;
        EXPECT_EQ(desktop().trayIcons(program->pid()).size(), 1u) << after;
        // Closed again with a click on the icon, on a side of its own each time, so that no two
        // clicks make a double click.
        const QRect g = desktop().geometry(icon);
        clickFor({(++closings % 2) ? g.left() + g.width() / 6 : g.right() - g.width() / 6, g.center().y()}, 0);
        EXPECT_TRUE(panelShows(false)) << after;
    };

    const xcb_window_t taker = window();
    xcb_set_selection_owner(c, taker, selection, XCB_CURRENT_TIME);
    platform::x11::roundTrip(c);
    xcb_window_t owner = XCB_NONE;
    EXPECT_TRUE(desktop().waitFor(
        [&] { return (owner = desktop().selectionOwner("_SPOTLUMEN_INSTANCE_S0")) != taker && owner != XCB_NONE; }, 5s))
        << "the selection was not taken back";
    relaunchFindsIt("after another client took the selection");

    xcb_destroy_window(c, owner);
    platform::x11::roundTrip(c);
    EXPECT_TRUE(desktop().waitFor(
        [&] {
            const xcb_window_t now = desktop().selectionOwner("_SPOTLUMEN_INSTANCE_S0");
            return now != owner && now != XCB_NONE;
        },
        5s))
        << "no new owner window took the selection";
    relaunchFindsIt("after another client destroyed the owner window");

    const xcb_window_t earlier = window();
    const std::uint32_t started[4] = {0, 1, 0, 1};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, earlier, desktop().atom("_SPOTLUMEN_STARTED"), XCB_ATOM_CARDINAL, 32,
                        4, started);
    xcb_set_selection_owner(c, earlier, selection, XCB_CURRENT_TIME);
    platform::x11::roundTrip(c);
    ASSERT_TRUE(program->waitExit(10s)) << "the program runs on beside an earlier one";
    EXPECT_EQ(program->exitCode(), 0) << program->describe();
    EXPECT_NE(program->err().find("Spotlumen: another Spotlumen that started earlier runs on this display; this one "
                                  "ends.\n"),
              std::string::npos)
        << program->err();
    EXPECT_EQ(desktop().selectionOwner("_SPOTLUMEN_INSTANCE_S0"), earlier);
}

// Another client floods the owner window with 100,000 requests to open the panel while the screen
// is frozen: they open it once, and Esc still ends freeze at once.
TEST_F(Tray, AFloodOfOpenPanelRequestsOpensThePanelOnceAndLeavesEscQuick) {
    ASSERT_TRUE(startDesktop());
    program = startProgramWithIcon();
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(desktop().waitForProgram());
    icon = desktop().waitForTrayIcon(program->pid());
    const QPoint plain{300, 900};
    auto dimmed = [&] {
        const QRgb c = desktop().grab({plain, QSize(1, 1)}).pixel(0, 0);
        return distance(c, DesktopOptions{}.background) >= 5 && luma(c) < luma(DesktopOptions{}.background);
    };
    desktop().pressKey("AE02", {"LALT"});
    ASSERT_TRUE(desktop().waitFor(dimmed, 5s)) << "Alt+2 did not freeze";

    platform::x11::Display other = platform::x11::connectDisplay(desktop().display().c_str());
    ASSERT_FALSE(other.error);
    xcb_connection_t* c = other.get();
    const xcb_window_t owner = desktop().selectionOwner("_SPOTLUMEN_INSTANCE_S0");
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = owner;
    request.type = desktop().atom("_SPOTLUMEN_OPEN_PANEL");
    request.data.data32[0] = desktop().atom("_SPOTLUMEN_INSTANCE_S0");
    for (int i = 0; i < 100000; ++i)
        xcb_send_event(c, 0, owner, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&request));
    platform::x11::roundTrip(c);
    EXPECT_TRUE(desktop().syncWithProgram(10s)) << "the program is still busy with the flood";
    EXPECT_TRUE(panelShows(true)) << "the requests did not open the panel";

    desktop().pressKey("ESC");
    EXPECT_TRUE(desktop().waitFor([&] { return !dimmed(); }, 3s)) << "Esc did not end freeze at once";
    EXPECT_TRUE(program->running()) << program->describe();
}

// The settings' folder is a file: each change on the panel takes effect, and the first one's
// failed write is told once, on stderr and in the tray; the file is left as it was.
TEST_F(Tray, SettingsThatCannotBeKeptAreToldOnceOnStderrAndInTheTray) {
    ASSERT_TRUE(startDesktop());
    const std::filesystem::path folder = desktop().settingsPath().parent_path();
    std::filesystem::create_directories(folder.parent_path());
    std::ofstream(folder) << "not a folder";
    program = startProgramWithIcon();
    ASSERT_NE(program, nullptr);
    icon = desktop().waitForTrayIcon(program->pid());
    const std::string line = "Spotlumen: settings cannot be kept in " + desktop().settingsPath().string() +
                             ": the folder " + folder.string() + " is a file; changes last until Spotlumen ends.\n";
    EXPECT_EQ(timesSaid(line), 0) << "told before any change";

    const QRect g = desktop().geometry(icon);
    clickFor(g.center(), 0);
    ASSERT_TRUE(panelShows(true));
    const xcb_window_t panel = shownPanel();
    ASSERT_TRUE(desktop().waitFor([&] { return desktop().focus() == panel; }));
    const QPoint corner = desktop().geometry(panel).topLeft();
    // The halo sizes S, then L.
    clickFor(corner + QPoint(150, 215), 0);
    EXPECT_TRUE(desktop().waitFor([&] { return timesSaid(line) == 1; }, 5s)) << program->err();
    clickFor(corner + QPoint(258, 215), 0);
    ASSERT_TRUE(desktop().syncWithProgram());
    xcb_window_t balloon = XCB_NONE;
    EXPECT_TRUE(desktop().waitFor([&] { return (balloon = notification()) != XCB_NONE; }, 10s))
        << "no notification in the tray";
    desktop().saveScreenshot("notification", desktop().geometry(balloon).adjusted(-10, -10, 10, 10));
    EXPECT_EQ(timesSaid(line), 1) << program->err();
    EXPECT_TRUE(std::filesystem::is_regular_file(folder));

    // The change took effect: the halo is the large one.
    const QPoint p{800, 600};
    desktop().movePointer(p);
    desktop().pressKey("AE01", {"LALT"});
    EXPECT_TRUE(desktop().waitFor([&] { return haloAt(p); }, 5s)) << "Alt+1 did not show the halo";
    desktop().saveScreenshot("large-halo", {p - QPoint(120, 120), QSize(240, 240)});
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Another client holds Alt+2 and Esc, as a window manager that binds them does. The program says
// once, on stderr and in the tray, that Alt+2 is taken and how to freeze instead, and strikes
// its caption through on the panel. Once the other client lets the key go, the next change of the
// keyboard mapping gives it to the program. While frozen, Esc, still held, is told too, and
// Alt+2 ends freeze.
TEST_F(Tray, KeysHeldByAnotherProgramAreToldAndTriedAgainAtAMappingChange) {
    ASSERT_TRUE(startDesktop());
    platform::x11::Display other = platform::x11::connectDisplay(desktop().display().c_str());
    ASSERT_FALSE(other.error);
    xcb_connection_t* c = other.get();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto grab = [&](const char* key, std::uint16_t modifiers) {
        return !platform::x11::checkRequest(c, xcb_grab_key_checked(c, 1, root, modifiers, desktop().keycode(key),
                                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    };
    ASSERT_TRUE(grab("AE02", XCB_MOD_MASK_1));
    ASSERT_TRUE(grab("ESC", 0));

    program = startProgramWithIcon();
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(desktop().waitForProgram());
    icon = desktop().waitForTrayIcon(program->pid());
    const std::string altTwo = "Spotlumen: Alt+2 is taken by another program: freeze from the tray icon's menu.\n";
    EXPECT_EQ(timesSaid(altTwo), 1) << program->err();
    EXPECT_EQ(timesSaid("is taken"), 1) << "Esc is not held before a mode is on\n" << program->err();
    xcb_window_t balloon = XCB_NONE;
    EXPECT_TRUE(desktop().waitFor([&] { return (balloon = notification()) != XCB_NONE; }, 10s))
        << "no notification in the tray";
    if (balloon) desktop().saveScreenshot("taken-notification", desktop().geometry(balloon).adjusted(-10, -10, 10, 10));

    // The panel's caption of Alt+2 is fainter than Alt+1's.
    clickFor(desktop().geometry(icon).center(), 0);
    ASSERT_TRUE(panelShows(true));
    ASSERT_TRUE(desktop().syncWithProgram());
    const QRect panel = desktop().geometry(shownPanel());
    desktop().saveScreenshot("panel-alt2-taken", panel);
    const QImage shot = desktop().grab(panel);
    // The darkest ink of each tile's key caption, the second row of text from the tile's bottom.
    auto darkest = [&](int tile) {
        const int w = (panel.width() - 40) / 3;
        int least = 255;
        for (int y = 125; y < 150; ++y)
            for (int x = 20 + tile * (w + 10) + w / 4; x < 20 + tile * (w + 10) + 3 * w / 4; ++x)
                least = std::min(least, luma(shot.pixel(x, y)));
        return least;
    };
    EXPECT_GT(darkest(1), darkest(0) + 20) << "the taken key's caption is not fainter";
    EXPECT_NEAR(darkest(2), darkest(0), 10);
    desktop().pressKey("ESC");  // held by the other client: the panel stays
    ASSERT_TRUE(panelStays(true));
    clickFor({300, 900}, 0);
    ASSERT_TRUE(panelShows(false));

    const QPoint plain{300, 900};
    desktop().movePointer(1200, 500);  // the halo stays away from the plain point
    auto dimmed = [&] {
        const QRgb px = desktop().grab({plain, QSize(1, 1)}).pixel(0, 0);
        return distance(px, DesktopOptions{}.background) >= 5 && luma(px) < luma(DesktopOptions{}.background);
    };
    desktop().pressKey("AE02", {"LALT"});
    ASSERT_TRUE(desktop().syncWithProgram());
    EXPECT_FALSE(dimmed()) << "Alt+2 froze while another client held it";

    // The other client lets Alt+2 go; a new layout is a change of the mapping.
    xcb_ungrab_key(c, desktop().keycode("AE02"), root, XCB_MOD_MASK_1);
    platform::x11::roundTrip(c);
    ASSERT_EQ(desktop().runTool({"setxkbmap", "us"}), 0);
    // The mapping's events reach the program before this sync's request does.
    ASSERT_TRUE(desktop().syncWithProgram());
    desktop().pressKey("AE02", {"LALT"});
    ASSERT_TRUE(desktop().waitFor(dimmed, 5s)) << "Alt+2 was not taken again after the mapping changed";

    const std::string esc =
        "Spotlumen: Esc is taken by another program: Alt+2 ends freeze and Alt+3 closes the lens (or the tray icon's "
        "menu).\n";
    EXPECT_TRUE(desktop().waitFor([&] { return timesSaid(esc) == 1; }, 5s)) << program->err();
    desktop().pressKey("ESC");
    ASSERT_TRUE(desktop().syncWithProgram());
    EXPECT_TRUE(dimmed()) << "Esc, held by the other client, reached the program";
    desktop().pressKey("AE02", {"LALT"});
    EXPECT_TRUE(desktop().waitFor([&] { return !dimmed(); }, 5s)) << "Alt+2 did not end freeze";
    EXPECT_EQ(timesSaid(altTwo), 1);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A tray host that starts after the line that said there was none: once the icon is in it, one
// more line says so.
TEST_F(Tray, ALateTrayHostIsToldInOneLineOnceItHoldsTheIcon) {
    DesktopOptions options;
    options.tray = false;
    ASSERT_TRUE(startDesktop(options));
    ASSERT_TRUE(launch());
    ASSERT_TRUE(desktop().waitForProgram());
    const std::string none = "Spotlumen: no system tray is running";
    ASSERT_TRUE(desktop().waitFor([&] { return timesSaid(none) == 1; }, 10s)) << program->err();
    ASSERT_TRUE(desktop().startTray(TrayKind::Trayer));
    EXPECT_FALSE(desktop().waitForTrayIconArea(program->pid()).isEmpty()) << "the icon did not come";
    const std::string now = "Spotlumen: a system tray is running now, and Spotlumen's icon shows there.\n";
    EXPECT_TRUE(desktop().waitFor([&] { return timesSaid(now) == 1; }, 10s)) << program->err();
    EXPECT_EQ(timesSaid(none), 1);
}

}  // namespace
}  // namespace e2e
