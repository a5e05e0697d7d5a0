// The halo, clicks and freeze mode as a presenter uses them, on a desktop of two monitors with a
// window manager and a compositing manager: the real program, driven by its hot keys and XTest.
#include <gtest/gtest.h>

#include <poll.h>
#include <xcb/composite.h>
#include <xcb/damage.h>

#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/x11/Xcb.h"
#include "support/Colours.h"
#include "support/DesktopTest.h"

namespace e2e {
namespace {

using colours::clickBlue;
using colours::clickRed;
using colours::haloYellow;
using Clock = std::chrono::steady_clock;
using platform::x11::awaitReply;
using platform::x11::Event;
using platform::x11::internAtom;

// A window of another program that records the presses it receives, on a connection of its own.
class Recorder {
public:
    Recorder(const std::string& display, const QRect& frame, bool fullscreen = false) {
        conn_ = xcb_connect(display.c_str(), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        window_ = xcb_generate_id(conn_);
        std::uint32_t values[] = {screen->white_pixel,
                                  XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, std::int16_t(frame.x()),
                          std::int16_t(frame.y()), std::uint16_t(frame.width()), std::uint16_t(frame.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                          values);
        const char title[] = "recorder";
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            sizeof title - 1, title);
        // A position the user chose: the window manager keeps it.
        std::uint32_t hints[18] = {1 | 2};  // USPosition | USSize
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                            18, hints);
        if (fullscreen) {
            xcb_atom_t state = intern("_NET_WM_STATE"), full = intern("_NET_WM_STATE_FULLSCREEN");
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, state, XCB_ATOM_ATOM, 32, 1, &full);
        }
        xcb_map_window(conn_, window_);
        xcb_flush(conn_);
    }
    ~Recorder() { xcb_disconnect(conn_); }

    xcb_window_t window() const { return window_; }
    // Reads what has arrived; the number of presses of `button` so far.
    int presses(int button) {
        while (Event e{xcb_poll_for_event(conn_)}) {
            if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS) {
                ++buttons_[reinterpret_cast<xcb_button_press_event_t*>(e.get())->detail & 0xf];
            } else if ((e->response_type & 0x7f) == XCB_KEY_PRESS) {
                ++keys_;
            }
        }
        return buttons_[button & 0xf];
    }
    int keys() {
        presses(0);
        return keys_;
    }

private:
    xcb_atom_t intern(const char* name) { return internAtom(conn_, name); }
    xcb_connection_t* conn_;
    xcb_window_t window_;
    int buttons_[16] = {};
    int keys_ = 0;
};

class Halo : public DesktopTest {
protected:
    // Starts the desktop and the program, with `settings` as the stored settings file.
    bool startWith(const std::string& settings = "", DesktopOptions options = {}) {
        if (!startDesktop(options)) return false;
        if (!settings.empty()) desktop().writeSettings(settings);
        program = options.tray ? startProgramWithIcon() : desktop().launchProgram();
        return program != nullptr;
    }
    void toggleHalo() { desktop().pressKey("AE01", {"LALT"}); }
    void toggleFreeze() { desktop().pressKey("AE02", {"LALT"}); }

    // Pixels of the halo's stroke colour around `centre` (root coordinates).
    int haloPixels(QPoint centre, int reach = 60) { return colourAround(centre, haloYellow, reach); }
    int colourAround(QPoint centre, QRgb colour, int reach, int tolerance = 30) {
        QRect area(centre.x() - reach, centre.y() - reach, 2 * reach, 2 * reach);
        QImage shot = desktop().grab(area);
        return shot.isNull() ? 0 : countNear(shot, shot.rect(), colour, tolerance);
    }
    // For the halo's first showing, which fades in.
    bool waitForHaloAt(QPoint p) {
        return desktop().waitFor([&] { return haloPixels(p) > 150; }, 5s);
    }
    // The program has shown the frame that the input sent so far called for.
    void sync() { ASSERT_TRUE(desktop().syncWithProgram()); }

    Process* program = nullptr;
};

// A halo at rest costs the compositing manager nothing: once it has shown, the manager falls silent
// (no repaint for two seconds) and stays so. Muffin redraws a window never damaged since its map five
// times a second, for as long as it shows; the others repaint only what changed.
struct QuietCase {
    std::string name;
    WindowManagerKind windowManager;
    std::optional<CompositorKind> compositor;  // none: the window manager composites itself
};

class HaloAtRest : public Halo, public ::testing::WithParamInterface<QuietCase> {
protected:
    // Damage on the windows the manager paints into (the root, or the composite overlay window
    // where it uses one), read on a connection of its own: true once none comes for `quiet`,
    // false if that does not happen within `timeout`. `repaints` counts what came.
    bool fallsSilent(bool overlay, std::chrono::milliseconds quiet, std::chrono::milliseconds timeout, int& repaints) {
        xcb_connection_t* c = xcb_connect(desktop().display().c_str(), nullptr);
        if (xcb_connection_has_error(c)) return false;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        platform::x11::Reply<xcb_damage_query_version_reply_t> version(
            xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        const xcb_query_extension_reply_t* damageExtension = xcb_get_extension_data(c, &xcb_damage_id);
        std::vector<xcb_damage_damage_t> damages;
        std::vector<xcb_window_t> targets{screen->root};
        if (overlay) {
            platform::x11::Reply<xcb_composite_get_overlay_window_reply_t> cow(
                xcb_composite_get_overlay_window_reply(c, xcb_composite_get_overlay_window(c, screen->root), nullptr));
            if (cow) targets.push_back(cow->overlay_win);
        }
        for (xcb_window_t target : targets) {
            damages.push_back(xcb_generate_id(c));
            xcb_damage_create(c, damages.back(), target, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        }
        xcb_flush(c);
        const auto end = std::chrono::steady_clock::now() + timeout;
        auto last = std::chrono::steady_clock::now();
        bool silent = false;
        repaints = 0;
        while (!silent && std::chrono::steady_clock::now() < end && version && damageExtension) {
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&fd, 1, 20);
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                if ((event->response_type & 0x7f) == damageExtension->first_event + XCB_DAMAGE_NOTIFY) {
                    const auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                    xcb_damage_subtract(c, notify->damage, XCB_NONE, XCB_NONE);
                    ++repaints;
                    last = std::chrono::steady_clock::now();
                }
                std::free(event);
            }
            xcb_flush(c);
            silent = std::chrono::steady_clock::now() - last >= quiet;
        }
        xcb_disconnect(c);
        return silent;
    }
};

TEST_P(HaloAtRest, TheCompositingManagerFallsSilent) {
    const QuietCase& q = GetParam();
    DesktopOptions options;
    options.windowManagerKind = q.windowManager;
    options.compositor = q.compositor.has_value();
    if (q.compositor) options.compositorKind = *q.compositor;
    options.tray = false;
    if (const std::string missing = Desktop::missingPrograms(options); !missing.empty())
        GTEST_SKIP() << describe(q.windowManager) << " cannot start here: missing " << missing;
    ASSERT_TRUE(startWith("[General]\nhaloAutoOff=0\n", options));  // the halo never fades at rest
    ASSERT_TRUE(desktop().waitForProgram());
    const bool overlay = !q.compositor || *q.compositor != CompositorKind::Xcompmgr;
    int repaints = 0;
    EXPECT_TRUE(fallsSilent(overlay, 2s, 15s, repaints)) << "the desktop alone never falls silent";

    const QPoint p(700, 500);
    desktop().movePointer(p);
    toggleHalo();
    ASSERT_TRUE(waitForHaloAt(p)) << "no halo";
    desktop().movePointer(p + QPoint(300, 100));  // moved once, then at rest
    ASSERT_TRUE(desktop().waitFor([&] { return haloPixels(p + QPoint(300, 100)) > 150; }, 5s));
    EXPECT_TRUE(fallsSilent(overlay, 2s, 15s, repaints))
        << "the compositing manager goes on repainting a resting halo: " << repaints << " repaints in 15 s";
    desktop().saveScreenshot("halo-at-rest", QRect(p + QPoint(200, 0), QSize(200, 200)));
}

INSTANTIATE_TEST_SUITE_P(Compositors, HaloAtRest,
                         ::testing::Values(QuietCase{"Muffin", WindowManagerKind::Muffin, std::nullopt},
                                           QuietCase{"Picom", WindowManagerKind::Openbox, CompositorKind::Picom},
                                           QuietCase{"Xcompmgr", WindowManagerKind::Openbox, CompositorKind::Xcompmgr}),
                         [](const ::testing::TestParamInfo<QuietCase>& info) { return info.param.name; });

TEST_F(Halo, FollowsThePointerAcrossBothMonitorsAndShowsOnOneAtTheEdge) {
    ASSERT_TRUE(startWith());
    xcb_window_t client = desktop().createClientWindow({200, 200, 800, 600});
    toggleHalo();
    desktop().movePointer(500, 500);
    ASSERT_TRUE(waitForHaloAt({500, 500}));
    desktop().saveScreenshot("halo-left", {300, 300, 400, 400});

    // Once shown, the halo is where the pointer is from the next frame on, and nowhere else.
    desktop().movePointer(2600, 400);
    sync();
    ASSERT_GT(haloPixels({2600, 400}), 150);
    EXPECT_EQ(haloPixels({500, 500}), 0) << "the old halo stayed";
    desktop().saveScreenshot("halo-right", {2400, 200, 400, 400});

    // On the shared edge the halo belongs to the right monitor only: its left half, which would
    // lie on the left monitor, is not drawn.
    desktop().movePointer(1920, 600);
    sync();
    ASSERT_GT(colourAround({1920 + 30, 600}, haloYellow, 30), 40);
    EXPECT_EQ(colourAround({1920 - 30, 600}, haloYellow, 25), 0);
    desktop().saveScreenshot("halo-edge", {1820, 500, 200, 200});
    EXPECT_EQ(desktop().focus(), client) << "an overlay took the focus";

    toggleHalo();
    sync();
    EXPECT_EQ(colourAround({1920 + 30, 600}, haloYellow, 30), 0);
}

// A run of motions quicker than the server's millisecond clock, with no frame sync after it: the
// halo ends where the last motion left the pointer, and nowhere on the way. Woken by the server's
// idle counter, and by raw motion as on a server without that counter.
class HaloQuickMotion : public Halo, public ::testing::WithParamInterface<bool> {};

TEST_P(HaloQuickMotion, EndsWhereTheLastMotionLeftThePointer) {
    DesktopOptions options;
    if (!GetParam()) options.programEnvironment = {{"SPOTLUMEN_RAW_MOTION", "1"}};
    ASSERT_TRUE(startWith("", options));
    toggleHalo();
    desktop().movePointer(500, 500);
    ASSERT_TRUE(waitForHaloAt({500, 500}));
    for (int x : {600, 700, 800}) desktop().movePointer(x, 500);
    EXPECT_TRUE(desktop().waitFor(
        [&] {
            return haloPixels({800, 500}) > 150 && haloPixels({700, 500}, 40) == 0;
        },
        2s))
        << "the halo did not come to the pointer's last place";
}

INSTANTIATE_TEST_SUITE_P(Servers, HaloQuickMotion, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "IdleCounter" : "RawMotion"; });

TEST_F(Halo, FadesAfterThreeSecondsAtRestAndReturnsOnMovement) {
    ASSERT_TRUE(startWith("[General]\nhaloAutoOff=1\n"));
    toggleHalo();
    desktop().movePointer(700, 500);
    ASSERT_TRUE(waitForHaloAt({700, 500}));
    const auto rested = Clock::now();
    ASSERT_TRUE(desktop().waitFor([&] { return haloPixels({700, 500}) == 0; }, 10s)) << "the halo never faded";
    const double seconds = std::chrono::duration<double>(Clock::now() - rested).count();
    EXPECT_GE(seconds, 2.5) << "faded too early";
    desktop().movePointer(760, 520);
    EXPECT_TRUE(waitForHaloAt({760, 520})) << "the halo did not come back";
}

TEST_F(Halo, ClicksShowRipplesAndMarkersAndStillReachTheWindow) {
    ASSERT_TRUE(startWith());
    Recorder target(desktop().display(), {100, 100, 1000, 700});
    ASSERT_TRUE(desktop().waitFor([&] { return desktop().viewable(target.window()); }));
    toggleHalo();
    desktop().movePointer(400, 400);
    ASSERT_TRUE(waitForHaloAt({400, 400}));

    desktop().click(1);
    // The marker under the halo's translucent fill, and the ripple around both: the ripple grows
    // through the area while it fades.
    EXPECT_TRUE(desktop().waitFor(
        [&] {
            return colourAround({400, 400}, clickRed, 45, 55) > 120;
        },
        2s))
        << "no red marker at the left click";
    desktop().saveScreenshot("left-click", {250, 250, 300, 300});
    desktop().movePointer(900, 650);
    EXPECT_TRUE(desktop().waitFor([&] { return target.presses(1) == 1; })) << "the left click did not reach the window";
    // Once the halo has left it, the marker shows in its own red until it goes.
    ASSERT_TRUE(waitForHaloAt({900, 650}));
    EXPECT_TRUE(desktop().waitFor(
        [&] {
            return colourAround({400, 400}, clickRed, 110) == 0;
        },
        3s))
        << "the marker and ripple did not go";

    desktop().movePointer(600, 300);
    desktop().click(3);
    // A press reaches the program with no position: it reads the pointer as it takes the press.
    // A hand moves on a frame later at the soonest; this test's input could come sooner than a
    // loaded machine runs the program, so it waits for the program's frame first.
    sync();
    // The halo draws over the ripple and the marker: they show in their own blue once it has left,
    // from the next frame on. The marker holds for less than a second, so the count follows that
    // frame at once.
    desktop().movePointer(900, 650);
    sync();
    EXPECT_TRUE(desktop().waitFor(
        [&] {
            return colourAround({600, 300}, clickBlue, 45, 55) > 120;
        },
        2s))
        << "no blue marker at the right click";
    EXPECT_TRUE(desktop().waitFor([&] { return target.presses(3) == 1; }));

    // The wheel draws nothing.
    desktop().movePointer(500, 500);
    desktop().click(4);
    desktop().click(5);
    desktop().click(2);
    desktop().movePointer(900, 650);
    // A click's marker shows at full strength from its first frame on, and its ripple too.
    sync();
    EXPECT_EQ(colourAround({500, 500}, clickRed, 100) + colourAround({500, 500}, clickBlue, 100), 0);
}

// Ten thousand clicks a second for two seconds, as a broken mouse or another client's input
// could send: each click's ripple and marker hold drawn pictures while they live, and the most
// that live at once is bounded, so the heap stays within a few megabytes and is given back once
// they are gone.
TEST_F(Halo, AFloodOfClicksHoldsLittleMemoryAndGivesItBack) {
    ASSERT_TRUE(startWith());
    ASSERT_NE(desktop().createPatch({0, 40, kMonitorWidth, kMonitorHeight - 40}, DesktopOptions{}.background),
              XCB_NONE);
    toggleHalo();
    desktop().movePointer(900, 500);
    ASSERT_TRUE(waitForHaloAt({900, 500}));
    sync();
    const auto before = desktop().programHeapBytes();
    ASSERT_TRUE(before);
    std::uint64_t peak = *before;
    const auto start = std::chrono::steady_clock::now();
    int clicks = 0;
    while (std::chrono::steady_clock::now() - start < 2s) {
        for (int i = 0; i < 200; ++i, ++clicks) {
            // Apart enough that few make double clicks, which have no marker.
            desktop().movePointer(200 + (clicks * 37) % 1500, 200 + (clicks * 53) % 800);
            desktop().click(clicks % 5 == 4 ? 3 : 1);
        }
        // Paced at 10,000 a second; the heap as the program stands after each burst.
        std::this_thread::sleep_until(start + std::chrono::microseconds(100 * clicks));
        if (clicks % 2000 == 0)
            if (auto heap = desktop().programHeapBytes(20s)) peak = std::max(peak, *heap);
    }
    sync();
    if (auto heap = desktop().programHeapBytes(20s)) peak = std::max(peak, *heap);
    const double grewMb = double(peak - *before) / 1e6;
    std::printf("%d clicks: heap %.1f MB before, at most %.1f MB more\n", clicks, double(*before) / 1e6, grewMb);
    EXPECT_LT(grewMb, 24.0) << "the live clicks hold too much";
    // Once the last ripples and markers are gone, so is what they held.
    std::uint64_t now = 0;
    EXPECT_TRUE(desktop().waitFor(
        [&] {
            auto heap = desktop().programHeapBytes();
            return heap && (now = *heap) < *before + 4'000'000;
        },
        10s))
        << "the heap stays at " << double(now) / 1e6 << " MB, from " << double(*before) / 1e6 << " MB";
    EXPECT_TRUE(program->running()) << program->describe();
}

TEST_F(Halo, FreezeDimsBothMonitorsAndClicksBecomeNumberedMarkers) {
    ASSERT_TRUE(startWith());
    Recorder target(desktop().display(), {100, 100, 1000, 700});
    ASSERT_TRUE(desktop().waitFor([&] { return desktop().viewable(target.window()); }));
    QRgb background = DesktopOptions{}.background;
    QPoint plainLeft(1700, 1000), plainRight(1920 + 1700, 1000);
    ASSERT_LE(distance(desktop().grab({plainLeft, QSize(1, 1)}).pixel(0, 0), background), 2);

    toggleFreeze();  // with the halo off: freeze lends it
    auto dimmed = [&](QPoint p) {
        QRgb c = desktop().grab({p, QSize(1, 1)}).pixel(0, 0);
        return distance(c, background) >= 5 && luma(c) < luma(background);
    };
    sync();
    ASSERT_TRUE(dimmed(plainLeft) && dimmed(plainRight)) << "no dim veil";
    // The hint banner, centred, 48 points below the top of each monitor.
    for (int left : {0, 1920}) {
        QImage banner = desktop().grab({left + 760, 48, 400, 40});
        Ink ink = inkIn(banner, banner.rect(), background);
        EXPECT_GT(ink.dark, 2000) << "no banner at " << left;
        EXPECT_GT(ink.light, 100) << "no text on the banner at " << left;
        EXPECT_LT(inkIn(desktop().grab({left + 760, 30, 400, 14}), {0, 0, 400, 14}, background, 12).dark, 10)
            << "the banner starts above 48 points";
    }
    desktop().saveScreenshot("frozen-left", {0, 0, 1920, 1080});
    desktop().saveScreenshot("frozen-right", {1920, 0, 1920, 1080});

    const QPoint spots[] = {{300, 300}, {600, 350}, {900, 400}};
    for (QPoint p : spots) {
        desktop().movePointer(p);
        desktop().click(1);
        sync();
        // The big ring shows outside the halo.
        EXPECT_GT(colourAround(p, clickRed, 45, 55), 200) << "no marker at " << p.x() << "," << p.y();
    }
    desktop().movePointer(1500, 800);
    sync();
    for (QPoint p : spots) {
        EXPECT_GT(colourAround(p, clickRed, 55), 200) << "no marker at " << p.x() << "," << p.y();
        // The badge, up and to the right, holds white digits on red.
        EXPECT_GT(colourAround(p + QPoint(38, -38), qRgb(255, 255, 255), 12, 40), 5);
    }
    desktop().saveScreenshot("frozen-markers", {150, 150, 950, 450});
    std::this_thread::sleep_for(1500ms);  // persistent: still there after an ordinary marker's life
    for (QPoint p : spots) EXPECT_GT(colourAround(p, clickRed, 55), 200);
    EXPECT_EQ(target.presses(1), 0) << "a click reached the window below the frozen screen";

    desktop().pressKey("ESC");
    sync();
    EXPECT_TRUE(!dimmed(plainLeft) && !dimmed(plainRight)) << "Esc left the veil";
    for (QPoint p : spots) EXPECT_EQ(colourAround(p, clickRed, 55), 0) << "a marker stayed";
    desktop().movePointer(500, 500);
    desktop().click(1);
    EXPECT_TRUE(desktop().waitFor([&] { return target.presses(1) == 1; })) << "clicks do not reach windows again";
}

// A presenter who presses Alt+2 and clicks at once, before the program has painted its frozen
// screen: wherever freeze takes a click it takes every click on the screen, from its first moment
// on. The click in halo mode leaves a marker under the pointer, so the overlay's window shows only
// the marker's box until that first frame; the program is stopped the moment the window under the
// pointer is no longer the one below, and a click elsewhere is made while it stands still.
TEST_F(Halo, FreezeTakesEveryClickFromTheMomentItTakesAny) {
    ASSERT_TRUE(startWith());
    Recorder target(desktop().display(), {100, 100, 1000, 700});
    ASSERT_TRUE(desktop().waitFor([&] { return desktop().viewable(target.window()); }));
    const xcb_window_t below = desktop().topLevelOf(target.window());
    const QPoint marked(300, 300), elsewhere(800, 600);
    toggleHalo();
    desktop().movePointer(marked);
    ASSERT_TRUE(waitForHaloAt(marked));
    desktop().click(1);
    sync();
    ASSERT_TRUE(desktop().waitFor([&] { return target.presses(1) == 1; })) << "the click in halo mode was taken";
    auto under = [](xcb_connection_t* c, xcb_window_t root) {
        auto p = awaitReply(c, xcb_query_pointer(c, root), xcb_query_pointer_reply);
        return p ? p->child : xcb_window_t(XCB_NONE);
    };
    ASSERT_EQ(under(desktop().connection(), desktop().root()), below);

    const pid_t pid = program->pid();
    std::atomic<bool> stopped{false}, done{false};
    std::thread watch([&] {
        xcb_connection_t* c = xcb_connect(desktop().display().c_str(), nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        while (!done && !xcb_connection_has_error(c)) {
            if (under(c, root) != below) {
                ::kill(pid, SIGSTOP);
                stopped = true;
                break;
            }
        }
        xcb_disconnect(c);
    });
    toggleFreeze();
    desktop().waitFor([&] { return stopped.load(); }, 5s);
    done = true;
    watch.join();
    // Resumed however the test ends.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resumeAtEnd{pid};
    ASSERT_TRUE(stopped) << "freeze never took a click under the pointer";

    desktop().movePointer(elsewhere);
    desktop().click(1);
    desktop().sync();
    const xcb_window_t tookIt = under(desktop().connection(), desktop().root());
    ::kill(pid, SIGCONT);
    sync();
    EXPECT_NE(tookIt, below) << "while freeze took clicks under the pointer, one elsewhere went to the window below";
    EXPECT_EQ(target.presses(1), 1) << "a click went through the frozen screen before its first frame";
    // A numbered marker: its badge, up and to the right, white digits on red (the veiled window
    // below is a paler white).
    desktop().movePointer(1500, 900);
    sync();
    const QPoint badge = elsewhere + QPoint(38, -38);
    EXPECT_GT(colourAround(badge, clickRed, 8, 40), 150) << "no numbered marker for the first click of freeze";
    EXPECT_GT(colourAround(badge, qRgb(255, 255, 255), 8, 12), 5) << "the first click of freeze has no number";
    desktop().saveScreenshot("first-click", {600, 400, 400, 400});
}

TEST_F(Halo, StaysAboveAFullScreenWindowMappedAfterIt) {
    ASSERT_TRUE(startWith());
    toggleHalo();
    desktop().movePointer(800, 500);
    ASSERT_TRUE(waitForHaloAt({800, 500}));
    Recorder slides(desktop().display(), {0, 0, 1920, 1080}, true);
    ASSERT_TRUE(desktop().waitFor([&] { return desktop().viewable(slides.window()); }));
    desktop().movePointer(820, 510);
    EXPECT_TRUE(waitForHaloAt({820, 510})) << "the full-screen window covers the halo";
    desktop().saveScreenshot("above-fullscreen", {620, 310, 400, 400});
    for (xcb_window_t w : desktop().windowsOfPid(program->pid(), true)) EXPECT_NE(desktop().focus(), w);
}

// A window that no window manager places (a menu, a tooltip) shown over the whole monitor while
// the pointer keeps moving, with no rest: the halo comes back above it within a fraction of a
// second, still moving.
TEST_F(Halo, StaysAboveAWindowShownOverItWhileThePointerMoves) {
    ASSERT_TRUE(startWith());
    toggleHalo();
    desktop().movePointer(800, 500);
    ASSERT_TRUE(waitForHaloAt({800, 500}));
    platform::x11::Display other = platform::x11::connectDisplay(desktop().display().c_str());
    ASSERT_TRUE(other);
    const xcb_window_t cover = xcb_generate_id(other.get());
    const std::uint32_t values[] = {other.screen->white_pixel, 1};
    xcb_create_window(other.get(), XCB_COPY_FROM_PARENT, cover, other.screen->root, 0, 0, 1920, 1080, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, other.screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    bool above = false;
    Clock::time_point shown{};
    // A step every 8 ms or so: the motion never rests for two frames.
    for (int step = 0; step < 300 && !above; ++step) {
        const QPoint at(800 + (step % 40) * 5, 500);
        desktop().movePointer(at.x(), at.y());
        if (step == 20) {
            xcb_map_window(other.get(), cover);
            platform::x11::roundTrip(other.get());
            shown = Clock::now();
        }
        if (step > 20 && Clock::now() - shown > 100ms) above = haloPixels(at, 45) > 150;
        std::this_thread::sleep_for(8ms);
    }
    EXPECT_TRUE(above) << "the window shown over the moving halo covered it";
}

// With the halo off, nothing of the program listens to the root's stacking: another program's
// window dragged over the screen wakes it at no step. With the halo on it listens again, and the
// halo stays above a window mapped while it was off. (No compositing manager, which would listen
// to the root itself.)
TEST_F(Halo, ListensToOtherWindowsOnlyWhileShown) {
    DesktopOptions options;
    options.compositor = false;
    ASSERT_TRUE(startWith("", options));
    platform::x11::Display other = platform::x11::connectDisplay(desktop().display().c_str());
    ASSERT_TRUE(other);
    auto listened = [&] {
        auto attrs = awaitReply(other.get(), xcb_get_window_attributes(other.get(), other.screen->root),
                                xcb_get_window_attributes_reply);
        return attrs && (attrs->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY) != 0;
    };
    // Whatever else listens on this desktop (the window manager) is not the program.
    sync();
    ASSERT_FALSE(listened()) << "something other than the program listens to the root's stacking";
    toggleHalo();
    desktop().movePointer(800, 500);
    ASSERT_TRUE(waitForHaloAt({800, 500}));
    EXPECT_TRUE(desktop().waitFor(listened)) << "the shown halo does not watch the stacking";
    toggleHalo();
    sync();
    EXPECT_TRUE(desktop().waitFor([&] { return !listened(); })) << "the program listens with the halo off";

    const xcb_window_t cover = xcb_generate_id(other.get());
    const std::uint32_t values[] = {other.screen->white_pixel, 1};
    xcb_create_window(other.get(), XCB_COPY_FROM_PARENT, cover, other.screen->root, 0, 0, 1920, 1080, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, other.screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(other.get(), cover);
    platform::x11::roundTrip(other.get());
    toggleHalo();
    desktop().movePointer(820, 510);
    EXPECT_TRUE(waitForHaloAt({820, 510})) << "a window mapped while the halo was off covers it";
    // The pointer's thread selects the root's events on its own connection, a moment after the show.
    EXPECT_TRUE(desktop().waitFor(listened));
}

TEST_F(Halo, MonitorsAddedAndRemovedRebuildTheOverlays) {
    ASSERT_TRUE(startWith());
    toggleHalo();
    desktop().movePointer(2600, 500);
    ASSERT_TRUE(waitForHaloAt({2600, 500}));
    ASSERT_EQ(desktop().runTool({"xrandr", "--delmonitor", "right"}), 0);
    desktop().movePointer(2610, 505);
    EXPECT_TRUE(desktop().waitFor(
        [&] {
            return haloPixels({2610, 505}) == 0;
        },
        5s))
        << "an overlay outlived its monitor";
    desktop().movePointer(700, 500);
    EXPECT_TRUE(waitForHaloAt({700, 500}));
    ASSERT_EQ(desktop().runTool({"xrandr", "--setmonitor", "right", "1920/508x1080/286+1920+0", "none"}), 0);
    desktop().movePointer(2650, 520);
    EXPECT_TRUE(waitForHaloAt({2650, 520})) << "no overlay on the monitor added again";
    EXPECT_TRUE(program->running());
}

// The overlay's window covers only what it draws, and changes as the drawing does: clicks at two
// far corners of a monitor, the second while the first's marker still shows, show both markers and
// the second ripple, and blank nothing; a click after the halo has faded at rest, with nothing of
// the overlay left on screen, draws its ripple at once. Without a compositing manager, then with one.
TEST_F(Halo, ClicksAtFarCornersAndAfterARestShowAtOnceAndBlankNothing) {
    DesktopOptions options;
    options.compositor = false;
    ASSERT_TRUE(startWith("[General]\nhaloAutoOff=1\n", options));  // the halo fades after 3 s at rest
    toggleHalo();
    const QPoint near(60, 60), far(1860, 1020);
    // The ripple's ring well outside the marker while it is still strong: it grows to 95 points.
    // Looked for until it shows, for half a second at most.
    auto ripple = [&](QPoint p) {
        int most = 0;
        const auto until = Clock::now() + 500ms;
        while (Clock::now() < until && most <= 60) {
            QImage shot = desktop().grab({p - QPoint(60, 60), QSize(120, 120)});
            int outside = 0;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    if (std::hypot(x - 60, y - 60) > 38 && distance(shot.pixel(x, y), clickRed) <= 60) ++outside;
            most = std::max(most, outside);
        }
        return most;
    };
    auto blackShare = [&] {
        QImage screen = desktop().grab({0, 0, 1920, 1080});
        int black = 0, counted = 0;
        for (int y = 0; y < screen.height(); y += 9)
            for (int x = 0; x < screen.width(); x += 9, ++counted) black += luma(screen.pixel(x, y)) < 12;
        return double(black) / counted;
    };
    for (bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "composited" : "no compositing manager");
        if (composited) {
            ASSERT_TRUE(desktop().startCompositor());
        }
        desktop().movePointer(near);
        ASSERT_TRUE(waitForHaloAt(near));
        desktop().click(1);
        sync();
        // Filmed from before the second press on, as fast as the server answers: the first marker
        // never leaves the screen while the overlay's window changes for the second.
        std::atomic<bool> stop{false};
        int frames = 0, without = 0;
        std::thread film([&, display = desktop().display()] {
            xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            while (!stop) {
                auto reply = awaitReply(c,
                                        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(near.x() - 45),
                                                      std::int16_t(near.y() - 45), 90, 90, ~0u),
                                        xcb_get_image_reply);
                if (!reply) break;
                QImage shot(90, 90, QImage::Format_RGB32);  // depth 24 at 32 bits a pixel
                std::memcpy(shot.bits(), xcb_get_image_data(reply.get()), std::size_t(shot.sizeInBytes()));
                ++frames;
                without += countNear(shot, shot.rect(), clickRed, 55) <= 120;
            }
            xcb_disconnect(c);
        });
        std::this_thread::sleep_for(30ms);
        desktop().movePointer(far);
        desktop().click(1);
        sync();
        std::this_thread::sleep_for(100ms);
        stop = true;
        film.join();
        EXPECT_GT(frames, 10);
        EXPECT_EQ(without, 0) << "the first marker left the screen in " << without << " of " << frames << " frames";
        // The shortest-lived first: the ripple, then the markers, then the whole screen.
        EXPECT_GT(ripple(far), 60) << "no ripple at the far corner";
        EXPECT_GT(colourAround(near, clickRed, 45, 55), 120) << "the first marker went when the second came";
        EXPECT_GT(colourAround(far, clickRed, 45, 55), 120) << "no marker at the far corner";
        EXPECT_LT(blackShare(), 0.02) << "the overlay blanks the screen";
        desktop().saveScreenshot(std::string("corners-") + (composited ? "composited" : "bare"));

        // At rest: the halo fades and the markers go; then a click where the pointer rests.
        ASSERT_TRUE(desktop().waitFor(
            [&] {
                return haloPixels(far) == 0 && colourAround(far, clickRed, 110) == 0 &&
                       colourAround(near, clickRed, 110) == 0;
            },
            10s))
            << "the halo did not fade or the markers did not go";
        desktop().click(1);
        EXPECT_GT(ripple(far), 60) << "no ripple at a click after a rest";
        EXPECT_LT(blackShare(), 0.02) << "the overlay blanks the screen";
    }
}

TEST_F(Halo, WithoutACompositingManagerTheScreenIsNeverBlanked) {
    DesktopOptions options;
    options.compositor = false;
    ASSERT_TRUE(startWith("", options));
    toggleHalo();
    desktop().movePointer(900, 500);
    ASSERT_TRUE(waitForHaloAt({900, 500}));
    toggleFreeze();
    // Frozen from the next frame on: the veil, the banner and the input catcher at once.
    sync();
    QImage screen = desktop().grab();
    int black = 0, counted = 0;
    for (int y = 0; y < screen.height(); y += 9)
        for (int x = 0; x < screen.width(); x += 9, ++counted) black += luma(screen.pixel(x, y)) < 12;
    EXPECT_LT(black, counted / 50) << "the overlay blanks the screen";
    desktop().saveScreenshot("no-compositor", {0, 0, 1920, 1080});
    EXPECT_GT(haloPixels({900, 500}), 100) << "the halo is not drawn without a compositing manager";
}

// Frames of one area of the screen, each with a patch of another place read right after it, as
// fast as the server answers, on a connection of its own, while the pointer circles around the
// area's centre, driven through XTest on another.
class MotionFilm {
public:
    struct Frame {
        QImage area, patch;
    };
    MotionFilm(const std::string& display, const QRect& area, const QRect& patch, int radius) {
        film_ = std::thread([this, display, area, patch] {
            xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            auto read = [&](const QRect& r, QImage& into) {
                auto reply = awaitReply(
                    c,
                    xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(r.x()), std::int16_t(r.y()),
                                  std::uint16_t(r.width()), std::uint16_t(r.height()), ~0u),
                    xcb_get_image_reply);
                if (!reply) return false;
                // Depth 24 at 32 bits a pixel: QImage's RGB32 in memory.
                into = QImage(r.size(), QImage::Format_RGB32);
                std::memcpy(into.bits(), xcb_get_image_data(reply.get()), std::size_t(into.sizeInBytes()));
                return true;
            };
            Frame f;
            while (!stop_ && read(area, f.area) && read(patch, f.patch)) frames_.push_back(f);
            xcb_disconnect(c);
        });
        mover_ = std::thread([this, display, area, radius] {
            xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            const QPoint centre = area.center();
            for (int step = 0; !stop_; ++step) {
                const double a = step * 0.12;
                xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root,
                                    std::int16_t(centre.x() + std::lround(radius * std::cos(a))),
                                    std::int16_t(centre.y() + std::lround(radius * std::sin(a))), 0);
                xcb_flush(c);
                std::this_thread::sleep_for(std::chrono::microseconds(16667));
            }
            xcb_disconnect(c);
        });
    }
    ~MotionFilm() { finish(); }
    // Ends both; the frames read.
    const std::vector<Frame>& finish() {
        stop_ = true;
        if (mover_.joinable()) mover_.join();
        if (film_.joinable()) film_.join();
        return frames_;
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<Frame> frames_;
    std::thread film_, mover_;
};

int blackPixels(const QImage& image) {
    int black = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) black += luma(line[x]) < 16;
    }
    return black;
}

// A compositing manager that quits, or starts, while the halo moves: no frame shows black away
// from the ring (where the overlay draws nothing opaque: the halo's fill, the rest of the
// screen), and the halo keeps following the pointer.
// A manager's own first frames, black over the whole screen (also on the other monitor, where no
// window of ours is mapped), would be its own and are left out.
TEST_F(Halo, CompositingManagersQuittingAndStartingWhileTheHaloMovesNeverShowBlack) {
    DesktopOptions options;
    options.compositorKind = CompositorKind::Picom;
    ASSERT_TRUE(startWith("", options));
    toggleHalo();
    const QRect area(700, 300, 400, 400), elsewhere(2600, 500, 32, 32);
    desktop().movePointer(area.center());
    ASSERT_TRUE(waitForHaloAt(area.center()));
    // The ring's own pixels. A frame may show the ring itself black while it is redrawn, at its
    // old and its new place, but no black beyond.
    const int ring = colourAround(area.center(), haloYellow, 60);
    ASSERT_GT(ring, 150);

    MotionFilm film(desktop().display(), area, elsewhere, 120);
    std::this_thread::sleep_for(300ms);
    // Each quits as asked, giving the windows back before it lets its selection go.
    for (CompositorKind next : {CompositorKind::Picom, CompositorKind::Xcompmgr}) {
        desktop().stopCompositor();
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(desktop().startCompositor(next));
        std::this_thread::sleep_for(1500ms);
    }
    const std::vector<MotionFilm::Frame>& frames = film.finish();

    ASSERT_GT(frames.size(), 50u);
    int withHalo = 0, managers = 0, worst = -1, worstBlack = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const MotionFilm::Frame& f = frames[i];
        if (blackPixels(f.patch) > 0) {
            ++managers;
            continue;
        }
        const int black = blackPixels(f.area);
        if (black > worstBlack) worstBlack = black, worst = int(i);
        withHalo += countNear(f.area, f.area.rect(), haloYellow, 30) > 150;
    }
    std::filesystem::create_directories(desktop().artifactDir());
    if (worst >= 0)
        frames[std::size_t(worst)].area.save(
            QString::fromStdString((desktop().artifactDir() / "blackest.png").string()));
    EXPECT_LE(worstBlack, 2 * ring) << "frame " << worst << " of " << frames.size() << " shows black";
    EXPECT_LT(managers, int(frames.size()) / 4);
    EXPECT_GT(withHalo, int(frames.size() - managers) * 8 / 10) << "the halo is missing from many frames";
}

}  // namespace
}  // namespace e2e
