// What both real backends take alike from Qt's application and event loop: the application
// itself, quitting, the media clock, timers and main-queue blocks, serial queues, the settings and
// the login item, and the notices for the user. A backend derives from it and adds its windows,
// screens, input and capture.
#pragma once

#include <QApplication>
#include <memory>

#include "platform/Platform.h"
#include "platform/XdgAutostart.h"
#include "platform/x11/TimerService.h"
#include "platform/x11/X11Preferences.h"
#include "platform/x11/X11StatusItem.h"

namespace platform::x11 {

class QtPlatform : public Platform {
public:
    // The program's Qt application, on whatever platform plugin QT_QPA_PLATFORM names: an
    // accessory, which closing its panel does not end.
    static std::unique_ptr<QApplication> makeApplication(int& argc, char** argv);

    void run() override { app_->exec(); }
    // Quits at once, once the settings' writer has put the last change on disk (a few
    // milliseconds; at most a second on a stuck disk). Nothing else needs tearing down: the
    // display server (or the compositor's agent) frees whatever a client that goes held, so no
    // join of a thread or call over a bus can make quitting wait. Sanitizer builds leave through
    // the event loop and the teardown, for their leak check.
    void terminate() override;
    std::int64_t processId() const override;

    double now() const override;
    TimerRef scheduleTimer(double interval, bool repeats, std::function<void()> block) override;
    void async(std::function<void()> block) override;
    void after(double delay, std::function<void()> block) override;
    std::shared_ptr<SerialQueue> createSerialQueue(const std::string& label) override;

    Preferences& preferences() override;
    LoginItem* loginItem() override;

protected:
    explicit QtPlatform(std::unique_ptr<QApplication> app) : app_(std::move(app)) {}
    // Said once on stderr and in the tray; the status item and the settings use it.
    UserNotices& notices() { return notices_; }

private:
    // Declared first: the application outlives every service, the backend's own included.
    std::unique_ptr<QApplication> app_;
    TimerService timers_;
    UserNotices notices_;  // before the preferences that use it
    std::unique_ptr<X11Preferences> preferences_;
    std::unique_ptr<XdgAutostart> loginItem_;
};

}  // namespace platform::x11
