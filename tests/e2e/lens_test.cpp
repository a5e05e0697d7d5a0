// The zoom lens as a presenter uses it: a live magnifier centred on the pointer that shows the
// screen under it 2× or 3×, never itself, follows the pointer across monitors, and lets clicks
// through. The real program on a desktop of two monitors, driven by Alt+3 and Esc.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/x11/Xcb.h"
#include "support/Colours.h"
#include "support/DesktopTest.h"

namespace e2e {
namespace {

using colours::blue;
using colours::cyan;
using colours::green;
using colours::magenta;
using colours::red;
using colours::white;
constexpr QRgb yellow = colours::haloYellow;
constexpr QRgb black = qRgb(0, 0, 0);  // the lens's background, below its picture
constexpr int cell = 16;

// Another program's window showing a checkerboard of two colours with an 8×8 mark at its centre,
// painted by the X server from a background pixmap, so it never needs redrawing by hand.
class Pattern {
public:
    Pattern(const std::string& display, const QRect& frame, QRgb a, QRgb b, QRgb mark) : frame_(frame) {
        conn_ = xcb_connect(display.c_str(), nullptr);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        window_ = xcb_generate_id(conn_);
        std::uint32_t values[] = {XCB_EVENT_MASK_BUTTON_PRESS};
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen_->root, std::int16_t(frame.x()),
                          std::int16_t(frame.y()), std::uint16_t(frame.width()), std::uint16_t(frame.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_EVENT_MASK, values);
        std::uint32_t hints[18] = {1 | 2};  // USPosition | USSize: the window manager keeps the place
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                            18, hints);
        paint(a, b, mark);
        xcb_map_window(conn_, window_);
        xcb_flush(conn_);
    }
    ~Pattern() { xcb_disconnect(conn_); }

    // Repaints the whole window in new colours.
    void paint(QRgb a, QRgb b, QRgb mark) {
        xcb_pixmap_t pixmap = xcb_generate_id(conn_);
        const int w = frame_.width(), h = frame_.height();
        xcb_create_pixmap(conn_, screen_->root_depth, pixmap, window_, std::uint16_t(w), std::uint16_t(h));
        xcb_gcontext_t gc = xcb_generate_id(conn_);
        xcb_create_gc(conn_, gc, pixmap, 0, nullptr);
        auto fill = [&](QRgb colour, const std::vector<xcb_rectangle_t>& rects) {
            std::uint32_t pixel = pixelOf(colour);
            xcb_change_gc(conn_, gc, XCB_GC_FOREGROUND, &pixel);
            xcb_poly_fill_rectangle(conn_, pixmap, gc, std::uint32_t(rects.size()), rects.data());
        };
        fill(a, {{0, 0, std::uint16_t(w), std::uint16_t(h)}});
        std::vector<xcb_rectangle_t> cells;
        for (int y = 0; y < h; y += cell)
            for (int x = (y / cell) % 2 * cell; x < w; x += 2 * cell)
                cells.push_back({std::int16_t(x), std::int16_t(y), cell, cell});
        fill(b, cells);
        fill(mark, {{std::int16_t(w / 2 - 4), std::int16_t(h / 2 - 4), 8, 8}});
        xcb_change_window_attributes(conn_, window_, XCB_CW_BACK_PIXMAP, &pixmap);
        xcb_clear_area(conn_, 0, window_, 0, 0, 0, 0);
        xcb_free_gc(conn_, gc);
        xcb_free_pixmap(conn_, pixmap);
        xcb_flush(conn_);
    }
    int presses() {
        while (platform::x11::Event e{xcb_poll_for_event(conn_)})
            presses_ += (e->response_type & 0x7f) == XCB_BUTTON_PRESS;
        return presses_;
    }
    void unmap() {
        xcb_unmap_window(conn_, window_);
        xcb_flush(conn_);
    }
    void resize(int w, int h) {
        std::uint32_t size[] = {std::uint32_t(w), std::uint32_t(h)};
        xcb_configure_window(conn_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_flush(conn_);
    }
    xcb_window_t window() const { return window_; }
    // The centre of the mark on screen, wherever the window manager has put the window.
    QPoint centre() const {
        auto r = platform::x11::awaitReply(
            conn_,
            xcb_translate_coordinates(conn_, window_, screen_->root, std::int16_t(frame_.width() / 2),
                                      std::int16_t(frame_.height() / 2)),
            xcb_translate_coordinates_reply);
        return r ? QPoint(r->dst_x, r->dst_y) : frame_.center();
    }

private:
    // The root visual's pixel for `colour`, at any depth of a true-colour screen.
    std::uint32_t pixelOf(QRgb colour) const {
        const xcb_visualtype_t* visual = nullptr;
        for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == screen_->root_visual) visual = v.data;
        if (!visual) return colour & 0xffffff;
        auto channel = [](int value, std::uint32_t mask) {
            int shift = 0;
            while (mask && !((mask >> shift) & 1u)) ++shift;
            const std::uint32_t most = mask >> shift;
            return ((std::uint32_t(value) * most + 127) / 255) << shift;
        };
        return channel(qRed(colour), visual->red_mask) | channel(qGreen(colour), visual->green_mask) |
               channel(qBlue(colour), visual->blue_mask);
    }

    QRect frame_;
    xcb_connection_t* conn_;
    xcb_screen_t* screen_;
    xcb_window_t window_;
    int presses_ = 0;
};

// Shared-memory segments made by `pid`.
int segmentsOf(pid_t pid) {
    std::ifstream in("/proc/sysvipc/shm");
    std::string line;
    std::getline(in, line);
    int n = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long key, id, perms, size, cpid;
        fields >> key >> id >> perms >> size >> cpid;
        n += cpid == pid;
    }
    return n;
}

class Lens : public DesktopTest {
protected:
    bool startWith(const std::string& settings = "", DesktopOptions options = {},
                   const EnvironmentChanges& changes = {}) {
        if (!startDesktop(options)) return false;
        if (!settings.empty()) desktop().writeSettings(settings);
        program = startProgramWithIcon(changes);
        return program != nullptr;
    }
    void toggleLens() { desktop().pressKey("AE03", {"LALT"}); }
    // The lens's picture area around a pointer at `p`: its 480 × 270 frame less the border.
    static QRect pictureAt(QPoint p, int inset = 10) {
        return QRect(p.x() - 240 + inset, p.y() - 135 + inset, 480 - 2 * inset, 270 - 2 * inset);
    }
    int countIn(const QRect& area, QRgb colour, int tolerance = 40) {
        QImage shot = desktop().grab(area);
        return shot.isNull() ? 0 : countNear(shot, shot.rect(), colour, tolerance);
    }
    // The mark is 8 × 8: magnified L times it covers about (8·L)² pixels at the lens centre.
    int markPixels(QPoint p, QRgb mark = magenta) { return countIn(QRect(p.x() - 40, p.y() - 40, 80, 80), mark); }
    bool waitForMagnification(QPoint p, int level, QRgb mark = magenta) {
        const int want = 64 * level * level;
        return desktop().waitFor([&] { return std::abs(markPixels(p, mark) - want) < want / 4; }, 5s);
    }

    Process* program = nullptr;
};

TEST_F(Lens, MagnifiesTwiceAroundThePointerAndNeverShowsItself) {
    ASSERT_TRUE(startWith());
    Pattern pattern(desktop().display(), {300, 200, 1000, 600}, green, blue, magenta);
    ASSERT_TRUE(desktop().waitFor([&] { return desktop().viewable(pattern.window()); }));
    QPoint c = pattern.centre();
    desktop().movePointer(c);
    ASSERT_TRUE(desktop().waitFor([&] { return markPixels(c) == 64; }));  // the mark as it is, before the lens
    toggleLens();
    ASSERT_TRUE(waitForMagnification(c, 2)) << "the mark is not magnified 2× at the lens centre";
    desktop().saveScreenshot("lens-2x", pictureAt(c, -20));
    // The border: white outline with the yellow ring along its middle.
    EXPECT_GT(countIn(QRect(c.x() - 240, c.y() - 135, 480, 8), white), 400);
    EXPECT_GT(countIn(QRect(c.x() - 240, c.y() - 135, 480, 8), yellow), 400);

    // Ten seconds of moving about: not one pixel of the lens's own frame in its picture. The
    // picture is looked at where the lens is, which may trail the pointer by a frame.
    xcb_window_t lens = XCB_NONE;
    for (xcb_window_t w : desktop().windowsOfPid(program->pid(), true))
        if (desktop().geometry(w).size() == QSize(480, 270)) lens = w;
    ASSERT_NE(lens, xcb_window_t(XCB_NONE)) << "no lens window";
    const auto end = std::chrono::steady_clock::now() + 10s;
    int step = 0, worst = 0, looked = 0;
    while (std::chrono::steady_clock::now() < end) {
        QPoint p = c + QPoint(int(120 * std::cos(step * 0.15)), int(60 * std::sin(step * 0.15)));
        desktop().movePointer(p);
        std::this_thread::sleep_for(33ms);  // the pace of a hand, not a wait for the program
        if (++step % 10 == 0) {
            const QRect before = desktop().geometry(lens);
            const QRect picture = before.adjusted(12, 12, -12, -12);
            const int mirrored = countIn(picture, white, 30) + countIn(picture, yellow, 30);
            if (desktop().geometry(lens) != before) continue;  // it moved while being looked at
            ++looked;
            worst = std::max(worst, mirrored);
        }
    }
    EXPECT_GT(looked, 10);
    EXPECT_EQ(worst, 0) << "the lens shows its own frame: a hall of mirrors";
    desktop().saveScreenshot("lens-after-moving", pictureAt(desktop().pointer(), -20));
    // At rest again: the frame whole on every side and the picture filling it, wherever it went.
    const QRect at = desktop().geometry(lens);
    const QRect sides[] = {{at.x(), at.y(), at.width(), 8},
                           {at.x(), at.bottom() - 7, at.width(), 8},
                           {at.x(), at.y() + 20, 8, at.height() - 40},
                           {at.right() - 7, at.y() + 20, 8, at.height() - 40}};
    for (const QRect& side : sides) {
        const int length = std::max(side.width(), side.height());
        EXPECT_TRUE(desktop().waitFor(
            [&] {
                return countIn(side, white) > length && countIn(side, yellow) > length && countIn(side, black) == 0;
            },
            2s))
            << "the frame is not whole along " << side.x() << "," << side.y() << " " << side.width() << "x"
            << side.height();
    }
    // Not one pixel of the black below the picture shows inside the frame.
    EXPECT_EQ(countIn(at.adjusted(8, 8, -8, -8), black, 30), 0) << "the picture does not fill the frame";

    desktop().pressKey("ESC");
    EXPECT_TRUE(desktop().waitFor([&] { return markPixels(desktop().pointer()) <= 64; }, 3s)) << "Esc kept the lens";
}

TEST_F(Lens, MagnifiesThreeTimesAtTheStoredLevel) {
    ASSERT_TRUE(startWith("[General]\nzoomLevel=1\n"));
    Pattern pattern(desktop().display(), {300, 200, 1000, 600}, green, blue, magenta);
    ASSERT_TRUE(desktop().waitFor([&] { return desktop().viewable(pattern.window()); }));
    desktop().movePointer(pattern.centre());
    toggleLens();
    EXPECT_TRUE(waitForMagnification(pattern.centre(), 3));
    desktop().saveScreenshot("lens-3x", pictureAt(pattern.centre(), -20));
}

TEST_F(Lens, FollowsThePointerOntoTheSecondMonitorAndStaysLive) {
    ASSERT_TRUE(startWith());
    Pattern left(desktop().display(), {300, 200, 1000, 600}, green, blue, magenta);
    Pattern right(desktop().display(), {2300, 200, 1000, 600}, cyan, blue, red);
    ASSERT_TRUE(
        desktop().waitFor([&] { return desktop().viewable(left.window()) && desktop().viewable(right.window()); }));
    desktop().movePointer(left.centre());
    toggleLens();
    ASSERT_TRUE(waitForMagnification(left.centre(), 2));

    desktop().movePointer(right.centre());
    ASSERT_TRUE(waitForMagnification(right.centre(), 2, red)) << "no magnified picture of the second monitor";
    EXPECT_GT(countIn(pictureAt(right.centre()), cyan), 10000) << "the lens does not show the second monitor";
    desktop().saveScreenshot("lens-right", pictureAt(right.centre(), -20));

    // A window that changes shows changed in the lens within a couple of frames.
    right.paint(green, blue, red);
    EXPECT_TRUE(desktop().waitFor([&] { return countIn(pictureAt(right.centre()), cyan) == 0; }, 1s))
        << "the lens picture is not live";
    EXPECT_GT(countIn(pictureAt(right.centre()), green), 10000);
}

TEST_F(Lens, ShowsTheDesktopBackgroundAsTheScreenDoes) {
    // A plain colour set on the root over the desktop's picture: without a compositing manager
    // the screen shows the colour; xcompmgr goes on painting the picture the root names. The lens
    // shows whichever the screen shows, not black.
    for (bool compositor : {false, true}) {
        SCOPED_TRACE(compositor ? "with a compositing manager" : "without one");
        DesktopOptions options;
        options.compositor = compositor;
        ASSERT_TRUE(startWith("", options));
        ASSERT_EQ(desktop().runTool({"xsetroot", "-solid", "#a05a28"}), 0);
        const QPoint empty(700, 650);  // no window here or around
        const QRgb shown = desktop().grab(QRect(empty, QSize(1, 1))).pixel(0, 0);
        EXPECT_EQ(qRed(shown) == 0xa0, !compositor) << "the screen shows " << std::hex << shown;
        desktop().movePointer(empty);
        toggleLens();
        const QRect picture = pictureAt(empty, 12);
        const int all = picture.width() * picture.height();
        EXPECT_TRUE(desktop().waitFor([&] { return countIn(picture, shown, 6) > all * 9 / 10; }, 5s))
            << "the lens does not show the desktop's background";
        desktop().saveScreenshot(compositor ? "background-compositor" : "background-plain", pictureAt(empty, -20));
        desktop().stop();
    }
}

TEST_F(Lens, MagnifiesOnAMonitorAtTwiceTheScale) {
    // The right monitor at 2×: Qt halves its size but keeps its origin. The lens, 960 × 540
    // pixels there, shows 480 × 270 of the monitor's pixels: the pattern's 16-pixel cells become
    // 32 pixels wide. Looked at in the lens's top-left quarter, left of the pointer and above it.
    ASSERT_TRUE(startWith("", {}, {{"QT_SCREEN_SCALE_FACTORS", "1;2"}}));
    Pattern right(desktop().display(), {2300, 200, 1000, 600}, cyan, blue, red);
    ASSERT_TRUE(desktop().waitFor([&] { return desktop().viewable(right.window()); }));
    const QPoint c = right.centre();
    desktop().movePointer(c);
    toggleLens();
    const QRect quarter(c.x() - 440, c.y() - 250, 400, 200);
    // The widths of the runs of cyan and of the rest along a row of the quarter (the blend between
    // cells counted as the nearer one), the cut-off ones left out.
    auto runs = [&] {
        QImage row = desktop().grab(QRect(quarter.x(), quarter.center().y(), quarter.width(), 1));
        auto isCyan = [&](int x) { return qGreen(row.pixel(x, 0)) > 95; };  // cyan's green is 190, blue's 0
        std::vector<int> widths;
        int start = 0;
        for (int x = 1; !row.isNull() && x <= row.width(); ++x)
            if (x == row.width() || isCyan(x) != isCyan(start)) {
                if (start > 0 && x < row.width()) widths.push_back(x - start);
                start = x;
            }
        return widths;
    };
    const bool magnified = desktop().waitFor(
        [&] {
            const auto widths = runs();
            return countIn(quarter, cyan, 30) > quarter.width() * quarter.height() / 3 && widths.size() >= 8 &&
                   std::all_of(widths.begin(), widths.end(), [](int w) { return std::abs(w - 32) <= 2; });
        },
        5s);
    std::string seen;
    for (int w : runs()) seen += std::to_string(w) + " ";
    EXPECT_TRUE(magnified) << "the lens does not show the 2× monitor's pattern magnified twice: runs " << seen
                           << ", cyan " << countIn(quarter, cyan, 30);
    desktop().saveScreenshot("lens-2x-monitor", QRect(c.x() - 500, c.y() - 290, 1000, 580));
}

TEST_F(Lens, FitsAScreenSmallerThanItself) {
    // A 320 × 200 screen: the lens (480 × 270 elsewhere) fits inside it, the same shape, and its
    // picture is the screen magnified, with no black around it.
    DesktopOptions options;
    options.monitors = {{"tiny", QRect(0, 0, 320, 200)}};
    options.tray = false;
    options.windowManager = false;  // the pattern covers the screen exactly, with no title bar
    ASSERT_TRUE(startDesktop(options));
    program = desktop().launchProgram();
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(desktop().waitForProgram());
    Pattern pattern(desktop().display(), {0, 0, 320, 200}, green, blue, magenta);
    ASSERT_TRUE(desktop().waitFor([&] { return desktop().viewable(pattern.window()); }));
    const QPoint c = pattern.centre();
    desktop().movePointer(c);
    toggleLens();
    EXPECT_TRUE(waitForMagnification(c, 2)) << "the mark is not magnified 2× at the lens centre";
    desktop().saveScreenshot("lens-small-screen");
    xcb_window_t lens = XCB_NONE;
    for (xcb_window_t w : desktop().windowsOfPid(program->pid(), true))
        if (desktop().viewable(w) && desktop().geometry(w).width() > desktop().geometry(lens).width()) lens = w;
    ASSERT_NE(lens, xcb_window_t(XCB_NONE)) << "no lens window";
    const QRect frame = desktop().geometry(lens);
    EXPECT_TRUE(QRect(0, 0, 320, 200).contains(frame)) << "the lens leaves the screen: " << frame.x() << ","
                                                       << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_EQ(frame.width(), 320);
    EXPECT_NEAR(frame.height(), 180, 1) << "the lens is not of its usual shape";
    EXPECT_EQ(countIn(frame.adjusted(8, 8, -8, -8), black, 30), 0) << "black shows inside the lens";
    EXPECT_EQ(countIn(frame.adjusted(12, 12, -12, -12), white, 30), 0) << "the lens magnifies its own frame";
}

TEST_F(Lens, StaysWholeAboveAWindowShownOverIt) {
    // Another window mapped over the lens goes below it: frame and picture, which show what the
    // new window shows.
    ASSERT_TRUE(startWith());
    Pattern pattern(desktop().display(), {300, 200, 1000, 600}, green, blue, magenta);
    ASSERT_TRUE(desktop().waitFor([&] { return desktop().viewable(pattern.window()); }));
    const QPoint c = pattern.centre();
    desktop().movePointer(c);
    toggleLens();
    ASSERT_TRUE(waitForMagnification(c, 2));
    Pattern over(desktop().display(), {c.x() - 300, c.y() - 200, 600, 400}, cyan, blue, red);
    ASSERT_TRUE(desktop().waitFor([&] { return desktop().viewable(over.window()); }));
    // Where the window manager put it.
    const QPoint p = over.centre();
    desktop().movePointer(p);
    EXPECT_TRUE(waitForMagnification(p, 2, red)) << "the lens does not show the window over it, magnified";
    EXPECT_GT(countIn(pictureAt(p, 12), cyan), 20000);
    EXPECT_TRUE(desktop().waitFor([&] { return countIn(QRect(p.x() - 240, p.y() - 135, 480, 8), white) > 400; }))
        << "the window covers the lens's frame";
    desktop().saveScreenshot("lens-over-new-window", pictureAt(p, -20));
}

TEST_F(Lens, ClicksAtThePointerGoThroughTheLens) {
    ASSERT_TRUE(startWith());
    Pattern pattern(desktop().display(), {300, 200, 1000, 600}, green, blue, magenta);
    ASSERT_TRUE(desktop().waitFor([&] { return desktop().viewable(pattern.window()); }));
    desktop().movePointer(pattern.centre());
    toggleLens();
    ASSERT_TRUE(waitForMagnification(pattern.centre(), 2));
    for (int n = 1; n <= 3; ++n) {
        desktop().click(1);
        EXPECT_TRUE(desktop().waitFor([&] { return pattern.presses() == n; })) << "the lens took click " << n;
    }
    for (xcb_window_t w : desktop().windowsOfPid(program->pid(), true)) EXPECT_NE(desktop().focus(), w);
}

TEST_F(Lens, WorksWithoutACompositingManager) {
    DesktopOptions options;
    options.compositor = false;
    ASSERT_TRUE(startWith("", options));
    Pattern pattern(desktop().display(), {300, 200, 1000, 600}, green, blue, magenta);
    ASSERT_TRUE(desktop().waitFor([&] { return desktop().viewable(pattern.window()); }));
    desktop().movePointer(pattern.centre());
    toggleLens();
    EXPECT_TRUE(waitForMagnification(pattern.centre(), 2));
    QRect picture = pictureAt(pattern.centre(), 12);
    EXPECT_EQ(countIn(picture, white, 30) + countIn(picture, yellow, 30), 0);
    desktop().saveScreenshot("lens-no-compositor", pictureAt(pattern.centre(), -20));
}

TEST_F(Lens, MagnifiesWindowsAndTheBackgroundOnScreensOf16And30Bits) {
    // The frame is composed and read at 32 bits whatever the screen's depth; the windows and the
    // desktop's picture are read in the screen's own format. With and without a compositing
    // manager, which redirects the windows itself or leaves it to the lens.
    for (int depth : {16, 30})
        for (bool compositor : {true, false}) {
            SCOPED_TRACE("depth " + std::to_string(depth) + (compositor ? ", compositing" : ", plain"));
            DesktopOptions options;
            options.depth = depth;
            options.compositor = compositor;
            options.tray = false;  // the tray host's own drawing at other depths is not looked at here
            ASSERT_TRUE(startDesktop(options));
            program = desktop().launchProgram();
            ASSERT_NE(program, nullptr);
            Pattern pattern(desktop().display(), {300, 200, 1000, 600}, green, blue, magenta);
            ASSERT_TRUE(desktop().waitFor([&] { return desktop().viewable(pattern.window()); }));
            ASSERT_TRUE(desktop().waitFor([&] { return !desktop().windowsOfPid(program->pid()).empty(); }, 15s));
            const QPoint c = pattern.centre();
            desktop().movePointer(c);
            ASSERT_TRUE(desktop().waitFor([&] { return markPixels(c) == 64; }));
            // Without an icon nothing tells when the hot keys are taken: Alt+3 until the lens
            // shows. A press taken late shows within the wait, so no repeat turns it off.
            bool magnified = false;
            for (int attempt = 0; attempt < 4 && !magnified; ++attempt) {
                toggleLens();
                magnified = waitForMagnification(c, 2);
            }
            EXPECT_TRUE(magnified) << "the mark is not magnified at the lens centre";
            const QRect picture = pictureAt(c, 12);
            const int all = picture.width() * picture.height();
            EXPECT_GT(countIn(picture, green), all / 3);
            EXPECT_GT(countIn(picture, blue), all / 3);
            const std::string name = "depth" + std::to_string(depth) + (compositor ? "-compositor" : "-plain");
            desktop().saveScreenshot(name, pictureAt(c, -20));
            // At the pattern's left edge the lens's left half shows the desktop's background.
            const QPoint edge(300, 500);
            desktop().movePointer(edge);
            // The lens's frame: its white outline along the top.
            auto lensAt = [&](QPoint p) { return countIn(QRect(p.x() - 240, p.y() - 135, 480, 8), white) > 400; };
            EXPECT_TRUE(desktop().waitFor([&] { return lensAt(edge); }, 5s)) << "the lens did not follow the pointer";
            const QRect left(edge.x() - 228, edge.y() - 100, 200, 200);
            const QRgb background = desktop().options().background;
            EXPECT_TRUE(desktop().waitFor([&] { return countIn(left, background, 12) > 200 * 200 * 9 / 10; }, 5s))
                << "the lens does not show the desktop's background";
            desktop().saveScreenshot(name + "-background", pictureAt(edge, -20));
            // A plain colour set on the root: the lens shows what the screen shows, as it does at
            // 24 bits.
            toggleLens();
            ASSERT_TRUE(desktop().waitFor([&] { return !lensAt(edge); }, 3s)) << "Alt+3 kept the lens";
            ASSERT_EQ(desktop().runTool({"xsetroot", "-solid", "#a05a28"}), 0);
            const QRgb shown = desktop().grab(QRect(150, 950, 1, 1)).pixel(0, 0);
            toggleLens();
            ASSERT_TRUE(desktop().waitFor([&] { return lensAt(edge); }, 5s)) << "Alt+3 did not bring the lens back";
            EXPECT_TRUE(desktop().waitFor([&] { return countIn(left, shown, 6) > 200 * 200 * 9 / 10; }, 5s))
                << "the lens does not show the root's colour " << std::hex << shown;
            desktop().saveScreenshot(name + "-solid", pictureAt(edge, -20));
            desktop().stop();
        }
}

TEST_F(Lens, TurnedOnOverTheHaloWithoutACompositingManagerShowsNoTraceOfIt) {
    // Without a compositing manager the windows get pixmaps of their own only when the lens
    // turns on, filled from the screen as it is then: with the halo drawn over them.
    DesktopOptions options;
    options.compositor = false;
    ASSERT_TRUE(startWith("", options));
    Pattern pattern(desktop().display(), {300, 200, 1000, 600}, green, blue, magenta);
    ASSERT_TRUE(desktop().waitFor([&] { return desktop().viewable(pattern.window()); }));
    const QPoint c = pattern.centre() + QPoint(100, 60);
    desktop().movePointer(c);
    desktop().pressKey("AE01", {"LALT"});
    ASSERT_TRUE(desktop().waitFor([&] { return countIn(QRect(c.x() - 60, c.y() - 60, 120, 120), yellow) > 50; }))
        << "the halo did not show";
    toggleLens();
    ASSERT_TRUE(desktop().waitFor([&] { return countIn(pictureAt(c), green) > 20000; })) << "no picture";
    // The halo lies below the lens, so any of its yellow inside the picture was captured.
    const QRect picture = pictureAt(c, 12);
    EXPECT_TRUE(desktop().waitFor([&] { return countIn(picture, yellow, 60) == 0; }, 2s))
        << countIn(picture, yellow, 60) << " pixels of the halo in the lens";
    desktop().saveScreenshot("lens-over-halo", pictureAt(c, -20));
}

TEST_F(Lens, SurvivesWindowsMonitorsAndQuickTogglesWithoutLeaks) {
    ASSERT_TRUE(startWith());
    Pattern pattern(desktop().display(), {300, 200, 1000, 600}, green, blue, magenta);
    Pattern other(desktop().display(), {2300, 200, 600, 400}, cyan, blue, magenta);
    ASSERT_TRUE(desktop().waitFor([&] { return desktop().viewable(pattern.window()); }));
    const int before = segmentsOf(program->pid());

    desktop().movePointer(pattern.centre());
    toggleLens();
    ASSERT_TRUE(waitForMagnification(pattern.centre(), 2));
    // Windows resized and unmapped while being composed.
    for (int i = 0; i < 20; ++i) other.resize(300 + i * 20, 200 + i * 10);
    other.unmap();
    // The monitor under the lens goes away, and the pointer is then outside every monitor.
    desktop().movePointer(2500, 500);
    ASSERT_EQ(desktop().runTool({"xrandr", "--delmonitor", "right"}), 0);
    desktop().movePointer(2600, 600);
    desktop().movePointer(pattern.centre());
    EXPECT_TRUE(waitForMagnification(pattern.centre(), 2)) << "the lens stopped after the monitor went";
    ASSERT_EQ(desktop().runTool({"xrandr", "--setmonitor", "right", "1920/508x1080/286+1920+0", "none"}), 0);

    for (int i = 0; i < 100; ++i) toggleLens();  // ends where it began: on
    EXPECT_TRUE(waitForMagnification(pattern.centre(), 2));
    toggleLens();
    EXPECT_TRUE(desktop().waitFor([&] { return markPixels(pattern.centre()) == 64; }, 3s));
    EXPECT_TRUE(desktop().waitFor([&] { return segmentsOf(program->pid()) <= before; }, 5s))
        << "shared-memory segments left behind: " << segmentsOf(program->pid()) << " against " << before;
    EXPECT_TRUE(program->running());
}

}  // namespace
}  // namespace e2e
