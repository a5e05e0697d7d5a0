// The X11 backend in the test's own process, on a private virtual desktop: for tests that drive
// the platform's services directly (panels, input routing) rather than the program. One desktop
// and one platform serve the whole test program, since Qt has one application per process.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/x11/X11Platform.h"
#include "support/Desktop.h"

extern char** environ;

namespace e2e {

class BackendOnDesktop : public ::testing::Environment {
public:
    BackendOnDesktop(DesktopOptions options, const char* name) : options_(options), name_(name) {
        argv_[0] = name_.data();
    }

    void SetUp() override {
        ASSERT_TRUE(desktop.start(options_));
        // This process becomes a client of the desktop, with its sandboxed settings and runtime.
        const e2e::Environment env = desktop.environment();
        std::vector<std::string> drop;
        for (char** e = environ; *e; ++e) {
            std::string name(*e);
            name = name.substr(0, name.find('='));
            if (!env.count(name)) drop.push_back(name);
        }
        for (const auto& name : drop) unsetenv(name.c_str());
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        platform::x11::Start s = platform::x11::start(argc_, argv_);
        ASSERT_TRUE(s.platform) << s.message;
        platform = std::move(s.platform);
    }
    void TearDown() override {
        platform.reset();
        desktop.stop();
    }

    Desktop desktop;
    std::unique_ptr<platform::Platform> platform;

private:
    DesktopOptions options_;
    std::string name_;
    int argc_ = 1;
    char* argv_[2] = {nullptr, nullptr};
};

// Registers the one environment of a test program.
inline BackendOnDesktop* addBackendOnDesktop(DesktopOptions options, const char* name) {
    return static_cast<BackendOnDesktop*>(::testing::AddGlobalTestEnvironment(new BackendOnDesktop(options, name)));
}

// Runs the event loop until `done` holds; false when it does not within `timeout`.
inline bool spinUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout.count()) return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Runs the event loop for a while, for checks that something does not happen.
inline void spinFor(std::chrono::milliseconds time) {
    spinUntil([] { return false; }, time);
}

}  // namespace e2e
