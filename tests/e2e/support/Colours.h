// The colours the end-to-end tests look for on screen: those the program draws, and the plain
// colours of the patches and patterns that the tests put up for it to draw over or magnify.
#pragma once

#include <QColor>

namespace e2e::colours {

// Drawn by the program.
constexpr QRgb haloYellow = qRgb(255, 214, 26);  // the halo's ring, the lens's ring
constexpr QRgb clickRed = qRgb(242, 51, 64);     // a left click's ripple and marker
constexpr QRgb clickBlue = qRgb(38, 115, 242);   // a right click's
constexpr QRgb brandRed = qRgb(237, 43, 54);     // a tile of the panel switched on, a segment selected
constexpr QRgb white = qRgb(255, 255, 255);      // outlines, a badge's digits, the lens's frame

// Put up by the tests: far from each other and from the program's colours, at every depth.
constexpr QRgb green = qRgb(0, 160, 0);
constexpr QRgb blue = qRgb(0, 0, 170);
constexpr QRgb magenta = qRgb(230, 0, 230);
constexpr QRgb cyan = qRgb(0, 190, 190);
constexpr QRgb red = qRgb(200, 0, 0);

}  // namespace e2e::colours
