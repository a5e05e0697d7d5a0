// The scripted desktop: an exact, inspectable twin of the real platform on which every behaviour
// test runs. Time moves only when the test advances it; screens, the pointer, clicks, key presses
// and serial-queue work happen only when the test says so; every window, timer, registration and
// preference write the program makes can be read back.
//
// Everything runs on the thread that made the platform, which becomes the main thread. Blocks of
// serial queues run there too, when the test drains them, flagged by runningOffMain().
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ClickMonitors.h"
#include "platform/Observers.h"
#include "platform/Platform.h"
#include "platform/scripted/ScriptedCapture.h"
#include "platform/scripted/ScriptedHotKeys.h"
#include "platform/scripted/ScriptedPanel.h"
#include "platform/scripted/ScriptedPopover.h"
#include "platform/scripted/ScriptedPreferences.h"
#include "platform/scripted/ScriptedStatusItem.h"
#include "platform/scripted/VirtualTime.h"

namespace platform::scripted {

// A serial queue whose blocks wait until the test drains it.
class ScriptedSerialQueue : public platform::SerialQueue {
public:
    explicit ScriptedSerialQueue(std::string label) : label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    void async(std::function<void()> block) override { blocks_.push_back(std::move(block)); }

    int pending() const { return int(blocks_.size()); }
    // Runs blocks in order until none is left, also those posted meanwhile; returns how many ran.
    int drain();

private:
    std::string label_;
    std::deque<std::function<void()>> blocks_;
};

// A login item held in memory: on or off, and whether switching it fails.
class ScriptedLoginItem : public platform::LoginItem {
public:
    bool enabled() const override { return enabled_; }
    bool setEnabled(bool on) override {
        ++switches_;
        if (refuses_) return false;
        enabled_ = on;
        return true;
    }
    void setRefuses(bool refuses) { refuses_ = refuses; }
    int switches() const { return switches_; }

private:
    bool enabled_ = false;
    bool refuses_ = false;
    int switches_ = 0;
};

class ScriptedPlatform : public platform::Platform {
public:
    static constexpr double kStartTime = 1000.0;
    // One screen of 1920×1080 points at the origin, scale 1, display id 1; the pointer at its centre.
    static Screen defaultScreen() { return {{0, 0, 1920, 1080}, 1, 1}; }

    // Marks this thread as the main thread and installs the virtual clock as the media clock.
    ScriptedPlatform();
    // Hands the media clock back to the platform made before it, if one is alive, else to real time.
    ~ScriptedPlatform() override;
    ScriptedPlatform(const ScriptedPlatform&) = delete;
    ScriptedPlatform& operator=(const ScriptedPlatform&) = delete;

    // ---- Platform ----
    void run() override { ++runCalls_; }  // returns at once
    void terminate() override { terminated_ = true; }
    std::int64_t processId() const override { return processId_; }
    std::vector<Screen> screens() const override { return screens_; }
    void observeScreenChanges(std::function<void()> observer) override;
    std::unique_ptr<Panel> createPanel(const Rect& contentRect) override;
    Point pointerLocation() const override { return pointer_; }
    std::uint64_t addPointerMotionObserver(std::function<void()> observer) override;
    void removePointerMotionObserver(std::uint64_t id) override;
    std::optional<MonitorToken> addGlobalClickMonitor(std::uint32_t mask,
                                                      std::function<void(const ClickEvent&)> handler) override;
    std::optional<MonitorToken> addLocalClickMonitor(std::uint32_t mask,
                                                     std::function<bool(const ClickEvent&)> handler) override;
    double now() const override { return time_.now(); }
    TimerRef scheduleTimer(double interval, bool repeats, std::function<void()> block) override;
    void async(std::function<void()> block) override { time_.async(std::move(block)); }
    void after(double delay, std::function<void()> block) override { time_.after(delay, std::move(block)); }
    std::shared_ptr<SerialQueue> createSerialQueue(const std::string& label) override;
    ScriptedPreferences& preferences() override { return preferences_; }
    platform::LoginItem* loginItem() override { return loginItemAvailable_ ? &loginItem_ : nullptr; }
    ScriptedLoginItem& scriptedLoginItem() { return loginItem_; }
    // The backend offers a login item (the default), or none.
    void setLoginItemAvailable(bool available) { loginItemAvailable_ = available; }
    std::unique_ptr<StatusItem> createStatusItem() override;
    ScriptedHotKeys& hotKeys() override { return hotKeys_; }
    // None while popovers are made unavailable.
    std::unique_ptr<Popover> createPopover() override;
    ScriptedCapture& capture() override { return capture_; }

    // ---- Time ----
    // Moves the clock forward, running every timer tick, delayed block and main-queue block due on
    // the way at its own due time, in time order (equal times: in scheduling order); the clock
    // ends at now + seconds. Repeating timers fire at begin + k·interval, every one of them.
    // Layer animations that have ended by then are dropped before each callback and at the end,
    // as the real windows do when they draw. Returns how many callbacks ran.
    int advance(double seconds);
    int advanceTo(double time);
    // Runs the main-queue blocks (and anything else) due now, also those posted meanwhile.
    int runPending();
    int activeTimers() const { return time_.activeTimers(); }
    int pendingBlocks() const { return time_.pendingBlocks(); }
    std::optional<double> nextDueTime() const { return time_.nextDueTime(); }

    // ---- Serial queues ----
    // Runs the blocks of every queue (queues in creation order, blocks in order, also those
    // posted meanwhile) until all are empty; main-queue blocks they post wait for runPending().
    int drainQueues();
    int drainQueue(const std::string& label);
    // Labels of the queues made, in creation order (a label once per queue made).
    std::vector<std::string> queueLabels() const;
    int pendingOnQueues() const;
    // True while a serial queue's block runs (or other code inside an OffMain scope): what the
    // real desktop would run on another thread.
    static bool runningOffMain();
    // Marks the code run during its life as off the main thread.
    class OffMain {
    public:
        OffMain();
        ~OffMain();
        OffMain(const OffMain&) = delete;
        OffMain& operator=(const OffMain&) = delete;
    };

    // ---- Screens: every call is one change and notifies each observer once, synchronously ----
    void setScreens(std::vector<Screen> screens);
    void addScreen(const Screen& screen);
    // The display must be present (std::invalid_argument otherwise).
    void removeScreen(std::uint32_t displayId);
    void moveScreen(std::uint32_t displayId, const Rect& frame);
    void setScale(std::uint32_t displayId, double backingScale);
    int screenObserverCount() const { return int(screenObservers_.size()); }

    // ---- Pointer and clicks ----
    // Frame ticks fall at kStartTime + k·frameInterval; a move of the pointer notifies the motion
    // observers once, at the first frame tick after it (further moves before then share it).
    static constexpr double frameInterval = 1.0 / 60.0;
    void setPointer(Point p);
    int motionObserverCount() const { return int(motionObservers_.size()); }
    // A press, carrying where it happened: at the pointer, or at `location` (a press that the
    // pointer has left by the time it is handled). Without a window it goes to the global
    // monitors whose mask holds its bit; on one of the program's windows it goes to the local
    // monitors, in the order they were added, until one answers false (the press is then
    // swallowed).
    void click(EventType type, int clickCount = 1, Panel* window = nullptr,
               std::optional<Point> location = std::nullopt);
    // A press at the pointer, routed as the desktop routes it: to the topmost visible panel under
    // the pointer that takes clicks (highest level, then ordered front last), else globally.
    // Returns that panel, or nullptr for a global press.
    Panel* clickAtPointer(EventType type, int clickCount = 1);
    bool lastClickSwallowed() const { return lastClickSwallowed_; }
    // While refused, adding a monitor of that kind answers none.
    void setRefuseGlobalMonitor(bool refuse) { refuseGlobal_ = refuse; }
    void setRefuseLocalMonitor(bool refuse) { refuseLocal_ = refuse; }
    int globalMonitorCount() const { return monitors_.globalCount(); }
    int localMonitorCount() const { return monitors_.localCount(); }

    // ---- Panels ----
    // The panels alive now, in creation order; a panel leaves the list when its owner drops it.
    const std::vector<ScriptedPanel*>& panels() const { return panels_; }
    std::vector<ScriptedPanel*> visiblePanels() const;
    int panelsCreated() const { return panelsCreated_; }
    // The scripted panel behind a panel the program holds (nullptr for nullptr).
    static ScriptedPanel* scripted(Panel* panel) { return static_cast<ScriptedPanel*>(panel); }

    // ---- Status items ----
    // Items made from now on have a button (the default) or none.
    void setStatusItemsHaveButton(bool have) { statusItemsHaveButton_ = have; }
    // The items alive now, in creation order.
    const std::vector<ScriptedStatusItem*>& statusItems() const { return statusItems_; }
    // The button of the newest live item, if it has one.
    ScriptedStatusButton* statusButton() const;
    // Clicks that button; false when there is no button or it has no action.
    bool clickStatusButton();

    // ---- Popovers ----
    // Popovers made from now on exist (the default), or the backend has none.
    void setPopoversAvailable(bool available) { popoversAvailable_ = available; }
    const std::vector<ScriptedPopover*>& popovers() const { return popovers_; }
    // The newest live popover.
    ScriptedPopover* popover() const { return popovers_.empty() ? nullptr : popovers_.back(); }

    // ---- Application ----
    bool terminated() const { return terminated_; }
    int runCalls() const { return runCalls_; }
    void setProcessId(std::int64_t pid) { processId_ = pid; }

private:
    friend class ScriptedPanel;
    friend class ScriptedStatusItem;
    friend class ScriptedPopover;
    void panelCreated(ScriptedPanel* panel);
    void panelDestroyed(ScriptedPanel* panel);
    void statusItemCreated(ScriptedStatusItem* item);
    void statusItemDestroyed(ScriptedStatusItem* item);
    void popoverCreated(ScriptedPopover* popover) { popovers_.push_back(popover); }
    void popoverDestroyed(ScriptedPopover* popover);
    std::uint64_t nextStackingStamp() { return ++stackingStamp_; }

    Screen& screenWithId(std::uint32_t displayId);
    void screensChanged();
    void dropEndedAnimations(double t);

    VirtualTime time_{kStartTime};

    std::vector<Screen> screens_{defaultScreen()};
    std::vector<std::function<void()>> screenObservers_;
    Point pointer_{960, 540};
    Observers motionObservers_;
    bool motionPending_ = false;  // a notification waits for its frame tick
    void notifyMotion();

    ClickMonitors monitors_;
    bool refuseGlobal_ = false;
    bool refuseLocal_ = false;
    bool lastClickSwallowed_ = false;

    std::vector<std::shared_ptr<ScriptedSerialQueue>> queues_;

    std::vector<ScriptedPanel*> panels_;
    int panelsCreated_ = 0;
    std::uint64_t stackingStamp_ = 0;

    std::vector<ScriptedStatusItem*> statusItems_;
    bool statusItemsHaveButton_ = true;

    std::vector<ScriptedPopover*> popovers_;
    bool popoversAvailable_ = true;

    ScriptedPreferences preferences_;
    ScriptedLoginItem loginItem_;
    bool loginItemAvailable_ = true;
    ScriptedHotKeys hotKeys_;
    ScriptedCapture capture_;

    bool terminated_ = false;
    int runCalls_ = 0;
    std::int64_t processId_ = 4242;
};

}  // namespace platform::scripted
