// The yardstick of the pointer-following benchmarks (tools/bench.sh): the least a program can do
// to follow the pointer on X11. One small 32-bit window of the halo's box, cut to a ring by its
// bounding shape, click-through (empty input shape), its picture drawn once into a pixmap that
// the X server uses as the window's background; on each XInput 2 raw motion of the root it reads
// the pointer and moves the window. Nothing is painted per move and no timer runs.
//
//   reference_follower [DIAMETER [LINE]]      (default: 74 and 6 device pixels)
//
// Runs until SIGTERM or SIGINT; prints "ready" once the window is on screen.
#include <poll.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ProgramStart.h"
#include "platform/x11/Xcb.h"

namespace {

using bench::stopRequested;
using platform::x11::awaitReply;
using platform::x11::Event;
using platform::x11::roundTrip;

xcb_visualid_t argbVisual(xcb_screen_t* screen) {
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
        if (depths.data->depth != 32) continue;
        for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return v.data->visual_id;
    }
    return 0;
}

// The ring as rows of spans: the pixels whose centre lies between radius - line and radius.
std::vector<xcb_rectangle_t> ringSpans(int diameter, int line) {
    std::vector<xcb_rectangle_t> spans;
    const double outer = diameter / 2.0, inner = outer - line;
    for (int y = 0; y < diameter; ++y) {
        const double dy = y + 0.5 - outer;
        int start = -1;
        for (int x = 0; x <= diameter; ++x) {
            const double dx = x + 0.5 - outer, d = std::sqrt(dx * dx + dy * dy);
            const bool in = x < diameter && d <= outer && d >= inner;
            if (in && start < 0) start = x;
            if (!in && start >= 0) {
                spans.push_back({std::int16_t(start), std::int16_t(y), std::uint16_t(x - start), 1});
                start = -1;
            }
        }
    }
    return spans;
}

}  // namespace

int main(int argc, char** argv) {
    const int diameter = argc > 1 ? std::atoi(argv[1]) : 74;
    const int line = argc > 2 ? std::atoi(argv[2]) : 6;
    bench::stopOnSignals();

    const auto display = bench::openDisplay("reference_follower");
    if (!display) return 1;
    xcb_connection_t* c = display.get();
    xcb_screen_t* screen = display.screen;
    const xcb_visualid_t visual = argbVisual(screen);
    auto xi = awaitReply(c, xcb_input_xi_query_version(c, 2, 2), xcb_input_xi_query_version_reply);
    if (!visual || !xi) {
        std::fprintf(stderr, "reference_follower: no 32-bit visual or no XInput 2\n");
        return 1;
    }

    const xcb_colormap_t colormap = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual);
    // The picture, drawn once: the halo's yellow, opaque, over the whole box (the shape cuts it).
    const xcb_pixmap_t picture = xcb_generate_id(c);
    xcb_create_pixmap(c, 32, picture, screen->root, std::uint16_t(diameter), std::uint16_t(diameter));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t yellow = 0xffffd61a;
    xcb_create_gc(c, gc, picture, XCB_GC_FOREGROUND, &yellow);
    const xcb_rectangle_t all{0, 0, std::uint16_t(diameter), std::uint16_t(diameter)};
    xcb_poly_fill_rectangle(c, picture, gc, 1, &all);

    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {picture, 0, 1, colormap};
    xcb_create_window(c, 32, window, screen->root, 0, 0, std::uint16_t(diameter), std::uint16_t(diameter), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP, values);
    const std::vector<xcb_rectangle_t> spans = ringSpans(diameter, line);
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED, window, 0, 0,
                         std::uint32_t(spans.size()), spans.data());
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, 0, nullptr);

    struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } rawMotion{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
    xcb_input_xi_select_events(c, screen->root, 1, &rawMotion.head);

    auto follow = [&] {
        auto p = awaitReply(c, xcb_query_pointer(c, screen->root), xcb_query_pointer_reply);
        if (!p) return;
        const std::uint32_t place[] = {std::uint32_t(p->root_x - diameter / 2),
                                       std::uint32_t(p->root_y - diameter / 2)};
        xcb_configure_window(c, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
        xcb_flush(c);
    };
    follow();
    xcb_map_window(c, window);
    xcb_flush(c);
    roundTrip(c);
    bench::sayReady();

    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    while (!stopRequested) {
        if (poll(&fd, 1, -1) < 0) continue;  // EINTR: the stop request
        bool moved = false;
        while (Event e{xcb_poll_for_event(c)})
            if ((e->response_type & 0x7f) == XCB_GE_GENERIC) moved = true;
        if (xcb_connection_has_error(c)) return 1;
        if (moved) follow();
    }
    return 0;
}
