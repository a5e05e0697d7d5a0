// The zoom lens on the scripted desktop: the level setting, placement and magnification, and the
// capture hand-offs with late, stale and failed answers.
#include <gtest/gtest.h>

#include "Style.h"
#include "Zoom.h"
#include "platform/scripted/ScriptedPlatform.h"

using platform::Point;
using platform::Rect;
using platform::Screen;
using platform::scripted::ScriptedPlatform;
using platform::scripted::ScriptedStream;

namespace {

const Screen mainScreen{{0, 0, 1920, 1080}, 1, 11};
const Screen secondScreen{{1920, 0, 1280, 1024}, 2, 22};

class ZoomTest : public ::testing::Test {
protected:
    ZoomTest() {
        desktop.setScreens({mainScreen, secondScreen});
        desktop.capture().setContent({{{11, 1920, 1080}, {22, 2560, 2048}}, {{4242}, {77}, {4242}}});
        desktop.setPointer({960, 540});
    }
    Zoom& make() {
        zoom = std::make_shared<Zoom>(desktop);
        zoom->onChange = [this] { ++changes; };
        return *zoom;
    }
    // The lens turned on, its content request answered, and one frame shown.
    Zoom& showing() {
        Zoom& z = make();
        z.toggle();
        desktop.capture().answer(0);
        desktop.runPending();
        desktop.capture().streams()[0]->pushFrame();
        deliver();
        return z;
    }
    // Frames reach the lens through the capture queue and then the main queue.
    void deliver() {
        desktop.drainQueues();
        desktop.runPending();
    }
    void tick() { desktop.advance(Zoom::trackingInterval); }
    const platform::PictureLayer& image() const { return *zoom->lens().image(); }

    ScriptedPlatform desktop;
    std::shared_ptr<Zoom> zoom;
    int changes = 0;
};

TEST_F(ZoomTest, StoredLevelFollowsTheIndexRule) {
    struct Case {
        std::optional<std::int64_t> stored;
        std::int64_t index;
    } cases[] = {{std::nullopt, 0}, {0, 0}, {1, 1}, {5, 1}, {-2, 0}};
    for (const Case& k : cases) {
        ScriptedPlatform d;
        if (k.stored) d.preferences().setRaw("zoomLevel", {platform::PreferenceValue::Kind::integer, *k.stored});
        Zoom z(d);
        EXPECT_EQ(z.levelIndex(), k.index);
        EXPECT_FALSE(z.isOn());
        EXPECT_EQ(z.level(), std::nullopt);
        EXPECT_FALSE(z.lens().panel().isVisible());
        EXPECT_TRUE(d.preferences().writes().empty());
    }
}

TEST_F(ZoomTest, LensIsCentredOnThePointerAndShowsTheMagnifiedPart) {
    Zoom& z = make();
    z.toggle();
    EXPECT_TRUE(z.isOn());
    EXPECT_EQ(z.level(), 2.0);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(z.lens().panel().frame().origin, (Point{720, 405}));
    Rect r = image().contentsRect();
    EXPECT_DOUBLE_EQ(r.minX(), 7.0 / 16);
    EXPECT_DOUBLE_EQ(r.minY(), 7.0 / 16);
    EXPECT_DOUBLE_EQ(r.width(), 1.0 / 8);
    EXPECT_DOUBLE_EQ(r.height(), 1.0 / 8);
    EXPECT_TRUE(z.lens().panel().isVisible());
    EXPECT_TRUE(z.lens().panel().ignoresMouseEvents());
    EXPECT_EQ(z.lens().panel().level(), platform::Level::lens);

    // Near an edge the lens hangs off the screen; the rectangle leaves the unit square.
    desktop.setPointer({10, 1079});
    tick();
    EXPECT_EQ(z.lens().panel().frame().origin, (Point{10 - 240, 1079 - 135}));
    EXPECT_LT(image().contentsRect().minX(), 0);
    EXPECT_GT(image().contentsRect().maxY(), 1);
}

TEST_F(ZoomTest, TurningOnStartsOneStreamWithoutOurWindows) {
    Zoom& z = make();
    z.toggle();
    ASSERT_EQ(desktop.capture().pendingRequests(), 1);
    EXPECT_FALSE(desktop.capture().requestFlags()[0].excludeDesktopWindows);
    EXPECT_TRUE(desktop.capture().requestFlags()[0].onScreenWindowsOnly);
    desktop.capture().answer(0);
    EXPECT_TRUE(desktop.capture().streams().empty());  // the answer hops to the main queue first
    desktop.runPending();
    ASSERT_EQ(desktop.capture().streams().size(), 1u);
    const ScriptedStream& s = *desktop.capture().streams()[0];
    EXPECT_TRUE(s.running());
    EXPECT_EQ(s.filter().display.displayId, 11u);
    ASSERT_EQ(s.filter().excludedApplications.size(), 2u);
    for (const auto& app : s.filter().excludedApplications) EXPECT_EQ(app.processId, desktop.processId());
    EXPECT_EQ(s.configuration().width, 1920);
    EXPECT_EQ(s.configuration().height, 1080);
    EXPECT_EQ(s.configuration().minimumFrameIntervalValue, 1);
    EXPECT_EQ(s.configuration().minimumFrameIntervalTimescale, 30);
    EXPECT_FALSE(s.configuration().showsCursor);
    EXPECT_EQ(s.configuration().pixelFormat, platform::pixelFormatBGRA);
    EXPECT_EQ(s.configuration().queueDepth, 4);
    EXPECT_EQ(s.queueLabel(), "spotlumen.zoom");

    // Moving within the display never restarts the stream.
    for (int i = 0; i < 30; ++i) {
        desktop.setPointer({100.0 + i * 50, 300});
        tick();
    }
    EXPECT_EQ(desktop.capture().pendingRequests(), 0);
    EXPECT_EQ(desktop.capture().streams().size(), 1u);
}

TEST_F(ZoomTest, AnotherDisplayClearsThePictureAndStartsOneNewStream) {
    Zoom& z = showing();
    ASSERT_NE(image().contents(), nullptr);

    desktop.setPointer({2500, 500});
    tick();
    EXPECT_EQ(image().contents(), nullptr);
    EXPECT_FALSE(desktop.capture().streams()[0]->running());
    desktop.capture().answer(0);
    desktop.runPending();
    ASSERT_EQ(desktop.capture().streams().size(), 2u);
    const ScriptedStream& s = *desktop.capture().streams()[1];
    EXPECT_EQ(s.filter().display.displayId, 22u);
    EXPECT_EQ(s.configuration().width, 2560);  // points × scale
    EXPECT_EQ(s.configuration().height, 2048);
    EXPECT_EQ(z.displayID(), 22u);
}

TEST_F(ZoomTest, FramesHoldThePartAroundWhatTheLensShows) {
    Zoom& z = make();
    z.toggle();
    desktop.capture().answer(0);
    desktop.runPending();
    // The lens shows pixels (840, 472.5) to (1080, 607.5), rows from the top; the frames hold
    // them and 64 more on every side, centred.
    const auto region = desktop.capture().streams()[0]->configuration().sourceRect;
    ASSERT_TRUE(region);
    EXPECT_EQ(*region, (platform::PixelRegion{776, 409, 368, 263}));

    // A frame of that part: the lens picks the same display pixels out of it, also as the
    // pointer moves on.
    auto pixels = platform::Surface::allocate(368, 263);
    platform::SurfaceRef part = std::make_shared<platform::Surface>(
        368, 263, pixels->stride(), pixels->pixels(), [pixels] {}, platform::SurfacePlace{776, 409, 1920, 1080});
    desktop.capture().streams()[0]->push({true, part});
    deliver();
    ASSERT_EQ(image().contents(), part);
    for (double dx : {0.0, 10.0, -30.0}) {
        SCOPED_TRACE(dx);
        desktop.setPointer({960 + dx, 540});
        tick();
        const Rect r = image().contentsRect();
        // Back in display pixels: left, right and the rows of the top and bottom edges.
        EXPECT_DOUBLE_EQ(776 + r.minX() * 368, 840 + dx);
        EXPECT_DOUBLE_EQ(776 + r.maxX() * 368, 1080 + dx);
        EXPECT_DOUBLE_EQ(409 + (1 - r.maxY()) * 263, 472.5);
        EXPECT_DOUBLE_EQ(409 + (1 - r.minY()) * 263, 607.5);
    }
}

TEST_F(ZoomTest, LateFramesOfAReplacedOrStoppedStreamAreDropped) {
    Zoom& z = make();
    z.toggle();
    desktop.capture().answer(0);
    desktop.runPending();
    ScriptedStream& first = *desktop.capture().streams()[0];
    first.pushFrame();
    desktop.setPointer({2500, 500});
    tick();
    desktop.drainQueues();  // lands before the new display's content is even answered
    desktop.runPending();
    EXPECT_EQ(image().contents(), nullptr);
    first.pushFrame();
    desktop.drainQueues();  // on its way to the main queue
    desktop.capture().answer(0);
    desktop.runPending();  // the late frame of the left display arrives after the switch
    EXPECT_EQ(image().contents(), nullptr);
    desktop.capture().streams()[1]->pushFrame();
    deliver();
    ASSERT_NE(image().contents(), nullptr);
    EXPECT_EQ(image().contents()->width(), 2560);

    desktop.capture().streams()[1]->pushFrame();
    desktop.drainQueues();
    z.toggle();  // closed before the frame lands
    desktop.runPending();
    EXPECT_EQ(image().contents(), nullptr);
}

TEST_F(ZoomTest, StaleLateAndFailedAnswersStartNothing) {
    Zoom& z = make();
    z.toggle();                       // request 0: display 11
    desktop.setPointer({2500, 500});  // request 1: display 22
    tick();
    desktop.capture().answer(1);  // out of order: the current display's answer first
    desktop.capture().answer(0);  // then the stale one
    desktop.runPending();
    ASSERT_EQ(desktop.capture().streams().size(), 1u);
    EXPECT_EQ(desktop.capture().streams()[0]->filter().display.displayId, 22u);

    // An answer that arrives after the lens was closed.
    z.toggle();  // off
    z.toggle();  // on: a request
    z.toggle();  // off before its answer
    desktop.capture().answerAll();
    desktop.runPending();
    EXPECT_TRUE(desktop.capture().runningStreams().empty());

    // Errors, unknown displays and refused outputs: the lens stays on with its background.
    struct Case {
        const char* name;
        std::function<void(platform::scripted::ScriptedCapture&)> answer;
    } cases[] = {
        {"error", [](auto& c) { c.answerWithError(0); }},
        {"unknown display",
         [](auto& c) {
             c.answer(0, platform::ShareableContent{{{99, 10, 10}}, {}});
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        z.toggle();
        std::size_t before = desktop.capture().streams().size();
        k.answer(desktop.capture());
        desktop.runPending();
        EXPECT_EQ(desktop.capture().streams().size(), before);
        EXPECT_TRUE(z.isOn());
        EXPECT_FALSE(z.hasStream());
        z.toggle();
    }
}

TEST_F(ZoomTest, OnlyScreenFramesWithAPictureReachTheLens) {
    Zoom& z = make();
    z.toggle();
    desktop.capture().answer(0);
    desktop.runPending();
    ScriptedStream& s = *desktop.capture().streams()[0];
    s.push({true, platform::Surface::allocate(4, 4)}, platform::OutputType::audio);
    s.push({false, nullptr});
    s.push({true, nullptr});
    deliver();
    EXPECT_EQ(image().contents(), nullptr);
    s.pushFrame();
    EXPECT_EQ(image().contents(), nullptr);  // still on its way
    deliver();
    EXPECT_NE(image().contents(), nullptr);

    // Frames still arriving after the controller is gone change nothing.
    auto lensImage = z.lens().image();
    platform::SurfaceRef shown = lensImage->contents();
    s.pushFrame();
    desktop.drainQueues();
    zoom.reset();
    desktop.runPending();
    EXPECT_EQ(lensImage->contents(), shown);
}

TEST_F(ZoomTest, TwoTogglesLeaveNoTimerStreamOrPicture) {
    Zoom& z = showing();
    z.toggle();
    EXPECT_FALSE(z.isOn());
    EXPECT_FALSE(z.hasTimer());
    EXPECT_FALSE(z.hasStream());
    EXPECT_EQ(z.displayID(), std::nullopt);
    EXPECT_EQ(image().contents(), nullptr);
    EXPECT_FALSE(z.lens().panel().isVisible());
    EXPECT_TRUE(desktop.capture().runningStreams().empty());
    EXPECT_EQ(desktop.activeTimers(), 0);
    EXPECT_EQ(changes, 2);

    for (int i = 0; i < 100; ++i) z.toggle();  // a hundred quick toggles
    desktop.capture().answerAll();
    desktop.runPending();
    EXPECT_TRUE(desktop.capture().runningStreams().empty());
    EXPECT_EQ(desktop.activeTimers(), 0);
}

TEST_F(ZoomTest, LevelChangesApplyAtTheNextTickAndPersist) {
    Zoom& z = make();
    z.toggle();
    desktop.capture().answer(0);
    desktop.runPending();
    changes = 0;
    z.setLevel(1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(desktop.preferences().integer("zoomLevel"), 1);
    tick();
    EXPECT_DOUBLE_EQ(image().contentsRect().width(), 160.0 / 1920);  // 480 / 3
    EXPECT_TRUE(desktop.capture().streams()[0]->running());
    EXPECT_EQ(desktop.capture().streams().size(), 1u);
}

TEST_F(ZoomTest, APointerAtRestWakesNothingUntilItMovesOrTheScreensChange) {
    Zoom& z = showing();
    for (int i = 0; i < 60; ++i) tick();
    EXPECT_EQ(desktop.activeTimers(), 0) << "a timer runs while the pointer rests";
    EXPECT_EQ(z.lens().panel().frame().origin, (Point{960 - 240, 540 - 135}));

    desktop.setPointer({700, 400});
    tick();
    EXPECT_EQ(z.lens().panel().frame().origin, (Point{700 - 240, 400 - 135}));

    // The second display moves under the resting pointer: the lens follows it there.
    const Screen moved{{0, 0, 1280, 1024}, 2, 22};
    desktop.setScreens({moved, Screen{{1280, 0, 1920, 1080}, 1, 11}});
    tick();
    desktop.runPending();
    EXPECT_EQ(z.displayID(), 22u);
    EXPECT_EQ(desktop.activeTimers(), 0);
}

// The pointer moving at the display's rate while frames arrive at 30 a second between the moves:
// the lens shows one picture a display frame at most, each frame with the move after it, and the
// last frame once the pointer rests.
TEST_F(ZoomTest, MovesAndFramesTogetherShowOnePictureAFrameAtMost) {
    Zoom& z = showing();
    ScriptedStream& stream = *desktop.capture().streams()[0];
    struct Shown {
        Point origin;
        platform::SurfaceRef contents;
        Rect rect;
        bool operator==(const Shown&) const = default;
    };
    auto now = [&] { return Shown{z.lens().panel().frame().origin, image().contents(), image().contentsRect()}; };
    Shown last = now();
    int pictures = 0, wakes = 0;
    const int frames = 60;
    for (int half = 0; half < 2 * frames; ++half) {
        if (half % 2 == 0) {
            desktop.setPointer({900.0 + half, 540});  // a move at the start of each frame
        } else if (half % 4 == 1) {
            stream.pushFrame();  // a captured frame half way, every other frame
            deliver();
            if (now() != last) ++pictures, last = now();
        }
        wakes += desktop.advance(Zoom::trackingInterval / 2);
        if (now() != last) ++pictures, last = now();
    }
    EXPECT_LE(pictures, frames) << "more than one picture a display frame: " << pictures;
    EXPECT_GE(pictures, frames - 2) << "moves were left unshown";
    // One wake a frame, the move's: a frame shown with a move leaves no timer behind to show it.
    EXPECT_LE(wakes, frames + 2) << "timers woke the program with nothing left to show";
    // At rest, the frame that came last still shows.
    const platform::SurfaceRef pushed = platform::Surface::allocate(4, 4);
    stream.push({true, pushed});
    deliver();
    desktop.advance(2 * Zoom::trackingInterval);
    EXPECT_EQ(image().contents(), pushed);
    EXPECT_EQ(z.lens().panel().frame().origin, (Point{900.0 + 2 * frames - 2 - 240, 540 - 135}));
}

TEST_F(ZoomTest, WithoutCaptureAccessTheSystemIsAskedAndNothingChanges) {
    desktop.capture().setAccessGranted(false);
    Zoom& z = make();
    z.toggle();
    EXPECT_FALSE(z.isOn());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(desktop.capture().accessRequests(), 1);
    EXPECT_EQ(desktop.activeTimers(), 0);
    desktop.capture().setAccessGranted(true);
    z.toggle();
    EXPECT_TRUE(z.isOn());
}

TEST_F(ZoomTest, PointerOutsideEveryScreenLeavesTheLensWhereItWas) {
    Zoom& z = make();
    z.toggle();
    Point before = z.lens().panel().frame().origin;
    desktop.setPointer({-500, -500});
    tick();
    EXPECT_EQ(z.lens().panel().frame().origin, before);
    desktop.removeScreen(11);  // the display the lens shows goes away
    desktop.setPointer({2500, 500});
    tick();
    EXPECT_EQ(z.displayID(), 22u);
}

}  // namespace
