// The services both real backends take alike from Qt.
#include "platform/x11/QtPlatform.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/x11/ThreadQueue.h"

namespace platform::x11 {

// Provides what a backend needs besides windows and input: start-up, quitting, the clock, timers,
// main-thread blocks, queues, settings and the login item. Timers and blocks are handed on to
// helpers, and a timer's block checks its thread before it runs. Settings and the login item are
// made at first use and then kept, so quitting flushes the settings only if something asked for
// them.
std::unique_ptr<QApplication> QtPlatform::makeApplication(int& argc, char** argv) {
    QCoreApplication::setOrganizationName("Spotlumen");
    QCoreApplication::setApplicationName("Spotlumen");
    auto app = std::make_unique<QApplication>(argc, argv);
    // An accessory: no window of ours is a main window, and closing the panel ends nothing.
    QApplication::setQuitOnLastWindowClosed(false);
    markMainThread();
    return app;
}

void QtPlatform::terminate() {
    if (preferences_) preferences_->flush(1000);
#if defined(__SANITIZE_ADDRESS__)  // GCC and Clang define it for -fsanitize=address
    QCoreApplication::quit();
#else
    // _Exit runs no destructors or atexit handlers and need not write out stdio buffers, so output
    // still buffered could be lost without this flush.
    std::fflush(nullptr);
    std::_Exit(0);
#endif
}

std::int64_t QtPlatform::processId() const { return std::int64_t(::getpid()); }

double QtPlatform::now() const { return mediaTime(); }

TimerRef QtPlatform::scheduleTimer(double interval, bool repeats, std::function<void()> block) {
    return timers_.schedule(interval, repeats, [block = std::move(block)] {
        assertMainThread();
        block();
    });
}

void QtPlatform::async(std::function<void()> block) { postToMain(std::move(block)); }

void QtPlatform::after(double delay, std::function<void()> block) { postToMainAfter(delay, std::move(block)); }

std::shared_ptr<SerialQueue> QtPlatform::createSerialQueue(const std::string& label) {
    return makeSerialQueue(label);
}

Preferences& QtPlatform::preferences() {
    if (!preferences_) {
        preferences_ = std::make_unique<X11Preferences>();
        preferences_->onProblem([this](const std::string& line) { notices_.say(line); });
    }
    return *preferences_;
}

LoginItem* QtPlatform::loginItem() {
    // When forThisUser gives null, the caller gets null and the next call tries again.
    if (!loginItem_) loginItem_ = XdgAutostart::forThisUser(SPOTLUMEN_APP_ID);
    return loginItem_.get();
}

}  // namespace platform::x11
