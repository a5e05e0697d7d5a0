// Pixel surfaces that own their buffer.
#include "platform/Surface.h"

#include <cstring>

namespace platform {

std::shared_ptr<Surface> Surface::allocate(int width, int height) {
    width = width > 0 ? width : 0;
    height = height > 0 ? height : 0;
    const std::size_t stride = std::size_t(width) * 4;
    auto* pixels = new std::uint8_t[stride * std::size_t(height) + 1]();  // +1: never a null buffer
    return std::make_shared<Surface>(width, height, stride, pixels, [pixels] { delete[] pixels; });
}

}  // namespace platform
