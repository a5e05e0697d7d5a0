// spotlumen-screenshot: reads what the X display ($DISPLAY) shows, in one GetImage of the root
// window, which is the picture on screen, translucent windows and all; tools that read every
// window with its own visual (xwd) show a translucent overlay as black, and a window's own
// contents without what is drawn above it.
//
//   spotlumen-screenshot FILE.png [X Y WIDTH HEIGHT]   writes the screen (or that part of it) as PNG
//   spotlumen-screenshot --pixel X Y [WINDOW]           prints the pixel at X,Y of the screen (or at
//                                                       X,Y of WINDOW, as shown) as RRGGBB
#include <xcb/xcb.h>

#include <QImage>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/x11/Xcb.h"

using platform::x11::awaitReply;
using platform::x11::connectDisplay;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: spotlumen-screenshot FILE.png [X Y WIDTH HEIGHT]\n"
                 "       spotlumen-screenshot --pixel X Y [WINDOW]\n");
    return 2;
}

// A whole decimal or 0x-hexadecimal number, or nothing.
std::optional<long> number(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 0);
    if (end == text || *end != '\0') return std::nullopt;
    return value;
}

// The root's pixels in x, y, w, h (clipped to the root), as a QImage; a null image when the server
// does not answer or the root is not of depth 24.
QImage readRoot(xcb_connection_t* c, const xcb_screen_t* screen, int x, int y, int w, int h) {
    auto image = awaitReply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0u),
        xcb_get_image_reply);
    // Depth 24 at 32 bits a pixel, least significant byte first: QImage's RGB32 in memory.
    if (!image || image->depth != 24 || xcb_get_image_data_length(image.get()) < w * h * 4) return {};
    QImage out(w, h, QImage::Format_RGB32);
    const std::uint8_t* data = xcb_get_image_data(image.get());
    for (int row = 0; row < h; ++row)
        std::memcpy(out.scanLine(row), data + static_cast<size_t>(row) * static_cast<size_t>(w) * 4,
                    static_cast<size_t>(w) * 4);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const bool pixel = argc >= 2 && std::strcmp(argv[1], "--pixel") == 0;
    if (pixel ? (argc != 4 && argc != 5) : (argc != 2 && argc != 6)) return usage();
    long args[4] = {0, 0, 0, 0};
    for (int i = 2; i < argc; ++i) {
        const auto value = number(argv[i]);
        if (!value) return usage();
        args[i - 2] = *value;
    }

    const auto display = connectDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "spotlumen-screenshot: cannot open the display\n");
        return 1;
    }
    xcb_connection_t* c = display.get();
    const xcb_screen_t* screen = display.screen;
    const int rootW = screen->width_in_pixels, rootH = screen->height_in_pixels;

    if (pixel) {
        long x = args[0], y = args[1];
        if (argc == 5) {  // a window's point, where the window shows on the root
            auto at = awaitReply(c,
                                 xcb_translate_coordinates(c, static_cast<xcb_window_t>(args[2]), screen->root,
                                                           static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)),
                                 xcb_translate_coordinates_reply);
            if (!at) {
                std::fprintf(stderr, "spotlumen-screenshot: no window %s\n", argv[4]);
                return 1;
            }
            x = at->dst_x, y = at->dst_y;
        }
        if (x < 0 || y < 0 || x >= rootW || y >= rootH) {
            std::fprintf(stderr, "spotlumen-screenshot: %ld,%ld is off the screen\n", x, y);
            return 1;
        }
        const QImage one = readRoot(c, screen, static_cast<int>(x), static_cast<int>(y), 1, 1);
        if (one.isNull()) {
            std::fprintf(stderr, "spotlumen-screenshot: cannot read the screen (a depth-24 root is needed)\n");
            return 1;
        }
        std::printf("%06x\n", one.pixel(0, 0) & 0xffffffu);
        return 0;
    }

    int x = 0, y = 0, w = rootW, h = rootH;
    if (argc == 6) {
        x = static_cast<int>(args[0]), y = static_cast<int>(args[1]);
        w = static_cast<int>(args[2]), h = static_cast<int>(args[3]);
        if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > rootW || y + h > rootH) {
            std::fprintf(stderr, "spotlumen-screenshot: %dx%d+%d+%d is not within the %dx%d screen\n", w, h, x, y,
                         rootW, rootH);
            return 1;
        }
    }
    const QImage out = readRoot(c, screen, x, y, w, h);
    if (out.isNull()) {
        std::fprintf(stderr, "spotlumen-screenshot: cannot read the screen (a depth-24 root is needed)\n");
        return 1;
    }
    if (!out.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "spotlumen-screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
