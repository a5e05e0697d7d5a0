// The control panel's popover as a presenter uses it, with and without a window manager: opened
// from the tray icon it hangs below the icon and takes the keyboard without grabbing it, so the
// hot keys still work while it is open; a click outside closes it, a click on the icon toggles it,
// and a click on it acts and leaves it open even when the pointer moves off at once.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/x11/Xcb.h"
#include "support/DesktopTest.h"

namespace e2e {
namespace {

using platform::x11::awaitReply;

// The parameter: whether a window manager runs.
class Popover : public DesktopTest, public ::testing::WithParamInterface<bool> {
protected:
    bool start() {
        DesktopOptions options;
        options.windowManager = GetParam();
        if (!startDesktop(options)) return false;
        program = startProgramWithIcon();
        if (!program) return false;
        icon = desktop().waitForTrayIcon(program->pid());
        return icon != XCB_NONE;
    }

    void clickAt(QPoint p) {
        desktop().movePointer(p);
        desktop().click(1);
    }
    // Two presses on the icon close in time and place are a double click, which the icon takes
    // as one: alternate between its left and right thirds, further apart than a double click.
    void clickIcon() {
        const QRect g = desktop().geometry(icon);
        const int third = g.width() / 3;
        clickAt({(iconClicks++ % 2) ? g.right() - third / 2 : g.left() + third / 2, g.center().y()});
    }

    // The program's window on screen that is neither the tray icon nor a monitor-sized overlay:
    // the panel's. XCB_NONE while none shows.
    xcb_window_t shownPanel() {
        for (xcb_window_t w : desktop().windowsOfPid(program->pid())) {
            if (w == icon || !desktop().viewable(w)) continue;
            if (desktop().geometry(w).size() != QSize(kMonitorWidth, kMonitorHeight)) return w;
        }
        return XCB_NONE;
    }
    // Clicks the icon and waits for the panel; XCB_NONE (and a failure) if it does not show.
    xcb_window_t openPanel() {
        clickIcon();
        xcb_window_t panel = XCB_NONE;
        EXPECT_TRUE(desktop().waitFor([&] { return (panel = shownPanel()) != XCB_NONE; })) << "the panel did not open";
        return panel;
    }

    std::vector<xcb_atom_t> atoms(xcb_window_t w, const char* property) {
        xcb_connection_t* c = desktop().connection();
        auto r = awaitReply(c, xcb_get_property(c, 0, w, desktop().atom(property), XCB_ATOM_ATOM, 0, 64),
                            xcb_get_property_reply);
        if (!r || r->format != 32) return {};
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
        return {data, data + xcb_get_property_value_length(r.get()) / 4};
    }
    bool hasState(xcb_window_t w, const char* state) {
        auto states = atoms(w, "_NET_WM_STATE");
        return std::find(states.begin(), states.end(), desktop().atom(state)) != states.end();
    }

    // Whether the keyboard and the pointer are free: a client holding an active grab of either
    // (as a popup menu does) makes the test's own grab fail.
    bool noActiveGrabs() {
        xcb_connection_t* c = desktop().connection();
        const xcb_window_t root = desktop().root();
        auto keyboard =
            awaitReply(c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                       xcb_grab_keyboard_reply);
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        auto pointer = awaitReply(c,
                                  xcb_grab_pointer(c, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                                                   XCB_NONE, XCB_CURRENT_TIME),
                                  xcb_grab_pointer_reply);
        xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        desktop().sync();
        return keyboard && keyboard->status == XCB_GRAB_STATUS_SUCCESS && pointer &&
               pointer->status == XCB_GRAB_STATUS_SUCCESS;
    }

    // A spot of plain desktop on the left monitor, away from the panel and the tray.
    const QPoint plain{300, 900};
    bool dimmed() {
        const QRgb background = DesktopOptions{}.background;
        const QRgb c = desktop().grab({plain, QSize(1, 1)}).pixel(0, 0);
        return distance(c, background) >= 5 && luma(c) < luma(background);
    }

    Process* program = nullptr;
    xcb_window_t icon = XCB_NONE;
    int iconClicks = 0;
};

TEST_P(Popover, HangsBelowTheIconTakesTheKeyboardAndClosesOnAClickOutside) {
    ASSERT_TRUE(start());
    // Another program's window on the right monitor, holding the focus.
    const xcb_window_t client = desktop().createClientWindow({2200, 200, 800, 600});
    ASSERT_NE(client, XCB_NONE);

    const xcb_window_t panel = openPanel();
    ASSERT_NE(panel, XCB_NONE);
    const QRect iconFrame = desktop().geometry(icon), frame = desktop().geometry(panel);
    desktop().saveScreenshot("panel-open", frame.adjusted(-40, -frame.top(), 40, 40));
    EXPECT_GT(frame.top(), iconFrame.bottom()) << "not below the icon";
    EXPECT_LT(frame.top() - iconFrame.bottom(), 20) << "not hung from the icon";
    EXPECT_TRUE(QRect(0, 0, kMonitorWidth, kMonitorHeight).contains(frame)) << "leaves the icon's monitor";
    EXPECT_TRUE(frame.left() <= iconFrame.center().x() && iconFrame.center().x() <= frame.right());
    EXPECT_TRUE(desktop().waitFor([&] { return desktop().focus() == panel; })) << "the panel has no keyboard";
    EXPECT_TRUE(noActiveGrabs()) << "the open panel grabs the keyboard or the pointer";
    EXPECT_TRUE(hasState(panel, "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(hasState(panel, "_NET_WM_STATE_SKIP_PAGER"));
    EXPECT_TRUE(hasState(panel, "_NET_WM_STATE_ABOVE"));
    // No decorations: a window manager's frame around it is no larger than the panel.
    EXPECT_EQ(desktop().geometry(desktop().topLevelOf(panel)), frame);

    // A click inside, on the halo size "S", acts and leaves it open.
    clickAt(frame.topLeft() + QPoint(150, 215));
    EXPECT_TRUE(desktop().waitFor([&] {
        return desktop().readSettings().value_or("").find("haloSize=0") != std::string::npos;
    })) << "the click on S did not reach the panel";
    EXPECT_TRUE(desktop().viewable(panel)) << "a click inside closed it";

    // A click on the other program's window, on the other monitor, closes it.
    clickAt({2600, 500});
    EXPECT_TRUE(desktop().waitFor([&] { return !desktop().viewable(panel); })) << "stayed open";

    // The icon toggles it: a click on the icon while it is open closes it for good, so the next
    // click opens it again.
    ASSERT_EQ(openPanel(), panel);
    clickIcon();
    EXPECT_TRUE(desktop().waitFor([&] { return !desktop().viewable(panel); })) << "the icon did not close it";
    ASSERT_EQ(openPanel(), panel) << "the closing click on the icon left it open";

    // Ctrl+Q in the open panel ends the program.
    ASSERT_TRUE(desktop().waitFor([&] { return desktop().focus() == panel; }));
    desktop().pressKey("AD01", {"LCTL"});
    ASSERT_TRUE(program->waitExit(10s)) << "Ctrl+Q did not end the program";
    EXPECT_EQ(program->exitCode(), 0) << program->describe();
}

// A presenter clicks a choice and moves straight on: the pointer has left the panel before the
// program handles the press, and the press must still count as one on the panel, not as a click
// outside that closes it. Without a window manager: one that holds presses for click-to-focus
// makes the server report a release that comes this fast at the later place, so there the click
// is dropped as a drag off the button, as in any program.
TEST_P(Popover, AClickThatLeavesAtOnceActsAndKeepsItOpen) {
    if (GetParam()) GTEST_SKIP() << "the window manager's click-to-focus grab moves an instant release";
    ASSERT_TRUE(start());
    const xcb_window_t panel = openPanel();
    ASSERT_NE(panel, XCB_NONE);
    ASSERT_TRUE(desktop().waitFor([&] { return desktop().focus() == panel; }));
    const QPoint corner = desktop().geometry(panel).topLeft();
    // The halo sizes S and L, in turn; each click must change the stored size.
    const struct {
        QPoint at;
        const char* stored;
    } choices[] = {{{150, 215}, "haloSize=0"}, {{258, 215}, "haloSize=2"}, {{150, 215}, "haloSize=0"}};
    for (const auto& choice : choices) {
        desktop().movePointer(corner + choice.at);
        desktop().buttonDown(1);
        desktop().buttonUp(1);
        desktop().movePointer(plain);
        const bool acted = desktop().waitFor(
            [&] { return desktop().readSettings().value_or("").find(choice.stored) != std::string::npos; });
        EXPECT_TRUE(acted) << "the click for " << choice.stored << " was lost";
        ASSERT_TRUE(desktop().viewable(panel)) << "the click for " << choice.stored << " closed the panel";
    }
}

TEST_P(Popover, HotKeysWorkWhileItIsOpen) {
    ASSERT_TRUE(start());
    ASSERT_FALSE(dimmed());
    const xcb_window_t panel = openPanel();
    ASSERT_NE(panel, XCB_NONE);
    ASSERT_TRUE(desktop().waitFor([&] { return desktop().focus() == panel; }));

    // Alt+2 freezes the screen and leaves the panel open.
    desktop().pressKey("AE02", {"LALT"});
    ASSERT_TRUE(desktop().waitFor([&] { return dimmed(); }, 5s)) << "Alt+2 did not freeze the screen";
    EXPECT_TRUE(desktop().viewable(panel)) << "freezing closed the panel";
    desktop().saveScreenshot("frozen-with-panel", {kMonitorWidth - 600, 0, 600, 600});

    // A click on the frozen screen is outside the panel too.
    clickAt(plain);
    EXPECT_TRUE(desktop().waitFor([&] { return !desktop().viewable(panel); })) << "stayed open";

    // Esc, held only while frozen, leaves freeze mode.
    desktop().pressKey("ESC");
    EXPECT_TRUE(desktop().waitFor([&] { return !dimmed(); }, 5s)) << "Esc did not leave freeze mode";
}

INSTANTIATE_TEST_SUITE_P(Desktop, Popover, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "WindowManager" : "NoWindowManager";
});

}  // namespace
}  // namespace e2e
