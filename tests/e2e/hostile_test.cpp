// Another client that destroys the program's windows or kills its connections: every window it
// destroys (the overlays, the halo's, the lens's, the input catchers) is made again, so freeze
// still veils and takes clicks on every monitor and the halo and the lens still show; a killed
// connection of the pointer's thread ends the program with one line, at once.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <string>
#include <vector>

#include "platform/x11/Xcb.h"
#include "support/Colours.h"
#include "support/DesktopTest.h"

namespace e2e {
namespace {

using colours::clickRed;
using colours::haloYellow;
using colours::white;

class Hostile : public DesktopTest {
protected:
    bool start(const DesktopOptions& options = {}) {
        if (!startDesktop(options)) return false;
        program = startProgramWithIcon();
        return program && desktop().waitForProgram();
    }
    int countIn(const QRect& area, QRgb colour, int tolerance = 40) {
        const QImage shot = desktop().grab(area);
        return shot.isNull() ? 0 : countNear(shot, shot.rect(), colour, tolerance);
    }
    bool haloAt(QPoint p) { return countIn({p - QPoint(60, 60), QSize(120, 120)}, haloYellow, 30) > 150; }
    bool dimmed(QPoint p) {
        const QRgb c = desktop().grab({p, QSize(1, 1)}).pixel(0, 0);
        const QRgb plain = desktop().options().background;
        return distance(c, plain) >= 5 && luma(c) < luma(plain);
    }
    // The program's windows that are children of the root, mapped or not.
    std::vector<xcb_window_t> topLevelsOfProgram() {
        std::vector<xcb_window_t> out;
        for (xcb_window_t w : desktop().windowsOfPid(program->pid(), true)) out.push_back(w);
        return out;
    }

    Process* program = nullptr;
};

// The parameter: whether a compositing manager runs (without one, a frozen overlay takes its
// clicks through an input catcher of its own, which is destroyed too).
class HostileDestroy : public Hostile, public ::testing::WithParamInterface<bool> {};

TEST_P(HostileDestroy, EveryWindowAnotherClientDestroysWhileFrozenIsMadeAgain) {
    DesktopOptions options;
    options.compositor = GetParam();
    ASSERT_TRUE(start(options));
    const QPoint right{2600, 400}, left{700, 500};
    desktop().movePointer(right);
    desktop().pressKey("AE01", {"LALT"});
    ASSERT_TRUE(desktop().waitFor([&] { return haloAt(right); }, 5s)) << "no halo";
    // The lens once, so that its window exists too, then off again.
    desktop().pressKey("AE03", {"LALT"});
    auto lensAt = [&](QPoint p) { return countIn(QRect(p.x() - 240, p.y() - 135, 480, 8), white) > 400; };
    ASSERT_TRUE(desktop().waitFor([&] { return lensAt(right); }, 5s)) << "no lens";
    desktop().pressKey("AE03", {"LALT"});
    ASSERT_TRUE(desktop().waitFor([&] { return !lensAt(right); }, 5s));
    // A window of another program on each monitor, whose presses the other client hears.
    platform::x11::Display other = platform::x11::connectDisplay(desktop().display().c_str());
    ASSERT_FALSE(other.error);
    for (const QRect frame : {QRect(1000, 600, 500, 300), QRect(2800, 600, 500, 300)}) {
        const xcb_window_t client = desktop().createClientWindow(frame);
        ASSERT_NE(client, XCB_NONE);
        const std::uint32_t mask = XCB_EVENT_MASK_BUTTON_PRESS;
        xcb_change_window_attributes(other.get(), client, XCB_CW_EVENT_MASK, &mask);
    }
    platform::x11::roundTrip(other.get());
    auto pressesBelow = [&] {
        int n = 0;
        while (platform::x11::Event e{xcb_poll_for_event(other.get())})
            if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS) ++n;
        return n;
    };
    // Without a compositing manager the veil is left out: only the banner shows.
    const QPoint plainLeft{300, 900}, plainRight{2300, 900};
    auto veiled = [&] { return !GetParam() || (dimmed(plainLeft) && dimmed(plainRight)); };
    desktop().pressKey("AE02", {"LALT"});
    ASSERT_TRUE(desktop().syncWithProgram());
    ASSERT_TRUE(desktop().waitFor(veiled, 5s)) << "no freeze";
    std::vector<xcb_window_t> windows = topLevelsOfProgram();
    ASSERT_GE(windows.size(), 3u) << "the overlays and the halo's window";
    // The input catchers have no owner's pid: every input-only child of the root is taken too.
    for (xcb_window_t w : desktop().topLevels()) {
        auto attrs =
            platform::x11::awaitReply(desktop().connection(), xcb_get_window_attributes(desktop().connection(), w),
                                      xcb_get_window_attributes_reply);
        if (attrs && attrs->_class == XCB_WINDOW_CLASS_INPUT_ONLY && attrs->override_redirect &&
            attrs->map_state == XCB_MAP_STATE_VIEWABLE)
            windows.push_back(w);
    }
    for (xcb_window_t w : windows) xcb_destroy_window(other.get(), w);
    platform::x11::roundTrip(other.get());
    ASSERT_TRUE(desktop().syncWithProgram());

    // Freeze still veils both monitors and takes a click on each.
    EXPECT_TRUE(desktop().waitFor(veiled, 5s)) << "freeze no longer veils both monitors";
    for (const QPoint p : {QPoint(1200, 700), QPoint(3000, 700)}) {
        desktop().movePointer(p);
        desktop().click(1);
        ASSERT_TRUE(desktop().syncWithProgram());
        EXPECT_TRUE(desktop().waitFor(
            [&] {
                return countIn({p - QPoint(60, 60), QSize(120, 120)}, clickRed) > 50;
            },
            3s))
            << "no marker for a click at " << p.x() << "," << p.y();
    }
    desktop().sync();
    EXPECT_EQ(pressesBelow(), 0) << "a frozen monitor let a click through";
    desktop().saveScreenshot("frozen-after-destroy");
    desktop().pressKey("ESC");
    ASSERT_TRUE(desktop().syncWithProgram());
    EXPECT_TRUE(desktop().waitFor([&] { return !dimmed(plainLeft) && !dimmed(plainRight); }, 5s));
    // Unfrozen, clicks reach the windows again.
    desktop().movePointer(1200, 700);
    desktop().click(1);
    desktop().sync();
    EXPECT_TRUE(desktop().waitFor([&] { return pressesBelow() == 1; }, 3s));

    // The halo follows the pointer again, on either monitor.
    desktop().movePointer(right + QPoint(-100, 50));
    ASSERT_TRUE(desktop().syncWithProgram());
    EXPECT_TRUE(desktop().waitFor([&] { return haloAt(right + QPoint(-100, 50)); }, 5s)) << "no halo after";
    desktop().movePointer(left);
    ASSERT_TRUE(desktop().syncWithProgram());
    EXPECT_TRUE(desktop().waitFor([&] { return haloAt(left); }, 5s)) << "no halo on the left after";

    // The lens shows again.
    desktop().movePointer(right);
    desktop().pressKey("AE03", {"LALT"});
    EXPECT_TRUE(desktop().waitFor([&] { return lensAt(right); }, 5s)) << "no lens after its window was destroyed";
    desktop().saveScreenshot("lens-after-destroy", {right - QPoint(300, 200), QSize(600, 400)});
    EXPECT_TRUE(program->running()) << program->describe();
    EXPECT_EQ(program->err(), "") << "no word for what was made again";
}

INSTANTIATE_TEST_SUITE_P(Desktop, HostileDestroy, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Compositor" : "NoCompositor"; });

// The tray icon's window, destroyed inside the tray: the icon comes back.
TEST_F(Hostile, ATrayIconAnotherClientDestroysComesBack) {
    ASSERT_TRUE(start());
    const xcb_window_t icon = desktop().waitForTrayIcon(program->pid());
    ASSERT_NE(icon, XCB_NONE);
    platform::x11::Display other = platform::x11::connectDisplay(desktop().display().c_str());
    ASSERT_FALSE(other.error);
    xcb_destroy_window(other.get(), icon);
    platform::x11::roundTrip(other.get());
    ASSERT_TRUE(desktop().syncWithProgram());
    xcb_window_t again = XCB_NONE;
    EXPECT_TRUE(desktop().waitFor(
        [&] {
            const auto icons = desktop().trayIcons(program->pid());
            again = icons.size() == 1 ? icons[0] : XCB_NONE;
            return again != XCB_NONE && again != icon;
        },
        10s))
        << "the icon did not come back";
    desktop().saveScreenshot("tray-after-destroy", {kMonitorWidth - 200, 0, 200, 40});
    EXPECT_TRUE(program->running()) << program->describe();
    EXPECT_EQ(program->err(), "") << "no word for what was made again";
}

// xkill on the halo: the connection that holds its window is the pointer thread's. The program
// ends at once, with a line, rather than run on without a halo and with slow frame syncs.
TEST_F(Hostile, AKilledPointerConnectionEndsTheProgramWithALine) {
    ASSERT_TRUE(start());
    const QPoint p{800, 500};
    desktop().movePointer(p);
    desktop().pressKey("AE01", {"LALT"});
    ASSERT_TRUE(desktop().waitFor([&] { return haloAt(p); }, 5s)) << "no halo";
    xcb_window_t halo = XCB_NONE;
    for (xcb_window_t w : topLevelsOfProgram()) {
        const QRect g = desktop().geometry(w);
        if (desktop().viewable(w) && g.contains(p) && g.width() < 400) halo = w;
    }
    ASSERT_NE(halo, XCB_NONE) << "no window of the halo's size at the pointer";
    platform::x11::Display other = platform::x11::connectDisplay(desktop().display().c_str());
    ASSERT_FALSE(other.error);
    xcb_kill_client(other.get(), halo);
    platform::x11::roundTrip(other.get());
    ASSERT_TRUE(program->waitExit(5s)) << "the program runs on without its pointer connection";
    EXPECT_EQ(program->exitCode(), 1);
    EXPECT_NE(program->err().find("Spotlumen: another program closed its pointer connection to the X server; "
                                  "Spotlumen ends.\n"),
              std::string::npos)
        << program->err();
}

}  // namespace
}  // namespace e2e
