// The pointer-highlighting controller: one overlay per screen, the halo that follows the pointer
// and fades while it rests, click ripples and markers, freeze mode, and the two persisted halo
// settings (size and auto-off delay).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "OverlayWindow.h"
#include "platform/Platform.h"

class Controller : public std::enable_shared_from_this<Controller> {
public:
    // Reads "haloSize" and "haloAutoOff"; builds no window, writes nothing, calls nothing.
    explicit Controller(platform::Platform& platform);
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Tells the shell that what it shows has changed. Set once, before start().
    std::function<void()> onChange;

    // The halo overlay is switched on. Every assignment runs its work, also with the same value.
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    // Position in Style::haloSizes; persisted under "haloSize".
    std::int64_t haloSize() const { return haloSize_; }
    void setHaloSize(std::int64_t size);
    // Position in Style::haloIdleHide; persisted under "haloAutoOff".
    std::int64_t autoOff() const { return autoOff_; }
    void setAutoOff(std::int64_t autoOff);
    bool frozen() const { return frozen_; }

    // Builds the windows and installs the screen observer and both click monitors; from then on
    // the halo is tracked while it is on. Called once; the controller must be owned by a
    // shared_ptr by then.
    void start();
    // Enters or leaves freeze mode; entering with the halo off lends it for the time of freeze.
    void toggleFreeze();
    // Clears the markers and restarts the numbering; onChange is not called.
    void resetNumbers();

    // Read-only views for inspection.
    const std::vector<std::unique_ptr<OverlayWindow>>& windows() const { return windows_; }
    std::vector<platform::LayerRef> markerLayers() const;
    std::int64_t counter() const { return counter_; }
    std::int64_t lastMarkerID() const { return nextMarkerID_; }
    bool haloIdle() const { return haloIdle_; }

    // Tracking runs at most once per interval: at the pointer's motion, which the platform hands
    // on once a frame, and at the ticks that the idle fade and changes of mode need.
    static constexpr double trackingInterval = 1.0 / 60.0;

private:
    void buildWindows();
    void trackCursor();
    // Follows the pointer's motion while the halo is on, and not at all while it is off.
    void updateTracking();
    // A tracking tick one interval from now, or at `due`, unless one is due by then already.
    void requestTick();
    void scheduleTick(double due);
    // After a tick: the tick that will find the pointer at rest for longer than the delay.
    void armIdleDeadline();
    double idleDelay() const;
    void click(const platform::ClickEvent& event, bool persistent);
    bool localClick(const platform::ClickEvent& event);
    void setFrozen(bool frozen);
    void clearMarkers();
    void removeMarker(std::int64_t id);
    void orderWindows();
    double selectedRadius() const;
    bool isOverlay(const platform::Panel* panel) const;

    platform::Platform& platform_;

    std::vector<std::unique_ptr<OverlayWindow>> windows_;
    std::vector<std::pair<platform::LayerRef, std::int64_t>> markers_;
    std::int64_t nextMarkerID_ = 0;
    std::int64_t counter_ = 0;
    std::optional<platform::MonitorToken> globalClicks_;
    std::optional<platform::MonitorToken> localClicks_;
    bool started_ = false;
    std::optional<std::uint64_t> motion_;  // the pointer-motion observer, while the halo is on
    platform::TimerRef tick_;              // the one pending tick, if any
    double tickDue_ = 0;
    double lastTrack_ = -1e9;  // when trackCursor last ran
    bool enabledByFreeze_ = false;
    bool enabled_ = false;
    std::int64_t haloSize_;
    std::int64_t autoOff_;
    platform::Point lastMouse_{-1, -1};
    double lastMove_;
    bool haloIdle_ = false;
    bool frozen_ = false;
};
