// The GoogleTest fixture of the end-to-end tests: a fresh Desktop for every test, whose
// screenshots and logs go to <build>/e2e-screenshots/<Suite.Test>/, and which, when the test
// has failed, keeps a screenshot of the whole screen and every process's log there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/Desktop.h"
#include "support/Pixels.h"

namespace e2e {

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the desktop; tests call it first: ASSERT_TRUE(startDesktop());
    bool startDesktop(const DesktopOptions& options = {}) { return desktop_.start(options); }
    Desktop& desktop() { return desktop_; }

    // Launches the program and waits until its tray icon is on screen and painted, on any kind
    // of tray (see Desktop::waitForTrayIconArea); null (with a failure) if either does not happen.
    Process* startProgramWithIcon(const EnvironmentChanges& changes = {});

    // <build>/e2e-screenshots/<Suite.Test>
    static std::filesystem::path artifactDirOfCurrentTest();

private:
    Desktop desktop_;
};

}  // namespace e2e
