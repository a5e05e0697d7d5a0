// The transparent window that covers one screen and shows what the audience sees there: the
// halo, ripples and markers, and while frozen a faint dim with the hint banner.
#pragma once

#include <deque>
#include <memory>

#include "platform/Layer.h"
#include "platform/Platform.h"

class OverlayWindow {
public:
    // The only way to build one. It is not put on screen: the controller orders it front and out.
    OverlayWindow(platform::Platform& platform, const platform::Screen& screen);
    OverlayWindow(const OverlayWindow&) = delete;
    OverlayWindow& operator=(const OverlayWindow&) = delete;

    const platform::Screen& screenRef() const { return screen_; }
    // The ring around the pointer, in root's coordinates, above the markers and below the banner;
    // callers position, show and fade it. It floats (see Panel::addFloatingLayer) unless frozen.
    const std::shared_ptr<platform::ShapeLayer>& halo() const { return halo_; }
    // Every drawing of the overlay is a sublayer of root; coordinates are screen-local points.
    const platform::LayerRef& root() const { return panel_->contentLayer(); }
    // The screen's pixels per point, read anew at each access.
    double scale() const;
    platform::Platform& platformRef() const { return platform_; }
    platform::Panel& panel() const { return *panel_; }

    // Redraws the halo for radius `r`: the ring in the halo colour with its translucent fill.
    void setHaloRadius(double r);
    // Makes what the frozen look shows (the banner's text reads the typeface, the first time from
    // its files): done before any window takes clicks, so that none is taken while it is made.
    void prepareFrozenLook();
    // The frozen look: dim, hint banner and clicks taken; off reverses all three, at once.
    void setFrozen(bool frozen);
    // Adds a click marker to root, below the halo and the banner.
    void insertMarker(const platform::LayerRef& marker);
    // Adds a click's ripple above everything the overlay shows, the halo included; beyond
    // Style::maxRipples live ones, the oldest leaves at once.
    void addRipple(const platform::LayerRef& ripple);
    // Whether a global point lies on this window (x in [minX, maxX), y in (minY, maxY]).
    bool contains(platform::Point p) const;
    platform::Point local(platform::Point p) const;

    void orderFrontRegardless() { panel_->orderFrontRegardless(); }
    void orderOut() { panel_->orderOut(); }
    void close() { panel_->close(); }

    // The banner layer, for inspection.
    const platform::LayerRef& hint() const { return hint_; }

private:
    platform::Platform& platform_;
    platform::Screen screen_;
    std::shared_ptr<platform::ShapeLayer> halo_;
    platform::LayerRef hint_;
    std::unique_ptr<platform::Panel> panel_;
    std::deque<platform::LayerRef> ripples_;  // newest last; those that left the tree are dropped
};
