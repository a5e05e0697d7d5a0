// The control panel without a mouse: driven by the keyboard alone on a real desktop (Tab, the
// arrows, Space, Enter, Esc and Ctrl+Q, its focus ring on screen), and read and pressed by a
// screen reader's way in, AT-SPI, on an accessibility bus of the desktop's own.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/Colours.h"
#include "support/DesktopTest.h"

namespace e2e {
namespace {

using colours::brandRed;

class PanelWithoutMouse : public DesktopTest {
protected:
    bool startWith(DesktopOptions options = {}, const EnvironmentChanges& changes = {}) {
        if (!startDesktop(options)) return false;
        program = startProgramWithIcon(changes);
        return program != nullptr;
    }
    // The program's window on screen that is as wide as the panel.
    xcb_window_t shownPanel() {
        for (xcb_window_t w : desktop().windowsOfPid(program->pid())) {
            const QRect g = desktop().geometry(w);
            if (desktop().viewable(w) && g.width() >= 380 && g.width() <= 384 && g.height() > 200) return w;
        }
        return XCB_NONE;
    }
    // Opens the panel as a keyboard user can: by starting the program again, which opens the
    // running one's panel with the keyboard in it. The panel's window, or XCB_NONE.
    xcb_window_t openPanel(const EnvironmentChanges& changes = {}) {
        Process* again = desktop().launchProgram({}, changes);
        if (!again || !again->waitExit(10s)) return XCB_NONE;
        xcb_window_t panel = XCB_NONE;
        desktop().waitFor([&] { return (panel = shownPanel()) != XCB_NONE && desktop().focus() == panel; }, 5s);
        return desktop().focus() == panel ? panel : XCB_NONE;
    }
    void key(std::string_view name, std::initializer_list<std::string_view> modifiers = {}) {
        desktop().pressKey(name, modifiers);
    }
    // The value the settings file holds for `key`.
    std::optional<int> stored(const std::string& name) {
        const std::string text = "\n" + desktop().readSettings().value_or("");
        const auto at = text.find("\n" + name + "=");
        if (at == std::string::npos) return std::nullopt;
        return std::atoi(text.c_str() + at + name.size() + 2);
    }
    QImage picture(xcb_window_t panel) { return desktop().grab(desktop().geometry(panel)); }
    // The lens's window while it shows.
    xcb_window_t lens() {
        for (xcb_window_t w : desktop().windowsOfPid(program->pid())) {
            const QRect g = desktop().geometry(w);
            if (desktop().viewable(w) && g.width() == 480 && g.height() == 270) return w;
        }
        return XCB_NONE;
    }
    // Tile `i` in the panel's window: three equal tiles across the 348 points inside the padding,
    // 10 apart, below the header (the panel's layout figures, see the panel's unit tests).
    static QRect tileArea(int i) { return QRect(15 + i * 119, 56, 113, 105); }
    // Pixels that differ between two pictures of the panel, inside `area` and outside it.
    static std::pair<int, int> changes(const QImage& a, const QImage& b, const QRect& area) {
        int inside = 0, outside = 0;
        for (int y = 0; y < std::min(a.height(), b.height()); ++y)
            for (int x = 0; x < std::min(a.width(), b.width()); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) ++(area.contains(x, y) ? inside : outside);
        return {inside, outside};
    }

    Process* program = nullptr;
};

TEST_F(PanelWithoutMouse, TheKeyboardReachesEveryControlClosesThePanelAndQuitsWithTheSettingsWritten) {
    ASSERT_TRUE(startWith());
    desktop().movePointer(1500, 900);  // away from the panel: nothing here is done with it
    xcb_window_t panel = openPanel();
    ASSERT_NE(panel, XCB_NONE) << "the panel did not open with the keyboard in it";
    ASSERT_TRUE(desktop().syncWithProgram());
    const QImage untouched = picture(panel);
    desktop().saveScreenshot("panel-opened", desktop().geometry(panel));

    // Tab: the first tile, with a ring in the brand colour along its edge, and nothing else changed.
    key("TAB");
    QImage ringed;
    ASSERT_TRUE(desktop().waitFor([&] { return (ringed = picture(panel)) != untouched; }, 5s)) << "no focus ring";
    desktop().saveScreenshot("panel-tab", desktop().geometry(panel));
    const QRect firstTile = tileArea(0), zoomTile = tileArea(2);
    const auto [inside, outside] = changes(untouched, ringed, firstTile);
    EXPECT_GT(inside, 100) << "the ring is not on the first tile";
    EXPECT_EQ(outside, 0) << "Tab changed the panel away from the first tile";
    EXPECT_GT(countNear(ringed, firstTile, brandRed, 40), 100) << "the ring is not in the brand colour";

    // Space switches the halo on; three more stops reach the size row at M; Right and Space pick L.
    key("SPCE");
    EXPECT_TRUE(desktop().waitFor([&] { return countNear(picture(panel), firstTile, brandRed, 30) > 2000; }, 5s))
        << "Space on the halo tile did not switch the halo on";
    for (int i = 0; i < 3; ++i) key("TAB");
    key("RGHT");
    key("SPCE");
    EXPECT_TRUE(desktop().waitFor([&] { return stored("haloSize") == 2; }, 5s)) << "Space on L did not pick it";
    // Down to the delay row, twice Right and Enter: "5 วิ".
    key("DOWN");
    key("RGHT");
    key("RGHT");
    key("RTRN");
    EXPECT_TRUE(desktop().waitFor([&] { return stored("haloAutoOff") == 2; }, 5s)) << "Enter on 5 s did not pick it";
    // Shift+Tab twice from the delay row, past the size row, to the zoom tile, and Enter: the lens.
    key("TAB", {"LFSH"});
    key("TAB", {"LFSH"});
    key("RTRN");
    EXPECT_TRUE(desktop().waitFor([&] { return lens() != XCB_NONE; }, 5s)) << "Enter on the zoom tile showed no lens";

    // Esc first leaves the lens (while it is open Esc is the program's hot key), and then, with
    // nothing else on, closes the panel.
    key("ESC");
    EXPECT_TRUE(desktop().waitFor([&] { return lens() == XCB_NONE; }, 5s)) << "Esc did not close the lens";
    EXPECT_TRUE(desktop().viewable(panel)) << "the first Esc closed the panel too";
    key("ESC");
    EXPECT_TRUE(desktop().waitFor([&] { return !desktop().viewable(panel); }, 5s)) << "Esc did not close the panel";

    // Opened again, it looks as it does without the keyboard: the zoom tile, which had the focus,
    // shows no ring, only its faint tint.
    panel = openPanel();
    ASSERT_NE(panel, XCB_NONE);
    ASSERT_TRUE(desktop().syncWithProgram());
    desktop().saveScreenshot("panel-reopened", desktop().geometry(panel));
    EXPECT_EQ(countNear(picture(panel), zoomTile, brandRed, 60), 0) << "a focus ring is left on the zoom tile";

    // A choice and Ctrl+Q at once: the choice is on disk before the process has gone.
    for (int i = 0; i < 4; ++i) key("TAB");
    key("LEFT");
    key("LEFT");
    key("SPCE");
    key("AD01", {"LCTL"});
    ASSERT_TRUE(program->waitExit(5s)) << "Ctrl+Q did not end the program";
    EXPECT_EQ(program->exitCode(), 0);
    EXPECT_EQ(stored("haloSize"), 0) << "the size chosen just before quitting was not written";
    EXPECT_EQ(stored("haloAutoOff"), 2);
}

// One node of the accessibility tree as AT-SPI gives it (tests/e2e/support/atspi_tree.py).
struct Node {
    std::string role, name, states, actions, group;  // group: the name of the nearest named ancestor
    bool has(const std::string& state) const {
        return ("," + states + ",").find("," + state + ",") != std::string::npos;
    }
};

class ScreenReader : public PanelWithoutMouse {
protected:
    // The program's tree through AT-SPI, after pressing the node named `press` there, if any;
    // keyed by name. Empty (with a failure) when it cannot be read.
    std::map<std::string, Node> read(const std::string& press = "") {
        // Named from the source tree, not from __FILE__: a compiler cache may make that relative.
        const std::filesystem::path script = std::filesystem::path(SPOTLUMEN_TESTS_DIR) / "e2e/support/atspi_tree.py";
        const std::filesystem::path out = desktop().sandbox() / "atspi-tree.txt";
        std::vector<std::string> argv{"/usr/bin/python3", script.string(), std::to_string(program->pid()),
                                      out.string()};
        if (!press.empty()) argv.insert(argv.end(), {"press", press});
        std::filesystem::remove(out);
        const int status = desktop().runTool(argv);
        EXPECT_EQ(status, 0) << "atspi_tree.py failed (its output is in the test's logs)";
        std::map<std::string, Node> nodes;
        std::ifstream in(out);
        std::vector<std::string> named;  // the nearest named ancestor at each depth
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> f;
            std::stringstream fields(line);
            for (std::string part; std::getline(fields, part, '\t');) f.push_back(part);
            f.resize(5);
            const std::size_t depth = std::size_t(std::atoi(f[0].c_str()));
            named.resize(depth + 1);
            const std::string group = depth > 0 ? named[depth - 1] : "";
            named[depth] = f[2].empty() ? group : f[2];
            if (!f[2].empty() && !nodes.count(f[2])) nodes[f[2]] = Node{f[1], f[2], f[3], f[4], group};
        }
        return nodes;
    }
};

TEST_F(ScreenReader, ReadsEveryControlsNameRoleStateAndRowAndPressesThem) {
    DesktopOptions options;
    options.sessionBus = true;
    ASSERT_TRUE(startDesktop(options));
    // The session's accessibility bus, as a desktop starts it.
    ASSERT_NE(desktop().launchTool({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}), nullptr);
    ASSERT_TRUE(desktop().waitFor([&] { return desktop().busNameOwned("org.a11y.Bus"); }, 10s))
        << "no accessibility bus (at-spi2-core)";
    const EnvironmentChanges reader{{"NO_AT_BRIDGE", std::nullopt}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
    program = startProgramWithIcon(reader);
    ASSERT_NE(program, nullptr);
    ASSERT_NE(openPanel(reader), XCB_NONE);

    std::map<std::string, Node> tree = read();
    struct Expect {
        std::string name, role, group;
        bool checked;
    };
    const std::vector<Expect> table{
        {"วงรอบเมาส์", "check box", "", false},
        {"หยุดภาพ", "check box", "", false},
        {"ซูม", "check box", "", false},
        {"S", "radio button", "ขนาด", false},
        {"M", "radio button", "ขนาด", true},
        {"L", "radio button", "ขนาด", false},
        {"ไม่ปิด", "radio button", "ปิดเมื่อไม่ใช้", true},
        {"10 วิ", "radio button", "ปิดเมื่อไม่ใช้", false},
        {"2×", "radio button", "ขยาย", true},
        {"3×", "radio button", "ขยาย", false},
        {"ออก", "push button", "", false},
    };
    for (const Expect& e : table) {
        ASSERT_TRUE(tree.count(e.name)) << "no control named " << e.name;
        const Node& n = tree[e.name];
        EXPECT_EQ(n.role, e.role) << e.name;
        EXPECT_EQ(n.has("checked"), e.checked) << e.name << ": " << n.states;
        EXPECT_TRUE(n.has("focusable")) << e.name << ": " << n.states;
        EXPECT_NE(n.actions.find("Press"), std::string::npos) << e.name << ": " << n.actions;
        if (!e.group.empty()) {
            EXPECT_EQ(n.group, e.group) << e.name << " is not in its row";
        }
    }
    // The rows are named groups of the halo's and the zoom's sections.
    EXPECT_EQ(tree["ขนาด"].group, "วงรอบเมาส์");
    EXPECT_EQ(tree["ขยาย"].group, "ซูม");

    // Pressed through AT-SPI, a segment and a tile act, and the tree then tells the new state.
    read("L");
    EXPECT_TRUE(desktop().waitFor([&] { return stored("haloSize") == 2; }, 5s)) << "pressing L picked nothing";
    read("วงรอบเมาส์");
    EXPECT_TRUE(desktop().waitFor(
        [&] {
            tree = read();
            return tree["วงรอบเมาส์"].has("checked") && tree["L"].has("checked") && !tree["M"].has("checked");
        },
        5s))
        << "the halo tile reads " << tree["วงรอบเมาส์"].states << ", L " << tree["L"].states << ", M "
        << tree["M"].states;
}

}  // namespace
}  // namespace e2e
