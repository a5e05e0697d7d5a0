// What the control panel shows: six values written by the application shell on every refresh,
// each assignment announced to observers just before it is stored.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

class PanelState {
public:
    PanelState() = default;
    PanelState(const PanelState&) = delete;
    PanelState& operator=(const PanelState&) = delete;

    // The halo is switched on and the screen is not frozen.
    bool halo() const { return halo_; }
    // Freeze mode is on.
    bool frozen() const { return frozen_; }
    // The zoom lens is showing.
    bool zoomOn() const { return zoomOn_; }
    // Positions in Style::zoomLevels(), Style::haloSizes() and Style::haloIdleHide(); stored as
    // given, never checked or clamped.
    std::int64_t zoomLevel() const { return zoomLevel_; }
    std::int64_t haloSize() const { return haloSize_; }
    std::int64_t autoOff() const { return autoOff_; }

    // Each setter announces the change (objectWillChange), then stores: always, also when the
    // value is the one already held.
    void setHalo(bool value);
    void setFrozen(bool value);
    void setZoomOn(bool value);
    void setZoomLevel(std::int64_t value);
    void setHaloSize(std::int64_t value);
    void setAutoOff(std::int64_t value);

    // The will-change notification: `observer` runs before every store, without the new value
    // (read it later, e.g. at the next redraw). Returns a token for unsubscribe. Observing
    // changes none of the six values, so a read-only holder may observe too.
    int subscribeWillChange(std::function<void()> observer) const;
    // Stops the observer of `token`; an unknown token does nothing. Safe from inside a notification.
    void unsubscribe(int token) const;

private:
    // Sends the will-change notification to every observer, in subscription order.
    void objectWillChange();

    template <typename T>
    void assign(T& field, T value) {
        objectWillChange();
        field = value;
    }

    bool halo_ = false;
    bool frozen_ = false;
    bool zoomOn_ = false;
    std::int64_t zoomLevel_ = 0;
    std::int64_t haloSize_ = 1;
    std::int64_t autoOff_ = 0;

    mutable std::map<int, std::function<void()>> observers_;
    mutable int nextToken_ = 1;
};
