// A layer drawn once into a picture of its own, for a compositor that places and animates the
// picture itself: the layer and its sublayers as they show when no animation runs, with the
// layer's own opacity and scale left out (they travel beside the picture), so that moving,
// fading or growing the layer needs no new picture. The same drawing primitives as the window
// renderer's, so the picture looks as the layer does in a window.
#pragma once

#include <QImage>
#include <string>
#include <vector>

#include "platform/Layer.h"
#include "platform/qt/DrawnLayers.h"

namespace platform::qt {

struct SpritePicture {
    QImage image;    // premultiplied ARGB32 in device pixels; null when nothing is drawn
    Rect box;        // where the image lies in the superlayer's coordinates (y up) with the layer's
                     // position at 0, 0; for a root, in its window's coordinates (its bounds
                     // origin at 0, 0)
    double density;  // device pixels per point
};

// What renderSprite would draw, to tell whether a picture must be drawn anew.
struct SpriteLook {
    std::vector<DrawnLayer> layers;
    std::vector<std::string> texts;  // each text layer's string, font size and colour
    double density = 1;
    bool operator==(const SpriteLook& o) const {
        return density == o.density && layers == o.layers && texts == o.texts;
    }
};

// `withSublayers` false draws the layer's own background and content only: a root whose
// sublayers are sprites of their own. `dpr`: device pixels per point.
SpritePicture renderSprite(const Layer& layer, double dpr, bool withSublayers);
SpriteLook spriteLook(const Layer& layer, double dpr, bool withSublayers);

}  // namespace platform::qt
