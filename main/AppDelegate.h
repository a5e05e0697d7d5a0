// The application delegate: owns the controllers and the status item, runs the launch sequence,
// binds the hot keys, and keeps the status icon in step with the controllers through refresh.
#pragma once

#include <memory>

#include "Controller.h"
#include "platform/Platform.h"

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
    explicit AppDelegate(platform::Platform& platform);
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The launch sequence; runs once, when the event loop has started. The delegate must be owned
    // by a shared_ptr by then: every callback it hands out holds it weakly.
    void applicationDidFinishLaunching();

    // Read-only views for inspection.
    const Controller& controller() const { return *controller_; }
    platform::StatusItem* statusItem() const { return statusItem_.get(); }

    // The status icon for a state: frozen wins over enabled.
    static const char* iconName(bool frozen, bool enabled);

private:
    void refresh();

    platform::Platform& platform_;
    std::shared_ptr<Controller> controller_;
    std::unique_ptr<platform::StatusItem> statusItem_;
};
