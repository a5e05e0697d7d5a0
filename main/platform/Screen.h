// A screen of the desktop as the program sees it: its frame in global coordinates, its scale and
// the display id that the capture service knows it by.
#pragma once

#include <cstdint>

#include "platform/Geometry.h"

namespace platform {

struct Screen {
    Rect frame;                   // global coordinates, points
    double backingScale = 1;      // pixels per point
    std::uint32_t displayId = 0;  // the same number the capture service reports for this display
    friend bool operator==(const Screen&, const Screen&) = default;
};

}  // namespace platform
