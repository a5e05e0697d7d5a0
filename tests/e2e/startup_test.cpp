// Starting Spotlumen as a new user would: it runs in the background with a "cursorarrow" icon in
// the tray, never takes the focus, stays a single instance, copes with odd or broken settings,
// with no tray host, with no display and with an X server that goes away.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "support/DesktopTest.h"
#include "support/IconMatch.h"

namespace e2e {
namespace {

class Startup : public DesktopTest {
protected:
    // The program's one icon in the tray: shown, and drawn as the plain arrow of the halo-off
    // state, in dark and light ink on the tray's grey. Saves the tray as `shot`.png.
    void expectCursorArrowIcon(const Process& program, const std::string& shot) {
        auto icons = desktop().trayIcons(program.pid());
        ASSERT_EQ(icons.size(), 1u) << "the program should have exactly one tray icon";
        QRect tray, icon;
        // A tray host that has just embedded the icon may still be laying it out: the icon is
        // judged once it looks right, or as it looks after a few seconds.
        Ink ink;
        IconMatch match;
        int area = 0;
        desktop().waitFor(
            [&] {
                tray = desktop().geometry(desktop().trayWindow());
                icon = desktop().geometry(icons[0]);
                if (!tray.contains(icon)) return false;
                QImage trayShot = desktop().grab(tray);
                QRgb background = commonest(trayShot, trayShot.rect());
                QImage iconShot = desktop().grab(icon);
                ink = inkIn(iconShot, iconShot.rect(), background);
                area = icon.width() * icon.height();
                match = matchIcon(iconShot, background);
                return ink.dark > area / 40 && ink.light > area / 40 && match.name == "cursorarrow" &&
                       match.score > 0.6 && match.score > match.runnerUp + 0.1;
            },
            5s);
        desktop().saveScreenshot(shot, tray);
        ASSERT_TRUE(tray.contains(icon)) << "the icon lies outside the tray";
        // Dark outline and light glyph, each a real part of the icon, not a stray pixel.
        EXPECT_GT(ink.dark, area / 40) << "no dark ink in the icon";
        EXPECT_GT(ink.light, area / 40) << "no light ink in the icon";
        EXPECT_EQ(match.name, "cursorarrow")
            << "the icon looks most like " << match.name << " (" << match.score << " against " << match.runnerUp << ")";
        EXPECT_GT(match.score, 0.6) << "the icon matches no drawing well";
        EXPECT_GT(match.score, match.runnerUp + 0.1) << "the icon is not clearly one drawing";
    }

    // Outside the tray and the windows listed, the screen still shows the plain desktop: no
    // window of the program covers or blanks it while the halo is off.
    void expectDesktopUncovered(const std::vector<QRect>& others = {}) {
        QImage screen = desktop().grab();
        ASSERT_FALSE(screen.isNull());
        QRect tray = desktop().geometry(desktop().trayWindow());
        int plain = 0, counted = 0;
        // Every 7th pixel of every 7th row is enough to find a covered part.
        for (int y = 0; y < screen.height(); y += 7)
            for (int x = 0; x < screen.width(); x += 7) {
                QPoint p(x, y);
                if (tray.adjusted(-4, -4, 4, 4).contains(p)) continue;
                bool inOther = false;
                for (const QRect& r : others) inOther = inOther || r.contains(p);
                if (inOther) continue;
                ++counted;
                plain += distance(screen.pixel(p), DesktopOptions{}.background) <= 4;
            }
        EXPECT_EQ(plain, counted) << "parts of the desktop are covered";
    }
};

TEST_F(Startup, ShowsTheCursorArrowIconInTheTrayAndKeepsRunning) {
    ASSERT_TRUE(startDesktop());
    QRect tray = desktop().geometry(desktop().trayWindow());
    QImage empty = desktop().grab(tray);
    ASSERT_TRUE(isUniform(empty, empty.rect())) << "the empty tray should be one plain colour";
    desktop().saveScreenshot("tray-before", tray);

    Process* program = startProgramWithIcon();
    ASSERT_NE(program, nullptr);
    expectCursorArrowIcon(*program, "tray-after");

    // A user moves the pointer over both monitors: the program keeps running, icon unchanged.
    for (QPoint p : {QPoint(100, 100), QPoint(1919, 540), QPoint(1920, 540), QPoint(3839, 1079), QPoint(960, 540)})
        desktop().movePointer(p);
    EXPECT_TRUE(program->running()) << program->describe() << "\n" << program->output();
    expectDesktopUncovered();
    expectCursorArrowIcon(*program, "tray-later");
    desktop().saveScreenshot("screen");
}

TEST_F(Startup, NeverTakesTheFocusNorShowsInTheTaskBar) {
    ASSERT_TRUE(startDesktop());
    QRect frame(300, 200, 640, 400);
    xcb_window_t editor = desktop().createClientWindow(frame, "the presenter's slides");
    ASSERT_NE(editor, 0u);

    Process* program = startProgramWithIcon();
    ASSERT_NE(program, nullptr);
    for (QPoint p : {QPoint(500, 400), QPoint(2500, 300), QPoint(700, 500)}) desktop().movePointer(p);
    desktop().sync();

    EXPECT_EQ(desktop().focus(), editor) << "the keyboard focus moved away from the user's window";
    for (xcb_window_t w : desktop().managedClients())
        EXPECT_NE(desktop().pidOf(w), program->pid())
            << "window 0x" << std::hex << w << " (" << desktop().title(w) << ") is managed like an application window";
    // Every window of the program that is on screen, except its tray icon, stays out of the
    // window manager's hands (no frame, no task-bar entry, no focus).
    auto icons = desktop().trayIcons(program->pid());
    for (xcb_window_t w : desktop().windowsOfPid(program->pid(), true)) {
        bool icon = std::find(icons.begin(), icons.end(), w) != icons.end();
        if (desktop().viewable(w) && !icon) {
            EXPECT_TRUE(desktop().overrideRedirect(w)) << "window 0x" << std::hex << w << " is a managed window";
        }
    }
    expectDesktopUncovered({desktop().geometry(desktop().topLevelOf(editor))});
    desktop().saveScreenshot("screen");
}

TEST_F(Startup, SecondLaunchSaysAlreadyRunningAndLeavesTheFirstAlone) {
    ASSERT_TRUE(startDesktop());
    Process* first = startProgramWithIcon();
    ASSERT_NE(first, nullptr);
    xcb_window_t icon = desktop().trayIcons(first->pid()).at(0);

    Process* second = desktop().launchProgram();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->waitExit(15s)) << "the second launch keeps running";
    EXPECT_EQ(second->exitCode(), 0) << second->describe();
    EXPECT_NE(second->output().find("already running"), std::string::npos)
        << "the second launch said: " << second->output();

    EXPECT_TRUE(first->running()) << first->describe();
    auto icons = desktop().trayIcons(first->pid());
    EXPECT_EQ(icons, std::vector<xcb_window_t>{icon}) << "the first one's tray icon changed";
    expectCursorArrowIcon(*first, "tray-after-second-launch");
}

// Settings of the wrong kind or out of range: the program starts as if they were not there, and
// leaves the file as the user wrote it.
class StartupWithSettings : public Startup, public ::testing::WithParamInterface<const char*> {};

TEST_P(StartupWithSettings, StartsNormallyAndLeavesTheFileAlone) {
    std::string value = GetParam();
    std::string raw = "[General]\nhaloSize=" + value + "\nhaloAutoOff=" + value + "\nzoomLevel=" + value + "\n";
    ASSERT_TRUE(startDesktop());
    desktop().writeSettings(raw);

    Process* program = startProgramWithIcon();
    ASSERT_NE(program, nullptr);
    expectCursorArrowIcon(*program, "tray");
    desktop().movePointer(1000, 500);
    EXPECT_TRUE(program->running()) << program->describe() << "\n" << program->output();
    EXPECT_EQ(desktop().readSettings(), raw) << "the settings file changed while running";
    program->stop();
    EXPECT_EQ(desktop().readSettings(), raw) << "the settings file changed at exit";
}

INSTANTIATE_TEST_SUITE_P(OddValues, StartupWithSettings, ::testing::Values("7", "abc", "-3", "99999999999999999999999"),
                         [](const auto& info) { return "value" + std::to_string(info.index); });

TEST_F(Startup, BrokenSettingsFileStartsAndStaysByteForByte) {
    // Random bytes with fragments of the real format in between: NULs, invalid UTF-8, half
    // sections and keys.
    std::mt19937 random(20240917);
    std::string garbage;
    for (int i = 0; i < 3000; ++i) {
        garbage.push_back(static_cast<char>(random() & 0xff));
        if (i % 500 == 250) garbage += "\n[General\nhaloSize=\xff\xfe\x00\n=zoomLevel\n[\n";
    }
    garbage += std::string("\0\0haloAutoOff", 13);
    ASSERT_TRUE(startDesktop());
    desktop().writeSettings(garbage);

    Process* program = startProgramWithIcon();
    ASSERT_NE(program, nullptr);
    expectCursorArrowIcon(*program, "tray");
    EXPECT_TRUE(program->running()) << program->describe() << "\n" << program->output();
    EXPECT_EQ(desktop().readSettings(), garbage) << "the broken settings file was changed";
    program->stop();
    EXPECT_EQ(desktop().readSettings(), garbage) << "the broken settings file was changed at exit";
}

TEST_F(Startup, WithoutATrayHostKeepsRunningAndShowsTheIconOnceOneStarts) {
    DesktopOptions options;
    options.tray = false;
    ASSERT_TRUE(startDesktop(options));
    Process* program = desktop().launchProgram();
    ASSERT_NE(program, nullptr);
    // The program is up once it holds the display's single-instance selection.
    ASSERT_TRUE(desktop().waitFor(
        [&] { return !program->running() || desktop().selectionOwner("_SPOTLUMEN_INSTANCE_S0") != XCB_NONE; }, 15s));
    desktop().movePointer(2000, 600);
    ASSERT_TRUE(program->running()) << program->describe() << "\n" << program->output();
    expectDesktopUncovered();

    // Tray hosts often start after the programs of a session: the icon appears when one does.
    ASSERT_TRUE(desktop().startTray());
    ASSERT_TRUE(desktop().waitForTrayIcon(program->pid())) << "no icon once the tray host started";
    ASSERT_TRUE(desktop().waitFor([&] {
        QImage shot = desktop().grab(desktop().geometry(desktop().trayIcons(program->pid()).at(0)));
        return !isUniform(shot, shot.rect(), 8);
    })) << "the icon stays blank";
    expectCursorArrowIcon(*program, "tray-started-later");
    EXPECT_TRUE(program->running()) << program->describe();
}

TEST_F(Startup, WithoutACompositingManagerShowsTheIconAndBlanksNothing) {
    DesktopOptions options;
    options.compositor = false;
    ASSERT_TRUE(startDesktop(options));
    Process* program = startProgramWithIcon();
    ASSERT_NE(program, nullptr);
    expectCursorArrowIcon(*program, "tray");
    for (QPoint p : {QPoint(300, 300), QPoint(2900, 800)}) desktop().movePointer(p);
    expectDesktopUncovered();
    EXPECT_TRUE(program->running()) << program->describe();
    desktop().saveScreenshot("screen");
}

TEST_F(Startup, WithoutADisplaySaysSoInOneLineAndFails) {
    DesktopOptions none;
    none.xServer = false;
    ASSERT_TRUE(startDesktop(none));
    for (const auto& display : {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(display ? "DISPLAY empty" : "DISPLAY unset");
        Process* program = desktop().launchProgram({}, {{"DISPLAY", display}});
        ASSERT_NE(program, nullptr);
        ASSERT_TRUE(program->waitExit(15s)) << "the program waits for a display that is not there";
        ASSERT_TRUE(program->exitCode().has_value()) << program->describe();
        EXPECT_NE(*program->exitCode(), 0);
        std::string said = program->output();
        while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
        EXPECT_FALSE(said.empty()) << "the program said nothing";
        EXPECT_EQ(said.find('\n'), std::string::npos) << "more than one line:\n" << said;
        EXPECT_NE(said.find("DISPLAY is not set"), std::string::npos) << said;
    }
}

// --help and --version on a full disk fail, with a line on stderr, instead of exiting 0 with
// nothing written.
TEST(Arguments, OutputThatCannotBeWrittenFails) {
    for (const char* arg : {"--help", "--version"}) {
        SCOPED_TRACE(arg);
        // stderr to the pipe read here, stdout to the full device.
        const std::string command = std::string(SPOTLUMEN_BINARY_DIR) + "/spotlumen " + arg + " 2>&1 >/dev/full";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string said;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) said += buffer;
        const int status = ::pclose(pipe);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(said, "spotlumen: cannot write to standard output: No space left on device\n");
    }
}

TEST_F(Startup, LostXServerEndsTheProgramWithoutAHang) {
    ASSERT_TRUE(startDesktop());
    Process* program = startProgramWithIcon();
    ASSERT_NE(program, nullptr);
    desktop().killXServer();
    ASSERT_TRUE(program->waitExit(10s)) << "the program hangs after its X server went away";
    EXPECT_TRUE(program->exitCode().has_value()) << program->describe() << "\n" << program->err();
}

}  // namespace
}  // namespace e2e
