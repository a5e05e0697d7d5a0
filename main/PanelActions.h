// The control panel's callbacks: what a click on a tile, a segment or the quit button does. The
// shell builds the record once; the panel keeps its own copy and only calls them.
#pragma once

#include <cstdint>
#include <functional>

struct PanelActions {
    std::function<void()> toggleHalo;
    std::function<void()> toggleFreeze;
    std::function<void()> toggleZoom;
    std::function<void(std::int64_t)> setZoomLevel;  // a position in Style::zoomLevels()
    std::function<void(std::int64_t)> setHaloSize;   // a position in Style::haloSizes()
    std::function<void(std::int64_t)> setAutoOff;    // a position in Style::haloIdleHide()
    std::function<void()> quit;
};
