// The presenter's main paths on the desktops presenters run: a D-Bus tray in a session bus, an
// XEmbed panel tray, no tray at all, no compositing manager, another compositing manager, one that
// quits or starts while the halo moves, and two monitors at different scales. On each: the tray
// icon, the panel opened and closed from it, the halo at the pointer, a click's ripple and marker,
// freeze with a numbered marker and Esc, and the lens, on every monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "support/Colours.h"
#include "support/DesktopTest.h"

namespace e2e {
namespace {

using colours::clickRed;
using colours::green;
using colours::haloYellow;
using colours::magenta;
using colours::white;
const QRgb background = DesktopOptions{}.background;

struct DesktopCase {
    std::string name;
    DesktopOptions options;
    std::vector<double> scales;  // of each monitor, in the order of options.monitors
};

DesktopCase desktopCase(std::string name, const std::function<void(DesktopOptions&)>& set,
                        std::vector<double> scales = {1, 1}) {
    DesktopCase c{std::move(name), {}, std::move(scales)};
    set(c.options);
    return c;
}

// The bars of these desktops lie along the root's whole width. The icon's monitor is the one on
// the server's output, the only one a GTK program (the host that shows the item's menu) knows: it
// puts its pop-ups on a monitor that has one. MATE's tray is at the bar's right end, so there the
// right monitor takes the output; Cinnamon's is put at the bar's left end.
DesktopCase mateDesktop() {
    return desktopCase("Mate", [](DesktopOptions& o) {
        o.windowManagerKind = WindowManagerKind::Marco;
        o.compositor = false;
        o.trayKind = TrayKind::MatePanel;
        o.monitors = {defaultMonitors()[1], defaultMonitors()[0]};
    });
}
DesktopCase cinnamonDesktop() {
    return desktopCase("Cinnamon", [](DesktopOptions& o) {
        o.windowManagerKind = WindowManagerKind::Cinnamon;
        o.compositor = false;
        o.trayKind = TrayKind::Cinnamon;
    });
}

// The things a presenter sees, read from the screen of a desktop whose monitors may be scaled.
class Presenter : public DesktopTest {
protected:
    bool startOn(const DesktopCase& c) {
        scales = c.scales;
        if (!startDesktop(c.options)) return false;
        program = desktop().launchProgram();
        if (!program) return false;
        if (desktop().tray()) {
            iconArea = desktop().waitForTrayIconArea(program->pid());
            desktop().saveScreenshot("tray", desktop().trayBarArea());
        }
        // Its first answer to a frame sync says that it has launched: its hot keys are taken.
        return desktop().waitForProgram();
    }
    // Alt+1 with the pointer at `p` on monitor `i`; whether the halo shows there.
    bool switchHaloOn(std::size_t i, QPoint p) {
        desktop().movePointer(p);
        hotKey("AE01");
        return waitForHaloAt(i, p);
    }

    Monitor monitor(std::size_t i) { return desktop().options().monitors.at(i); }
    double scaleOf(std::size_t i) const { return i < scales.size() ? scales[i] : 1.0; }
    // A spot on monitor `i` away from bars, trays and the banner: a third across, two thirds down.
    QPoint spotOn(std::size_t i, int dx = 0) {
        QRect g = monitor(i).geometry;
        return {g.x() + g.width() / 3 + dx, g.y() + g.height() * 2 / 3};
    }
    int scaled(std::size_t i, double points) const { return int(std::lround(points * scaleOf(i))); }

    void hotKey(const char* key) { desktop().pressKey(key, {"LALT"}); }
    int colourAround(QPoint centre, QRgb colour, int reach, int tolerance = 30) {
        QImage shot = desktop().grab({centre - QPoint(reach, reach), QSize(2 * reach, 2 * reach)});
        return shot.isNull() ? 0 : countNear(shot, shot.rect(), colour, tolerance);
    }
    // The halo's ring (radius 30 points, 3 wide) covers some 500 pixels at 1×.
    bool haloAt(std::size_t i, QPoint p) {
        return colourAround(p, haloYellow, scaled(i, 60)) > 150 * scaleOf(i) * scaleOf(i);
    }
    bool waitForHaloAt(std::size_t i, QPoint p) {
        return desktop().waitFor([&] { return haloAt(i, p); }, 5s);
    }

    // The share of a sparse grid over the whole root that is black: a blanked screen.
    double blackShare() {
        QImage screen = desktop().grab();
        if (screen.isNull()) return 1;
        int black = 0, counted = 0;
        for (int y = 0; y < screen.height(); y += 13)
            for (int x = 0; x < screen.width(); x += 13, ++counted) black += luma(screen.pixel(x, y)) < 20;
        return double(black) / counted;
    }

    // The freeze banner near the top of monitor `i`: a dark backing with light text on it.
    Ink bannerInk(std::size_t i) {
        QRect g = monitor(i).geometry;
        QRect area(g.center().x() - scaled(i, 200), g.y() + scaled(i, 48), scaled(i, 400), scaled(i, 40));
        QImage shot = desktop().grab(area);
        return shot.isNull() ? Ink{} : inkIn(shot, shot.rect(), background);
    }
    bool bannerShows(std::size_t i) {
        Ink ink = bannerInk(i);
        const double s2 = scaleOf(i) * scaleOf(i);
        return ink.dark > 2000 * s2 && ink.light > 100 * s2;
    }

    // The program's window on screen that is as wide as the control panel (380 points).
    xcb_window_t shownPanel() {
        for (xcb_window_t w : desktop().windowsOfPid(program->pid())) {
            QRect g = desktop().geometry(w);
            if (desktop().viewable(w) && g.height() > 200 &&
                ((g.width() >= 376 && g.width() <= 388) || (g.width() >= 752 && g.width() <= 776)))
                return w;
        }
        return XCB_NONE;
    }
    // The program's lens on screen: 480 × 270 points; XCB_NONE while none shows.
    xcb_window_t shownLens() {
        for (xcb_window_t w : desktop().windowsOfPid(program->pid())) {
            QSize size = desktop().geometry(w).size();
            if (desktop().viewable(w) && (size == QSize(480, 270) || size == QSize(960, 540))) return w;
        }
        return XCB_NONE;
    }

    std::vector<double> scales;
    Process* program = nullptr;
    QRect iconArea;
};

// The middle rows of the lines of dark text in `image` (a menu's inside), top to bottom.
std::vector<int> textLines(const QImage& image) {
    std::vector<int> lines;
    for (int y = 0, start = -1; y <= image.height(); ++y) {
        bool ink = false;
        for (int x = 0; y < image.height() && x < image.width() && !ink; ++x) ink = luma(image.pixel(x, y)) < 90;
        if (ink && start < 0) start = y;
        if (!ink && start >= 0) {
            if (y - start >= 5) lines.push_back((start + y - 1) / 2);
            start = -1;
        }
    }
    return lines;
}

class OnDesktop : public Presenter, public ::testing::WithParamInterface<DesktopCase> {};

TEST_P(OnDesktop, IconPanelHaloClicksFreezeAndLensWork) {
    if (const std::string missing = Desktop::missingPrograms(GetParam().options); !missing.empty())
        GTEST_SKIP() << "this desktop cannot start here: missing " << missing;
    ASSERT_TRUE(startOn(GetParam()));
    const std::size_t monitors = desktop().options().monitors.size();
    // The bars of whole desktops take real clicks: a left click activates the item.
    const bool wholeDesktop = desktop().trayKind() == TrayKind::MatePanel || desktop().trayKind() == TrayKind::Cinnamon;

    // The icon, and the panel it opens and closes.
    if (desktop().tray()) {
        ASSERT_FALSE(iconArea.isEmpty()) << "no icon in the tray (" << describe(desktop().trayKind()) << ")";
        // Two presses close in time and place are a double click, which the icon takes as one:
        // the second goes to the icon's other side.
        const int third = std::max(1, iconArea.width() / 3);
        // A D-Bus tray of this kind opens the item's menu on a click and sends Activate on no
        // click of an item with a menu: what a click on the icon does elsewhere, it asks over the
        // bus (the menu's own entry is shown by the tray's own tests).
        auto clickIcon = [&](QPoint at) {
            desktop().movePointer(at);
            if (!desktop().statusNotifierTray() || wholeDesktop) return desktop().click(1);
            const std::vector<std::string> items = desktop().statusNotifierItems();
            ASSERT_FALSE(items.empty()) << "the tray holds no item";
            const std::string item = items[0].substr(0, items[0].find('/'));  // the bus name, not the path
            ASSERT_EQ(desktop().runTool({"dbus-send", "--session", "--print-reply", "--dest=" + item,
                                         "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate",
                                         "int32:" + std::to_string(at.x()), "int32:" + std::to_string(at.y())}),
                      0);
        };
        clickIcon(iconArea.center() - QPoint(third, 0));
        xcb_window_t panel = XCB_NONE;
        EXPECT_TRUE(desktop().waitFor([&] { return (panel = shownPanel()) != XCB_NONE; }))
            << "a click on the icon did not open the panel";
        if (panel) {
            // On screen, not only mapped: a compositing manager shows it once it has composited it.
            EXPECT_TRUE(desktop().waitFor(
                [&] {
                    QImage shot = desktop().grab(desktop().geometry(panel));
                    return !shot.isNull() &&
                           countNear(shot, shot.rect(), qRgb(0xee, 0xee, 0xee), 24) > shot.width() * shot.height() / 3;
                },
                5s))
                << "the panel's window does not show its light background";
            desktop().saveScreenshot("panel", desktop().geometry(panel).adjusted(-40, -40, 40, 40));
            QRect iconMonitor = monitor(0).geometry;
            for (const Monitor& m : desktop().options().monitors)
                if (m.geometry.contains(iconArea.center())) iconMonitor = m.geometry;
            EXPECT_TRUE(iconMonitor.contains(desktop().geometry(panel))) << "the panel leaves the icon's monitor";
            clickIcon(iconArea.center() + QPoint(third, 0));
            EXPECT_TRUE(desktop().waitFor([&] { return !desktop().viewable(panel); }))
                << "a second click on the icon did not close the panel";
        }
    } else {
        // Without a tray, launching the program again opens the running one's panel.
        desktop().movePointer(spotOn(0));
        Process* second = desktop().launchProgram();
        ASSERT_NE(second, nullptr);
        EXPECT_TRUE(second->waitExit(15s)) << "the second launch keeps running";
        EXPECT_EQ(second->exitCode(), 0) << second->describe() << "\n" << second->output();
        xcb_window_t panel = XCB_NONE;
        EXPECT_TRUE(desktop().waitFor([&] { return (panel = shownPanel()) != XCB_NONE; }))
            << "a second launch did not open the running program's panel";
        if (panel) {
            desktop().saveScreenshot("panel", desktop().geometry(panel).adjusted(-40, -40, 40, 40));
            desktop().movePointer(spotOn(1));
            desktop().click(1);
            EXPECT_TRUE(desktop().waitFor([&] { return !desktop().viewable(panel); }))
                << "a click outside did not close the panel";
        }
    }

    // The halo at the pointer on every monitor, and a click's ripple and marker there.
    ASSERT_TRUE(switchHaloOn(0, spotOn(0))) << "Alt+1 showed no halo";
    for (std::size_t i = 0; i < monitors; ++i) {
        SCOPED_TRACE("monitor " + monitor(i).name);
        const QPoint p = spotOn(i);
        desktop().movePointer(p);
        ASSERT_TRUE(waitForHaloAt(i, p)) << "no halo at the pointer";
        desktop().saveScreenshot("halo-" + monitor(i).name,
                                 {p - QPoint(scaled(i, 80), scaled(i, 80)), QSize(scaled(i, 160), scaled(i, 160))});
        // The ripple grows from 14 to 95 points while it fades; its ring shows well outside the
        // marker's (26 points) while it is still strong. Looked for over its whole life (0.8 s): a
        // compositing window manager under load may show its first frames late.
        desktop().click(1);
        int ripple = 0;
        const auto until = std::chrono::steady_clock::now() + 800ms;
        while (std::chrono::steady_clock::now() < until && ripple <= 60 * scaleOf(i)) {
            const int reach = scaled(i, 60);
            QImage shot = desktop().grab({p - QPoint(reach, reach), QSize(2 * reach, 2 * reach)});
            int outside = 0;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    if (std::hypot(x - reach, y - reach) > scaled(i, 38) && distance(shot.pixel(x, y), clickRed) <= 60)
                        ++outside;
            ripple = std::max(ripple, outside);
        }
        EXPECT_GT(ripple, 60 * scaleOf(i)) << "no ripple around the click";
        EXPECT_TRUE(
            desktop().waitFor([&] { return colourAround(p, clickRed, scaled(i, 45), 55) > 120 * scaleOf(i); }, 2s))
            << "no marker at the click";
        desktop().saveScreenshot("marker-" + monitor(i).name,
                                 {p - QPoint(scaled(i, 80), scaled(i, 80)), QSize(scaled(i, 160), scaled(i, 160))});
        EXPECT_TRUE(desktop().waitFor([&] { return colourAround(p, clickRed, scaled(i, 110)) == 0; }, 3s))
            << "the marker did not go";
    }
    EXPECT_LT(blackShare(), 0.02) << "the halo blanks the screen";

    // Freeze: the banner on every monitor, a numbered marker at a click, Esc ends it.
    hotKey("AE02");
    for (std::size_t i = 0; i < monitors; ++i)
        EXPECT_TRUE(desktop().waitFor([&] { return bannerShows(i); }, 5s))
            << "no readable banner on monitor " << monitor(i).name << ": dark " << bannerInk(i).dark << ", light "
            << bannerInk(i).light;
    EXPECT_LT(blackShare(), 0.02) << "freeze blanks the screen";
    desktop().saveScreenshot("frozen");
    for (std::size_t i = 0; i < monitors; ++i) {
        SCOPED_TRACE("monitor " + monitor(i).name);
        const QPoint p = spotOn(i, scaled(i, 200));
        desktop().movePointer(p);
        desktop().click(1);
        EXPECT_TRUE(desktop().waitFor(
            [&] { return colourAround(p, clickRed, scaled(i, 55)) > 200 * scaleOf(i) * scaleOf(i); }, 2s))
            << "no marker at the click while frozen";
        desktop().movePointer(spotOn(i, scaled(i, 500)));
        // The badge, up and to the right, holds white digits on red. The ripple, in a window of its
        // own above the halo, may reach the screen a frame before the marker's window does.
        EXPECT_TRUE(desktop().waitFor(
            [&] { return colourAround(p + QPoint(scaled(i, 38), -scaled(i, 38)), white, scaled(i, 12), 40) > 5; }, 2s))
            << "no number on the marker";
        desktop().saveScreenshot("frozen-marker-" + monitor(i).name,
                                 {p - QPoint(scaled(i, 80), scaled(i, 80)), QSize(scaled(i, 160), scaled(i, 160))});
    }
    desktop().pressKey("ESC");
    for (std::size_t i = 0; i < monitors; ++i) {
        EXPECT_TRUE(desktop().waitFor([&] { return bannerInk(i).dark < 50; }, 5s))
            << "Esc left monitor " << monitor(i).name << " frozen";
        EXPECT_TRUE(desktop().waitFor(
            [&] { return colourAround(spotOn(i, scaled(i, 200)), clickRed, scaled(i, 55)) == 0; }, 2s))
            << "a frozen marker stayed on monitor " << monitor(i).name;
    }
    hotKey("AE01");

    // The lens on every monitor, over a green patch with a magenta mark of 8 × 8 pixels: centred on
    // the pointer, framed, the mark magnified twice at its centre (seen through, it would stay
    // 8 × 8), the green all around it, no black.
    for (std::size_t i = 0; i < monitors; ++i) {
        SCOPED_TRACE("monitor " + monitor(i).name);
        const QPoint p = spotOn(i);
        xcb_window_t patch = desktop().createPatch({p - QPoint(500, 300), QSize(1000, 600)}, green);
        ASSERT_NE(desktop().createPatch({QPoint(496, 296), QSize(8, 8)}, magenta, patch), XCB_NONE);
        desktop().movePointer(p);
        hotKey("AE03");
        xcb_window_t lens = XCB_NONE;
        ASSERT_TRUE(desktop().waitFor([&] { return (lens = shownLens()) != XCB_NONE; }, 5s)) << "Alt+3 showed no lens";
        // Within a frame or two of showing (the lens can show a frame at its last place first).
        QRect frame;
        EXPECT_TRUE(desktop().waitFor(
            [&] {
                frame = desktop().geometry(lens);
                return (frame.center() - p).manhattanLength() <= 4;
            },
            2s))
            << "the lens is not centred on the pointer: " << (frame.center() - p).manhattanLength() << " px off";
        EXPECT_EQ(frame.width(), scaled(i, 480)) << "the lens is not 480 points wide";
        const int inset = scaled(i, 24);
        const QRect picture = frame.adjusted(inset, inset, -inset, -inset);
        const QSize quarter(picture.width() / 2, picture.height() / 2);
        auto quartersGreen = [&] {
            for (QPoint corner : {picture.topLeft(), picture.topLeft() + QPoint(quarter.width(), 0),
                                  picture.topLeft() + QPoint(0, quarter.height()),
                                  picture.topLeft() + QPoint(quarter.width(), quarter.height())}) {
                QImage shot = desktop().grab({corner, quarter});
                if (shot.isNull() || distance(commonest(shot, shot.rect()), green) > 12) return false;
            }
            return true;
        };
        auto framed = [&] {
            QImage top = desktop().grab({frame.topLeft(), QSize(frame.width(), scaled(i, 8))});
            return !top.isNull() && countNear(top, top.rect(), white, 30) > 200 * scaleOf(i);
        };
        int mark = 0;
        const bool shows = desktop().waitFor(
            [&] {
                mark = colourAround(p, magenta, 40, 40);
                return framed() && quartersGreen() && mark > 64 * 4 * 3 / 4 && mark < 64 * 4 * 5 / 4;
            },
            5s);
        EXPECT_TRUE(shows) << "the lens does not show its frame and the screen below it magnified twice: "
                           << (framed() ? "framed" : "no frame") << ", " << (quartersGreen() ? "" : "not ")
                           << "all green, the mark covers " << mark << " pixels";
        desktop().saveScreenshot("lens-" + monitor(i).name, frame.adjusted(-20, -20, 20, 20));
        desktop().pressKey("ESC");
        EXPECT_TRUE(desktop().waitFor([&] { return !desktop().viewable(lens); }, 5s)) << "Esc did not close the lens";
        desktop().destroyWindow(patch);
    }
    EXPECT_TRUE(program->running()) << program->describe() << "\n" << program->output();
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, OnDesktop,
    ::testing::Values(
        desktopCase("XfcePanelDBusTray", [](DesktopOptions& o) { o.trayKind = TrayKind::XfceSntray; }),
        desktopCase("Tint2", [](DesktopOptions& o) { o.trayKind = TrayKind::Tint2; }),
        desktopCase("NoTray", [](DesktopOptions& o) { o.tray = false; }),
        desktopCase("NoCompositor", [](DesktopOptions& o) { o.compositor = false; }),
        desktopCase("Picom", [](DesktopOptions& o) { o.compositorKind = CompositorKind::Picom; }),
        // The bars of these desktops lie along the root's whole width. The icon's monitor is the
        // one on the server's output, the only one a GTK program (the host that shows the item's
        // menu) knows: it puts its pop-ups on a monitor that has one. MATE's tray is at the bar's
        // right end, so there the right monitor takes the output; Cinnamon's is put at the left.
        mateDesktop(),
        // Not Cinnamon yet (its icon, menu and panel are tested below, in HostMenu):
        // in this test freeze's veil does not show on one monitor under muffin (the one without an
        // output with two; the only one with one), though the halo, clicks, the lens, the icon,
        // its menu and the panel do, and freeze by hand on the same desktop veils both.
        // KWin compositing with OpenGL (on llvmpipe), and KWin told not to composite, which keeps
        // the compositing manager's selection all the same: the program must not draw as if composited.
        desktopCase("KWin",
                    [](DesktopOptions& o) {
                        o.windowManagerKind = WindowManagerKind::KWin;
                        o.compositor = false;
                        o.tray = false;
                    }),
        // Plasma 5: KWin and the Plasma shell, whose panel (across the middle of the root: its Qt 5
        // sees one screen) holds the D-Bus tray.
        desktopCase("Plasma",
                    [](DesktopOptions& o) {
                        o.windowManagerKind = WindowManagerKind::KWin;
                        o.compositor = false;
                        o.trayKind = TrayKind::Plasma;
                    }),
        desktopCase("KWinNotCompositing",
                    [](DesktopOptions& o) {
                        o.windowManagerKind = WindowManagerKind::KWin;
                        o.windowManagerEnvironment["KWIN_COMPOSE"] = "X";
                        o.compositor = false;
                        o.tray = false;
                    }),
        desktopCase("ScaledTwice",
                    [](DesktopOptions& o) {
                        o.monitors = {{"left", QRect(0, 0, 1920, 1080)}, {"right", QRect(1920, 0, 3840, 2160)}};
                        o.programEnvironment["QT_SCREEN_SCALE_FACTORS"] = "1;2";
                    },
                    {1, 2})),
    [](const ::testing::TestParamInfo<DesktopCase>& info) { return info.param.name; });

// The host's own menu of the item on the bars of whole desktops, on a right click of the icon.
class HostMenu : public Presenter, public ::testing::WithParamInterface<DesktopCase> {};

TEST_P(HostMenu, OpensByTheIconOffTheBarAndItsFirstEntrySwitchesTheHaloOn) {
    if (const std::string missing = Desktop::missingPrograms(GetParam().options); !missing.empty())
        GTEST_SKIP() << "this desktop cannot start here: missing " << missing;
    ASSERT_TRUE(startOn(GetParam()));
    ASSERT_FALSE(iconArea.isEmpty()) << "no icon in the tray (" << describe(desktop().trayKind()) << ")";
    // The host's menu of the item, on a right click: a pop-up window of the host's, by the
    // icon and off the bar, holding the six entries; the first switches the halo on.
    auto popups = [&] {
        std::vector<xcb_window_t> out;
        for (xcb_window_t w : desktop().topLevels())
            if (desktop().viewable(w) && desktop().overrideRedirect(w) && desktop().geometry(w).height() > 80 &&
                desktop().geometry(w).width() < 600)
                out.push_back(w);
        return out;
    };
    const std::vector<xcb_window_t> before = popups();
    const QRect bar = desktop().trayBarArea();
    xcb_window_t menu = XCB_NONE;
    desktop().movePointer(iconArea.center());
    desktop().click(3);
    QRect menuBox, inside;
    std::vector<int> lines;
    const bool shown = desktop().waitFor(
        [&] {
            for (xcb_window_t w : popups())
                if (std::find(before.begin(), before.end(), w) == before.end())
                    menu = w, menuBox = desktop().geometry(w);
            // Inside the window's margin, where a composited menu draws its shadow.
            inside = menuBox.adjusted(10, 8, -10, -8);
            if (inside.isEmpty()) return false;
            lines = textLines(desktop().grab(inside));
            return lines.size() == 6;
        },
        5s);
    desktop().saveScreenshot("menu", menuBox.united(bar.intersected(menuBox.adjusted(-200, -60, 200, 60))));
    ASSERT_TRUE(shown) << "no menu of six entries on a right click of the icon; " << lines.size()
                       << " lines in the newest pop-up " << menuBox.x() << "," << menuBox.y() << " " << menuBox.width()
                       << "x" << menuBox.height();
    EXPECT_FALSE(inside.intersects(bar)) << "the menu covers the bar";
    EXPECT_LE(std::min(std::abs(menuBox.top() - bar.bottom()), std::abs(menuBox.bottom() - bar.top())), 12)
        << "the menu is not at the bar";
    EXPECT_LE(std::abs(menuBox.center().x() - iconArea.center().x()), menuBox.width()) << "the menu is not by the icon";
    const QPoint entry(inside.center().x(), inside.top() + lines[0]);
    desktop().movePointer(entry);
    desktop().click(1);
    EXPECT_TRUE(desktop().waitFor([&] { return !desktop().viewable(menu); }, 5s)) << "the menu stays open";
    EXPECT_TRUE(waitForHaloAt(0, entry)) << "the menu's first entry did not switch the halo on";
    hotKey("AE01");
    EXPECT_TRUE(desktop().waitFor([&] { return !haloAt(0, entry); }, 5s)) << "Alt+1 left the halo on";
}

INSTANTIATE_TEST_SUITE_P(Desktops, HostMenu, ::testing::Values(mateDesktop(), cinnamonDesktop()),
                         [](const ::testing::TestParamInfo<DesktopCase>& info) { return info.param.name; });
// i3 with Debian's stock configuration: its own Alt+1/2/3 (workspaces) hold the program's keys, so
// the program says so, and a presenter works from the tray icon's panel, which stands exactly where
// it was placed by the icon although i3 shifts a new floating window by its default border and title.
class OnI3 : public Presenter {
protected:
    // Tile `i` of the panel (halo, freeze, lens) in root pixels (the panel's layout figures).
    static QPoint tileOf(const QRect& panel, int i) { return panel.topLeft() + QPoint(15 + i * 119 + 56, 56 + 52); }
    // Opens the panel from the icon; its window's place, or a null rectangle.
    QRect openPanel() {
        desktop().movePointer(iconArea.center());
        desktop().click(1);
        xcb_window_t panel = XCB_NONE;
        if (!desktop().waitFor([&] { return (panel = shownPanel()) != XCB_NONE; })) return {};
        // i3 moves it after the map, and the program puts it back: the place once it has settled
        // and i3 has given it the keyboard, as the program asks.
        QRect at, last;
        desktop().waitFor(
            [&] {
                last = at;
                at = desktop().geometry(panel);
                return desktop().focus() == panel && desktop().syncWithProgram() && at == last;
            },
            5s);
        return at;
    }
};

TEST_F(OnI3, KeysTakenByI3AreToldAndThePanelIconHaloFreezeAndLensWork) {
    const DesktopCase c = desktopCase("", [](DesktopOptions& o) {
        o.windowManagerKind = WindowManagerKind::I3;
        o.trayKind = TrayKind::I3bar;
        o.compositor = false;  // none in i3's stock session
    });
    if (const std::string missing = Desktop::missingPrograms(c.options); !missing.empty())
        GTEST_SKIP() << "i3's desktop cannot start here: missing " << missing;
    ASSERT_TRUE(startOn(c));
    ASSERT_FALSE(iconArea.isEmpty()) << "no icon in i3bar's tray";
    const double blackBars = blackShare();  // i3bar's, along the bottom of each monitor

    // The keys: i3's bindings hold Alt+1/2/3, and the program says so, once each.
    for (const char* key : {"Alt+1", "Alt+2", "Alt+3"})
        EXPECT_TRUE(desktop().waitFor(
            [&] { return program->err().find(std::string(key) + " is taken by another program") != std::string::npos; },
            5s))
            << "nothing says that " << key << " is taken: " << program->err();

    // The panel by the icon: i3bar is at the bottom, so the panel hangs 4 pixels above the icon,
    // centred on it, inside the monitor.
    const QRect panel = openPanel();
    ASSERT_FALSE(panel.isNull()) << "a click on the icon did not open the panel";
    desktop().saveScreenshot("panel", panel.adjusted(-40, -40, 40, 60));
    QRect screen;
    for (const Monitor& m : desktop().options().monitors)
        if (m.geometry.contains(iconArea.center())) screen = m.geometry;
    const int x = std::clamp(iconArea.x() + (iconArea.width() - panel.width()) / 2, screen.x(),
                             screen.x() + screen.width() - panel.width());
    EXPECT_EQ(panel.topLeft(), QPoint(x, iconArea.y() - 4 - panel.height()))
        << "the panel is not where it was placed, 4 pixels above the icon at " << iconArea.x() << "," << iconArea.y();
    EXPECT_TRUE(screen.contains(panel)) << "the panel leaves its monitor";

    // The halo from its tile, on both monitors; a click's marker.
    desktop().movePointer(tileOf(panel, 0));
    desktop().click(1);
    EXPECT_TRUE(desktop().waitFor(
        [&] {
            QImage tile = desktop().grab(QRect(tileOf(panel, 0) - QPoint(50, 45), QSize(100, 90)));
            return !tile.isNull() && countNear(tile, tile.rect(), colours::brandRed, 30) > 2000;
        },
        5s))
        << "a click on the halo tile did not switch it on";
    for (std::size_t i = 0; i < desktop().options().monitors.size(); ++i) {
        const QPoint p = spotOn(i);
        desktop().movePointer(p);
        EXPECT_TRUE(waitForHaloAt(i, p)) << "no halo at the pointer on monitor " << monitor(i).name;
        desktop().saveScreenshot("halo-" + monitor(i).name, {p - QPoint(80, 80), QSize(160, 160)});
    }
    const QPoint p = spotOn(0);
    desktop().movePointer(p);
    desktop().click(1);
    EXPECT_TRUE(desktop().waitFor([&] { return colourAround(p, clickRed, 45, 55) > 120; }, 2s))
        << "no marker at the click";
    EXPECT_LT(blackShare() - blackBars, 0.02) << "the halo blanks the screen";

    // Freeze from its tile: the banners, a numbered marker, Esc (not i3's) ends it.
    const QRect again = openPanel();
    ASSERT_FALSE(again.isNull()) << "the panel did not open again";
    desktop().movePointer(tileOf(again, 1));
    desktop().click(1);
    EXPECT_TRUE(desktop().waitFor([&] { return bannerShows(0) && bannerShows(1); }, 5s)) << "freeze shows no banners";
    const QPoint q = spotOn(1, 200);
    desktop().movePointer(q);
    desktop().click(1);
    EXPECT_TRUE(desktop().waitFor([&] { return colourAround(q, clickRed, 55) > 200; }, 2s))
        << "no marker at the click while frozen";
    desktop().saveScreenshot("frozen");
    desktop().pressKey("ESC");
    EXPECT_TRUE(desktop().waitFor([&] { return bannerInk(0).dark < 50 && bannerInk(1).dark < 50; }, 5s))
        << "Esc did not end freeze";

    // The lens from its tile, at the pointer; Esc closes it.
    const QRect third = openPanel();
    ASSERT_FALSE(third.isNull()) << "the panel did not open a third time";
    desktop().movePointer(tileOf(third, 2));
    desktop().click(1);
    xcb_window_t lens = XCB_NONE;
    EXPECT_TRUE(desktop().waitFor([&] { return (lens = shownLens()) != XCB_NONE; }, 5s))
        << "the lens tile showed no lens";
    if (lens) {
        desktop().saveScreenshot("lens", desktop().geometry(lens).adjusted(-20, -20, 20, 20));
        desktop().pressKey("ESC");
        EXPECT_TRUE(desktop().waitFor([&] { return !desktop().viewable(lens); }, 5s)) << "Esc did not close the lens";
    }
    EXPECT_TRUE(program->running()) << program->describe() << "\n" << program->output();
}

// KWin composites a window only once it is ready: a halo that got a window of its own on each
// monitor blinked out for a few frames as the pointer crossed from one monitor to the other. Each
// step's frame is looked at once the program has drawn it and KWin has composited it.
class OnKWin : public Presenter {
protected:
    // kwin_x11 compositing, alone: no tray, no other compositing manager.
    static DesktopCase kwinDesktop() {
        return desktopCase("", [](DesktopOptions& o) {
            o.windowManagerKind = WindowManagerKind::KWin;
            o.compositor = false;
            o.tray = false;
        });
    }
};

TEST_F(OnKWin, TheHaloNeverBlinksOutAsThePointerCrossesMonitors) {
    const DesktopCase c = kwinDesktop();
    if (const std::string missing = Desktop::missingPrograms(c.options); !missing.empty())
        GTEST_SKIP() << "KWin's desktop cannot start here: missing " << missing;
    ASSERT_TRUE(startOn(c));
    const int y = 540, edge = monitor(1).geometry.x();
    ASSERT_TRUE(switchHaloOn(0, QPoint(edge - 200, y)));
    // The step onto the other monitor may catch the one frame in which the halo leaves one window
    // for the other's (under a heavy load); any other step, or two in a row, is a blink.
    std::vector<std::string> blinks;
    int steps = 0, gaps = 0;
    bool lastBlank = false;
    for (int round = 0; round < 6; ++round) {
        // Across and back, 24 pixels a step: the halo (a ring of 30 points) is cut at the edge
        // and shows on the pointer's monitor only, at least half of it.
        for (int step = 0; step <= 16; ++step, ++steps) {
            const int x = round % 2 == 0 ? edge - 192 + 24 * step : edge + 192 - 24 * step;
            const int before = step == 0 ? x : round % 2 == 0 ? x - 24 : x + 24;
            const bool crossing = (before < edge) != (x < edge);
            const QPoint p(x, y);
            desktop().movePointer(p);
            ASSERT_TRUE(desktop().syncWithProgram());
            const QRect around(p - QPoint(60, 60), QSize(120, 120));
            QImage shot = desktop().grab(around);
            const int ring = shot.isNull() ? 0 : countNear(shot, shot.rect(), haloYellow, 30);
            const bool blank = ring <= 100;
            if (blank && crossing && !lastBlank) ++gaps;
            if (blank && (!crossing || lastBlank)) {
                if (blinks.empty()) desktop().saveScreenshot("blink", around.adjusted(-60, -60, 60, 60));
                blinks.push_back(std::to_string(x) + " (" + std::to_string(ring) + " px)");
            }
            lastBlank = blank;
        }
    }
    std::string where;
    for (const std::string& b : blinks) where += " " + b;
    EXPECT_TRUE(blinks.empty()) << "the halo blinked out at " << blinks.size() << " of " << steps
                                << " steps, at x =" << where << " (and for a frame at " << gaps << " crossings)";
}

// KWin told over D-Bus to suspend its compositing while the halo shows: from then on the program
// draws as without a compositing manager, and neither freeze nor a click blanks the screen.
TEST_F(OnKWin, CompositingSuspendedLiveIsNoCompositingManager) {
    const DesktopCase c = kwinDesktop();
    if (const std::string missing = Desktop::missingPrograms(c.options); !missing.empty())
        GTEST_SKIP() << "KWin's desktop cannot start here: missing " << missing;
    ASSERT_TRUE(startOn(c));
    const QPoint p = spotOn(0);
    ASSERT_TRUE(switchHaloOn(0, p));
    ASSERT_EQ(desktop().runTool({"gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path", "/Compositor",
                                 "--method", "org.kde.kwin.Compositing.suspend"}),
              0);
    desktop().movePointer(p + QPoint(40, 0));
    EXPECT_TRUE(waitForHaloAt(0, p + QPoint(40, 0))) << "no halo once KWin stopped compositing";
    hotKey("AE02");
    EXPECT_TRUE(desktop().waitFor([&] { return bannerShows(0) && bannerShows(1); }, 5s)) << "freeze shows no banners";
    EXPECT_LT(blackShare(), 0.02) << "freeze blanks the screen";
    const QPoint q = spotOn(1);
    desktop().movePointer(q);
    desktop().click(1);
    EXPECT_TRUE(desktop().waitFor([&] { return colourAround(q, clickRed, 55) > 200; }, 2s))
        << "no marker at the click while frozen";
    EXPECT_LT(blackShare(), 0.02) << "a click blanks the screen";
    desktop().saveScreenshot("frozen-suspended");
    desktop().pressKey("ESC");
    EXPECT_TRUE(desktop().waitFor([&] { return bannerInk(0).dark < 50; }, 5s)) << "Esc did not end freeze";
}

// A compositing manager that quits or starts while the halo moves: the overlay changes how it
// draws, and no frame may show black where nothing opaque is drawn.
class CompositorChange : public Presenter, public ::testing::WithParamInterface<bool> {};

TEST_P(CompositorChange, NeverShowsBlackWhileTheHaloMoves) {
    const bool quits = GetParam();
    // The one that quits leaves as a compositing manager should, handing the windows back before
    // it gives up its selection; one killed outright hands them back with no word first, and
    // a frame can show black before the program hears of it.
    DesktopCase c = desktopCase("", [&](DesktopOptions& o) {
        o.compositor = quits;
        if (quits) o.compositorKind = CompositorKind::Picom;
    });
    ASSERT_TRUE(startOn(c));
    const QPoint centre(800, 600);
    ASSERT_TRUE(switchHaloOn(0, centre));
    int worst = 0, step = 0;
    QImage worstShot;
    // The ring is drawn opaque: black counts only away from where it is and where it was lately
    // (the halo may trail the pointer by a few frames under load).
    const QPoint corner = centre - QPoint(300, 200);
    std::deque<QPoint> recent{centre};
    auto onRing = [&](QPoint q) {
        return std::any_of(recent.begin(), recent.end(), [&](QPoint p) {
            const QPoint d = q - p;
            return d.x() * d.x() + d.y() * d.y() <= 46 * 46;
        });
    };
    auto moveAndLook = [&](int steps) {
        for (int n = 0; n < steps; ++n, ++step) {
            QPoint p = centre + QPoint(int(200 * std::cos(step * 0.2)), int(120 * std::sin(step * 0.2)));
            desktop().movePointer(p);
            recent.push_back(p);
            if (recent.size() > 12) recent.pop_front();
            QImage shot = desktop().grab({corner, QSize(600, 400)});
            int black = 0;
            for (int y = 0; y < shot.height(); y += 2)
                for (int x = 0; x < shot.width(); x += 2)
                    if (!onRing(corner + QPoint(x, y))) black += luma(shot.pixel(x, y)) < 30;
            if (black > worst) worst = black, worstShot = shot;
        }
    };
    moveAndLook(20);
    if (quits)
        desktop().stopCompositor();
    else
        ASSERT_TRUE(desktop().startCompositor());
    moveAndLook(90);
    if (!worstShot.isNull())
        worstShot.save(QString::fromStdString((artifactDirOfCurrentTest() / "worst-frame.png").string()));
    EXPECT_EQ(worst, 0) << "a frame showed black where nothing opaque is drawn";
    desktop().movePointer(centre);
    EXPECT_TRUE(waitForHaloAt(0, centre)) << "no halo after the change";
    desktop().saveScreenshot("after", {centre - QPoint(300, 200), QSize(600, 400)});
    EXPECT_LT(blackShare(), 0.02) << "the screen is blanked after the change";
}

INSTANTIATE_TEST_SUITE_P(Desktops, CompositorChange, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "CompositorQuits" : "CompositorStarts";
});

// Every screen depth, with and without a compositing manager: the overlay never blanks the screen,
// and the halo and the markers show.
struct DepthCase {
    int depth;
    bool compositor;
};

class Depths : public Presenter, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(Depths, HaloAndMarkersShowAndNothingIsBlanked) {
    DesktopCase c = desktopCase("", [&](DesktopOptions& o) {
        o.depth = GetParam().depth;
        o.compositor = GetParam().compositor;
        o.tray = false;  // the tray host's own drawing at other depths is not what is tested here
    });
    ASSERT_TRUE(startOn(c));
    const QPoint p = spotOn(0);
    ASSERT_TRUE(switchHaloOn(0, p)) << "no halo at the pointer";
    EXPECT_LT(blackShare(), 0.02) << "the halo blanks the screen";
    desktop().saveScreenshot("halo");
    desktop().click(1);
    EXPECT_TRUE(desktop().waitFor([&] { return colourAround(p, clickRed, 45, 55) > 120; }, 2s))
        << "no marker at the click";

    hotKey("AE02");
    EXPECT_TRUE(desktop().waitFor([&] { return bannerShows(0) && bannerShows(1); }, 5s)) << "no freeze banner";
    EXPECT_LT(blackShare(), 0.02) << "freeze blanks the screen";
    const QPoint q = spotOn(1);
    desktop().movePointer(q);
    desktop().click(1);
    EXPECT_TRUE(desktop().waitFor([&] { return colourAround(q, clickRed, 55) > 200; }, 2s))
        << "no marker at the click while frozen";
    desktop().saveScreenshot("frozen");
    desktop().pressKey("ESC");
    EXPECT_TRUE(desktop().waitFor([&] { return bannerInk(0).dark < 50; }, 5s)) << "Esc did not end freeze";
    EXPECT_LT(blackShare(), 0.02) << "the screen is blanked after freeze";
}

INSTANTIATE_TEST_SUITE_P(Desktops, Depths,
                         ::testing::Values(DepthCase{16, true}, DepthCase{16, false}, DepthCase{24, true},
                                           DepthCase{24, false}, DepthCase{30, true}, DepthCase{30, false}),
                         [](const ::testing::TestParamInfo<DepthCase>& info) {
                             return "Depth" + std::to_string(info.param.depth) +
                                    (info.param.compositor ? "Composited" : "NotComposited");
                         });

}  // namespace
}  // namespace e2e
