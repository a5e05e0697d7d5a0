// The X11 backend's Qt side, run in this process on a private virtual desktop: panels (input and
// bounding regions, clicks while they take input, stacking), screens, preferences, timers and
// serial queues. The desktop is inspected from its own connection, as any other client sees it.
#include <gtest/gtest.h>
#include <xcb/shape.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLockFile>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "platform/x11/ThreadQueue.h"
#include "platform/x11/TimerService.h"
#include "platform/x11/X11Panel.h"
#include "platform/x11/X11Platform.h"
#include "platform/x11/X11Preferences.h"
#include "platform/x11/X11StatusItem.h"
#include "platform/x11/Xcb.h"
#include "support/BackendOnDesktop.h"
#include "support/Desktop.h"
#include "support/Pixels.h"

namespace {

using namespace std::chrono_literals;
using e2e::spinFor;
using e2e::spinUntil;
using platform::Rect;
using platform::x11::awaitReply;
using platform::x11::X11Panel;

e2e::BackendOnDesktop* const backend = e2e::addBackendOnDesktop({}, "backend_test");

platform::Platform& plat() { return *backend->platform; }
e2e::Desktop& desk() { return backend->desktop; }

// A window's bounding or input region as the server holds it (the whole window when unshaped).
QRegion shapeOf(xcb_window_t window, xcb_shape_sk_t kind) {
    xcb_connection_t* c = desk().connection();
    auto reply = awaitReply(c, xcb_shape_get_rectangles(c, window, kind), xcb_shape_get_rectangles_reply);
    QRegion region;
    if (!reply) return region;
    const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(reply.get());
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply.get()); ++i)
        region += QRect(r[i].x, r[i].y, r[i].width, r[i].height);
    return region;
}

// A plain layer of one colour, set up before it joins the tree (so nothing animates).
platform::LayerRef block(const Rect& frame, platform::ColorRef colour) {
    auto layer = platform::Layer::create();
    layer->setFrame(frame);
    layer->setBackgroundColor(std::move(colour));
    return layer;
}

X11Panel& x11(const std::unique_ptr<platform::Panel>& panel) { return dynamic_cast<X11Panel&>(*panel); }

// The viewable children of the root, bottom to top.
std::vector<xcb_window_t> viewableTopLevels() {
    std::vector<xcb_window_t> out;
    for (xcb_window_t w : desk().topLevels())
        if (desk().viewable(w)) out.push_back(w);
    return out;
}

constexpr int H = e2e::kMonitorHeight;  // the primary screen's height: ours y = H − X's y

// Restarts the compositing manager after a test that stopped it.
struct CompositorBack {
    ~CompositorBack() {
        if (!desk().compositor()) desk().startCompositor();
    }
};

TEST(X11Panel, ClickThroughSurvivesHidingAndInputFollowsAResize) {
    auto panel = plat().createPanel(Rect{100, 100, 300, 200});
    panel->setLevel(platform::Level::overlay);
    panel->setIgnoresMouseEvents(true);
    // Something to show: a click-through panel that draws nothing keeps no window on screen.
    panel->contentLayer()->addSublayer(block(Rect{10, 10, 20, 20}, platform::Color::srgb(1, 0, 0, 1)));
    panel->orderFrontRegardless();
    const xcb_window_t id = x11(panel).windowId();
    ASSERT_TRUE(spinUntil([&] { return desk().viewable(id); }));
    EXPECT_EQ(desk().geometry(id), QRect(100, H - 300, 300, 200));
    EXPECT_TRUE(spinUntil([&] { return shapeOf(id, XCB_SHAPE_SK_INPUT).isEmpty(); })) << "clicks are not let through";

    panel->orderOut();
    panel->orderFrontRegardless();
    ASSERT_TRUE(spinUntil([&] { return desk().viewable(x11(panel).windowId()); }));
    EXPECT_EQ(x11(panel).windowId(), id) << "showing again made a new X window";
    EXPECT_TRUE(spinUntil([&] { return shapeOf(id, XCB_SHAPE_SK_INPUT).isEmpty(); }))
        << "clicks are not let through after showing again";

    // Taking clicks again and growing: the input region is the whole new window.
    panel->setIgnoresMouseEvents(false);
    panel->setFrame(Rect{100, 100, 500, 400});
    EXPECT_TRUE(spinUntil([&] { return desk().geometry(id) == QRect(100, H - 500, 500, 400); }));
    EXPECT_TRUE(spinUntil([&] { return shapeOf(id, XCB_SHAPE_SK_INPUT) == QRegion(0, 0, 500, 400); }))
        << "input region " << shapeOf(id, XCB_SHAPE_SK_INPUT).boundingRect().width() << " wide";
}

TEST(X11Panel, WithoutCompositorShowsHalfOpaquePixelsOpaqueAndSwitchesLive) {
    CompositorBack restore;
    desk().stopCompositor();
    auto panel = plat().createPanel(Rect{200, 200, 200, 100});
    ASSERT_TRUE(spinUntil([&] { return x11(panel).isShaped(); }));
    panel->setIgnoresMouseEvents(true);
    // In the panel's own coordinates (y up): an opaque red block, a 60 % blue one and a 30 % green
    // one. Without a compositing manager the first two show in their own colours, the faint one not.
    panel->contentLayer()->addSublayer(block(Rect{20, 20, 40, 30}, platform::Color::srgb(1, 0, 0, 1)));
    panel->contentLayer()->addSublayer(block(Rect{100, 20, 40, 30}, platform::Color::srgb(0, 0, 1, 0.6)));
    panel->contentLayer()->addSublayer(block(Rect{150, 20, 40, 30}, platform::Color::srgb(0, 1, 0, 0.3)));
    panel->orderFrontRegardless();
    const xcb_window_t id = x11(panel).windowId();
    const QRegion red(20, 100 - 50, 40, 30);  // window pixels, y down
    const QRegion drawn = red + QRegion(100, 100 - 50, 40, 30);
    EXPECT_TRUE(spinUntil([&] { return shapeOf(id, XCB_SHAPE_SK_BOUNDING) == drawn; }))
        << "the window is not shaped to its pixels of at least half opacity";

    const QPoint redCentre(200 + 40, H - 200 - 35), blueCentre(200 + 120, H - 200 - 35),
        greenCentre(200 + 170, H - 200 - 35), empty(200 + 80, H - 200 - 80);
    QImage shot = desk().grab();
    EXPECT_LE(e2e::distance(shot.pixel(redCentre), qRgb(255, 0, 0)), 8);
    EXPECT_LE(e2e::distance(shot.pixel(blueCentre), qRgb(0, 0, 255)), 8) << "a half-opaque pixel shows darkened";
    EXPECT_LE(e2e::distance(shot.pixel(greenCentre), e2e::DesktopOptions{}.background), 8) << "a faint pixel shows";
    EXPECT_LE(e2e::distance(shot.pixel(empty), e2e::DesktopOptions{}.background), 8) << "the panel blanks the screen";

    // A compositing manager arrives: the whole window shows, blended.
    ASSERT_TRUE(desk().startCompositor());
    EXPECT_TRUE(spinUntil([&] { return shapeOf(id, XCB_SHAPE_SK_BOUNDING) == QRegion(0, 0, 200, 100); }));
    EXPECT_TRUE(spinUntil([&] {
        const QImage s = desk().grab();
        const QRgb green = s.pixel(greenCentre);
        return e2e::distance(green, e2e::DesktopOptions{}.background) > 20 && qGreen(green) > qRed(green) &&
               e2e::distance(s.pixel(empty), e2e::DesktopOptions{}.background) <= 8;
    })) << "the translucent block is not blended over the desktop";

    // And leaves again: back to the pixels of at least half opacity.
    desk().stopCompositor();
    EXPECT_TRUE(spinUntil([&] { return shapeOf(id, XCB_SHAPE_SK_BOUNDING) == drawn; }));
}

TEST(X11Panel, PanelTakingClicksGetsThemLocallyWithOrWithoutCompositor) {
    CompositorBack restore;
    auto panel = plat().createPanel(Rect{0, 0, 400, 300});
    panel->setLevel(platform::Level::overlay);
    panel->setIgnoresMouseEvents(false);
    panel->contentLayer()->setBackgroundColor(platform::Color::srgb(0, 0, 0, 0.2));  // a dim veil
    std::vector<platform::ClickEvent> local;
    int global = 0;
    plat().addLocalClickMonitor(platform::EventMask::leftMouseDown | platform::EventMask::rightMouseDown,
                                [&](const platform::ClickEvent& e) {
                                    local.push_back(e);
                                    return false;
                                });
    plat().addGlobalClickMonitor(platform::EventMask::leftMouseDown, [&](const platform::ClickEvent&) { ++global; });
    panel->orderFrontRegardless();
    ASSERT_TRUE(spinUntil([&] { return desk().viewable(x11(panel).windowId()); }));

    desk().movePointer(50, H - 150);
    desk().click(1);
    ASSERT_TRUE(spinUntil([&] { return local.size() == 1; }));
    EXPECT_EQ(local[0].window, panel.get());
    EXPECT_EQ(local[0].type, platform::EventType::leftMouseDown);

    // Without a compositing manager the translucent veil is cut away, yet the press is caught.
    desk().stopCompositor();
    ASSERT_TRUE(spinUntil([&] { return x11(panel).isShaped(); }));
    desk().click(3);
    ASSERT_TRUE(spinUntil([&] { return local.size() == 2; }));
    EXPECT_EQ(local[1].window, panel.get());
    EXPECT_EQ(local[1].type, platform::EventType::rightMouseDown);
    desk().click(1);
    ASSERT_TRUE(spinUntil([&] { return local.size() == 3; }));
    spinFor(100ms);
    EXPECT_EQ(global, 0) << "presses on a panel that takes them reached the global monitor";
    panel->orderOut();
}

TEST(X11Panel, StaysAboveWindowsShownLaterWithTheLensOnTop) {
    auto lens = plat().createPanel(Rect{300, 300, 200, 200});
    lens->setLevel(platform::Level::lens);
    lens->setIgnoresMouseEvents(true);
    auto overlay = plat().createPanel(Rect{0, 0, 800, 600});
    overlay->setLevel(platform::Level::overlay);
    overlay->setIgnoresMouseEvents(true);
    for (auto* p : {&lens, &overlay})
        (*p)->contentLayer()->addSublayer(block(Rect{10, 10, 20, 20}, platform::Color::srgb(1, 0, 0, 1)));
    lens->orderFrontRegardless();
    overlay->orderFrontRegardless();  // shown last, still below the lens
    const xcb_window_t lensId = x11(lens).windowId(), overlayId = x11(overlay).windowId();
    auto onTop = [&] {
        const auto order = viewableTopLevels();
        return order.size() >= 2 && order.back() == lensId && order[order.size() - 2] == overlayId;
    };
    EXPECT_TRUE(spinUntil(onTop)) << "the lens is not above the overlay";

    // An application window appears and takes the focus: ours stay above it.
    const xcb_window_t client = desk().createClientWindow(QRect(100, 100, 600, 400));
    ASSERT_NE(client, xcb_window_t(XCB_NONE));
    EXPECT_TRUE(spinUntil(onTop)) << "an application window stays above the panels";

    // Another program maps a window of its own that no window manager places: a new window starts
    // on top of the stack, and ours are raised above it again.
    xcb_connection_t* c = desk().connection();
    const xcb_window_t other = xcb_generate_id(c);
    const std::uint32_t values[] = {0xffffffu, 1u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, other, desk().root(), 50, 50, 300, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, other);
    desk().sync();
    EXPECT_TRUE(spinUntil(onTop)) << "a window mapped later stays above the panels";
    xcb_destroy_window(c, other);
    desk().destroyWindow(client);
}

TEST(X11Panel, ClickThroughPanelKeepsAWindowOnlyWhileItDrawsSomething) {
    auto panel = plat().createPanel(Rect{600, 300, 400, 300});
    panel->setLevel(platform::Level::overlay);
    panel->setIgnoresMouseEvents(true);
    auto banner = block(Rect{50, 50, 100, 40}, platform::Color::srgb(0, 0.5, 0, 1));
    banner->setHidden(true);
    panel->contentLayer()->addSublayer(banner);
    panel->orderFrontRegardless();
    const xcb_window_t id = x11(panel).windowId();
    spinFor(100ms);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(desk().viewable(id)) << "a panel that draws nothing is on screen";

    // Something to draw: on screen within a frame or two, drawn.
    const QPoint centre(600 + 100, H - 300 - 70);  // the block's centre, root pixels
    {
        platform::Transaction::Scope still(std::nullopt, true);
        banner->setHidden(false);
    }
    EXPECT_TRUE(spinUntil([&] {
        return desk().viewable(id) &&
               e2e::distance(desk().grab({centre, QSize(1, 1)}).pixel(0, 0), qRgb(0, 128, 0)) <= 8;
    })) << "the panel did not show what it draws";

    // Nothing again: off screen, without its backing store; the same X window comes back later.
    {
        platform::Transaction::Scope still(std::nullopt, true);
        banner->setHidden(true);
    }
    EXPECT_TRUE(spinUntil([&] { return !desk().viewable(id) && !x11(panel).isMapped(); }));
    EXPECT_LE(e2e::distance(desk().grab({centre, QSize(1, 1)}).pixel(0, 0), e2e::DesktopOptions{}.background), 8);

    // A panel that takes clicks keeps its window whatever it draws.
    panel->setIgnoresMouseEvents(false);
    EXPECT_TRUE(spinUntil([&] { return desk().viewable(id); })) << "a panel taking clicks has no window";
    panel->orderOut();
}

// A floating layer (the halo) shows in a small window of its own directly above its panel: above
// what the panel draws, moved by the server while it only moves, and shaped to its pixels of at
// least half opacity without a compositing manager. The panel, drawing nothing beside it, keeps its
// window cut to nothing.
TEST(X11Panel, FloatingLayerShowsAboveItsPanelAndOnlyMovesWhileItOnlyMoves) {
    CompositorBack restore;
    auto panel = plat().createPanel(Rect{0, 0, 800, 600});
    panel->setLevel(platform::Level::overlay);
    panel->setIgnoresMouseEvents(true);
    auto under = block(Rect{100, 100, 60, 60}, platform::Color::srgb(1, 0, 0, 1));
    under->setHidden(true);
    panel->contentLayer()->addSublayer(under);
    // A 40-point square: opaque blue but for a faint green band at its bottom.
    auto floating = platform::Layer::create();
    floating->setFrame(Rect{110, 110, 40, 40});
    floating->addSublayer(block(Rect{0, 10, 40, 30}, platform::Color::srgb(0, 0, 1, 1)));
    floating->addSublayer(block(Rect{0, 0, 40, 10}, platform::Color::srgb(0, 1, 0, 0.3)));
    panel->addFloatingLayer(floating);
    panel->orderFrontRegardless();
    const platform::x11::FloatingWindow* window = x11(panel).floating();
    ASSERT_NE(window, nullptr) << "no floating window on a screen with a 32-bit visual";
    const xcb_window_t id = window->windowId(), panelId = x11(panel).windowId();
    // The layer's box, with the margin for antialiased edges, in root pixels.
    auto boxAt = [](int x, int y) { return QRect(x - 20 - 1, H - y - 20 - 1, 42, 42); };
    ASSERT_TRUE(spinUntil([&] { return desk().viewable(id) && desk().geometry(id) == boxAt(130, 130); }));
    // Drawing nothing itself, the panel keeps a window of one transparent pixel (composited, that
    // pixel stays in its shape, so that the window can be damaged after its map).
    EXPECT_TRUE(spinUntil([&] {
        const QRegion shape = shapeOf(panelId, XCB_SHAPE_SK_BOUNDING);
        return desk().viewable(panelId) && (shape.isEmpty() || shape == QRegion(0, 0, 1, 1));
    })) << "the panel, drawing nothing, is not kept to one pixel cut to nothing";
    EXPECT_EQ(desk().geometry(panelId).size(), QSize(1, 1))
        << "the panel, drawing nothing, keeps a window (and the server its pixels) of its whole area";
    EXPECT_TRUE(shapeOf(id, XCB_SHAPE_SK_INPUT).isEmpty()) << "the floating window takes clicks";

    // Above what the panel draws: blue over red where both draw.
    {
        platform::Transaction::Scope still(std::nullopt, true);
        under->setHidden(false);
    }
    const QPoint overlap(130, H - 135);
    EXPECT_TRUE(spinUntil([&] {
        const QImage s = desk().grab();
        return e2e::distance(s.pixel(overlap), qRgb(0, 0, 255)) <= 8 &&
               e2e::distance(s.pixel(105, H - 105), qRgb(255, 0, 0)) <= 8;
    })) << "the floating layer does not show above the panel's own drawing";
    // The panel's window covers what it draws (the red block and a margin), not its whole area.
    const QRect drawn(100, H - 160, 60, 60), own = desk().geometry(panelId);
    EXPECT_TRUE(own.contains(drawn) && own.width() < 100 && own.height() < 100)
        << "the panel's window is " << own.width() << " x " << own.height() << " at " << own.x() << "," << own.y();

    // Only moved, with the pointer, whose place a floating layer's position is: the window
    // follows, its size and picture unchanged.
    desk().movePointer(400, H - 300);
    {
        platform::Transaction::Scope still(std::nullopt, true);
        floating->setPosition(plat().pointerLocation());
    }
    EXPECT_TRUE(spinUntil([&] { return desk().geometry(id) == boxAt(400, 300); }));
    EXPECT_TRUE(spinUntil([&] { return e2e::distance(desk().grab().pixel(400, H - 305), qRgb(0, 0, 255)) <= 8; }));

    // Without a compositing manager: the opaque part shows, the faint band does not.
    desk().stopCompositor();
    EXPECT_TRUE(spinUntil([&] {
        const QRegion shape = shapeOf(id, XCB_SHAPE_SK_BOUNDING);
        return !shape.isEmpty() && shape.boundingRect().height() == 30;
    })) << "the floating window is not shaped to its pixels of at least half opacity";
    EXPECT_TRUE(spinUntil([&] {
        const QImage s = desk().grab();
        return e2e::distance(s.pixel(400, H - 305), qRgb(0, 0, 255)) <= 8 &&
               e2e::distance(s.pixel(400, H - 285), e2e::DesktopOptions{}.background) <= 8;
    })) << "without a compositing manager the floating layer shows black or faint pixels";

    panel->orderOut();
    EXPECT_TRUE(spinUntil([&] { return !desk().viewable(id); })) << "the floating window outlives its panel's show";
}

// The floating window's box around a 40 x 40 block at (x, y): the block and its 1-pixel margin,
// rows from the top as X counts them.
QRect boxAt(int x, int y) { return QRect(x - 20 - 1, H - y - 20 - 1, 42, 42); }

// An overlay panel with a floating 40 x 40 blue block at the pointer, moved to (x, y) first;
// returned once its window shows there (id 0 when it has none).
struct FloatingBlock {
    std::unique_ptr<platform::Panel> panel;
    platform::LayerRef layer;
    xcb_window_t id = 0;
};

FloatingBlock floatingBlockAt(int x, int y) {
    FloatingBlock shown;
    shown.panel = plat().createPanel(Rect{0, 0, 800, 600});
    shown.panel->setLevel(platform::Level::overlay);
    shown.panel->setIgnoresMouseEvents(true);
    desk().movePointer(x, H - y);
    desk().sync();
    const platform::Point at = plat().pointerLocation();
    EXPECT_EQ(at.x, x);
    shown.layer = block(Rect{at.x - 20, at.y - 20, 40, 40}, platform::Color::srgb(0, 0, 1, 1));
    shown.panel->addFloatingLayer(shown.layer);
    shown.panel->orderFrontRegardless();
    const platform::x11::FloatingWindow* window = x11(shown.panel).floating();
    if (!window) {
        ADD_FAILURE() << "the panel made no floating window";
        return shown;
    }
    shown.id = window->windowId();
    EXPECT_TRUE(spinUntil([&] { return desk().viewable(shown.id) && desk().geometry(shown.id) == boxAt(x, y); }));
    return shown;
}

// A floating layer stands at the pointer, and the pointer's thread moves its window with the
// pointer while the main thread is busy elsewhere; the main thread hears of the motion once it
// rests. While the pointer keeps moving, a window that another program maps on top is still put
// below ours.
TEST(X11Panel, FloatingLayerFollowsThePointerWithoutTheMainThread) {
    std::atomic<int> motions{0};
    const std::uint64_t observer = plat().addPointerMotionObserver([&] { ++motions; });
    FloatingBlock shown = floatingBlockAt(200, 200);
    ASSERT_NE(shown.id, 0u);
    const auto& panel = shown.panel;
    const xcb_window_t id = shown.id;

    // The main thread does not turn its event loop here.
    spinFor(100ms);
    motions = 0;
    desk().movePointer(300, H - 250);
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (desk().geometry(id) != boxAt(300, 250) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(desk().geometry(id), boxAt(300, 250)) << "the window did not follow the pointer by itself";
    EXPECT_TRUE(spinUntil([&] { return motions > 0; })) << "the main thread never heard of the motion";

    // Another program maps a window on top while the pointer keeps moving.
    xcb_connection_t* c = desk().connection();
    const xcb_window_t other = xcb_generate_id(c);
    bool above = false;
    for (int i = 0; i < 80 && !above; ++i) {
        desk().movePointer(300 + i % 2, H - 250);
        spinFor(10ms);
        if (i == 10) {
            const std::uint32_t values[] = {0xffffffu, 1u};
            xcb_create_window(c, XCB_COPY_FROM_PARENT, other, desk().root(), 0, 0, 800, 800, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                              XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
            xcb_map_window(c, other);
            desk().sync();
        }
        const auto order = viewableTopLevels();
        above = i > 10 && !order.empty() && order.back() == id;
    }
    EXPECT_TRUE(above) << "a window mapped while the pointer moves stays above the floating layer";

    // The other window is dragged about, which changes no stacking, and then raised on top.
    above = false;
    for (int i = 0; i < 80 && !above; ++i) {
        desk().movePointer(300 + i % 2, H - 250);
        spinFor(10ms);
        if (i < 10) {
            const std::uint32_t to[] = {std::uint32_t(10 * i), std::uint32_t(5 * i)};
            xcb_configure_window(c, other, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
            desk().sync();
        } else if (i == 10) {
            const std::uint32_t top = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(c, other, XCB_CONFIG_WINDOW_STACK_MODE, &top);
            desk().sync();
        }
        const auto order = viewableTopLevels();
        above = i > 10 && !order.empty() && order.back() == id;
    }
    EXPECT_TRUE(above) << "a window raised after moving about stays below the floating layer";
    xcb_destroy_window(c, other);
    desk().sync();
    plat().removePointerMotionObserver(observer);
    panel->orderOut();
}

// The main thread paints a floating layer anew (its requests go on the connection that the
// pointer's thread writes its moves on) while that thread moves the window at each motion: no
// request of either is lost or torn, and the window still follows the pointer by itself after,
// with the last picture.
TEST(X11Panel, FloatingLayerPaintedWhileThePointerMovesKeepsFollowing) {
    // The pointer is followed while someone observes its motion.
    const std::uint64_t observer = plat().addPointerMotionObserver([] {});
    FloatingBlock shown = floatingBlockAt(300, 250);
    ASSERT_NE(shown.id, 0u);
    const auto& panel = shown.panel;
    const auto& floating = shown.layer;
    const xcb_window_t id = shown.id;

    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    int last = 0;
    for (int i = 0; i < 90; ++i) {
        desk().movePointer(300 + i, H - 250 - i % 7);
        last = i % 3;
        {
            platform::Transaction::Scope still(std::nullopt, true);
            const QRgb c = colours[last];
            floating->setBackgroundColor(
                platform::Color::srgb(qRed(c) / 255.0, qGreen(c) / 255.0, qBlue(c) / 255.0, 1));
        }
        spinFor(3ms);
    }
    spinFor(100ms);

    // The main thread does not turn its event loop here.
    desk().movePointer(450, H - 320);
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (desk().geometry(id) != boxAt(450, 320) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(desk().geometry(id), boxAt(450, 320)) << "the window no longer follows the pointer by itself";
    EXPECT_TRUE(spinUntil([&] { return e2e::distance(desk().grab().pixel(450, H - 320), colours[last]) <= 8; }))
        << "the floating window does not show its last picture at the pointer";
    plat().removePointerMotionObserver(observer);
    panel->orderOut();
}

TEST(X11Screens, ListsTheMonitorsAndTellsOnceAboutAChange) {
    const auto screens = plat().screens();
    ASSERT_EQ(screens.size(), 2u);
    // Both monitors are 1080 high: y is 0 for both in ours.
    EXPECT_EQ(screens[0].frame, Rect(0, 0, 1920, 1080)) << "the primary screen comes first";
    EXPECT_EQ(screens[1].frame, Rect(1920, 0, 1920, 1080));
    EXPECT_EQ(screens[0].displayId, desk().atom("left"));
    EXPECT_EQ(screens[1].displayId, desk().atom("right"));

    // Qt reports one change with several signals; the observer hears of it once.
    int told = 0;
    plat().observeScreenChanges([&] { ++told; });
    ASSERT_EQ(desk().runTool({"xrandr", "--delmonitor", "right"}), 0);
    EXPECT_TRUE(spinUntil([&] { return plat().screens().size() == 1; }));
    spinFor(200ms);
    EXPECT_EQ(told, 1);
    ASSERT_EQ(desk().runTool({"xrandr", "--setmonitor", "right", "1920/508x1080/286+1920+0", "none"}), 0);
    EXPECT_TRUE(spinUntil([&] { return plat().screens().size() == 2; }));
    spinFor(200ms);
    EXPECT_EQ(told, 2);
    EXPECT_EQ(plat().screens()[1].displayId, desk().atom("right"));
}

TEST(X11Preferences, ReadsWholeSignedNumbersOnly) {
    using Kind = platform::PreferenceValue::Kind;
    struct Case {
        const char* text;
        Kind kind;
        std::int64_t value;
    };
    const Case cases[] = {
        {"2", Kind::integer, 2},
        {" 7 ", Kind::integer, 7},
        {"-3", Kind::integer, -3},
        {"9223372036854775807", Kind::integer, 9223372036854775807},
        {"99999999999999999999999", Kind::other, 0},
        {"abc", Kind::other, 0},
        {"1.5", Kind::other, 0},
        {"", Kind::other, 0},
    };
    for (const Case& c : cases) {
        const auto v = platform::x11::X11Preferences::interpret(QVariant(QString::fromLatin1(c.text)));
        EXPECT_EQ(v.kind, c.kind) << '"' << c.text << '"';
        EXPECT_EQ(v.integer, c.value) << '"' << c.text << '"';
    }
    EXPECT_EQ(platform::x11::X11Preferences::interpret(QVariant(QStringList{"1", "2"})).kind, Kind::other);
    EXPECT_EQ(platform::x11::X11Preferences::interpret(QVariant()).kind, Kind::missing);
}

namespace prefs {

using platform::x11::SettingsFile;
using platform::x11::X11Preferences;

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}
struct stat statOf(const QString& path, bool follow = false) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    (follow ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st));
    return st;
}

// Preferences of `path` made on another thread, so that a read that blocks fails the test instead
// of hanging it: after a few seconds the pipe at `path`, if any, gets a writer, which lets it go.
std::unique_ptr<X11Preferences> openWithin(const QString& path) {
    auto made = std::async(std::launch::async, [path] { return std::make_unique<X11Preferences>(path); });
    if (made.wait_for(5s) != std::future_status::ready) {
        ADD_FAILURE() << "reading " << path.toStdString() << " blocked";
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    return made.get();
}

// The lines the preferences told, in order.
struct Told {
    std::vector<std::string> lines;
    void listen(X11Preferences& p) {
        p.onProblem([this](const std::string& line) { lines.push_back(line); });
    }
};

}  // namespace prefs

// A file that is not a settings file reads as none, is left as it is by reading, and is kept aside
// as <name>.bad, byte for byte, when the first change is written; a second one goes to .bad.2.
TEST(X11Preferences, AFileThatHoldsNoSettingsIsKeptAside) {
    using namespace prefs;
    QByteArray huge;
    while (huge.size() <= X11Preferences::maxBytes) huge += "haloSize=2\n";
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"a broken section", "[Gen\nhaloSize=2\n"},
        {"a file far larger than settings", "[General]\n" + huge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("Spotlumen.conf");
        for (const char* bad : {"Spotlumen.conf.bad", "Spotlumen.conf.bad.2"}) {
            put(path, c.bytes);
            auto p = openWithin(path);
            Told told;
            told.listen(*p);
            EXPECT_EQ(p->found(), SettingsFile::notSettings);
            EXPECT_EQ(p->object("haloSize").kind, platform::PreferenceValue::Kind::missing);
            EXPECT_EQ(contents(path), c.bytes) << "reading wrote the file";
            p->setInteger("zoomLevel", 1);
            EXPECT_EQ(p->integer("zoomLevel"), 1);
            ASSERT_TRUE(p->flush(5000));
            EXPECT_EQ(contents(dir.filePath(bad)), c.bytes) << "not kept as " << bad;
            EXPECT_TRUE(contents(path).contains("zoomLevel=1")) << contents(path).left(200).toStdString();
            ASSERT_TRUE(spinUntil([&] { return !told.lines.empty(); }, 5s));
            EXPECT_NE(
                told.lines[0].find(std::string("it is kept as ") + QFile::encodeName(dir.filePath(bad)).constData()),
                std::string::npos)
                << told.lines[0];
            p.reset();
            X11Preferences again(path);
            EXPECT_EQ(again.found(), SettingsFile::settings);
            EXPECT_EQ(again.integer("zoomLevel"), 1);
        }
    }
}

// The settings are written only over a regular file: a symbolic link to one is written through,
// and anything else stays as it was, with one line that says where and why, while the change
// lasts in memory. Reading never waits on what the path names.
TEST(X11Preferences, OnlyARegularFileIsWrittenOverAndWhyNotIsToldOnce) {
    using namespace prefs;
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe"), regular = dir.filePath("real.conf"), folder = dir.filePath("folder"),
                  plainFile = dir.filePath("plain");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    put(regular, "[General]\nhaloSize=2\n");
    ASSERT_TRUE(QDir().mkpath(folder));
    put(plainFile, "not a folder");
    auto link = [&](const char* name, const QString& to) {
        const QString at = dir.filePath(name);
        EXPECT_EQ(::symlink(QFile::encodeName(to).constData(), QFile::encodeName(at).constData()), 0);
        return at;
    };
    const struct {
        const char* what;
        QString path;
        std::string why;  // in the line told; empty: written
    } cases[] = {
        {"a named pipe", fifo, "it is a named pipe, not a regular file"},
        {"a link to a named pipe", link("to-pipe", fifo), "it links to a named pipe, not to a regular file"},
        {"a link to a character device", link("to-null", "/dev/null"),
         "it links to a character device, not to a regular file"},
        {"a folder", folder, "it is a folder, not a regular file"},
        {"a link that leads nowhere", link("dangling", dir.filePath("nothing/here")),
         "it is a symbolic link that leads nowhere"},
        {"a folder that is a file", plainFile + "/Spotlumen.conf",
         "the folder " + plainFile.toStdString() + " is a file"},
        {"no home", QString(), "neither XDG_CONFIG_HOME nor HOME is set"},
        {"a link to a regular file", link("to-real", regular), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const struct stat before = statOf(c.path);
        auto p = openWithin(c.path);
        Told told;
        told.listen(*p);
        p->setInteger("haloSize", 0);
        p->setInteger("haloSize", 1);
        EXPECT_EQ(p->integer("haloSize"), 1) << "the change is not kept in memory";
        ASSERT_TRUE(p->flush(5000));
        spinFor(50ms);  // the writer's lines reach the main thread
        if (c.why.empty()) {
            EXPECT_TRUE(told.lines.empty()) << told.lines[0];
            EXPECT_TRUE(S_ISLNK(statOf(c.path).st_mode)) << "the link was replaced";
            EXPECT_TRUE(contents(regular).contains("haloSize=1")) << contents(regular).toStdString();
            continue;
        }
        ASSERT_EQ(told.lines.size(), 1u) << "told " << told.lines.size() << " times";
        EXPECT_NE(told.lines[0].find(c.why), std::string::npos) << told.lines[0];
        EXPECT_EQ(told.lines[0].rfind("Spotlumen: settings cannot be kept", 0), 0u) << told.lines[0];
        EXPECT_NE(told.lines[0].find("changes last until Spotlumen ends"), std::string::npos) << told.lines[0];
        if (!c.path.isEmpty()) {
            EXPECT_NE(told.lines[0].find(QFile::encodeName(c.path).constData()), std::string::npos) << told.lines[0];
            const struct stat after = statOf(c.path);
            EXPECT_EQ(after.st_mode, before.st_mode) << "what the path names was changed";
            EXPECT_EQ(after.st_ino, before.st_ino) << "what the path names was replaced";
        }
    }
    EXPECT_TRUE(S_ISCHR(statOf("/dev/null", true).st_mode));
}

// Changes are written behind the main thread, the latest one last: a lock that another program
// holds on the file keeps nothing waiting, and many quick changes end as the last one.
TEST(X11Preferences, ChangesAreWrittenBehindAndTheLatestWins) {
    using namespace prefs;
    QTemporaryDir dir;
    const QString path = dir.filePath("Spotlumen/Spotlumen.conf");
    QLockFile held(path + ".lock");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("Spotlumen")));
    ASSERT_TRUE(held.tryLock(0));
    {
        X11Preferences p(path);
        EXPECT_EQ(p.found(), SettingsFile::absent);
        for (int i = 0; i <= 500; ++i) p.setInteger("haloAutoOff", i % 4);
        p.setInteger("haloSize", 2);
        ASSERT_TRUE(p.flush(5000));
    }
    X11Preferences again(path);
    EXPECT_EQ(again.integer("haloAutoOff"), 0);
    EXPECT_EQ(again.integer("haloSize"), 2);

    // The program's own store lives in the desktop's XDG_CONFIG_HOME.
    EXPECT_EQ(X11Preferences::defaultPath().toStdString(), desk().settingsPath().string());
    plat().preferences().setInteger("haloAutoOff", 3);
    ASSERT_TRUE(
        desk().waitFor([&] { return desk().readSettings().value_or("").find("haloAutoOff=3") != std::string::npos; }));
}

// Every state change sets the tray icon's image again. Each symbol's icon is made once and handed
// to the tray again when the symbol comes back, and an unchanged image changes nothing: an icon
// made anew at every change stays alive in Qt's caches, 2.6 KB each time.
TEST(X11StatusItem, EachSymbolHasOneIconAndAnUnchangedImageTouchesNothing) {
    auto item = plat().createStatusItem();
    auto& button = dynamic_cast<platform::x11::X11StatusButton&>(*item->button());
    auto image = [](const char* name) { return platform::SymbolImage::named(name, "Spotlumen"); };
    button.setImage(image("cursorarrow"));
    const qint64 arrow = button.icon().icon().cacheKey();
    button.setImage(image("cursorarrow"));
    EXPECT_EQ(button.icon().icon().cacheKey(), arrow) << "the same image made a new icon";
    button.setImage(image("pause.circle.fill"));
    const qint64 pause = button.icon().icon().cacheKey();
    EXPECT_NE(pause, arrow);
    for (int i = 0; i < 3; ++i) {
        button.setImage(image("cursorarrow"));
        EXPECT_EQ(button.icon().icon().cacheKey(), arrow) << "cursorarrow drawn again at change " << i;
        button.setImage(image("pause.circle.fill"));
        EXPECT_EQ(button.icon().icon().cacheKey(), pause) << "pause.circle.fill drawn again at change " << i;
    }
    EXPECT_TRUE(button.icon().isVisible());
    button.setImage(std::nullopt);
    EXPECT_FALSE(button.icon().isVisible());
}

TEST(X11Timers, OneShotFiresOnceAndRepeatingOnesLiveUntilInvalidated) {
    int once = 0, repeated = 0;
    platform::TimerRef single = plat().scheduleTimer(0.001, false, [&] { ++once; });
    std::weak_ptr<platform::Timer> weak = plat().scheduleTimer(0.001, true, [&] { ++repeated; });
    // Nobody holds the repeating timer: it runs on all the same.
    ASSERT_TRUE(spinUntil([&] { return repeated >= 3 && once >= 1; }));
    EXPECT_EQ(once, 1);
    EXPECT_FALSE(single->isValid());
    auto timer = weak.lock();
    ASSERT_TRUE(timer);
    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
    const int stoppedAt = repeated;
    spinFor(50ms);
    EXPECT_EQ(repeated, stoppedAt);
    timer.reset();
    EXPECT_TRUE(weak.expired()) << "an invalidated timer is still kept";

    bool later = false, soon = false;
    plat().after(0.01, [&] { later = true; });
    std::thread([&] { plat().async([&] { soon = QThread::currentThread() == qApp->thread(); }); }).join();
    EXPECT_TRUE(spinUntil([&] { return later && soon; }));
}

TEST(X11Timers, SerialQueueRunsInOrderOffTheMainThreadAndDrainsWhenDropped) {
    std::mutex m;
    std::vector<int> ran;
    std::atomic<bool> offMain{true};
    const auto mainId = std::this_thread::get_id();
    {
        auto queue = plat().createSerialQueue("spotlumen.zoom");
        EXPECT_EQ(queue->label(), "spotlumen.zoom");
        for (int i = 0; i < 50; ++i) {
            queue->async([&, i] {
                if (std::this_thread::get_id() == mainId) offMain = false;
                std::lock_guard lock(m);
                ran.push_back(i);
            });
        }
    }  // dropped: what was queued still runs, then the thread ends
    ASSERT_EQ(ran.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(ran[std::size_t(i)], i);
    EXPECT_TRUE(offMain);
}

}  // namespace
