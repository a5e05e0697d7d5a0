// The pointer-highlighting controller: settings, windows, tracking, clicks and freeze mode.
#include "Controller.h"

#include <algorithm>

#include "Shapes.h"
#include "Style.h"
#include "platform/MainThread.h"

using platform::ClickEvent;
using platform::EventType;
using platform::Point;
using platform::PreferenceValue;
using platform::Transaction;

namespace {

constexpr const char* haloSizeKey = "haloSize";
constexpr const char* autoOffKey = "haloAutoOff";

std::int64_t readSetting(const platform::Preferences& prefs, const char* key, std::int64_t fallback) {
    PreferenceValue v = prefs.object(key);
    return v.kind == PreferenceValue::Kind::integer ? v.integer : fallback;
}

constexpr std::uint32_t clickMask = platform::EventMask::leftMouseDown | platform::EventMask::rightMouseDown;

}  // namespace

Controller::Controller(platform::Platform& platform)
    : platform_(platform),
      haloSize_(readSetting(platform.preferences(), haloSizeKey, 1)),
      autoOff_(readSetting(platform.preferences(), autoOffKey, 0)),
      lastMove_(platform.now()) {}

// ---- Settings ------------------------------------------------------------------------------

void Controller::setEnabled(bool enabled) {
    enabled_ = enabled;
    if (!enabled_ && frozen_) setFrozen(false);
    orderWindows();
    if (!enabled_) clearMarkers();
    updateTracking();
    if (onChange) onChange();
}

void Controller::setHaloSize(std::int64_t size) {
    haloSize_ = size;
    platform_.preferences().setInteger(haloSizeKey, haloSize_);
    double r = selectedRadius();
    for (auto& w : windows_) w->setHaloRadius(r);
    if (onChange) onChange();
}

void Controller::setAutoOff(std::int64_t autoOff) {
    autoOff_ = autoOff;
    platform_.preferences().setInteger(autoOffKey, autoOff_);
    requestTick();  // the next tick measures the rest against the new delay
    if (onChange) onChange();
}

// On screen while the halo is switched on, off it otherwise.
void Controller::orderWindows() {
    for (auto& w : windows_) {
        if (enabled_) {
            w->orderFrontRegardless();
        } else {
            w->orderOut();
        }
    }
}

double Controller::selectedRadius() const {
    const auto& sizes = Style::haloSizes();
    return sizes[Style::entryIndex(haloSize_, sizes.size())].radius;
}

// ---- Markers -------------------------------------------------------------------------------

void Controller::clearMarkers() {
    for (auto& [layer, id] : markers_) layer->removeFromSuperlayer();
    markers_.clear();
    counter_ = 0;
}

void Controller::resetNumbers() { clearMarkers(); }

std::vector<platform::LayerRef> Controller::markerLayers() const {
    std::vector<platform::LayerRef> layers;
    for (const auto& [layer, id] : markers_) layers.push_back(layer);
    return layers;
}

void Controller::removeMarker(std::int64_t id) {
    auto it = std::find_if(markers_.begin(), markers_.end(), [id](const auto& m) { return m.second == id; });
    if (it == markers_.end()) return;  // already evicted or cleared
    platform::LayerRef layer = it->first;
    markers_.erase(it);
    layer->removeFromSuperlayer();
}

// ---- Monitoring and tracking ---------------------------------------------------------------

void Controller::start() {
    std::weak_ptr<Controller> weak = weak_from_this();
    buildWindows();
    platform_.observeScreenChanges([weak] {
        platform::assertMainThread();
        if (auto self = weak.lock()) self->buildWindows();
    });
    globalClicks_ = platform_.addGlobalClickMonitor(clickMask, [weak](const ClickEvent& e) {
        platform::assertMainThread();
        if (auto self = weak.lock()) self->click(e, false);
    });
    localClicks_ = platform_.addLocalClickMonitor(clickMask, [weak](const ClickEvent& e) {
        platform::assertMainThread();
        auto self = weak.lock();
        return self ? self->localClick(e) : true;
    });
    started_ = true;
    updateTracking();
}

void Controller::updateTracking() {
    if (!started_) return;
    if (!enabled_) {
        // Nothing to follow: no observer and no timer wake the program while the halo is off.
        if (motion_) platform_.removePointerMotionObserver(*motion_);
        motion_.reset();
        if (tick_) tick_->invalidate();
        tick_.reset();
        return;
    }
    if (!motion_) {
        std::weak_ptr<Controller> weak = weak_from_this();
        // The halo on the pointer follows it by itself: motion tells the rests and the screen.
        motion_ = platform_.addCoarsePointerMotionObserver([weak] {
            platform::assertMainThread();
            if (auto self = weak.lock()) self->trackCursor();
        });
        // Switched on: the halo is placed at the pointer now, so that the windows' first frame
        // shows it rather than a frame later.
        trackCursor();
    }
    requestTick();  // the first tick after switching on counts as movement
}

void Controller::requestTick() { scheduleTick(platform_.now() + trackingInterval); }

void Controller::scheduleTick(double due) {
    if (!started_ || !enabled_) return;
    // One timer at a time: a tick due by then already serves, and it arms the next one itself.
    if (tick_ && tick_->isValid() && tickDue_ <= due) return;
    if (tick_) tick_->invalidate();
    std::weak_ptr<Controller> weak = weak_from_this();
    tickDue_ = due;
    tick_ = platform_.scheduleTimer(due - platform_.now(), false, [weak] {
        platform::assertMainThread();
        if (auto self = weak.lock()) {
            self->tick_.reset();
            // Motion had a tick within this frame already: this one waits for the next frame.
            const double next = self->lastTrack_ + trackingInterval;
            if (self->platform_.now() < next - 1e-9) {
                self->scheduleTick(next);
                return;
            }
            self->trackCursor();
        }
    });
}

double Controller::idleDelay() const {
    const auto& delays = Style::haloIdleHide();
    return delays[Style::entryIndex(autoOff_, delays.size())].seconds;
}

void Controller::armIdleDeadline() {
    // The halo fades at the first tick after the rest has lasted longer than the delay; while it
    // is faded, frozen or never fades, only motion or a change of mode brings the next tick.
    const double delay = idleDelay();
    if (haloIdle_ || frozen_ || !(delay > 0)) return;
    scheduleTick(lastMove_ + delay + trackingInterval);
}

bool Controller::isOverlay(const platform::Panel* panel) const {
    return panel &&
           std::any_of(windows_.begin(), windows_.end(), [panel](const auto& w) { return &w->panel() == panel; });
}

// Answers whether the press goes on to its window: frozen overlays keep theirs.
bool Controller::localClick(const ClickEvent& event) {
    if (frozen_ && isOverlay(event.window)) {
        click(event, true);
        return false;
    }
    return true;
}

void Controller::buildWindows() {
    clearMarkers();
    for (auto& w : windows_) w->close();
    std::vector<std::unique_ptr<OverlayWindow>> built;
    for (const platform::Screen& screen : platform_.screens()) {
        built.push_back(std::make_unique<OverlayWindow>(platform_, screen));
    }
    windows_ = std::move(built);
    double r = selectedRadius();
    for (auto& w : windows_) w->setHaloRadius(r);
    for (auto& w : windows_) w->setFrozen(frozen_);
    orderWindows();
    if (!enabled_) clearMarkers();
    requestTick();  // the new halos are placed at the pointer
}

void Controller::trackCursor() {
    if (!enabled_) return;
    Point p = platform_.pointerLocation();
    double now = platform_.now();
    lastTrack_ = now;
    if (p.x != lastMouse_.x || p.y != lastMouse_.y) {
        lastMouse_ = p;
        lastMove_ = now;
    }
    const double delay = idleDelay();
    bool idle = !frozen_ && delay > 0 && now - lastMove_ > delay;

    if (idle != haloIdle_) {
        haloIdle_ = idle;
        Transaction::Scope fade(idle ? Style::haloFadeOut : Style::haloFadeIn);
        for (auto& w : windows_) w->halo()->setOpacity(idle ? 0 : 1);
    }

    {
        Transaction::Scope place(std::nullopt, true);
        for (auto& w : windows_) {
            bool inside = w->contains(p);
            w->halo()->setHidden(!inside);
            if (inside) w->halo()->setPosition(w->local(p));
        }
    }
    armIdleDeadline();
}

// ---- Clicks --------------------------------------------------------------------------------

void Controller::click(const ClickEvent& event, bool persistent) {
    if (!enabled_) return;
    // Where the press happened, not where the pointer is by now.
    const Point p = event.location;
    auto it = std::find_if(windows_.begin(), windows_.end(), [p](const auto& w) { return w->contains(p); });
    if (it == windows_.end()) return;
    OverlayWindow& window = **it;
    Point q = window.local(p);
    const platform::ColorRef& color =
        event.type == EventType::rightMouseDown ? Style::rightClick() : Style::leftClick();

    Shapes::ripple(q, color, window);
    if (event.clickCount >= 2) return;

    if (markers_.empty()) counter_ = 0;
    counter_ += 1;
    platform::LayerRef marker = Shapes::marker(q, persistent ? std::optional<std::int64_t>(counter_) : std::nullopt,
                                               color, window.scale(), persistent);
    window.insertMarker(marker);
    nextMarkerID_ += 1;
    std::int64_t id = nextMarkerID_;
    markers_.emplace_back(marker, id);

    std::size_t cap = static_cast<std::size_t>(persistent ? Style::freezeMaxMarkers : Style::maxMarkers);
    while (markers_.size() > cap) {
        platform::LayerRef oldest = markers_.front().first;
        markers_.erase(markers_.begin());
        oldest->removeFromSuperlayer();
    }
    if (persistent) return;

    // Full opacity for the hold, then a linear fade; the model opacity 0 keeps it invisible once
    // the animation ends and until the removal runs.
    double total = Style::markerHold + Style::markerFade;
    platform::KeyframeAnimation life("opacity");
    life.values = {1.0, 1.0, 0.0};
    life.keyTimes = {0.0, Style::markerHold / total, 1.0};
    life.duration = total;
    {
        Transaction::Scope noFade(std::nullopt, true);
        marker->setOpacity(0);
    }
    marker->addAnimation(life, "life");

    std::weak_ptr<Controller> weak = weak_from_this();
    platform_.after(total, [weak, id] {
        platform::assertMainThread();
        if (auto self = weak.lock()) self->removeMarker(id);
    });
}

// ---- Freeze --------------------------------------------------------------------------------

void Controller::toggleFreeze() {
    if (!frozen_ && !enabled_) {
        enabledByFreeze_ = true;
        setEnabled(true);
    }
    setFrozen(!frozen_);
}

void Controller::setFrozen(bool frozen) {
    bool old = frozen_;
    frozen_ = frozen;
    if (old == frozen_) return;
    clearMarkers();
    // Every window's banner is made before the first one takes clicks.
    if (frozen_)
        for (auto& w : windows_) w->prepareFrozenLook();
    for (auto& w : windows_) w->setFrozen(frozen_);
    requestTick();  // frozen, a faded halo comes back; thawed, the rest counts again
    if (!frozen_ && enabledByFreeze_) {
        enabledByFreeze_ = false;
        setEnabled(false);
    }
    if (onChange) onChange();
}
