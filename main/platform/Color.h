// sRGB colours with alpha, handed around as shared immutable objects so that two names can denote
// the very same colour.
#pragma once

#include <memory>

namespace platform {

class Color;
using ColorRef = std::shared_ptr<const Color>;

class Color {
public:
    double red = 0, green = 0, blue = 0, alpha = 1;

    static ColorRef srgb(double r, double g, double b, double a) {
        return std::make_shared<const Color>(Color{r, g, b, a});
    }
    static ColorRef white() { return srgb(1, 1, 1, 1); }
    static ColorRef black() { return srgb(0, 0, 0, 1); }
    static ColorRef clear() { return srgb(0, 0, 0, 0); }

    // The same colour with its alpha replaced.
    ColorRef withAlpha(double a) const { return srgb(red, green, blue, a); }

    bool sameValue(const Color& o) const {
        return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
    }
};

}  // namespace platform
