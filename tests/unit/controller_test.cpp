// The pointer-highlighting controller on the scripted desktop: settings, the halo on and off,
// tracking and the idle fade, clicks and markers, freeze mode and window rebuilds.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Controller.h"
#include "Shapes.h"
#include "Style.h"
#include "platform/scripted/ScriptedPlatform.h"

using platform::EventType;
using platform::Point;
using platform::Rect;
using platform::Screen;
using platform::scripted::ScriptedPlatform;

namespace {

// Drives a Controller on a scripted desktop whose clock moves only when a test calls advance(),
// and reads the results from the window layers. Screens, stored preferences and refused monitors
// must be set before launch() in a test that wants the controller to start with them, which is why
// the controller is not built in a SetUp().
class ControllerTest : public ::testing::Test {
protected:
    // Builds the controller (reading whatever the test stored first) and starts it.
    Controller& launch() {
        controller = std::make_shared<Controller>(desktop);
        // Attached before start(), so a notification sent from there would be recorded too. The
        // state is read inside the callback, so an entry shows what a listener would see at that
        // moment, intermediate steps included.
        controller->onChange = [this] { changes.push_back(describe()); };
        controller->start();
        return *controller;
    }

    // The mode as (enabled, frozen), for the order of change notifications.
    std::string describe() const {
        return std::string(controller->enabled() ? "on" : "off") + (controller->frozen() ? "+frozen" : "");
    }

    // Looked up afresh on each call, because a screen change replaces the windows. A reference
    // kept across such a change would point at a window the controller has dropped. An index
    // without a window throws from at().
    const OverlayWindow& window(std::size_t i) const { return *controller->windows().at(i); }
    bool onScreen(std::size_t i) const { return window(i).panel().isVisible(); }
    double haloRadius(std::size_t i) const { return window(i).halo()->path().boundingBox().width() / 2; }
    // The opacity as drawn at time t, with running animations applied. The layer's own opacity()
    // jumps to the final value as soon as a fade begins, so it cannot show how far the fade has
    // got.
    double haloOpacityAt(std::size_t i, double t) const { return window(i).halo()->presentation(t).opacity; }

    // Root sublayers that are neither the halo nor the hint: markers and ripples.
    std::vector<platform::LayerRef> drawings(std::size_t i) const {
        std::vector<platform::LayerRef> out;
        for (const auto& l : window(i).root()->sublayers()) {
            if (l.get() != window(i).halo().get() && l.get() != window(i).hint().get()) out.push_back(l);
        }
        return out;
    }
    int ripples(std::size_t i) const {
        int n = 0;
        // The comparison adds 1 for a layer that still carries the animation and 0 otherwise, so
        // markers are passed over without knowing their structure.
        for (const auto& l : drawings(i)) n += l->animationForKey("ripple") != nullptr;
        return n;
    }

    // The number a marker shows, read back from its badge's digit outlines (0: no badge).
    static std::int64_t badgeNumber(const platform::LayerRef& marker) {
        // An ordinary marker has two sublayers, outline and ring. A numbered one has the badge as
        // its third, and the badge's first child holds the digits.
        if (marker->sublayers().size() < 3) return 0;
        auto digits = std::static_pointer_cast<platform::ShapeLayer>(marker->sublayers()[2]->sublayers().at(0));
        // The layer holds outlines and no text, so the candidates from 1 to 200 are drawn in the
        // same way and compared. The font must match the one the badge is drawn with, or a visible
        // badge reads as -1. The same happens to a number above 200.
        for (std::int64_t n = 1; n <= 200; ++n) {
            if (digits->path() == Shapes::centredTextPath(std::to_string(n), Style::font(20, Style::Weight::bold))) {
                return n;
            }
        }
        return -1;
    }
    // Oldest marker first, as in markerLayers(), with 0 standing for a marker without a badge.
    std::vector<std::int64_t> numbers() const {
        std::vector<std::int64_t> out;
        for (const auto& m : controller->markerLayers()) out.push_back(badgeNumber(m));
        return out;
    }

    // Names no window for the press, so it arrives as a click outside the program's own windows.
    // Even in freeze mode it therefore gives an ordinary marker, unlike frozenClickAt().
    void clickAt(Point p, EventType type = EventType::leftMouseDown, int count = 1) {
        desktop.setPointer(p);
        desktop.click(type, count);
    }
    // A press on a frozen overlay, delivered as the desktop does: to the local monitor.
    void frozenClickAt(Point p) {
        desktop.setPointer(p);
        desktop.clickAtPointer(EventType::leftMouseDown);
    }

    // Declared before the controller and so destroyed after it, since members go in reverse order.
    // The controller works on this very object for as long as it lives.
    ScriptedPlatform desktop;
    std::shared_ptr<Controller> controller;
    std::vector<std::string> changes;
};

// Two monitors side by side, the second one with its origin at (1920, 0).
const Screen left{{0, 0, 1920, 1080}, 1, 1};
// Covers x from 1920 up to 3200, so a press at (2500, 500) falls on it, at (580, 500) in its own
// window. Tests take it away again with removeScreen(2).
const Screen right{{1920, 0, 1280, 1024}, 2, 2};

// ---- Settings ------------------------------------------------------------------------------

TEST_F(ControllerTest, FirstLaunchUsesDefaultsAndWritesNothing) {
    Controller& c = launch();
    EXPECT_FALSE(c.enabled());
    EXPECT_FALSE(c.frozen());
    EXPECT_EQ(c.haloSize(), 1);
    EXPECT_EQ(c.autoOff(), 0);
    EXPECT_DOUBLE_EQ(haloRadius(0), 34);
    EXPECT_FALSE(onScreen(0));
    EXPECT_TRUE(desktop.preferences().writes().empty());
    EXPECT_TRUE(changes.empty());  // neither construction nor start() notifies
}

// The field keeps the stored number as it is, while the radius comes from the nearest valid index
// of 22, 34 and 52: 7 draws as index 2 and -3 as index 0. A value that is not an integer counts as
// missing and gives the default, 1. Reading does not write a corrected value back.
TEST_F(ControllerTest, StoredSettingsFollowTheIndexRule) {
    struct Case {
        std::optional<std::int64_t> stored;  // none: a text
        std::int64_t field;
        double radius;
    } cases[] = {{0, 0, 22}, {2, 2, 52}, {7, 7, 52}, {-3, -3, 22}, {std::nullopt, 1, 34}};
    for (const Case& k : cases) {
        // A desktop for each case, so that the value is stored before the controller reads it and
        // no write from another case shows up in writes().
        ScriptedPlatform d;
        if (k.stored) {
            d.preferences().setRaw("haloSize", {platform::PreferenceValue::Kind::integer, *k.stored});
        } else {
            d.preferences().setText("haloSize", "abc");
        }
        auto c = std::make_shared<Controller>(d);
        c->start();
        EXPECT_EQ(c->haloSize(), k.field);
        EXPECT_DOUBLE_EQ(c->windows().at(0)->halo()->path().boundingBox().width() / 2, k.radius);
        EXPECT_TRUE(d.preferences().writes().empty());
    }
}

// Four assignments, two of them repeating the current value, give four writes and four
// notifications. A listener therefore cannot take a notification as proof that something changed.
TEST_F(ControllerTest, AssigningASettingPersistsAndNotifiesEvenWhenUnchanged) {
    desktop.setScreens({left, right});
    Controller& c = launch();
    c.setHaloSize(7);
    EXPECT_EQ(desktop.preferences().integer("haloSize"), 7);
    EXPECT_DOUBLE_EQ(haloRadius(0), 52);
    EXPECT_DOUBLE_EQ(haloRadius(1), 52);
    c.setHaloSize(7);
    c.setAutoOff(2);
    c.setAutoOff(2);
    EXPECT_EQ(desktop.preferences().integer("haloAutoOff"), 2);
    EXPECT_EQ(changes.size(), 4u);
    EXPECT_EQ(desktop.preferences().writes(),
              (std::vector<std::string>{"haloSize", "haloSize", "haloAutoOff", "haloAutoOff"}));
    // The fill stays translucent after a radius change.
    EXPECT_DOUBLE_EQ(window(0).halo()->fillColor()->alpha, Style::haloFillAlpha);
    // Compares the pointers: the layer must hold the shared style colour itself, not an equal
    // copy.
    EXPECT_EQ(window(0).halo()->strokeColor().get(), Style::halo().get());
}

// ---- Halo on and off, tracking -------------------------------------------------------------

TEST_F(ControllerTest, HaloFollowsThePointerOnExactlyOneScreen) {
    desktop.setScreens({left, right});
    Controller& c = launch();
    c.setEnabled(true);
    EXPECT_TRUE(onScreen(0) && onScreen(1));

    // Together the cases fix which edges belong to a screen: the left one does and the right one
    // does not, the top one does and the bottom one does not. So y = 1080 is inside and y = 0
    // outside. The local point is the pointer less the screen's origin, as in 2000 - 1920 = 80.
    struct Case {
        Point p;
        bool onLeft, onRight;
        Point local;
    } cases[] = {
        {{100, 200}, true, false, {100, 200}},       {{2000, 500}, false, true, {80, 500}},
        {{1920, 500}, false, true, {0, 500}},  // the shared edge belongs to the right screen
        {{1919.5, 500}, true, false, {1919.5, 500}}, {{100, 0}, false, false, {}},  // the bottom edge is outside
        {{100, 1080}, true, false, {100, 1080}},     {{5000, 5000}, false, false, {}},
    };
    for (const Case& k : cases) {
        desktop.setPointer(k.p);
        desktop.advance(Controller::trackingInterval);
        EXPECT_EQ(!window(0).halo()->isHidden(), k.onLeft) << k.p.x << "," << k.p.y;
        EXPECT_EQ(!window(1).halo()->isHidden(), k.onRight) << k.p.x << "," << k.p.y;
        // With the pointer on neither screen this picks the right window, whose position is then
        // left unchecked. Just the absence of a position animation is tested there.
        const OverlayWindow& shown = window(k.onLeft ? 0 : 1);
        if (k.onLeft || k.onRight) {
            EXPECT_EQ(shown.halo()->position(), k.local);
        }
        // Placement never animates.
        EXPECT_EQ(shown.halo()->animationForKey("position"), nullptr);
    }
}

TEST_F(ControllerTest, IdleHaloFadesAfterTheDelayAndReturnsOnMovement) {
    Controller& c = launch();
    c.setAutoOff(1);  // 3 s
    c.setEnabled(true);
    desktop.advance(Controller::trackingInterval);  // the first tick counts as movement
    const double moved = desktop.now();

    // Stops short of three seconds after the movement, where the halo must still be shown. The two
    // intervals that follow carry the clock past the limit and leave room for a tick to notice it.
    desktop.advance(3.0 - Controller::trackingInterval);
    EXPECT_FALSE(c.haloIdle());
    desktop.advance(2 * Controller::trackingInterval);  // the first tick after more than 3 s
    ASSERT_TRUE(c.haloIdle());
    const double fadeStart = desktop.now();
    EXPECT_GT(fadeStart - moved, 3.0);
    // The layer's own value is 0 from the start of the fade, while the presentation values below
    // still glide down to it.
    EXPECT_DOUBLE_EQ(window(0).halo()->opacity(), 0);
    EXPECT_NEAR(haloOpacityAt(0, fadeStart + 0.3), 0.5, 0.05);  // half-way through the 0.6 s fade
    EXPECT_NEAR(haloOpacityAt(0, fadeStart + 0.6), 0.0, 1e-9);

    desktop.advance(5);
    desktop.setPointer({400, 300});
    desktop.advance(Controller::trackingInterval);
    EXPECT_FALSE(c.haloIdle());
    const double back = desktop.now();
    EXPECT_NEAR(haloOpacityAt(0, back + 0.075), 0.5, 0.05);  // the 0.15 s fade-in
    EXPECT_DOUBLE_EQ(haloOpacityAt(0, back + 0.15), 1);
}

TEST_F(ControllerTest, NoDelayNeverFadesAndFreezeBringsTheHaloBack) {
    Controller& c = launch();
    c.setEnabled(true);
    desktop.advance(60);
    EXPECT_FALSE(c.haloIdle());

    c.setAutoOff(1);
    // The pointer has rested since the start, and four seconds exceed the three-second delay even
    // when counted from the setting's change.
    desktop.advance(4);
    ASSERT_TRUE(c.haloIdle());
    c.toggleFreeze();
    desktop.advance(Controller::trackingInterval);  // no movement needed
    EXPECT_FALSE(c.haloIdle());
    desktop.advance(30);
    EXPECT_FALSE(c.haloIdle());  // never idle while frozen
}

// Whether the halo is idle depends on the pointer's last movement, not on the halo being on. Ten
// seconds switched off and a return without movement therefore leave it faded.
TEST_F(ControllerTest, TrackingStateSurvivesSwitchingOffAndRebuilds) {
    Controller& c = launch();
    c.setAutoOff(1);
    c.setEnabled(true);
    desktop.advance(4);
    ASSERT_TRUE(c.haloIdle());
    c.setEnabled(false);
    desktop.advance(10);
    c.setEnabled(true);
    desktop.advance(Controller::trackingInterval);
    EXPECT_TRUE(c.haloIdle());  // still faded: the pointer has not moved

    desktop.setScreens({left, right});  // a rebuild while faded out
    EXPECT_TRUE(c.haloIdle());
    desktop.advance(1);
    // The idle flag lives in the controller and outlasts the rebuild, but the opacity belongs to
    // the layer, which is new. So haloIdle() is true here while the halo is drawn in full.
    EXPECT_DOUBLE_EQ(haloOpacityAt(0, desktop.now()), 1);  // new halos start at full opacity
    EXPECT_FALSE(window(0).halo()->isHidden());
}

// Pins down that a resting pointer costs no periodic wake-ups. An empty nextDueTime() means no
// timer is pending, and the one timer allowed at rest is the idle deadline, while a delay is set,
// the halo is still shown and the mode is not frozen.
TEST_F(ControllerTest, NothingIsScheduledWhileThePointerRests) {
    Controller& c = launch();
    desktop.advance(1);
    EXPECT_FALSE(desktop.nextDueTime()) << "the halo is off";

    c.setEnabled(true);
    desktop.advance(1);
    EXPECT_FALSE(desktop.nextDueTime()) << "no delay: nothing to wait for";

    c.setAutoOff(1);  // 3 s
    desktop.setPointer({400, 300});
    // One second of the three has passed, so the deadline is still ahead. The next three seconds
    // bring the rest to four and trigger the fade.
    desktop.advance(1);
    EXPECT_TRUE(desktop.nextDueTime()) << "the idle deadline";
    desktop.advance(3);
    ASSERT_TRUE(c.haloIdle());
    EXPECT_FALSE(desktop.nextDueTime()) << "faded: only motion wakes it";

    c.toggleFreeze();
    desktop.advance(1);
    EXPECT_FALSE(c.haloIdle());
    EXPECT_FALSE(desktop.nextDueTime()) << "frozen: it never fades";

    c.toggleFreeze();
    // The halo was on before freezing, so leaving freeze mode keeps it on and it has to be
    // switched off separately.
    c.setEnabled(false);
    EXPECT_EQ(desktop.motionObserverCount(), 0);
    EXPECT_FALSE(desktop.nextDueTime());
}

// ---- Clicks and markers --------------------------------------------------------------------

TEST_F(ControllerTest, MarkerLandsWhereThePressWasNotWhereThePointerIsNow) {
    Controller& c = launch();
    c.setEnabled(true);
    desktop.setPointer({900, 700});  // moved on since the press
    // The press carries its own position as the last argument, and the marker must use that rather
    // than ask the desktop where the pointer is.
    desktop.click(EventType::leftMouseDown, 1, nullptr, Point{300, 400});
    ASSERT_EQ(c.markerLayers().size(), 1u);
    EXPECT_EQ(c.markerLayers()[0]->position(), (Point{300, 400}));
}

TEST_F(ControllerTest, ClickGivesRippleAndFadingMarkerInTheButtonColour) {
    Controller& c = launch();
    c.setEnabled(true);
    clickAt({300, 400}, EventType::rightMouseDown);
    ASSERT_EQ(c.markerLayers().size(), 1u);
    platform::LayerRef marker = c.markerLayers()[0];
    EXPECT_EQ(marker->sublayers().size(), 2u);  // outline and coloured ring, no badge
    auto ring = std::static_pointer_cast<platform::ShapeLayer>(marker->sublayers()[1]);
    EXPECT_EQ(ring->strokeColor().get(), Style::rightClick().get());
    EXPECT_EQ(marker->position(), (Point{300, 400}));
    EXPECT_EQ(ripples(0), 1);

    // Below the halo: the halo draws over every marker.
    const auto& subs = window(0).root()->sublayers();
    // Gives the index among the root's sublayers, where a later one is drawn above an earlier one.
    // A layer that is not there gets the list's size, so a missing marker would fail the
    // comparison as well.
    auto pos = [&](const platform::Layer* l) {
        return std::find_if(subs.begin(), subs.end(), [l](const auto& s) { return s.get() == l; }) - subs.begin();
    };
    EXPECT_LT(pos(marker.get()), pos(window(0).halo().get()));

    const double t0 = desktop.now();
    EXPECT_DOUBLE_EQ(marker->presentation(t0 + 0.5).opacity, 1);
    EXPECT_NEAR(marker->presentation(t0 + 0.9).opacity, 0.5, 1e-6);
    desktop.advance(0.8);
    EXPECT_EQ(ripples(0), 0);  // the ripple removed itself
    EXPECT_EQ(c.markerLayers().size(), 1u);
    // Brings the time since the click to 1.11 s, just past the 1.1 s at which the marker is
    // removed.
    desktop.advance(0.31);
    EXPECT_TRUE(c.markerLayers().empty());
    EXPECT_TRUE(drawings(0).empty());
}

TEST_F(ControllerTest, DoubleClickAddsOneMarkerAndTwoRipples) {
    Controller& c = launch();
    c.setEnabled(true);
    clickAt({300, 400}, EventType::leftMouseDown, 1);
    // The second press of a double click, marked by its count of 2, adds a ripple but neither a
    // marker nor a step of the counter.
    clickAt({300, 400}, EventType::leftMouseDown, 2);
    EXPECT_EQ(c.markerLayers().size(), 1u);
    EXPECT_EQ(ripples(0), 2);
    EXPECT_EQ(c.counter(), 1);
}

TEST_F(ControllerTest, ThirteenQuickClicksKeepTwelveAndEachExpiresOnItsOwn) {
    Controller& c = launch();
    c.setEnabled(true);
    std::vector<platform::LayerRef> placed;
    for (int i = 0; i < 13; ++i) {
        clickAt({100.0 + i * 10, 100});
        // Holding the layer here lets the test inspect it after the controller has let go of it. A
        // null superlayer then shows that it left the window.
        placed.push_back(c.markerLayers().back());
        desktop.advance(0.05);
    }
    EXPECT_EQ(c.markerLayers().size(), 12u);
    EXPECT_EQ(placed[0]->superlayer(), nullptr);  // the first left at once, at the thirteenth
    EXPECT_EQ(c.counter(), 13);                   // ordinary markers count without a number
    EXPECT_EQ(c.lastMarkerID(), 13);
    // Click i happened at 0.05·i; it is removed 1.1 s after its own click. Now is 0.65.
    desktop.advance(0.05 + 1.1 - 0.65 + 0.001);  // just past the second click's 1.1 s
    // Twelve less the second click's marker. The first click's own removal fell due at 1.10 s,
    // after its marker had already been pushed out. Had it taken the oldest remaining one instead,
    // ten would be left.
    EXPECT_EQ(c.markerLayers().size(), 11u);
    EXPECT_EQ(placed[1]->superlayer(), nullptr);
    EXPECT_NE(placed[2]->superlayer(), nullptr);
    desktop.advance(2);
    EXPECT_TRUE(c.markerLayers().empty());
    // Numbering restarts once the list has emptied; ids never do.
    EXPECT_EQ(c.counter(), 13);
    clickAt({500, 500});
    EXPECT_EQ(c.counter(), 1);
    EXPECT_EQ(c.lastMarkerID(), 14);
}

TEST_F(ControllerTest, FreezeNumbersMarkersAndEvictsWithoutRenumbering) {
    Controller& c = launch();
    c.toggleFreeze();
    for (int i = 0; i < 32; ++i) frozenClickAt({100.0 + i * 20, 300});
    EXPECT_TRUE(desktop.lastClickSwallowed());
    // Freeze mode keeps 30 markers, so 32 presses push out numbers 1 and 2. The rest keep the
    // number they were given, and the list starts at 3.
    std::vector<std::int64_t> expected;
    for (int n = 3; n <= 32; ++n) expected.push_back(n);
    EXPECT_EQ(numbers(), expected);
    // Persistent markers do not fade.
    desktop.advance(5);
    EXPECT_EQ(c.markerLayers().size(), 30u);
    EXPECT_DOUBLE_EQ(c.markerLayers()[0]->presentation(desktop.now()).opacity, 1);
    // The big marker: radius 40, badge at (38, 38).
    auto ring = std::static_pointer_cast<platform::ShapeLayer>(c.markerLayers()[0]->sublayers()[1]);
    EXPECT_DOUBLE_EQ(ring->path().boundingBox().width() / 2, 40);
    EXPECT_EQ(c.markerLayers()[0]->sublayers()[2]->position(), (Point{38, 38}));
}

TEST_F(ControllerTest, GlobalClickWhileFrozenAddsAnOrdinaryMarkerUnderTheSmallCap) {
    Controller& c = launch();
    c.toggleFreeze();
    for (int i = 0; i < 15; ++i) frozenClickAt({100.0 + i * 20, 300});
    clickAt({900, 900});  // addressed to a window lying above the overlay
    // The ordinary click applies its cap of 12 to the whole list, numbered markers included. Of 16
    // markers the four oldest go, leaving 5 to 15 and the new one.
    ASSERT_EQ(c.markerLayers().size(), 12u);
    EXPECT_EQ(badgeNumber(c.markerLayers().back()), 0);  // unnumbered
    EXPECT_EQ(numbers().front(), 5);
    // A frozen press is held to the larger cap again, so nothing is pushed out here.
    frozenClickAt({950, 950});
    EXPECT_EQ(badgeNumber(c.markerLayers().back()), 17);  // 16 went to the ordinary one
}

TEST_F(ControllerTest, ClicksAreIgnoredWithTheHaloOffOrOutsideEveryScreen) {
    Controller& c = launch();
    clickAt({300, 300});
    EXPECT_TRUE(drawings(0).empty());
    c.setEnabled(true);
    clickAt({-50, 300});
    EXPECT_TRUE(drawings(0).empty());
    EXPECT_EQ(c.counter(), 0);
}

TEST_F(ControllerTest, SwitchingOffClearsMarkersButKeepsIds) {
    Controller& c = launch();
    c.setEnabled(true);
    clickAt({300, 300});
    clickAt({400, 300});
    c.setEnabled(false);
    EXPECT_TRUE(c.markerLayers().empty());
    EXPECT_TRUE(drawings(0).size() <= 2u);  // only the ripples, which remove themselves
    EXPECT_EQ(c.counter(), 0);
    // The displayed number restarts but the id does not, so a marker placed from now on cannot
    // share an id with one whose removal is still pending.
    EXPECT_EQ(c.lastMarkerID(), 2);
    EXPECT_FALSE(onScreen(0));
    desktop.advance(2);  // the pending removals find nothing
    EXPECT_TRUE(drawings(0).empty());
}

TEST_F(ControllerTest, ABurstOfClicksLeavesOnlyTheCappedMarkersAndNoRipple) {
    Controller& c = launch();
    c.setEnabled(true);
    // The clock stands still during the loop, so no marker or ripple can expire. What is missing
    // afterwards was pushed out by the caps alone.
    for (int i = 0; i < 1000; ++i)
        clickAt({10.0 + i, 500}, i % 2 ? EventType::rightMouseDown : EventType::leftMouseDown);
    EXPECT_EQ(c.markerLayers().size(), 12u);
    // The ripples live at most sixteen at a time, the newest: the last click's among them.
    EXPECT_EQ(ripples(0), 16);
    bool lastShows = false;
    for (const auto& l : drawings(0)) lastShows |= l->animationForKey("ripple") && l->position().x == 1009.0;
    EXPECT_TRUE(lastShows) << "the last click's ripple went";
    desktop.advance(0.81);
    EXPECT_EQ(ripples(0), 0);
    desktop.advance(0.3);
    EXPECT_TRUE(drawings(0).empty());
}

// ---- Freeze mode ---------------------------------------------------------------------------

TEST_F(ControllerTest, FreezeModeTransitionsNotifyInOrder) {
    // "Lent" means that freezing switched the halo on itself: this gives an extra "on" when
    // entering, and the halo goes off again when leaving. An "off" without "+frozen" as the first
    // entry of leaving shows that the frozen state is cleared before listeners hear of it.
    struct Case {
        const char* name;
        bool haloOnFirst;
        bool leaveBySwitchingOff;
        std::vector<std::string> enterChanges, leaveChanges;
        bool onAfter;
    } cases[] = {
        {"lent, toggled", false, false, {"on", "on+frozen"}, {"off", "off"}, false},
        {"own, toggled", true, false, {"on+frozen"}, {"on"}, true},
        {"own, switched off", true, true, {"on+frozen"}, {"off", "off"}, false},
        {"lent, switched off", false, true, {"on", "on+frozen"}, {"off", "off", "off"}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedPlatform d;
        auto c = std::make_shared<Controller>(d);
        std::vector<std::string> seen;
        // Captures the shared pointer by reference. A copy stored in the controller's own callback
        // would keep the controller alive for good.
        c->onChange = [&] {
            seen.push_back(std::string(c->enabled() ? "on" : "off") + (c->frozen() ? "+frozen" : ""));
        };
        c->start();
        if (k.haloOnFirst) c->setEnabled(true);
        // Drops what the preparation sent, such as the "on" from setEnabled(), so that the
        // comparison covers toggleFreeze() alone.
        seen.clear();
        c->toggleFreeze();
        EXPECT_EQ(seen, k.enterChanges);
        // Kept for the rest of the case, which works because freezing and unfreezing reuse the
        // windows. Only a change of screens would replace them.
        const OverlayWindow& w = *c->windows()[0];
        EXPECT_TRUE(w.panel().isVisible());
        EXPECT_FALSE(w.panel().ignoresMouseEvents());
        EXPECT_FALSE(w.hint()->isHidden());
        EXPECT_EQ(w.root()->backgroundColor().get(), Style::freezeDim().get());

        seen.clear();
        if (k.leaveBySwitchingOff) {
            c->setEnabled(false);
        } else {
            c->toggleFreeze();
        }
        EXPECT_EQ(seen, k.leaveChanges);
        EXPECT_FALSE(c->frozen());
        EXPECT_EQ(c->enabled(), k.onAfter);
        EXPECT_EQ(w.panel().isVisible(), k.onAfter);
        EXPECT_TRUE(w.panel().ignoresMouseEvents());
        EXPECT_TRUE(w.hint()->isHidden());
        EXPECT_EQ(w.root()->backgroundColor(), nullptr);
        EXPECT_TRUE(w.hint()->animationKeys().empty());  // the frozen look never fades
    }
}

TEST_F(ControllerTest, LeavingFreezeClearsItsMarkersAndClicksPassAgain) {
    Controller& c = launch();
    c.setEnabled(true);
    clickAt({100, 100});
    c.toggleFreeze();
    EXPECT_TRUE(c.markerLayers().empty());  // markers of before are gone
    frozenClickAt({200, 200});
    frozenClickAt({300, 200});
    c.toggleFreeze();
    EXPECT_TRUE(c.markerLayers().empty());
    EXPECT_EQ(c.counter(), 0);
    // Unfrozen, the overlay lets the press through: nothing reaches the local monitor.
    desktop.setPointer({400, 400});
    EXPECT_EQ(desktop.clickAtPointer(EventType::leftMouseDown), nullptr);
    EXPECT_EQ(c.markerLayers().size(), 1u);
    // The single 0 shows that the press was taken as an ordinary click from outside, without a
    // badge, although numbered markers were placed just before.
    EXPECT_EQ(numbers(), (std::vector<std::int64_t>{0}));
}

TEST_F(ControllerTest, LocalClicksOnOtherWindowsPassUnchanged) {
    Controller& c = launch();
    c.toggleFreeze();
    auto panel = desktop.createPanel(Rect{0, 0, 100, 100});  // another window of the program
    // The press names a window of the program that is not an overlay. Freeze mode must neither
    // swallow it nor mark it, or the program's other windows could not be used while frozen.
    desktop.click(EventType::leftMouseDown, 1, panel.get());
    EXPECT_FALSE(desktop.lastClickSwallowed());
    EXPECT_TRUE(c.markerLayers().empty());
}

// ---- Screens -------------------------------------------------------------------------------

TEST_F(ControllerTest, ScreenChangesRebuildTheWindows) {
    Controller& c = launch();
    c.toggleFreeze();
    frozenClickAt({100, 100});
    frozenClickAt({200, 100});
    desktop.addScreen(right);
    ASSERT_EQ(c.windows().size(), 2u);
    EXPECT_TRUE(c.markerLayers().empty());
    for (std::size_t i = 0; i < 2; ++i) {
        // The first window matches the left screen although the test set no screens: the scripted
        // desktop starts with one of that size at the origin.
        EXPECT_EQ(window(i).panel().frame(), (i == 0 ? left : right).frame);
        EXPECT_FALSE(window(i).hint()->isHidden());  // dimmed with its hint at once
        EXPECT_TRUE(onScreen(i));
        EXPECT_TRUE(drawings(i).empty());
    }
    frozenClickAt({2500, 500});
    // The rebuild emptied the list, so numbering begins again at 1 instead of going on with 3.
    EXPECT_EQ(numbers(), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(c.markerLayers()[0]->superlayer(), window(1).root().get());

    // The old windows are gone from the desktop, nothing left behind.
    EXPECT_EQ(desktop.panels().size(), 2u);
    desktop.removeScreen(2);
    EXPECT_EQ(desktop.panels().size(), 1u);
    EXPECT_TRUE(c.markerLayers().empty());

    c.toggleFreeze();  // halo was lent: windows leave the screen
    // A rebuild must follow the current mode: with the halo off, the new windows are created but
    // not shown.
    desktop.addScreen(right);
    EXPECT_FALSE(onScreen(0) || onScreen(1));
}

TEST_F(ControllerTest, MonitorRemovedWhileMarkersFadeLeavesNothingBehind) {
    desktop.setScreens({left, right});
    Controller& c = launch();
    c.setEnabled(true);
    clickAt({2500, 500});
    clickAt({100, 500});
    desktop.removeScreen(2);
    // The marker on the remaining screen goes too, since a change of screens replaces the windows
    // of all screens and not just the removed one.
    EXPECT_TRUE(c.markerLayers().empty());
    desktop.advance(2);  // pending removals and ripples run against dropped windows
    EXPECT_TRUE(drawings(0).empty());
    EXPECT_EQ(desktop.panels().size(), 1u);
}

TEST_F(ControllerTest, NoScreensMeansNothingShownAndClicksIgnored) {
    // Set before launch(), so the controller starts without a single window and must still accept
    // being switched on.
    desktop.setScreens({});
    Controller& c = launch();
    c.setEnabled(true);
    desktop.advance(1);
    clickAt({10, 10});
    EXPECT_TRUE(c.windows().empty());
    EXPECT_EQ(c.counter(), 0);
}

// Following the pointer does not depend on the click monitors. When the desktop refuses both, just
// the markers and ripples are lost.
TEST_F(ControllerTest, RefusedClickMonitorsLeaveTheHaloWorking) {
    desktop.setRefuseGlobalMonitor(true);
    desktop.setRefuseLocalMonitor(true);
    Controller& c = launch();
    c.setEnabled(true);
    desktop.setPointer({300, 300});
    desktop.advance(Controller::trackingInterval);
    EXPECT_FALSE(window(0).halo()->isHidden());
    EXPECT_EQ(window(0).halo()->position(), (Point{300, 300}));
    desktop.click(EventType::leftMouseDown);
    EXPECT_TRUE(drawings(0).empty());
    c.toggleFreeze();  // freeze still dims, without markers
    EXPECT_FALSE(window(0).hint()->isHidden());
}

TEST_F(ControllerTest, CallbacksDoNothingOnceTheControllerIsGone) {
    launch();
    controller->setEnabled(true);
    clickAt({100, 100});
    // Drops the fixture's reference, which must be the last one. Timers, monitors and screen
    // observers that are still registered may then run, but must not reach into the destroyed
    // controller. The test has no value to compare and passes by getting to its end.
    controller.reset();
    desktop.advance(2);  // tracking timer and marker removal
    desktop.click(EventType::leftMouseDown);
    desktop.addScreen(right);
    SUCCEED();
}

}  // namespace
