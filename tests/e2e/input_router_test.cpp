// Presses and pointer motion through the X11 backend's input router, in this process on a private
// virtual desktop driven by XTest: where a press is said to have happened, whose press it is when
// the pointer leaves our window at once, and how motion reaches its observers.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Platform.h"
#include "support/BackendOnDesktop.h"

namespace {

using namespace std::chrono_literals;
using platform::ClickEvent;
using platform::EventType;
using platform::Point;

e2e::BackendOnDesktop* const backend = [] {
    e2e::DesktopOptions options;
    options.windowManager = false;
    options.tray = false;
    return e2e::addBackendOnDesktop(options, "router_test");
}();

platform::Platform& plat() { return *backend->platform; }
e2e::Desktop& desk() { return backend->desktop; }

constexpr int H = e2e::kMonitorHeight;  // the primary screen's height: ours y = H − X's y
constexpr std::uint32_t presses = platform::EventMask::leftMouseDown | platform::EventMask::rightMouseDown;

using e2e::spinFor;
using e2e::spinUntil;

// Every press the monitors hear; the monitors stay for the life of the platform.
struct Heard {
    std::vector<ClickEvent> global, local;
};
Heard& heard() {
    static Heard* h = [] {
        auto* out = new Heard;
        plat().addGlobalClickMonitor(presses, [out](const ClickEvent& e) { out->global.push_back(e); });
        plat().addLocalClickMonitor(presses, [out](const ClickEvent& e) {
            out->local.push_back(e);
            return true;
        });
        return out;
    }();
    return *h;
}

TEST(InputRouter, PressesCarryTheirPlaceAndOnesOnOurWindowsStayLocalWhenThePointerLeavesAtOnce) {
    Heard& h = heard();
    const std::size_t global0 = h.global.size(), local0 = h.local.size();

    desk().movePointer(700, 300);
    desk().click(3);
    ASSERT_TRUE(spinUntil([&] { return h.global.size() == global0 + 1; }));
    const ClickEvent& outside = h.global.back();
    EXPECT_EQ(outside.type, EventType::rightMouseDown);
    EXPECT_EQ(outside.clickCount, 1);
    EXPECT_EQ(outside.window, nullptr);
    EXPECT_EQ(outside.location, (Point{700, double(H - 300)}));

    // A window of ours that takes clicks, as the control panel does.
    QWindow own;
    own.setFlags(Qt::ToolTip | Qt::WindowDoesNotAcceptFocus);
    own.setGeometry(1000, 200, 200, 200);
    own.show();
    ASSERT_TRUE(spinUntil([&] { return desk().viewable(xcb_window_t(own.winId())); }));
    spinFor(50ms);

    // The whole click and the way out are done before the program reads any of it: by then
    // the pointer is far from the window that got the press.
    desk().movePointer(1100, 300);
    desk().buttonDown(1);
    desk().buttonUp(1);
    desk().movePointer(1500, 800);
    ASSERT_TRUE(spinUntil([&] { return h.local.size() == local0 + 1; })) << "our window's press was lost";
    spinFor(100ms);
    EXPECT_EQ(h.global.size(), global0 + 1) << "a press on our window was taken for one elsewhere";
    EXPECT_EQ(h.local.back().type, EventType::leftMouseDown);
    EXPECT_EQ(h.local.back().clickCount, 1) << "its raw twin was counted as a press of its own";
    EXPECT_EQ(h.local.back().location, (Point{1100, double(H - 300)}));

    // Hidden, the window takes nothing: a press where it was is another program's.
    own.hide();
    spinFor(50ms);
    desk().movePointer(1100, 300);
    desk().click(1);
    ASSERT_TRUE(spinUntil([&] { return h.global.size() == global0 + 2; }));
    EXPECT_EQ(h.local.size(), local0 + 1);
}

TEST(InputRouter, MotionReachesObserversOnceAFrameAtMostAndNeverAtRest) {
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> at;
    std::vector<Point> where;
    const std::uint64_t id = plat().addPointerMotionObserver([&] {
        at.push_back(Clock::now());
        where.push_back(plat().pointerLocation());
    });
    // Paced moves over a few frames, then a rest.
    for (int i = 0; i < 30; ++i) {
        desk().movePointer(200 + i * 10, 500);
        if (i % 5 == 4) spinFor(10ms);
    }
    ASSERT_TRUE(spinUntil([&] {
        return !where.empty() && where.back() == Point{490, double(H - 500)};
    })) << "the last position was never handed on";
    // The router may tell the next frame's motion from 15 ms after the last on its own clock; this
    // clock reads a little later at each observation, and later still on a loaded machine. Two
    // observations of one frame come within a millisecond or two of each other.
    for (std::size_t i = 1; i < at.size(); ++i) {
        EXPECT_GE(at[i] - at[i - 1], 10ms) << "two observations within one frame, at " << i;
    }
    const std::size_t seen = at.size();
    spinFor(200ms);
    EXPECT_EQ(at.size(), seen) << "observed while the pointer rests";

    plat().removePointerMotionObserver(id);
    desk().movePointer(900, 500);
    spinFor(100ms);
    EXPECT_EQ(at.size(), seen) << "observed after the observer left";
}

}  // namespace
