// Spotlumen on a Plasma Wayland desktop: the real program and its KWin effect on a headless KWin
// with two outputs side by side (0..1279 and 1280..2559), a striped test window filling the first
// one, the mouse and keyboard through fake input, and KWin's own screenshots.
#include <gtest/gtest.h>
#include <signal.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <fstream>
#include <thread>

#include "support/KWinDesktop.h"
#include "support/TrayHost.h"

namespace {

using namespace std::chrono_literals;
using wl::FakeInput;

const QColor halo(255, 214, 26);
const QColor leftRed(242, 51, 64);
const QColor light(0xc8, 0xc8, 0xc8), dark(0x50, 0x50, 0x50);

bool isHaloRing(QRgb c) { return wl::near(c, halo, 45); }
bool isRed(QRgb c) { return qRed(c) > 180 && qGreen(c) < 110 && qBlue(c) < 120; }
bool isBand(QRgb c) { return qBlue(c) > 170 && qRed(c) < 90; }

class PlasmaWayland : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!wl::KWinDesktop::available(&why)) GTEST_SKIP() << why;
        desktop_ = wl::KWinDesktop::start({}, &why);
        ASSERT_TRUE(desktop_) << why;
        input().move(640, 360);
        target_ = desktop_->launch("target", {SPOTLUMEN_TARGET_WINDOW});
        ASSERT_TRUE(target_);
        ASSERT_TRUE(e2e::waitUntil([&] { return target_->out().find("shown") != std::string::npos; }, 15s))
            << "the test window did not show: " << target_->err();
        bool shown = false;
        desktop_->waitForScreen([](const QImage& s) { return wl::near(s.pixel(4, 300), dark, 8); }, 5000, &shown);
        ASSERT_TRUE(shown) << "the test window is not on the first output";
    }
    void TearDown() override {
        if (program_ && program_->running()) {
            program_->stop();
            const std::string report = e2e::sanitizerReport(program_->err());
            EXPECT_TRUE(report.empty()) << report;
        }
        EXPECT_TRUE(!desktop_ || desktop_->kwinRunning()) << "KWin ended during the test";
    }

    FakeInput& input() { return desktop_->input(); }

    // Starts Spotlumen and waits until it has launched (its hot keys are held from then on).
    void startProgram() {
        program_ = desktop_->launchSpotlumen();
        ASSERT_TRUE(program_);
        ASSERT_TRUE(e2e::waitUntil(
            [&] {
                wl::pumpEvents();
                return desktop_->hasBusName("org.spotlumen.Spotlumen");
            },
            15s))
            << program_->describe() << "\n"
            << program_->err();
        sync();
    }
    // Answers once the program has sent the agent everything it has drawn so far.
    void sync() {
        ASSERT_TRUE(
            desktop_->call("org.spotlumen.Spotlumen", "/org/spotlumen/Spotlumen", "org.spotlumen.Spotlumen1", "Sync"))
            << "the program does not answer: " << program_->describe() << "\n"
            << program_->err();
    }
    void writeSettings(const std::string& text) {
        std::filesystem::create_directories(desktop_->configHome() / "Spotlumen");
        std::ofstream(desktop_->configHome() / "Spotlumen" / "Spotlumen.conf") << text;
    }
    // Presses the target window has reported so far.
    int pressesSeen() const {
        const std::string out = target_->out();
        int n = 0;
        for (std::size_t at = out.find("press"); at != std::string::npos; at = out.find("press", at + 1)) ++n;
        return n;
    }
    // A screenshot in which `ok` holds, kept for a look when it never does.
    QImage expectScreen(const std::function<bool(const QImage&)>& ok, const std::string& what, int timeoutMs = 3000) {
        bool held = false;
        QImage shot = desktop_->waitForScreen(ok, timeoutMs, &held);
        EXPECT_TRUE(held) << what << " (screenshot: " << desktop_->keep(shot, testName() + "-" + what) << ")";
        return shot;
    }
    static std::string testName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    std::unique_ptr<wl::KWinDesktop> desktop_;
    std::unique_ptr<e2e::Process> target_;
    std::unique_ptr<e2e::Process> program_;
};

// The halo's ring around `c`: yellow pixels on the ring's radius, few in its middle.
bool haloAround(const QImage& s, QPoint c) {
    const int ring = wl::count(s, QRect(c.x() - 40, c.y() - 40, 81, 81), isHaloRing);
    const int middle = wl::count(s, QRect(c.x() - 8, c.y() - 8, 17, 17), isHaloRing);
    return ring > 150 && middle == 0;
}

TEST_F(PlasmaWayland, TheHaloFollowsThePointerOnBothOutputsAndAClickShowsItsRingAndStillReachesTheWindow) {
    startProgram();
    input().chord(FakeInput::alt, FakeInput::one);
    expectScreen([](const QImage& s) { return haloAround(s, {640, 360}); }, "halo at the pointer");

    // The halo is drawn in the frame that draws the pointer: after a jump the next screenshot has it.
    input().move(300, 200);
    const QImage moved = desktop_->screenshot();
    EXPECT_TRUE(haloAround(moved, {300, 200})) << desktop_->keep(moved, testName() + "-jump");
    EXPECT_FALSE(haloAround(moved, {640, 360}));

    input().move(1900, 400);
    expectScreen(
        [](const QImage& s) {
            return haloAround(s, {1900, 400}) && !haloAround(s, {300, 200});
        },
        "halo on the second output");

    input().move(500, 300);
    const int before = pressesSeen();
    input().click(500, 300);
    // The ripple and the red marker around the click, and the click itself in the window.
    expectScreen([](const QImage& s) { return wl::count(s, QRect(440, 240, 121, 121), isRed) > 200; }, "click marker");
    EXPECT_TRUE(e2e::waitUntil([&] { return pressesSeen() == before + 1; }, 3s))
        << "the click did not reach the window";
    // Gone again after its life (0.7 s held, 0.4 s fading).
    expectScreen([](const QImage& s) { return wl::count(s, QRect(440, 240, 121, 121), isRed) < 10; }, "marker gone",
                 4000);
}

TEST_F(PlasmaWayland, FreezeVeilsTheScreenTakesClicksAsNumberedMarkersAndEscGivesThemBack) {
    startProgram();
    const QRgb plain = desktop_->screenshot().pixel(20, 600);
    input().chord(FakeInput::alt, FakeInput::two);
    // The banner near the top of each output, the veil over the window.
    const QImage frozen = expectScreen(
        [plain](const QImage& s) {
            const bool banners = wl::count(s, QRect(440, 40, 400, 50), [](QRgb c) { return qRed(c) < 80; }) > 2000 &&
                                 wl::count(s, QRect(1720, 40, 400, 50), [](QRgb c) { return qGreen(c) < 80; }) > 2000;
            return banners && qRed(s.pixel(20, 600)) < qRed(plain) - 8;
        },
        "veil and banners");

    const int before = pressesSeen();
    input().click(400, 400);
    input().move(700, 450);
    input().click(700, 450);
    expectScreen(
        [](const QImage& s) {
            return wl::count(s, QRect(340, 340, 121, 121), isRed) > 300 &&
                   wl::count(s, QRect(640, 390, 121, 121), isRed) > 300;
        },
        "numbered markers");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pressesSeen(), before) << "a click reached the window while frozen";

    input().tap(FakeInput::esc);
    expectScreen([plain](const QImage& s) { return wl::near(s.pixel(20, 600), QColor(plain), 3); }, "veil gone");
    input().click(200, 500);
    EXPECT_TRUE(e2e::waitUntil([&] { return pressesSeen() == before + 1; }, 3s))
        << "clicks did not reach the window after Esc";
}

TEST_F(PlasmaWayland, AProgramKilledWhileFrozenLeavesNoVeilAndGivesTheClicksBack) {
    startProgram();
    const QRgb plain = desktop_->screenshot().pixel(20, 600);
    input().chord(FakeInput::alt, FakeInput::two);
    expectScreen([plain](const QImage& s) { return qRed(s.pixel(20, 600)) < qRed(plain) - 8; }, "veil");
    program_->signal(SIGKILL);
    ASSERT_TRUE(program_->waitExit(5s));
    expectScreen([plain](const QImage& s) { return wl::near(s.pixel(20, 600), QColor(plain), 3); }, "veil gone", 2000);
    const int before = pressesSeen();
    input().click(300, 300);
    EXPECT_TRUE(e2e::waitUntil([&] { return pressesSeen() == before + 1; }, 3s)) << "the clicks are still taken";
}

TEST_F(PlasmaWayland, EscEndsFreezeEvenWhenTheProgramDoesNotAnswer) {
    startProgram();
    const QRgb plain = desktop_->screenshot().pixel(20, 600);
    input().chord(FakeInput::alt, FakeInput::two);
    expectScreen([plain](const QImage& s) { return qRed(s.pixel(20, 600)) < qRed(plain) - 8; }, "veil");
    program_->signal(SIGSTOP);
    input().tap(FakeInput::esc);
    expectScreen([plain](const QImage& s) { return wl::near(s.pixel(20, 600), QColor(plain), 3); }, "veil gone", 2000);
    const int before = pressesSeen();
    input().click(300, 300);
    EXPECT_TRUE(e2e::waitUntil([&] { return pressesSeen() == before + 1; }, 3s)) << "the clicks are still taken";
    program_->signal(SIGCONT);
    sync();
}

TEST_F(PlasmaWayland, TheAgentObeysOnlyTheProgramThatOpenedItsSession) {
    startProgram();
    const std::string agent = "org.spotlumen.Agent", path = "/org/spotlumen/Agent", iface = "org.spotlumen.Agent1";
    EXPECT_FALSE(desktop_->call(agent, path, iface, "Open", {1u})) << "a second client opened a session";
    EXPECT_FALSE(
        desktop_->call(agent, path, iface, "SetTaking", {QVariant::fromValue(QList<double>{0, 0, 2560, 720})}));
    EXPECT_FALSE(desktop_->call(agent, path, iface, "Close"));
    // The program's session still stands: its clicks and keys work, and nothing was taken.
    const int before = pressesSeen();
    input().click(300, 300);
    EXPECT_TRUE(e2e::waitUntil([&] { return pressesSeen() == before + 1; }, 3s));
    input().chord(FakeInput::alt, FakeInput::one);
    input().move(640, 360);
    expectScreen([](const QImage& s) { return haloAround(s, {640, 360}); }, "halo");
}

TEST_F(PlasmaWayland, TheTrayIconsMenuActsAndItsClickOpensThePanelNextToIt) {
    auto tray = wl::TrayHost::start(*desktop_);
    ASSERT_TRUE(tray) << "the test's tray host could not start";
    startProgram();
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            wl::pumpEvents();
            return !tray->items().isEmpty();
        },
        10s))
        << "the program's icon never reached the tray\n"
        << program_->err();
    const QString item = tray->items().first();
    const std::optional<QVariant> pixmaps = tray->property(item, QStringLiteral("IconPixmap"));
    ASSERT_TRUE(pixmaps) << "the item has no icon";

    // The menu's first entry is the halo's toggle.
    const auto entries = tray->menu(item);
    ASSERT_GE(entries.size(), 4u) << "the menu has " << entries.size() << " entries";
    ASSERT_TRUE(tray->clickMenuEntry(item, entries.front().first));
    input().move(640, 360);
    expectScreen([](const QImage& s) { return haloAround(s, {640, 360}); }, "halo from the menu");

    // A tray in the second output's top-right corner: the panel hangs below the click, inside
    // that output.
    input().move(2400, 10);
    ASSERT_TRUE(tray->activate(item, 2400, 10));
    auto lit = [](QRgb c) { return qRed(c) + qGreen(c) + qBlue(c) > 90; };
    const QImage open = expectScreen(
        [&](const QImage& s) {
            return wl::count(s, QRect(2200, 40, 340, 150), lit) > 340 * 150 * 8 / 10 &&
                   wl::count(s, QRect(1300, 40, 700, 150), lit) == 0;
        },
        "panel below the tray", 5000);
    // Its top edge just below the click.
    int top = 0;
    while (top < 200 && !lit(open.pixel(2250, top))) ++top;
    EXPECT_GE(top, 10);
    EXPECT_LE(top, 30);

    // "Start at login" writes the user's autostart entry; "quit" ends the program at once.
    auto entry = [&](const QString& label) {
        for (const auto& [id, text] : tray->menu(item))
            if (text.startsWith(label)) return id;
        return -1;
    };
    const int login = entry(QStringLiteral("เปิดเมื่อเข้าสู่ระบบ"));
    ASSERT_GE(login, 0) << "no start-at-login entry";
    ASSERT_TRUE(tray->clickMenuEntry(item, login));
    const auto autostart = desktop_->configHome() / "autostart" / "org.spotlumen.Spotlumen.desktop";
    EXPECT_TRUE(e2e::waitUntil([&] { return std::filesystem::exists(autostart); }, 3s)) << autostart;
    const int quit = entry(QStringLiteral("ออก"));
    ASSERT_GE(quit, 0) << "no quit entry";
    tray->clickMenuEntry(item, quit);
    EXPECT_TRUE(program_->waitExit(2s)) << "the program did not quit";
    EXPECT_EQ(program_->exitCode(), 0);
}

// Alt+2 held by another program's global shortcut: the program says so once, on stderr and in
// the tray, Alt+2 does nothing, and the panel strikes its caption through (fainter ink than
// Alt+1's). Once the other program lets it go, the panel's next opening takes it for the program.
TEST_F(PlasmaWayland, AKeyHeldByAnotherProgramIsToldStruckThroughAndTakenWhenFree) {
    const QStringList other{QStringLiteral("spotlumen-test-other"), QStringLiteral("hold-alt-2"),
                            QStringLiteral("Another program"), QStringLiteral("Holds Alt+2")};
    auto kglobalaccel = [&](const char* method, const QVariantList& arguments) {
        return desktop_->call("org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", method, arguments);
    };
    constexpr int altTwo = 0x08000000 | 0x32;  // Qt::ALT | Qt::Key_2
    constexpr uint present = 2, noAutoloading = 4;
    ASSERT_TRUE(kglobalaccel("doRegister", {other}));
    ASSERT_TRUE(kglobalaccel("setShortcut", {other, QVariant::fromValue(QList<int>{altTwo}), present | noAutoloading}));

    auto tray = wl::TrayHost::start(*desktop_);
    ASSERT_TRUE(tray) << "the test's tray host could not start";
    startProgram();
    const std::string line = "Spotlumen: Alt+2 is taken by another program: freeze from the tray icon's menu.\n";
    auto timesSaid = [&](const std::string& what) {
        const std::string err = program_->err();
        int n = 0;
        for (std::size_t at = err.find(what); at != std::string::npos; at = err.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(timesSaid(line), 1) << program_->err();
    EXPECT_EQ(timesSaid("is taken"), 1) << "Esc is not held before a mode is on\n" << program_->err();

    const QRgb plain = desktop_->screenshot().pixel(20, 600);
    auto veiled = [plain](const QImage& s) { return qRed(s.pixel(20, 600)) < qRed(plain) - 8; };
    input().chord(FakeInput::alt, FakeInput::two);
    sync();
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(veiled(desktop_->screenshot())) << "Alt+2 froze while another program held it";

    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            wl::pumpEvents();
            return !tray->items().isEmpty();
        },
        10s));
    const QString item = tray->items().first();
    auto lit = [](QRgb c) { return qRed(c) + qGreen(c) + qBlue(c) > 90; };
    // Opens the panel from the icon in the second output's top-right corner; its rectangle.
    auto openPanel = [&] {
        input().move(2400, 10);
        EXPECT_TRUE(tray->activate(item, 2400, 10));
        const QImage shot = expectScreen(
            [&](const QImage& s) { return wl::count(s, QRect(2200, 40, 340, 150), lit) > 340 * 150 * 8 / 10; },
            "panel below the tray", 5000);
        sync();
        const QImage settled = desktop_->screenshot();
        int top = 0, left = 2560, right = 1280;
        while (top < 200 && !lit(settled.pixel(2300, top))) ++top;
        for (int x = 1280; x < 2560; ++x) {
            if (lit(settled.pixel(x, top + 60))) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        return std::make_pair(settled, QRect(QPoint(left, top), QPoint(right, top + 200)));
    };
    const auto [shot, panel] = openPanel();
    desktop_->keep(shot, testName() + "-panel-alt2-taken");
    // The darkest ink of each tile's key caption, the second row of text from the tile's bottom
    // (the panel's layout, as the X11 test reads it).
    auto darkest = [&](const QImage& s, int tile) {
        const int w = (panel.width() - 40) / 3;
        int least = 255;
        for (int y = panel.top() + 125; y < panel.top() + 150; ++y)
            for (int x = panel.left() + 20 + tile * (w + 10) + w / 4;
                 x < panel.left() + 20 + tile * (w + 10) + 3 * w / 4; ++x)
                least = std::min(least, qGray(s.pixel(x, y)));
        return least;
    };
    EXPECT_GT(darkest(shot, 1), darkest(shot, 0) + 20) << "the taken key's caption is not fainter";
    EXPECT_NEAR(darkest(shot, 2), darkest(shot, 0), 10);
    input().click(300, 300);  // closes the panel
    expectScreen([&](const QImage& s) { return wl::count(s, QRect(2200, 40, 340, 150), lit) == 0; }, "panel closed",
                 5000);

    // The other program lets Alt+2 go; the panel's next opening takes it.
    ASSERT_TRUE(kglobalaccel("setShortcut", {other, QVariant::fromValue(QList<int>{}), present | noAutoloading}));
    const auto [again, panel2] = openPanel();
    EXPECT_NEAR(darkest(again, 1), darkest(again, 0), 10)
        << "the caption is still struck through (" << desktop_->keep(again, testName() + "-panel-alt2-free") << ")";
    input().click(300, 300);
    input().move(640, 360);
    input().chord(FakeInput::alt, FakeInput::two);
    expectScreen(veiled, "Alt+2 freezes once it is free");
    EXPECT_EQ(timesSaid(line), 1);
}

TEST_F(PlasmaWayland, AnEffectLoadedAgainGetsEverythingBackFromTheProgram) {
    startProgram();
    input().chord(FakeInput::alt, FakeInput::one);
    expectScreen([](const QImage& s) { return haloAround(s, {640, 360}); }, "halo");
    ASSERT_TRUE(desktop_->call("org.kde.KWin", "/Effects", "org.kde.kwin.Effects", "unloadEffect",
                               {QStringLiteral("spotlumen")}));
    expectScreen([](const QImage& s) { return !haloAround(s, {640, 360}); }, "no halo without the effect");
    ASSERT_TRUE(desktop_->call("org.kde.KWin", "/Effects", "org.kde.kwin.Effects", "loadEffect",
                               {QStringLiteral("spotlumen")}));
    expectScreen([](const QImage& s) { return haloAround(s, {640, 360}); }, "halo again");
    // Its keys are held again: Alt+1 turns the halo off.
    sync();
    input().chord(FakeInput::alt, FakeInput::one);
    expectScreen([](const QImage& s) { return !haloAround(s, {640, 360}); }, "halo off by its key");
    EXPECT_TRUE(program_->running());
}

// A KWin that has no Spotlumen effect: the program says what to do, in one line, and goes on
// with what the desktop gives an X11 program (here none: the test desktop has no X server).
TEST(PlasmaWaylandWithoutTheEffect, TheProgramSaysInOneLineHowToGetIt) {
    std::string why;
    if (!wl::KWinDesktop::available(&why)) GTEST_SKIP() << why;
    wl::KWinDesktop::Options options;
    options.effect = false;
    auto desktop = wl::KWinDesktop::start(options, &why);
    ASSERT_TRUE(desktop) << why;
    auto program = desktop->launchSpotlumen();
    ASSERT_TRUE(program);
    ASSERT_TRUE(program->waitExit(15s));
    const std::string err = program->err();
    EXPECT_NE(err.find("Spotlumen needs its KWin effect on Plasma Wayland: install the spotlumen-kwin-effect package"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("log out and in again"), std::string::npos) << err;
    EXPECT_FALSE(desktop->hasBusName("org.spotlumen.Agent"));
    EXPECT_TRUE(desktop->kwinRunning());
}

// Widths of the dark runs along row `y` between x0 and x1.
std::vector<int> darkRuns(const QImage& s, int y, int x0, int x1) {
    std::vector<int> runs;
    int run = 0;
    for (int x = x0; x <= x1; ++x) {
        if (qRed(s.pixel(x, y)) < 0x8c) {
            ++run;
        } else if (run) {
            runs.push_back(run);
            run = 0;
        }
    }
    return runs;
}

class PlasmaWaylandLens : public PlasmaWayland, public ::testing::WithParamInterface<int> {};

TEST_P(PlasmaWaylandLens, MagnifiesTheWindowLiveAndNeverShowsItself) {
    const int zoom = GetParam();
    writeSettings("[General]\nzoomLevel=" + std::to_string(zoom == 3 ? 1 : 0) + "\n");
    startProgram();
    input().move(640, 360);
    input().chord(FakeInput::alt, FakeInput::three);
    // The stripes are 8 pixels wide outside the lens and 8 × zoom inside it; the lens (480 × 270)
    // is centred on the pointer, and its middle row shows no frame of itself.
    const QImage shot = expectScreen(
        [zoom](const QImage& s) {
            const std::vector<int> runs = darkRuns(s, 360, 440, 840);
            int magnified = 0;
            for (int r : runs) magnified += std::abs(r - 8 * zoom) <= 2 ? 1 : 0;
            return magnified >= 2;
        },
        "magnified stripes");
    // Outside the lens the window is as it was.
    for (int r : darkRuns(shot, 360, 0, 300)) EXPECT_NEAR(r, 8, 1);
    // Upright: the band 30 rows below the pointer shows 30 × zoom rows below it, as tall as
    // zoom × 8, and nowhere above the pointer inside the lens.
    const int bandTop = 360 + 30 * zoom;
    EXPECT_GT(wl::count(shot, QRect(500, bandTop + 1, 280, 8 * zoom - 2), isBand), 200 * (8 * zoom - 2))
        << desktop_->keep(shot, testName() + "-band");
    EXPECT_EQ(wl::count(shot, QRect(500, 240, 280, 110), isBand), 0);
    // Live: a move shows another part at once, still magnified, with no lens inside the lens.
    input().move(660, 360);
    expectScreen(
        [zoom](const QImage& s) {
            const std::vector<int> runs = darkRuns(s, 360, 460, 860);
            int magnified = 0;
            for (int r : runs) magnified += std::abs(r - 8 * zoom) <= 2 ? 1 : 0;
            const int yellow = wl::count(s, QRect(560, 300, 200, 120), isHaloRing);
            return magnified >= 2 && yellow == 0;
        },
        "lens after a move");
    // Live while the pointer rests: the window turns its band red, and the lens shows it at once.
    input().tap(48);  // B
    const int redTop = 360 + 30 * zoom;
    expectScreen(
        [&](const QImage& s) {
            auto red = [](QRgb c) { return qRed(c) > 190 && qGreen(c) < 70; };
            return wl::count(s, QRect(520, redTop + 2, 240, 8 * zoom - 4), red) > 200 * (8 * zoom - 4);
        },
        "the lens shows the window's change");
    input().tap(FakeInput::esc);
    expectScreen(
        [](const QImage& s) {
            for (int r : darkRuns(s, 360, 300, 1000))
                if (std::abs(r - 8) > 1) return false;
            return true;
        },
        "lens closed");
}

INSTANTIATE_TEST_SUITE_P(Zoom, PlasmaWaylandLens, ::testing::Values(2, 3));

TEST_F(PlasmaWayland, ASecondLaunchSaysSpotlumenRunsAndLeavesOneProgram) {
    startProgram();
    auto second = desktop_->launchSpotlumen();
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->waitExit(10s)) << "the second launch still runs";
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_NE(second->err().find("already running"), std::string::npos) << second->err();
    EXPECT_TRUE(program_->running());
    // The first one still answers its hot keys.
    input().chord(FakeInput::alt, FakeInput::one);
    expectScreen([](const QImage& s) { return haloAround(s, {640, 360}); }, "halo of the first program");
}

}  // namespace
