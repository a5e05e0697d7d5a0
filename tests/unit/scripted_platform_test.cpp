// The scripted desktop's own rules, which every behaviour test relies on: how the virtual clock
// runs timers and blocks, how screen changes, clicks, hot keys and queues are delivered, and what
// the window registry shows.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/scripted/ScriptedPlatform.h"

namespace {

namespace EventMask = platform::EventMask;
using platform::EventType;
using platform::Rect;
using platform::Screen;
using platform::scripted::ScriptedPlatform;

// ---- Timers --------------------------------------------------------------------------------

struct TimerCase {
    // Used both as the test's name suffix and as the text printed on failure, so it has to be
    // unique in the list and made of letters, digits or underscores.
    const char* name;
    double interval;
    bool repeats;
    std::vector<double> steps;  // successive advances
    // Callback runs expected over all the steps together, not per step.
    int fires;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as TimerCase; without it a failing case would be printed as raw bytes.
void PrintTo(const TimerCase& c, std::ostream* os) { *os << c.name; }

class TimerCount : public ::testing::TestWithParam<TimerCase> {};

// Each case runs on a fresh desktop and compares only the total, so the same span may be crossed
// in one large advance or in many small ones.
TEST_P(TimerCount, FiresOncePerIntervalCrossed) {
    const TimerCase& c = GetParam();
    ScriptedPlatform desktop;
    int fires = 0;
    auto timer = desktop.scheduleTimer(c.interval, c.repeats, [&] { ++fires; });
    for (double step : c.steps) desktop.advance(step);
    EXPECT_EQ(fires, c.fires);
    // A repeating timer stays valid however often it fires, while a one-shot is valid only until
    // its single fire: oneShotNotYet stops at 0.499 of 0.5 and is still valid, oneShotLongAfter is
    // not.
    EXPECT_EQ(timer->isValid(), c.repeats || c.fires == 0);
}

// The steps are separate additions to the clock, so their rounding errors build up as they would
// in a real frame loop. Parentheses matter in the construction: braces would make a two-element
// list.
std::vector<double> repeat(int n, double step) { return std::vector<double>(std::size_t(n), step); }

// The counts are the whole intervals contained in the summed steps: 0.99 / 0.25 is 3.96, so 3
// fires, while 0.5 + 0.5 ends exactly on the fourth and counts it. The cases with steps of 1/60
// and 0.1 demand that accumulated rounding neither loses nor adds a fire.
INSTANTIATE_TEST_SUITE_P(VirtualClock, TimerCount,
                         ::testing::Values(TimerCase{"sixtiethsInOneSecond", 1.0 / 60, true, {1.0}, 60},
                                           TimerCase{"sixtiethsFrameByFrame", 1.0 / 60, true, repeat(600, 1.0 / 60),
                                                     600},
                                           TimerCase{"tenthsStepByStep", 0.1, true, repeat(30, 0.1), 30},
                                           TimerCase{"justBeforeTheFourth", 0.25, true, {0.99}, 3},
                                           TimerCase{"exactlyOnTheFourth", 0.25, true, {0.5, 0.5}, 4},
                                           TimerCase{"oneShotLongAfter", 0.5, false, {0.2, 5.0}, 1},
                                           TimerCase{"oneShotNotYet", 0.5, false, {0.499}, 0},
                                           TimerCase{"noTimeNoFire", 0.25, true, {0.0, 0.0}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VirtualClock, RepeatingTimerFiresAtBeginPlusMultiplesOfItsInterval) {
    ScriptedPlatform desktop;
    desktop.advance(0.05);  // the timer's begin is when it is scheduled, not the start
    const double begin = desktop.now();
    std::vector<double> at;
    desktop.scheduleTimer(0.3, true, [&] { at.push_back(desktop.now()); });
    desktop.advance(1.0);
    // One second holds three whole intervals of 0.3, ending at 0.9. This has to be an ASSERT,
    // because the loop below would quietly check fewer entries if some were absent.
    ASSERT_EQ(at.size(), 3u);
    // Due times are compared with begin plus a multiple, to within a few units in the last place.
    // Inside a callback now() therefore reads the timer's own due time, not the end of the
    // advance.
    for (std::size_t k = 0; k < at.size(); ++k) EXPECT_DOUBLE_EQ(at[k], begin + 0.3 * double(k + 1));
    EXPECT_DOUBLE_EQ(desktop.now(), begin + 1.0);
}

TEST(VirtualClock, InvalidatedTimerNeverFiresAgainAndDropsItsCallback) {
    ScriptedPlatform desktop;
    auto owner = std::make_shared<int>(0);
    std::weak_ptr<int> watch = owner;
    int outside = 0, inside = 0;
    // Captures owner by value, so the callback holds its own share. That share is what the weak
    // pointer watches once the local one is reset.
    auto stoppedFromOutside = desktop.scheduleTimer(0.1, true, [&outside, owner] { ++outside; });
    platform::TimerRef selfStopping;
    // The callback takes selfStopping by reference because the variable is still empty when the
    // lambda is built; a copy would stay null. It also covers a timer being invalidated from
    // inside its own callback.
    selfStopping = desktop.scheduleTimer(0.1, true, [&] {
        if (++inside == 3) selfStopping->invalidate();
    });
    owner.reset();
    EXPECT_EQ(desktop.activeTimers(), 2);

    // Both timers fire at 0.1 and 0.2 here. The outside one is then stopped at 2, while the other
    // reaches its third fire at 0.3 during the next advance and stops itself.
    desktop.advance(0.25);
    stoppedFromOutside->invalidate();
    EXPECT_TRUE(watch.expired()) << "an invalidated timer must let go of what its callback holds";
    desktop.advance(2.0);

    EXPECT_EQ(outside, 2);
    EXPECT_EQ(inside, 3);
    EXPECT_FALSE(selfStopping->isValid());
    EXPECT_EQ(desktop.activeTimers(), 0);
}

// ---- Main-queue blocks ---------------------------------------------------------------------

TEST(VirtualClock, BlocksAndTicksRunOnceEachAtTheirOwnTimeInTimeOrder) {
    ScriptedPlatform desktop;
    const double t0 = desktop.now();
    std::vector<std::pair<std::string, double>> log;
    // Builds a callback that keeps its own copy of the label but refers to the log and desktop,
    // which outlive every run. Times are logged relative to t0, as the clock doesn't start at
    // zero.
    auto note = [&](std::string what) { return [&, what] { log.emplace_back(what, desktop.now() - t0); }; };
    desktop.after(0.3, note("late1"));
    desktop.after(0.1, note("early"));
    desktop.after(0.3, note("late2"));  // same time: scheduling order
    desktop.async(note("async"));
    auto tick = desktop.scheduleTimer(0.2, true, note("tick"));
    // Ticks fall at 0.2 and 0.4. Invalidating at 0.5 comes before the one at 0.6, so the long
    // advance that follows must add nothing to the log.
    desktop.advance(0.5);
    tick->invalidate();
    desktop.advance(5.0);

    const std::vector<std::pair<std::string, double>> expected = {{"async", 0.0}, {"early", 0.1}, {"tick", 0.2},
                                                                  {"late1", 0.3}, {"late2", 0.3}, {"tick", 0.4}};
    ASSERT_EQ(log.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(log[i].first, expected[i].first) << "at " << i;
        EXPECT_NEAR(log[i].second, expected[i].second, 1e-9) << log[i].first;
    }
    EXPECT_EQ(desktop.pendingBlocks(), 0);
}

TEST(VirtualClock, WorkScheduledByACallbackRunsInTheSameAdvanceWhenDueWithinIt) {
    ScriptedPlatform desktop;
    const double t0 = desktop.now();
    double nestedAt = 0, asyncAt = 0;
    bool beyond = false;
    // Delays given inside a callback count from the callback's own time, not from the end of the
    // advance: 0.1 + 0.2 gives 0.3, and the async block runs at 0.1.
    desktop.after(0.1, [&] {
        desktop.after(0.2, [&] { nestedAt = desktop.now() - t0; });
        desktop.async([&] { asyncAt = desktop.now() - t0; });
        desktop.after(0.5, [&] { beyond = true; });  // due at 0.6, after this advance
    });
    desktop.advance(0.5);
    EXPECT_NEAR(nestedAt, 0.3, 1e-9);
    EXPECT_NEAR(asyncAt, 0.1, 1e-9);
    EXPECT_FALSE(beyond);
    // This advance ends at 0.6, the block's due time itself, so work due exactly at the end of an
    // advance has to run.
    desktop.advance(0.1);
    EXPECT_TRUE(beyond);
}

TEST(VirtualClock, RunPendingRunsWhatIsDueNowButNothingLater) {
    ScriptedPlatform desktop;
    const double t0 = desktop.now();
    int now = 0, later = 0;
    desktop.async([&] {
        ++now;
        desktop.async([&] { ++now; });  // posted meanwhile: runs too
    });
    desktop.after(0.01, [&] { ++later; });
    std::vector<int> order, expected;
    for (int i = 0; i < 20; ++i) {
        desktop.async([&order, i] { order.push_back(i); });
        expected.push_back(i);
    }
    // Runs without moving the clock, so the block due 0.01 later stays queued. The block posted by
    // the first async one is due at the present time and is taken in the same call, which makes
    // the count 2.
    desktop.runPending();
    EXPECT_EQ(order, expected) << "blocks due at one time run in posting order";
    EXPECT_EQ(now, 2);
    EXPECT_EQ(later, 0);
    EXPECT_EQ(desktop.now(), t0);
}

TEST(VirtualClock, IsTheMediaClockWhileTheDesktopLives) {
    auto desktop = std::make_unique<ScriptedPlatform>();
    desktop->advance(2.5);
    EXPECT_EQ(platform::mediaTime(), ScriptedPlatform::kStartTime + 2.5);
    {
        // A second desktop takes over the media clock while it lives, and its destruction has to
        // hand the clock back to the outer one, still at its advanced time. Nested desktops must
        // therefore end in reverse order of creation.
        ScriptedPlatform inner;
        EXPECT_EQ(platform::mediaTime(), ScriptedPlatform::kStartTime);
    }
    EXPECT_EQ(platform::mediaTime(), ScriptedPlatform::kStartTime + 2.5);
    desktop.reset();
    // With no desktop left, mediaTime() must stop reporting the scripted value. What it reports
    // instead isn't fixed here.
    EXPECT_NE(platform::mediaTime(), ScriptedPlatform::kStartTime + 2.5);
}

// ---- Serial queues -------------------------------------------------------------------------

TEST(SerialQueues, RunOnlyWhenDrainedInOrderAndFlaggedOffMain) {
    ScriptedPlatform desktop;
    std::vector<std::string> log;
    auto queue = desktop.createSerialQueue("spotlumen.zoom");
    // The first block posts through this pointer after queue has been reset. Capturing queue by
    // reference would find it empty by then, so the test depends on the desktop keeping the queue
    // object alive while it still has work.
    platform::SerialQueue* same = queue.get();
    queue->async([&] {
        log.push_back(ScriptedPlatform::runningOffMain() ? "first off main" : "first on main");
        same->async([&] { log.push_back("posted meanwhile"); });
        desktop.async([&] { log.push_back(ScriptedPlatform::runningOffMain() ? "main off" : "main"); });
    });
    queue->async([&] { log.push_back("second"); });
    // Moving the virtual clock runs main-queue work and timers but leaves serial queues untouched;
    // they need drainQueues().
    desktop.advance(1.0);
    EXPECT_TRUE(log.empty());

    queue.reset();  // queued work still runs
    // The count is three because the block posted during the drain is taken in the same call,
    // after "second". The block sent to the main queue isn't counted and waits for runPending(),
    // where it must see the off-main flag cleared.
    EXPECT_EQ(desktop.drainQueues(), 3);
    desktop.runPending();
    EXPECT_EQ(log, (std::vector<std::string>{"first off main", "second", "posted meanwhile", "main"}));
    EXPECT_EQ(desktop.queueLabels(), std::vector<std::string>{"spotlumen.zoom"});
    EXPECT_FALSE(ScriptedPlatform::runningOffMain());
}

// ---- Screens -------------------------------------------------------------------------------

struct ScreenChange {
    const char* name;
    std::function<void(ScriptedPlatform&)> apply;
    // The full list expected after the change, in order, since it is compared as a vector.
    std::vector<Screen> after;
};

// The values are the frame, the scale and the display id. The two screens have different scales
// and ids, so a change applied to the wrong one shows up in the comparison.
const Screen kLeft{{0, 0, 1920, 1080}, 1, 1};
const Screen kRight{{1920, 0, 1280, 800}, 2, 7};

void PrintTo(const ScreenChange& c, std::ostream* os) { *os << c.name; }

class ScreenChanges : public ::testing::TestWithParam<ScreenChange> {};

TEST_P(ScreenChanges, NotifyEveryObserverOnceWithTheNewScreensInPlace) {
    const ScreenChange& c = GetParam();
    ScriptedPlatform desktop;
    // Set before the observers are added, so this change isn't counted and each case starts from
    // zero notifications.
    desktop.setScreens({kLeft, kRight});
    int first = 0, second = 0;
    std::vector<Screen> seen;
    // The list is read inside the callback, not after the change, which proves that the desktop
    // updates its screens before it notifies.
    desktop.observeScreenChanges([&] {
        ++first;
        seen = desktop.screens();
    });
    desktop.observeScreenChanges([&] { ++second; });
    c.apply(desktop);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(seen, c.after);
}

// Screens are addressed by display id, not by position in the list: removeScreen(1) drops kLeft
// and moveScreen(7, …) moves kRight. Moving and rescaling keep the list order and the screen's
// other values.
INSTANTIATE_TEST_SUITE_P(
    Desktop, ScreenChanges,
    ::testing::Values(
        ScreenChange{"set", [](ScriptedPlatform& d) { d.setScreens({kRight}); }, {kRight}},
        ScreenChange{"add",
                     [](ScriptedPlatform& d) {
                         d.addScreen({{0, 1080, 800, 600}, 1, 9});
                     },
                     {kLeft, kRight, {{0, 1080, 800, 600}, 1, 9}}},
        ScreenChange{"remove", [](ScriptedPlatform& d) { d.removeScreen(1); }, {kRight}},
        ScreenChange{"move",
                     [](ScriptedPlatform& d) {
                         d.moveScreen(7, {-1280, 100, 1280, 800});
                     },
                     {kLeft, {{-1280, 100, 1280, 800}, 2, 7}}},
        ScreenChange{"rescale", [](ScriptedPlatform& d) { d.setScale(1, 2); }, {{{0, 0, 1920, 1080}, 2, 1}, kRight}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Hot keys ------------------------------------------------------------------------------

TEST(HotKeys, RefusedOrTakenKeysGetNoHandleAndPressesReachOnlyRegisteredKeys) {
    constexpr std::uint32_t alt = 2048, key1 = 18, key2 = 19, esc = 53;
    ScriptedPlatform desktop;
    auto& keys = desktop.hotKeys();
    std::vector<std::uint32_t> pressed;
    ASSERT_TRUE(keys.installHandler([&](std::uint32_t id) { pressed.push_back(id); }));
    // Refusal applies to the pair of key and modifiers, and makes a later registration of that
    // pair return no handle.
    keys.refuseKey(key2, alt);

    auto one = keys.registerHotKey(key1, alt, 1);
    EXPECT_TRUE(one.has_value());
    EXPECT_FALSE(keys.registerHotKey(key2, alt, 2).has_value()) << "another program holds it";
    // A new id doesn't help: the pair is already held under id 1, and that registration stays in
    // force, as the press further down reports 1.
    EXPECT_FALSE(keys.registerHotKey(key1, alt, 5).has_value()) << "a key is held once";
    auto escape = keys.registerHotKey(esc, 0, 100);
    // Has to stop the test on failure, because the handle is dereferenced below.
    ASSERT_TRUE(escape.has_value());

    EXPECT_FALSE(keys.pressKey(key2, alt));
    EXPECT_FALSE(keys.pressKey(key1, 0));  // same key, other modifiers
    EXPECT_TRUE(keys.pressKey(key1, alt));
    EXPECT_TRUE(keys.pressKey(esc, 0));
    keys.unregisterHotKey(*escape);
    EXPECT_FALSE(keys.pressKey(esc, 0));
    // Releasing the same handle twice is tolerated and leaves other registrations alone, but it is
    // counted: staleUnregisters() is 1 at the end.
    keys.unregisterHotKey(*escape);

    EXPECT_EQ(pressed, (std::vector<std::uint32_t>{1, 100}));
    EXPECT_FALSE(keys.isRegistered(esc, 0));
    EXPECT_EQ(keys.registrations().size(), 1u);
    EXPECT_EQ(keys.staleUnregisters(), 1);
}

// ---- Pointer motion ------------------------------------------------------------------------

TEST(PointerMotion, ReachesObserversOnceAtTheFrameTickAfterTheMove) {
    ScriptedPlatform desktop;
    constexpr double frame = ScriptedPlatform::frameInterval;
    const double t0 = desktop.now();
    std::vector<double> seen;  // frames after t0
    std::vector<platform::Point> where;
    const std::uint64_t id = desktop.addPointerMotionObserver([&] {
        seen.push_back((desktop.now() - t0) / frame);
        where.push_back(desktop.pointerLocation());
    });

    // The moves happen at 0.3 of a frame and are delivered together at frame 1. The observer takes
    // the location at that tick, so it sees only the last position, {20, 10}.
    desktop.advance(0.3 * frame);  // moves within one frame share its tick
    desktop.setPointer({10, 10});
    desktop.setPointer({20, 10});
    EXPECT_TRUE(seen.empty()) << "not before the tick";
    desktop.advance(5 * frame);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NEAR(seen[0], 1, 1e-6);
    EXPECT_EQ(where[0], (platform::Point{20, 10}));

    // On a tick exactly, the move waits for the next one.
    desktop.advanceTo(t0 + 10 * frame);
    // Made exactly at frame 10, so it is delivered at frame 11 and not at once.
    desktop.setPointer({30, 10});
    desktop.advance(5 * frame);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NEAR(seen[1], 11, 1e-6);

    // A pointer that stays put, or an observer that has left, hears nothing.
    desktop.setPointer({30, 10});
    desktop.advance(5 * frame);
    // This move would be delivered at the next tick, but the observer leaves before then. With
    // nobody listening no tick may remain scheduled, which nextDueTime() being empty confirms.
    desktop.setPointer({40, 10});
    desktop.removePointerMotionObserver(id);
    desktop.advance(5 * frame);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_FALSE(desktop.nextDueTime());
}

// ---- Clicks --------------------------------------------------------------------------------

TEST(Clicks, CarryWhereThePressHappened) {
    ScriptedPlatform desktop;
    std::vector<platform::Point> at;
    desktop.addGlobalClickMonitor(EventMask::leftMouseDown,
                                  [&](const platform::ClickEvent& e) { at.push_back(e.location); });
    desktop.setPointer({120, 340});
    desktop.click(EventType::leftMouseDown);
    // An explicit location overrides the pointer's, which stays at {120, 340}; the click above
    // leaves it out and takes the pointer's.
    desktop.click(EventType::leftMouseDown, 1, nullptr, platform::Point{5, 6});
    EXPECT_EQ(at, (std::vector<platform::Point>{{120, 340}, {5, 6}}));
}

TEST(Clicks, GoToTheMonitorsOfTheirKindAndALocalNoSwallowsThem) {
    ScriptedPlatform desktop;
    std::vector<std::string> log;
    desktop.addGlobalClickMonitor(
        EventMask::leftMouseDown | EventMask::rightMouseDown,
        [&](const platform::ClickEvent& e) { log.push_back("global" + std::to_string(e.clickCount)); });
    desktop.addGlobalClickMonitor(EventMask::rightMouseDown,
                                  [&](const platform::ClickEvent&) { log.push_back("right only"); });
    desktop.addLocalClickMonitor(EventMask::leftMouseDown, [&](const platform::ClickEvent&) {
        log.push_back("local");
        return false;
    });
    desktop.addLocalClickMonitor(EventMask::leftMouseDown, [&](const platform::ClickEvent&) {
        log.push_back("after a swallow");
        return true;
    });
    auto panel = desktop.createPanel({0, 0, 100, 100});

    // Without a window the press belongs to another program, so only global monitors whose mask
    // matches hear it. The "2" in "global2" is the click count passed here.
    desktop.click(EventType::leftMouseDown, 2);
    EXPECT_FALSE(desktop.lastClickSwallowed());
    // With a panel the press goes to the local monitors in the order they were added. The first
    // returns false, which swallows it, so the second never runs and the global ones aren't told.
    desktop.click(EventType::leftMouseDown, 1, panel.get());
    EXPECT_TRUE(desktop.lastClickSwallowed());
    EXPECT_EQ(log, (std::vector<std::string>{"global2", "local"}));

    desktop.setRefuseGlobalMonitor(true);
    EXPECT_FALSE(desktop.addGlobalClickMonitor(EventMask::leftMouseDown, [](const platform::ClickEvent&) {}));
}

TEST(Clicks, AMonitorAddedByAHandlerSeesOnlyTheNextPress) {
    ScriptedPlatform desktop;
    auto panel = desktop.createPanel({0, 0, 100, 100});
    std::vector<std::string> log;
    // Each handler adds several monitors while it runs, so the list grows (and moves) under it.
    desktop.addGlobalClickMonitor(EventMask::leftMouseDown, [&](const platform::ClickEvent&) {
        log.push_back("global");
        for (int i = 0; i < 8; ++i) {
            desktop.addGlobalClickMonitor(EventMask::leftMouseDown,
                                          [&](const platform::ClickEvent&) { log.push_back("added global"); });
        }
    });
    desktop.addLocalClickMonitor(EventMask::leftMouseDown, [&](const platform::ClickEvent&) {
        log.push_back("local");
        for (int i = 0; i < 8; ++i) {
            desktop.addLocalClickMonitor(EventMask::leftMouseDown, [&](const platform::ClickEvent&) {
                log.push_back("added local");
                return false;
            });
        }
        return true;
    });

    desktop.click(EventType::leftMouseDown);
    desktop.click(EventType::leftMouseDown, 1, panel.get());
    EXPECT_EQ(log, (std::vector<std::string>{"global", "local"}));
    EXPECT_FALSE(desktop.lastClickSwallowed());

    log.clear();
    // Nine local monitors exist when this press starts. The original logs "local" and adds eight
    // more, then the first added one returns false and ends delivery, so "added local" appears
    // once. That leaves 1 + 8 + 8 in the list.
    desktop.click(EventType::leftMouseDown, 1, panel.get());
    EXPECT_TRUE(desktop.lastClickSwallowed());
    EXPECT_EQ(log, (std::vector<std::string>{"local", "added local"}));
    EXPECT_EQ(desktop.localMonitorCount(), 1 + 8 + 8);
}

TEST(Clicks, AtThePointerLandOnTheTopmostPanelThatTakesThem) {
    ScriptedPlatform desktop;
    platform::Panel* clicked = nullptr;
    int global = 0;
    desktop.addGlobalClickMonitor(EventMask::leftMouseDown, [&](const platform::ClickEvent&) { ++global; });
    desktop.addLocalClickMonitor(EventMask::leftMouseDown, [&](const platform::ClickEvent& e) {
        clicked = e.window;
        return true;
    });
    auto overlay = desktop.createPanel({0, 0, 1920, 1080});
    auto lens = desktop.createPanel({900, 500, 200, 200});
    overlay->setLevel(platform::Level::overlay);
    lens->setLevel(platform::Level::lens);
    // Stacking is decided by level first and only then by order: the lens stays on top although
    // the overlay is brought forward after it.
    lens->orderFrontRegardless();
    overlay->orderFrontRegardless();  // ordered front later, but on a lower level
    desktop.setPointer({950, 550});

    lens->setIgnoresMouseEvents(true);
    overlay->setIgnoresMouseEvents(true);
    // Panels that ignore the mouse are passed over. With both ignoring it the press falls through
    // to the desktop, so no panel is returned and the global monitor hears it.
    EXPECT_EQ(desktop.clickAtPointer(EventType::leftMouseDown), nullptr);
    EXPECT_EQ(global, 1);

    overlay->setIgnoresMouseEvents(false);
    EXPECT_EQ(desktop.clickAtPointer(EventType::leftMouseDown), overlay.get());
    lens->setIgnoresMouseEvents(false);
    EXPECT_EQ(desktop.clickAtPointer(EventType::leftMouseDown), lens.get());
    EXPECT_EQ(clicked, lens.get());
    lens->orderOut();
    EXPECT_EQ(desktop.clickAtPointer(EventType::leftMouseDown), overlay.get());
    auto second = desktop.createPanel({0, 0, 1920, 1080});  // same level: the one ordered front last
    second->setLevel(platform::Level::overlay);
    second->orderFrontRegardless();
    EXPECT_EQ(desktop.clickAtPointer(EventType::leftMouseDown), second.get());
    overlay->orderFrontRegardless();
    EXPECT_EQ(desktop.clickAtPointer(EventType::leftMouseDown), overlay.get());
    // Still 1 from the fall-through press: every later press landed on a panel and went to the
    // local monitor.
    EXPECT_EQ(global, 1);
}

// ---- Panels --------------------------------------------------------------------------------

TEST(Panels, AreListedWhileTheirOwnerKeepsThemAndSizeTheirContent) {
    ScriptedPlatform desktop;
    auto a = desktop.createPanel({10, 20, 300, 200});
    auto b = desktop.createPanel({0, 0, 50, 50});
    // A shared reference that outlives the panel, used at the end to check that the layer is
    // detached from its destroyed host.
    auto content = a->contentLayer();
    EXPECT_EQ(content->bounds(), (Rect{0, 0, 300, 200}));

    a->setFrame({100, 100, 640, 480});
    EXPECT_EQ(content->bounds(), (Rect{0, 0, 640, 480}));
    EXPECT_EQ(content->presentation(desktop.now()).bounds, (Rect{0, 0, 640, 480})) << "a window resizes at once";
    a->setFrameOrigin({5, 5});
    EXPECT_EQ(a->frame(), (Rect{5, 5, 640, 480}));

    a->orderFrontRegardless();
    // Closing hides the panel but doesn't remove it: it stays listed, marked closed, until its
    // owner destroys it. panelsCreated() counts creations and never goes down.
    a->close();
    EXPECT_FALSE(a->isVisible());
    ASSERT_EQ(desktop.panels().size(), 2u);
    EXPECT_TRUE(desktop.panels()[0]->isClosed());
    EXPECT_EQ(desktop.panels()[0]->orderFrontCount(), 1);

    a.reset();  // the owner drops it
    ASSERT_EQ(desktop.panels().size(), 1u);
    EXPECT_EQ(desktop.panels()[0], b.get());
    EXPECT_EQ(desktop.panelsCreated(), 2);
    EXPECT_EQ(content->host(), nullptr);
}

TEST(Panels, ShowTheirLayersAsTheyAnimateAndDropEndedAnimations) {
    ScriptedPlatform desktop;
    auto panel = desktop.createPanel({0, 0, 100, 100});
    auto dot = platform::Layer::create();
    panel->contentLayer()->addSublayer(dot);
    platform::BasicAnimation fade("opacity");
    fade.from = 1.0;
    fade.to = 0.0;
    fade.duration = 1.0;
    dot->addAnimation(fade, "fade");
    const double t0 = desktop.now();

    // A quarter of the one-second fade from 1 to 0 leaves 0.75.
    desktop.advance(0.25);
    EXPECT_NEAR(dot->presentation().opacity, 0.75, 1e-9);
    EXPECT_NE(dot->animationForKey("fade"), nullptr);
    desktop.advance(1.0);
    EXPECT_EQ(dot->animationForKey("fade"), nullptr);
    // Half way through the fade this would read 0.5 if the animation were still attached. It has
    // been removed, and the animation never changed the layer's own opacity, so the answer is 1.
    EXPECT_EQ(dot->presentation(t0 + 0.5).opacity, 1.0) << "the model value shows once the animation is gone";
}

}  // namespace
