// The end-to-end fixture: a fresh desktop per test, and what a failed test leaves behind.
#include "support/DesktopTest.h"

#include <iostream>

namespace e2e {

std::filesystem::path DesktopTest::artifactDirOfCurrentTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "unknown";
    for (char& c : name)
        if (c == '/') c = '_';
    return std::filesystem::path(SPOTLUMEN_BINARY_DIR) / "e2e-screenshots" / name;
}

void DesktopTest::SetUp() {
    auto dir = artifactDirOfCurrentTest();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);  // what a former run left would mislead
    desktop_.setArtifactDir(dir);
}

void DesktopTest::TearDown() {
    if (HasFailure()) {
        auto shot = desktop_.saveScreenshot("failure");
        desktop_.saveLogs();
        std::cerr << "e2e: kept " << desktop_.artifactDir().string()
                  << (shot.empty() ? " (no screenshot: no X server)" : "") << "\n";
    }
    desktop_.stop();
}

Process* DesktopTest::startProgramWithIcon(const EnvironmentChanges& changes) {
    Process* program = desktop_.launchProgram({}, changes);
    if (!program) return nullptr;
    if (desktop_.statusNotifierTray()) {  // drawn by the tray itself: no window to find
        if (desktop_.waitForTrayIconArea(program->pid()).isEmpty()) {
            ADD_FAILURE() << "no icon of the program appeared in the D-Bus tray; " << program->describe() << "\n"
                          << program->output();
            return nullptr;
        }
        return program;
    }
    xcb_window_t icon = desktop_.waitForTrayIcon(program->pid());
    if (!icon) {
        ADD_FAILURE() << "no tray icon of the program appeared; " << program->describe() << "\n" << program->output();
        return nullptr;
    }
    // Embedded is not yet painted: wait until the icon's area shows something.
    bool painted = desktop_.waitFor([&] {
        QImage shot = desktop_.grab(desktop_.geometry(icon));
        return !shot.isNull() && !isUniform(shot, shot.rect(), 8);
    });
    if (!painted) {
        ADD_FAILURE() << "the program's tray icon stays blank";
        return nullptr;
    }
    return program;
}

}  // namespace e2e
