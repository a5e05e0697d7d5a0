// The program's view of the desktop: windows, screens, pointer and clicks, timers and queues,
// preferences, the status item, global hot keys and the application itself. One backend
// implements it (the X11 one for the program, the scripted one for tests); the program holds a
// Platform& and never asks which backend runs. Each service's own types are declared in a header
// of their own (Screen.h, Panel.h, ClickEvent.h, Timer.h, SerialQueue.h, Preferences.h,
// StatusItem.h, HotKeyService.h), included here since the platform's functions hand them out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ClickEvent.h"
#include "platform/Geometry.h"
#include "platform/HotKeyService.h"
#include "platform/LoginItem.h"
#include "platform/Panel.h"
#include "platform/Popover.h"
#include "platform/Preferences.h"
#include "platform/Screen.h"
#include "platform/SerialQueue.h"
#include "platform/StatusItem.h"
#include "platform/Timer.h"

namespace platform {

class CaptureService;

class Platform {
public:
    virtual ~Platform() = default;

    // Application.
    virtual void run() = 0;  // the event loop; returns after terminate()
    virtual void terminate() = 0;
    virtual std::int64_t processId() const = 0;
    // Runs on the main thread each time the program is launched again while it runs (the new
    // process leaves at once). One observer; a later one replaces it.
    void observeRelaunch(std::function<void()> observer) { relaunchObserver_ = std::move(observer); }
    // The backend's report of such a launch.
    void relaunched() {
        if (relaunchObserver_) {
            auto observer = relaunchObserver_;  // the observer may replace itself
            observer();
        }
    }

    // Screens in the platform's order, the first being the primary one.
    virtual std::vector<Screen> screens() const = 0;
    // Runs on the main thread after every change of the screen set (added, removed, moved,
    // resized, rescaled).
    virtual void observeScreenChanges(std::function<void()> observer) = 0;

    virtual std::unique_ptr<Panel> createPanel(const Rect& contentRect) = 0;

    virtual Point pointerLocation() const = 0;
    // Runs `observer` on the main thread at the frame tick after the pointer has moved: at most
    // once a frame (1/60 s) while it moves, never while it rests. The id is for removing it.
    virtual std::uint64_t addPointerMotionObserver(std::function<void()> observer) = 0;
    // The same for an observer that needs only where the pointer rests and which screen it is on
    // (its layers on the pointer follow it by themselves): a platform may tell it less often while
    // the pointer moves, at once when it enters another screen. Removed like the others.
    virtual std::uint64_t addCoarsePointerMotionObserver(std::function<void()> observer) {
        return addPointerMotionObserver(std::move(observer));
    }
    virtual void removePointerMotionObserver(std::uint64_t id) = 0;
    // Presses addressed to other programs' windows; the monitor cannot change them.
    virtual std::optional<MonitorToken> addGlobalClickMonitor(std::uint32_t mask,
                                                              std::function<void(const ClickEvent&)> handler) = 0;
    // Presses on the program's own windows before they are dispatched; the handler answers
    // whether the press goes on to its window (false swallows it).
    virtual std::optional<MonitorToken> addLocalClickMonitor(std::uint32_t mask,
                                                             std::function<bool(const ClickEvent&)> handler) = 0;

    // Current time in seconds on the media clock (the one animations use).
    virtual double now() const = 0;
    virtual TimerRef scheduleTimer(double interval, bool repeats, std::function<void()> block) = 0;
    virtual void async(std::function<void()> block) = 0;                // main queue, soon
    virtual void after(double delay, std::function<void()> block) = 0;  // main queue, once
    virtual std::shared_ptr<SerialQueue> createSerialQueue(const std::string& label) = 0;

    virtual Preferences& preferences() = 0;
    // Starting the program at the user's login; none where the desktop offers no way to.
    virtual LoginItem* loginItem() { return nullptr; }
    virtual std::unique_ptr<StatusItem> createStatusItem() = 0;
    virtual HotKeyService& hotKeys() = 0;
    // A backend without popovers answers none; one without screen capture answers a service
    // whose content requests fail, so the lens shows its background.
    virtual std::unique_ptr<Popover> createPopover() { return nullptr; }
    virtual CaptureService& capture();

private:
    std::function<void()> relaunchObserver_;
};

}  // namespace platform
