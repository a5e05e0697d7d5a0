// Spotlumen as a new user tries the whole program: the Thai panel from the tray icon, its tiles and
// choices, freeze and the lens, quitting and finding the settings kept; the hot keys from any
// application, with Num Lock on and a Thai layout; and the program coping when another program
// holds one of its keys or when there is no tray.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/x11/Xcb.h"
#include "support/Colours.h"
#include "support/DesktopTest.h"

namespace e2e {
namespace {

using colours::brandRed;
using colours::haloYellow;
using Clock = std::chrono::steady_clock;

constexpr QSize lensSize(480, 270);
constexpr int mediumRadius = 34, largeRadius = 52;

using platform::x11::awaitReply;
using platform::x11::checkRequest;
using platform::x11::Event;
using platform::x11::roundTrip;

// The lock modifiers a program that holds a key also grabs it with: Caps Lock, Num Lock (Mod2) and
// the modifiers Scroll Lock is often bound to.
std::vector<std::uint16_t> lockCombinations() {
    const std::uint16_t locks[] = {XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_3, XCB_MOD_MASK_5};
    std::vector<std::uint16_t> all;
    for (unsigned subset = 0; subset < 16; ++subset) {
        std::uint16_t mask = 0;
        for (unsigned i = 0; i < 4; ++i)
            if (subset & (1u << i)) mask |= locks[i];
        all.push_back(mask);
    }
    return all;
}

// Another program on a connection of its own: a window that counts the key presses it gets while
// it has the focus, or a holder of a global hot key (passive grabs on the root).
class OtherProgram {
public:
    explicit OtherProgram(const std::string& display) {
        conn_ = xcb_connect(display.c_str(), nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    }
    ~OtherProgram() { xcb_disconnect(conn_); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    // Maps a plain window at `frame` and gives it the keyboard focus; whether it got it.
    bool showFocusedWindow(Desktop& desktop, const QRect& frame) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        window_ = xcb_generate_id(conn_);
        std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS};
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, root_, std::int16_t(frame.x()), std::int16_t(frame.y()),
                          std::uint16_t(frame.width()), std::uint16_t(frame.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        const char title[] = "other program";
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            sizeof title - 1, title);
        std::uint32_t hints[18] = {1 | 2};  // USPosition | USSize: the window manager keeps the frame
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                            18, hints);
        xcb_map_window(conn_, window_);
        xcb_flush(conn_);
        if (!desktop.waitFor([&] { return desktop.viewable(window_); })) return false;
        return desktop.waitFor([&] {
            if (desktop.focus() == window_) return true;
            xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_PARENT, window_, XCB_CURRENT_TIME);
            sync();
            return false;
        });
    }

    // Holds `keycode` with `modifiers` and every lock combination, as a global hot key of this
    // program; whether the server granted every grab.
    bool holdKey(xcb_keycode_t keycode, std::uint16_t modifiers) {
        bool all = true;
        for (std::uint16_t locks : lockCombinations()) {
            xcb_void_cookie_t cookie = xcb_grab_key_checked(conn_, 1, root_, std::uint16_t(modifiers | locks), keycode,
                                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (checkRequest(conn_, cookie)) all = false;
        }
        return all;
    }

    // A round trip on this connection: every event the server sent it before now has arrived.
    void sync() { roundTrip(conn_); }
    // How many presses of `keycode` this program has received so far.
    int presses(xcb_keycode_t keycode) {
        sync();
        while (Event e{xcb_poll_for_event(conn_)}) {
            if ((e->response_type & 0x7f) == XCB_KEY_PRESS)
                ++presses_[reinterpret_cast<xcb_key_press_event_t*>(e.get())->detail];
        }
        return presses_[keycode];
    }

private:
    xcb_connection_t* conn_;
    xcb_window_t root_;
    xcb_window_t window_ = XCB_NONE;
    std::map<xcb_keycode_t, int> presses_;
};

// Where the panel's controls are, relative to the panel window's top-left corner, found the way a
// user's eye finds them: the filled rounded boxes of the tiles and of the segments, and the quit
// button at the right of the footer.
struct PanelLayout {
    std::array<QRect, 3> tiles;  // halo, freeze, zoom
    std::vector<QRect> sizes, delays, zooms;
    QRect quit;
};

// The filled boxes of `shot`: the bounding boxes of the areas of the brand red or of the faint
// fill of an unselected control (the panel's plain colour darkened by 8 %).
std::vector<QRect> filledBoxes(const QImage& shot, QRgb plain) {
    const QRgb faint = qRgb(int(qRed(plain) * 0.92), int(qGreen(plain) * 0.92), int(qBlue(plain) * 0.92));
    const int w = shot.width(), h = shot.height();
    auto filled = [&](int x, int y) {
        QRgb c = shot.pixel(x, y);
        return distance(c, faint) <= 5 || distance(c, brandRed) <= 40;
    };
    std::vector<char> seen(std::size_t(w) * std::size_t(h), 0);
    std::vector<QRect> boxes;
    std::vector<QPoint> todo;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (seen[std::size_t(y) * w + x] || !filled(x, y)) continue;
            QRect box(x, y, 1, 1);
            todo.assign(1, {x, y});
            seen[std::size_t(y) * w + x] = 1;
            while (!todo.empty()) {
                QPoint p = todo.back();
                todo.pop_back();
                box |= QRect(p, QSize(1, 1));
                for (QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    QPoint q = p + d;
                    if (q.x() < 0 || q.y() < 0 || q.x() >= w || q.y() >= h) continue;
                    if (seen[std::size_t(q.y()) * w + q.x()] || !filled(q.x(), q.y())) continue;
                    seen[std::size_t(q.y()) * w + q.x()] = 1;
                    todo.push_back(q);
                }
            }
            boxes.push_back(box);
        }
    return boxes;
}

// The layout seen in a screenshot of the open panel; none while it does not look like the panel
// (three tiles, then rows of three, four and two segments, then the quit button).
std::optional<PanelLayout> findLayout(const QImage& shot) {
    if (shot.isNull()) return std::nullopt;
    const QRgb plain = commonest(shot, shot.rect());
    std::vector<QRect> tiles, segments;
    for (const QRect& box : filledBoxes(shot, plain)) {
        if (box.width() >= 90 && box.width() <= 130 && box.height() >= 95 && box.height() <= 140) tiles.push_back(box);
        if (box.width() >= 44 && box.width() <= 80 && box.height() >= 22 && box.height() <= 40) segments.push_back(box);
    }
    if (tiles.size() != 3) return std::nullopt;
    std::sort(tiles.begin(), tiles.end(), [](const QRect& a, const QRect& b) { return a.x() < b.x(); });
    std::sort(segments.begin(), segments.end(), [](const QRect& a, const QRect& b) {
        return std::abs(a.y() - b.y()) > 4 ? a.y() < b.y() : a.x() < b.x();
    });
    std::vector<std::vector<QRect>> rows;
    for (const QRect& s : segments) {
        if (rows.empty() || std::abs(rows.back().front().y() - s.y()) > 4) rows.emplace_back();
        rows.back().push_back(s);
    }
    if (rows.size() != 3 || rows[0].size() != 3 || rows[1].size() != 4 || rows[2].size() != 2) return std::nullopt;
    PanelLayout layout{{tiles[0], tiles[1], tiles[2]}, rows[0], rows[1], rows[2], {}};
    // The quit button: what stands out of the plain colour in the footer's right half, inside the
    // panel's border, leaving out the divider line that runs across the whole half.
    const int footerTop = rows[2][0].bottom() + 8, half = shot.width() / 2;
    for (int y = footerTop; y < shot.height() - 3; ++y) {
        QRect inRow;
        for (int x = half; x < shot.width() - 3; ++x)
            if (distance(shot.pixel(x, y), plain) > 20) inRow |= QRect(x, y, 1, 1);
        if (inRow.width() < (shot.width() - 3 - half) * 9 / 10) layout.quit |= inRow;
    }
    if (layout.quit.width() < 30 || layout.quit.height() < 16 || layout.quit.height() > 60) return std::nullopt;
    return layout;
}

class Program : public DesktopTest {
protected:
    // Starts the desktop, with `settings` as the stored settings file, and the program.
    bool start(const std::string& settings = "", const DesktopOptions& options = {}) {
        if (!startDesktop(options)) return false;
        if (!settings.empty()) desktop().writeSettings(settings);
        return launch();
    }
    // Launches the program on the running desktop; with a tray, waits for its icon. The panel's
    // controls are found anew in the new program's panel.
    bool launch() {
        layout.reset();
        program = desktop().tray() ? startProgramWithIcon() : desktop().launchProgram();
        if (program && desktop().tray()) icon = desktop().waitForTrayIcon(program->pid());
        return program != nullptr;
    }

    void clickAt(QPoint p) {
        desktop().movePointer(p);
        desktop().click(1);
    }
    void hotKey(const char* key) { desktop().pressKey(key, {"LALT"}); }

    // --- the panel ----------------------------------------------------------------------------
    // The program's window on screen that is as wide as the panel.
    xcb_window_t shownPanel() {
        for (xcb_window_t w : desktop().windowsOfPid(program->pid())) {
            const QRect g = desktop().geometry(w);
            if (w != icon && desktop().viewable(w) && g.width() >= 380 && g.width() <= 384 && g.height() > 200)
                return w;
        }
        return XCB_NONE;
    }
    // Clicks the tray icon and waits until the panel shows with all its controls; XCB_NONE (and a
    // failure) if it does not.
    xcb_window_t openPanel() {
        clickAt(desktop().geometry(icon).center());
        xcb_window_t w = XCB_NONE;
        const bool shown = desktop().waitFor([&] {
            w = shownPanel();
            if (!w) return false;
            if (!layout) layout = findLayout(desktop().grab(desktop().geometry(w)));
            return layout.has_value();
        });
        EXPECT_TRUE(shown) << (w ? "the panel does not show its tiles and choices" : "the panel did not open");
        if (shown) panel = w;
        return shown ? w : XCB_NONE;
    }
    // A control of the open panel, in root coordinates.
    QRect onScreen(const QRect& control) { return control.translated(desktop().geometry(panel).topLeft()); }
    // Clicks a control and, once the click has done what `handled` sees, takes the pointer off the
    // panel, so that the halo does not tint it.
    void clickControl(const QRect& control, const std::function<bool()>& handled) {
        clickAt(onScreen(control).center());
        EXPECT_TRUE(desktop().waitFor(handled, 5s)) << "the click had no effect";
        desktop().movePointer(away);
    }
    // The value the settings file holds for `key`; none when it holds none.
    std::optional<int> stored(const std::string& key) {
        const std::string text = "\n" + desktop().readSettings().value_or("");
        const auto at = text.find("\n" + key + "=");
        if (at == std::string::npos) return std::nullopt;
        return std::atoi(text.c_str() + at + key.size() + 2);
    }
    // Whether a tile or segment is filled with the brand red (on or selected).
    bool isOn(const QRect& control) {
        QRect inner = onScreen(control).adjusted(4, 4, -4, -4);
        QImage shot = desktop().grab(inner);
        return !shot.isNull() && distance(commonest(shot, shot.rect()), brandRed) <= 40;
    }
    // The position of the one selected segment of a row; -1 when none or several are.
    int selectedIn(const std::vector<QRect>& row) {
        int selected = -1, count = 0;
        for (std::size_t i = 0; i < row.size(); ++i)
            if (isOn(row[i])) selected = int(i), ++count;
        return count == 1 ? selected : -1;
    }
    struct Shown {
        std::array<bool, 3> tiles;
        int size, delay, zoom;
    };
    Shown shown() {
        return {{isOn(layout->tiles[0]), isOn(layout->tiles[1]), isOn(layout->tiles[2])},
                selectedIn(layout->sizes),
                selectedIn(layout->delays),
                selectedIn(layout->zooms)};
    }
    // Waits until the panel shows these tiles on and these positions selected.
    bool waitForPanel(std::array<bool, 3> tiles, int size, int delay, int zoom) {
        return desktop().waitFor([&] {
            Shown s = shown();
            return s.tiles == tiles && s.size == size && s.delay == delay && s.zoom == zoom;
        });
    }
    std::string describePanel() {
        if (!desktop().viewable(panel)) return "the panel is closed";
        Shown s = shown();
        return "tiles " + std::to_string(s.tiles[0]) + std::to_string(s.tiles[1]) + std::to_string(s.tiles[2]) +
               ", size " + std::to_string(s.size) + ", auto-hide " + std::to_string(s.delay) + ", zoom " +
               std::to_string(s.zoom);
    }

    // --- what the screen shows ----------------------------------------------------------------
    // How far from `centre` the halo's yellow ring reaches; 0 when no halo is there.
    int haloReach(QPoint centre) {
        const int reach = 80;
        QImage shot = desktop().grab({centre - QPoint(reach, reach), QSize(2 * reach, 2 * reach)});
        if (shot.isNull()) return 0;
        double farthest = 0;
        int yellow = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (distance(shot.pixel(x, y), haloYellow) <= 40) {
                    ++yellow;
                    farthest = std::max(farthest, std::hypot(x - reach, y - reach));
                }
        return yellow > 100 ? int(std::lround(farthest)) : 0;
    }
    // Waits until a halo whose ring has about `radius` shows at `p`.
    bool waitForHalo(QPoint p, int radius) {
        return desktop().waitFor(
            [&] {
                int r = haloReach(p);
                return r >= radius - 2 && r <= radius + 4;
            },
            5s);
    }
    bool waitForNoHalo(QPoint p, std::chrono::milliseconds timeout = 5s) {
        return desktop().waitFor([&] { return haloReach(p) == 0; }, timeout);
    }

    // A spot of plain desktop on each monitor, away from the panel, the tray and the lens.
    const std::array<QPoint, 2> plain{QPoint(300, 950), QPoint(kMonitorWidth + 300, 950)};
    bool dimmed() {
        const QRgb background = DesktopOptions{}.background;
        for (QPoint p : plain) {
            const QRgb c = desktop().grab({p, QSize(1, 1)}).pixel(0, 0);
            if (distance(c, background) < 5 || luma(c) >= luma(background)) return false;
        }
        return true;
    }
    bool undimmed() {
        const QRgb background = DesktopOptions{}.background;
        for (QPoint p : plain)
            if (distance(desktop().grab({p, QSize(1, 1)}).pixel(0, 0), background) > 2) return false;
        return true;
    }

    // The program's lens window on screen: 480 × 270; XCB_NONE while none shows.
    xcb_window_t shownLens() {
        for (xcb_window_t w : desktop().windowsOfPid(program->pid()))
            if (desktop().viewable(w) && desktop().geometry(w).size() == lensSize) return w;
        return XCB_NONE;
    }
    // Whether `shot` of the lens has its frame on all four sides: the white outline and the
    // yellow ring on it, within the outermost 10 pixels.
    static bool framed(const QImage& shot) {
        const int w = shot.width(), h = shot.height();
        const QRect sides[] = {{0, h / 2 - 20, 10, 40},
                               {w - 10, h / 2 - 20, 10, 40},
                               {w / 2 - 20, 0, 40, 10},
                               {w / 2 - 20, h - 10, 40, 10}};
        for (const QRect& side : sides)
            if (countNear(shot, side, qRgb(255, 255, 255), 20) < 40 || countNear(shot, side, haloYellow, 40) < 40)
                return false;
        return true;
    }

    Process* program = nullptr;
    xcb_window_t icon = XCB_NONE;
    xcb_window_t panel = XCB_NONE;
    std::optional<PanelLayout> layout;
    // Plain desktop on the left monitor, well away from the panel, where the halo is looked at.
    const QPoint away{700, 600};
};

TEST_F(Program, ANewUserTriesEveryControlQuitsAndFindsTheSettingsKept) {
    ASSERT_TRUE(start());
    ASSERT_NE(openPanel(), XCB_NONE);
    desktop().saveScreenshot("panel-first-open", desktop().geometry(panel));
    EXPECT_TRUE(waitForPanel({false, false, false}, 1, 0, 0))
        << "a new user should see all off, M, never hide, 2×: " << describePanel();

    // The halo tile switches the halo on at the pointer, at the medium size.
    clickControl(layout->tiles[0], [&] { return haloReach(onScreen(layout->tiles[0]).center()) > 0; });
    EXPECT_TRUE(waitForHalo(away, mediumRadius)) << "no medium halo at the pointer: reach " << haloReach(away);
    EXPECT_TRUE(waitForPanel({true, false, false}, 1, 0, 0)) << describePanel();

    // "L" makes it bigger.
    clickControl(layout->sizes[2], [&] { return stored("haloSize") == 2; });
    EXPECT_TRUE(waitForPanel({true, false, false}, 2, 0, 0)) << describePanel();
    EXPECT_TRUE(waitForHalo(away, largeRadius)) << "the halo did not grow: reach " << haloReach(away);
    desktop().saveScreenshot("halo-large", {away - QPoint(100, 100), QSize(200, 200)});

    // "3 วิ" hides it once the pointer has rested for three seconds; a move brings it back.
    clickControl(layout->delays[1], [&] { return stored("haloAutoOff") == 1; });
    EXPECT_TRUE(waitForPanel({true, false, false}, 2, 1, 0)) << describePanel();
    const QPoint rest = away + QPoint(40, 20);
    desktop().movePointer(rest);
    ASSERT_TRUE(waitForHalo(rest, largeRadius));
    const auto rested = Clock::now();
    EXPECT_TRUE(waitForNoHalo(rest, 10s)) << "the halo never faded at rest";
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - rested).count(), 2.5) << "the halo faded too early";
    desktop().movePointer(rest + QPoint(30, 30));
    EXPECT_TRUE(waitForHalo(rest + QPoint(30, 30), largeRadius)) << "a move did not bring the halo back";

    // "3×" for the lens.
    clickControl(layout->zooms[1], [&] { return stored("zoomLevel") == 1; });
    EXPECT_TRUE(waitForPanel({true, false, false}, 2, 1, 1)) << describePanel();
    desktop().saveScreenshot("panel-chosen", desktop().geometry(panel));

    // The freeze tile closes the panel first, then dims the screen.
    ASSERT_TRUE(undimmed());
    clickAt(onScreen(layout->tiles[1]).center());
    bool frozenWithPanelOpen = false;
    EXPECT_TRUE(desktop().waitFor(
        [&] {
            const bool dim = dimmed(), open = desktop().viewable(panel);
            frozenWithPanelOpen = frozenWithPanelOpen || (dim && open);
            return dim && !open;
        },
        5s))
        << "the freeze tile did not close the panel and freeze the screen";
    EXPECT_FALSE(frozenWithPanelOpen) << "the screen froze while the panel was still open";
    desktop().saveScreenshot("frozen-from-tile", {0, 0, kMonitorWidth, kMonitorHeight});
    desktop().pressKey("ESC");
    EXPECT_TRUE(desktop().waitFor([&] { return undimmed(); }, 5s)) << "Esc did not leave freeze mode";

    // Alt+3 opens the lens centred on the pointer, framed in white and yellow; Esc closes it.
    const QPoint lensAt(960, 540);
    desktop().movePointer(lensAt);
    hotKey("AE03");
    xcb_window_t lens = XCB_NONE;
    ASSERT_TRUE(desktop().waitFor([&] { return (lens = shownLens()) != XCB_NONE; }, 5s)) << "Alt+3 showed no lens";
    const QRect lensFrame = desktop().geometry(lens);
    EXPECT_LE((lensFrame.topLeft() + QPoint(240, 135) - lensAt).manhattanLength(), 2)
        << "the lens is not centred on the pointer: " << lensFrame.x() << "," << lensFrame.y();
    EXPECT_TRUE(desktop().waitFor([&] {
        QImage shot = desktop().grab(lensFrame);
        return framed(shot) &&
               distance(commonest(shot, shot.rect().adjusted(60, 60, -60, -60)), DesktopOptions{}.background) <= 4;
    })) << "the lens shows no frame, or not the desktop below it";
    desktop().saveScreenshot("lens", lensFrame.adjusted(-20, -20, 20, 20));
    desktop().pressKey("ESC");
    EXPECT_TRUE(desktop().waitFor([&] { return !desktop().viewable(lens); }, 5s)) << "Esc did not close the lens";

    // The quit button ends the program cleanly.
    ASSERT_NE(openPanel(), XCB_NONE);
    desktop().movePointer(away);
    EXPECT_TRUE(waitForPanel({true, false, false}, 2, 1, 1)) << describePanel();
    clickAt(onScreen(layout->quit).center());
    ASSERT_TRUE(program->waitExit(10s)) << "the quit button did not end the program";
    EXPECT_EQ(program->exitCode(), 0) << program->describe() << "\n" << program->output();

    // The three choices are kept, and the next start shows and uses them.
    const std::string settings = desktop().readSettings().value_or("");
    EXPECT_EQ(settings.rfind("[General]\n", 0), 0u) << settings;
    EXPECT_EQ(stored("haloSize"), 2) << settings;
    EXPECT_EQ(stored("haloAutoOff"), 1) << settings;
    EXPECT_EQ(stored("zoomLevel"), 1) << settings;
    ASSERT_TRUE(launch());
    ASSERT_NE(openPanel(), XCB_NONE);
    desktop().movePointer(away);
    EXPECT_TRUE(waitForPanel({false, false, false}, 2, 1, 1)) << "after a restart: " << describePanel();
    desktop().saveScreenshot("panel-after-restart", desktop().geometry(panel));
    hotKey("AE01");
    EXPECT_TRUE(waitForHalo(away, largeRadius)) << "the kept size is not used: reach " << haloReach(away);
}

TEST_F(Program, EscReachesTheWindowInFrontWheneverNoModeIsOn) {
    ASSERT_TRUE(start());
    OtherProgram editor(desktop().display());
    ASSERT_TRUE(editor.showFocusedWindow(desktop(), {200, 200, 900, 600}));
    const xcb_keycode_t esc = desktop().keycode("ESC");
    int typed = 0;
    desktop().pressKey("ESC");
    EXPECT_EQ(editor.presses(esc), ++typed) << "Esc did not reach the window in front";

    struct Mode {
        const char* name;
        const char* key;
        std::function<bool()> on, off;
    };
    const Mode modes[] = {
        {"freeze", "AE02", [&] { return dimmed(); }, [&] { return undimmed(); }},
        {"lens", "AE03", [&] { return shownLens() != XCB_NONE; }, [&] { return shownLens() == XCB_NONE; }}};
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        desktop().movePointer(away);
        hotKey(mode.key);
        ASSERT_TRUE(desktop().waitFor(mode.on, 5s)) << mode.name << " did not start";
        desktop().pressKey("ESC");
        EXPECT_TRUE(desktop().waitFor(mode.off, 5s)) << "Esc did not leave " << mode.name;
        EXPECT_EQ(editor.presses(esc), typed) << "the Esc that left " << mode.name << " also reached the window";
        // The program gives Esc back on a connection of its own, a moment after the screen shows
        // the mode left: a press taken meanwhile does nothing, and a later one reaches the window.
        EXPECT_TRUE(desktop().waitFor([&] {
            desktop().pressKey("ESC");
            return editor.presses(esc) > typed;
        })) << "after "
            << mode.name << ", Esc is still held";
        typed = editor.presses(esc);
    }
}

// Presses Alt+1 until the program takes it (the window in front no longer gets the press):
// whether it did within the deadline. A press the window got was not the program's.
bool pressAltOneUntilTaken(Desktop& desktop, OtherProgram& window) {
    const xcb_keycode_t one = desktop.keycode("AE01");
    return desktop.waitFor(
        [&] {
            const int before = window.presses(one);
            desktop.pressKey("AE01", {"LALT"});
            return window.presses(one) == before;
        },
        10s);
}

struct KeyboardCase {
    const char* name;
    bool numLock;
    bool thaiBeforeStart;
    bool thaiAfterStart;
};

void PrintTo(const KeyboardCase& c, std::ostream* out) { *out << c.name; }

class HaloKey : public Program, public ::testing::WithParamInterface<KeyboardCase> {};

TEST_P(HaloKey, AltOneSwitchesTheHaloOnAndOff) {
    const KeyboardCase& c = GetParam();
    ASSERT_TRUE(startDesktop());
    // Switches to the Thai layout; whether the key 1 now types a Thai letter.
    auto thai = [&] {
        if (desktop().runTool({"setxkbmap", "-display", desktop().display(), "th"}) != 0) return false;
        xcb_connection_t* conn = desktop().connection();
        const xcb_keycode_t one = desktop().keycode("AE01");
        auto mapping = awaitReply(conn, xcb_get_keyboard_mapping(conn, one, 1), xcb_get_keyboard_mapping_reply);
        if (!mapping || xcb_get_keyboard_mapping_keysyms_length(mapping.get()) == 0) return false;
        const xcb_keysym_t typed = xcb_get_keyboard_mapping_keysyms(mapping.get())[0];
        return typed >= 0xda1 && typed <= 0xdf9;  // the Thai keysyms
    };
    if (c.thaiBeforeStart) {
        ASSERT_TRUE(thai());
    }
    ASSERT_TRUE(launch());
    if (c.thaiAfterStart) {
        ASSERT_TRUE(thai());
    }
    OtherProgram editor(desktop().display());
    ASSERT_TRUE(editor.showFocusedWindow(desktop(), {200, 200, 900, 600}));
    if (c.numLock) {
        desktop().pressKey("NMLK");
        xcb_connection_t* conn = desktop().connection();
        auto state = awaitReply(conn, xcb_query_pointer(conn, desktop().root()), xcb_query_pointer_reply);
        ASSERT_TRUE(state && (state->mask & XCB_MOD_MASK_2)) << "Num Lock did not come on";
    }
    desktop().movePointer(away);
    ASSERT_TRUE(pressAltOneUntilTaken(desktop(), editor)) << "Alt+1 keeps reaching the window in front";
    EXPECT_TRUE(waitForHalo(away, mediumRadius)) << "Alt+1 showed no halo";
    hotKey("AE01");
    EXPECT_TRUE(waitForNoHalo(away)) << "Alt+1 did not switch the halo off";
}

INSTANTIATE_TEST_SUITE_P(Keyboards, HaloKey,
                         ::testing::Values(KeyboardCase{"NumLockOn", true, false, false},
                                           KeyboardCase{"ThaiLayout", false, true, false},
                                           KeyboardCase{"ThaiLayoutChosenWhileRunning", false, false, true}),
                         [](const ::testing::TestParamInfo<KeyboardCase>& info) { return info.param.name; });

TEST_F(Program, AltTwoHeldByAnotherProgramLeavesAltOneAndAltThreeWorking) {
    ASSERT_TRUE(startDesktop());
    OtherProgram holder(desktop().display());
    const xcb_keycode_t two = desktop().keycode("AE02");
    ASSERT_TRUE(holder.holdKey(two, XCB_MOD_MASK_1));
    ASSERT_TRUE(launch());

    desktop().movePointer(away);
    hotKey("AE01");
    EXPECT_TRUE(waitForHalo(away, mediumRadius)) << "Alt+1 showed no halo";
    hotKey("AE03");
    EXPECT_TRUE(desktop().waitFor([&] { return shownLens() != XCB_NONE; }, 5s)) << "Alt+3 showed no lens";
    desktop().pressKey("ESC");
    EXPECT_TRUE(desktop().waitFor([&] { return shownLens() == XCB_NONE; }, 5s)) << "Esc did not close the lens";
    hotKey("AE02");
    EXPECT_EQ(holder.presses(two), 1) << "Alt+2 did not reach the program holding it";
    // A later key the program handles: had it taken Alt+2 too, the screen would be frozen by now.
    hotKey("AE01");
    EXPECT_TRUE(waitForNoHalo(away)) << "Alt+1 did not switch the halo off";
    EXPECT_TRUE(undimmed()) << "the screen froze on a key another program holds";
    EXPECT_TRUE(program->running()) << program->describe() << "\n" << program->output();
}

TEST_F(Program, WithoutATrayTheHotKeysStillWork) {
    DesktopOptions options;
    options.tray = false;
    ASSERT_TRUE(start("", options));
    OtherProgram editor(desktop().display());
    ASSERT_TRUE(editor.showFocusedWindow(desktop(), {200, 200, 900, 600}));
    desktop().movePointer(away);
    ASSERT_TRUE(pressAltOneUntilTaken(desktop(), editor)) << "Alt+1 keeps reaching the window in front";
    EXPECT_TRUE(waitForHalo(away, mediumRadius)) << "Alt+1 showed no halo";
    hotKey("AE02");
    EXPECT_TRUE(desktop().waitFor([&] { return dimmed(); }, 5s)) << "Alt+2 did not freeze the screen";
    desktop().pressKey("ESC");
    EXPECT_TRUE(desktop().waitFor([&] { return undimmed(); }, 5s)) << "Esc did not leave freeze mode";
    hotKey("AE03");
    EXPECT_TRUE(desktop().waitFor([&] { return shownLens() != XCB_NONE; }, 5s)) << "Alt+3 showed no lens";
    desktop().pressKey("ESC");
    EXPECT_TRUE(desktop().waitFor([&] { return shownLens() == XCB_NONE; }, 5s)) << "Esc did not close the lens";
    EXPECT_TRUE(program->running()) << program->describe() << "\n" << program->output();
}

TEST_F(Program, EscHeldByAnotherProgramLeavesFreezeAndZoomToTheirOwnKeys) {
    ASSERT_TRUE(startDesktop());
    OtherProgram holder(desktop().display());
    const xcb_keycode_t esc = desktop().keycode("ESC");
    ASSERT_TRUE(holder.holdKey(esc, 0));
    ASSERT_TRUE(launch());
    desktop().movePointer(away);

    int held = 0;
    hotKey("AE02");
    ASSERT_TRUE(desktop().waitFor([&] { return dimmed(); }, 5s)) << "Alt+2 did not freeze the screen";
    desktop().pressKey("ESC");
    EXPECT_EQ(holder.presses(esc), ++held) << "Esc did not reach the program holding it";
    hotKey("AE02");
    EXPECT_TRUE(desktop().waitFor([&] { return undimmed(); }, 5s)) << "Alt+2 again did not leave freeze mode";

    hotKey("AE03");
    ASSERT_TRUE(desktop().waitFor([&] { return shownLens() != XCB_NONE; }, 5s)) << "Alt+3 showed no lens";
    desktop().pressKey("ESC");
    EXPECT_EQ(holder.presses(esc), ++held) << "Esc did not reach the program holding it";
    hotKey("AE03");
    EXPECT_TRUE(desktop().waitFor([&] { return shownLens() == XCB_NONE; }, 5s)) << "Alt+3 again did not close the lens";
    EXPECT_TRUE(program->running()) << program->describe() << "\n" << program->output();
}

}  // namespace
}  // namespace e2e
