// What a layer tree draws at a moment, layer by layer: the box it covers and each drawn layer with
// its place, so that a window can tell a frame in which its drawing only moved from one in which
// it changed.
#pragma once

#include <vector>

#include "platform/Layer.h"

namespace platform::qt {

// One drawn layer as a frame shows it.
struct DrawnLayer {
    const Layer* layer;
    Transform toBox;  // its coordinates to those of the box the window shows
    Presentation shown;

    // Whether it shows the same, at the same place in the box.
    bool operator==(const DrawnLayer& o) const;
};

// Walks what `layer` and its sublayers draw at `t`: the union of their boxes in the coordinates of
// `toRoot`'s target into `box`, and each drawn layer into `out`. False when a text or picture
// layer is drawn, whose content its presentation does not tell.
bool walkDrawn(const Layer& layer, const Transform& toRoot, double t, Rect& box, std::vector<DrawnLayer>& out);

}  // namespace platform::qt
