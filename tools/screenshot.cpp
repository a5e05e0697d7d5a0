// spotlumen-screenshot FILE.png: writes what the X display ($DISPLAY) shows, as PNG. It reads the
// root window's pixels in one GetImage, which is the picture on screen, translucent windows and
// all; tools that read every window with its own visual show a translucent overlay as black.
#include <xcb/xcb.h>

#include <QImage>
#include <QString>
#include <cstdio>
#include <cstring>

#include "platform/x11/Xcb.h"

using platform::x11::awaitReply;
using platform::x11::connectDisplay;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: spotlumen-screenshot FILE.png\n");
        return 2;
    }
    const auto display = connectDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "spotlumen-screenshot: cannot open the display\n");
        return 1;
    }
    xcb_connection_t* c = display.get();
    const xcb_screen_t* screen = display.screen;
    const int w = screen->width_in_pixels, h = screen->height_in_pixels;
    auto image = awaitReply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                          static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0u),
                            xcb_get_image_reply);
    // Depth 24 at 32 bits a pixel, least significant byte first: QImage's RGB32 in memory.
    if (!image || image->depth != 24 || xcb_get_image_data_length(image.get()) < w * h * 4) {
        std::fprintf(stderr, "spotlumen-screenshot: cannot read the screen (a depth-24 root is needed)\n");
        return 1;
    }
    QImage out(w, h, QImage::Format_RGB32);
    const std::uint8_t* data = xcb_get_image_data(image.get());
    for (int y = 0; y < h; ++y)
        std::memcpy(out.scanLine(y), data + static_cast<size_t>(y) * static_cast<size_t>(w) * 4,
                    static_cast<size_t>(w) * 4);
    if (!out.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "spotlumen-screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
