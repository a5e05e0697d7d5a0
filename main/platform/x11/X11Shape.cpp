// Opaque-pixel regions scanned from a painted image, and XShape requests.
#include "platform/x11/X11Shape.h"

#include <xcb/shape.h>

#include <vector>

#include "platform/x11/XcbConnection.h"

namespace platform::x11 {

namespace {

struct Run {
    int x0, x1;  // [x0, x1)
    bool operator==(const Run&) const = default;
};

void opaqueRuns(const QImage& image, int y, int x0, int x1, std::vector<Run>& runs) {
    runs.clear();
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    int x = x0;
    while (x < x1) {
        while (x < x1 && qAlpha(row[x]) != 255) ++x;
        if (x == x1) break;
        const int start = x;
        while (x < x1 && qAlpha(row[x]) == 255) ++x;
        runs.push_back({start, x});
    }
}

}  // namespace

QRegion opaquePixels(const QImage& source, const QRect& area) {
    // Alpha is read from 32-bit pixels; other formats are converted first (never on the panels'
    // own premultiplied backing image).
    const bool direct =
        source.format() == QImage::Format_ARGB32_Premultiplied || source.format() == QImage::Format_ARGB32;
    const QImage converted = direct ? QImage() : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage& image = direct ? source : converted;
    const QRect r = area & image.rect();
    if (r.isEmpty()) return {};

    std::vector<QRect> rects;
    std::vector<Run> previous, current;
    std::size_t bandStart = 0;  // first rectangle of the band that `previous` describes
    for (int y = r.top(); y <= r.bottom(); ++y) {
        opaqueRuns(image, y, r.left(), r.right() + 1, current);
        if (!current.empty() && current == previous) {
            // Same runs as the row above: grow that band by one row.
            for (std::size_t i = bandStart; i < rects.size(); ++i) rects[i].setBottom(y);
        } else {
            bandStart = rects.size();
            for (const Run& run : current) rects.emplace_back(QPoint(run.x0, y), QPoint(run.x1 - 1, y));
        }
        std::swap(previous, current);
    }
    QRegion region;
    if (!rects.empty()) region.setRects(rects.data(), int(rects.size()));
    return region;
}

QRegion updatedMask(const QRegion& mask, const QImage& image, const QRegion& repainted) {
    QRegion out = mask.subtracted(repainted);
    for (const QRect& r : repainted) out += opaquePixels(image, r);
    return out;
}

void setBoundingRegion(xcb_connection_t* c, xcb_window_t window, const QRegion& region) {
    std::vector<xcb_rectangle_t> rects;
    rects.reserve(std::size_t(region.rectCount()));
    for (const QRect& r : region) {
        rects.push_back(
            {std::int16_t(r.x()), std::int16_t(r.y()), std::uint16_t(r.width()), std::uint16_t(r.height())});
    }
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                         std::uint32_t(rects.size()), rects.data());
}

void clearBoundingRegion(xcb_connection_t* c, xcb_window_t window) {
    xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, XCB_PIXMAP_NONE);
}

void clearInputRegion(xcb_connection_t* c, xcb_window_t window) {
    xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window, 0, 0, XCB_PIXMAP_NONE);
}

void sync(xcb_connection_t* c) {
    Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace platform::x11
