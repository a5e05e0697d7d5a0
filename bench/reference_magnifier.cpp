// The yardstick of the lens benchmark (tools/bench.sh): a magnifier that does the least a frame
// needs. At a fixed rate it reads only the source rectangle around the pointer (its window's size
// divided by the zoom) from the root through MIT-SHM, enlarges it and puts it into its window
// through MIT-SHM. Its window stands where the caller puts it, away from the pointer, so that it
// never reads itself.
//
// The enlargement is either pixel repetition ("nearest", blocky) or smooth ("linear": each pixel
// between its four nearest source pixels, edge pixels repeated beyond the rectangle), the picture
// the lens itself shows. The smooth one works in fixed point, with the weights of every column and
// row worked out once, one pass down and one across per row.
//
//   reference_magnifier X Y [WIDTH HEIGHT [ZOOM [FPS [nearest|linear]]]]  (default: 480 270 2 30 nearest)
//
// Runs until SIGTERM or SIGINT, then prints "FRAMES SECONDS" on stdout; prints "ready" first,
// once its window is on screen.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ProgramStart.h"
#include "platform/x11/Xcb.h"

namespace {

using bench::stopRequested;
using platform::x11::awaitReply;
using platform::x11::roundTrip;

// A System V segment attached here and to the X server; removed as soon as both hold it.
struct Segment {
    int id = -1;
    std::uint8_t* data = nullptr;
    xcb_shm_seg_t seg = 0;
    bool attach(xcb_connection_t* c, std::size_t bytes) {
        id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) return false;
        data = static_cast<std::uint8_t*>(shmat(id, nullptr, 0));
        seg = xcb_generate_id(c);
        xcb_shm_attach(c, seg, std::uint32_t(id), 0);
        roundTrip(c);
        shmctl(id, IPC_RMID, nullptr);
        return data != reinterpret_cast<std::uint8_t*>(-1);
    }
    ~Segment() {
        if (data && data != reinterpret_cast<std::uint8_t*>(-1)) shmdt(data);
    }
};

// Where each destination pixel of a line of `out` samples a line of `in` source pixels enlarged
// `zoom` times: the two source pixels around the sample and the second one's weight out of 256.
struct Taps {
    std::vector<int> first, second;
    std::vector<std::uint32_t> weight;
};

Taps taps(int out, int in, int zoom) {
    Taps t;
    for (int i = 0; i < out; ++i) {
        const double at = std::clamp((i + 0.5) / zoom - 0.5, 0.0, double(in - 1));
        const int a = std::min(int(at), in - 1);
        t.first.push_back(a);
        t.second.push_back(std::min(a + 1, in - 1));
        t.weight.push_back(std::uint32_t(std::lround((at - a) * 256)));
    }
    return t;
}

// a and b mixed, b weighing w / 256, all four channels at once (two at a time in 32 bits).
inline std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    const std::uint32_t v = 256 - w;
    const std::uint32_t rb = (((a & 0xff00ffu) * v + (b & 0xff00ffu) * w) >> 8) & 0xff00ffu;
    const std::uint32_t ag = ((((a >> 8) & 0xff00ffu) * v + ((b >> 8) & 0xff00ffu) * w)) & 0xff00ff00u;
    return rb | ag;
}

timespec at(const timespec& start, double seconds) {
    const long long ns = start.tv_nsec + std::llround(seconds * 1e9);
    return {start.tv_sec + time_t(ns / 1000000000LL), long(ns % 1000000000LL)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc < 5) {
        std::fprintf(stderr, "usage: reference_magnifier X Y [WIDTH HEIGHT [ZOOM [FPS [nearest|linear]]]]\n");
        return 2;
    }
    const int wx = std::atoi(argv[1]), wy = std::atoi(argv[2]);
    const int w = argc > 4 ? std::atoi(argv[3]) : 480, h = argc > 4 ? std::atoi(argv[4]) : 270;
    const int zoom = argc > 5 ? std::atoi(argv[5]) : 2;
    const double fps = argc > 6 ? std::strtod(argv[6], nullptr) : 30;
    const bool smooth = argc > 7 && std::string(argv[7]) == "linear";
    const int sw = w / zoom, sh = h / zoom;
    bench::stopOnSignals();

    const auto display = bench::openDisplay("reference_magnifier");
    if (!display) return 1;
    xcb_connection_t* c = display.get();
    xcb_screen_t* screen = display.screen;
    auto shm = awaitReply(c, xcb_shm_query_version(c), xcb_shm_query_version_reply);
    if (!shm) {
        std::fprintf(stderr, "reference_magnifier: no MIT-SHM\n");
        return 1;
    }
    Segment source, shown;
    if (!source.attach(c, std::size_t(sw) * sh * 4) || !shown.attach(c, std::size_t(w) * h * 4)) {
        std::fprintf(stderr, "reference_magnifier: no shared memory\n");
        return 1;
    }

    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, std::int16_t(wx), std::int16_t(wy),
                      std::uint16_t(w), std::uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    xcb_map_window(c, window);
    roundTrip(c);
    bench::sayReady();

    const Taps across = taps(w, sw, zoom), down = taps(h, sh, zoom);
    std::vector<std::uint32_t> line(static_cast<std::size_t>(sw));  // a source line mixed between two rows

    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    long frames = 0;
    const int screenW = screen->width_in_pixels, screenH = screen->height_in_pixels;
    for (; !stopRequested; ++frames) {
        auto p = awaitReply(c, xcb_query_pointer(c, screen->root), xcb_query_pointer_reply);
        if (!p) break;
        const int sx = std::clamp(p->root_x - sw / 2, 0, screenW - sw);
        const int sy = std::clamp(p->root_y - sh / 2, 0, screenH - sh);
        auto image =
            awaitReply(c,
                       xcb_shm_get_image(c, screen->root, std::int16_t(sx), std::int16_t(sy), std::uint16_t(sw),
                                         std::uint16_t(sh), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, source.seg, 0),
                       xcb_shm_get_image_reply);
        if (!image) break;
        const auto* in = reinterpret_cast<const std::uint32_t*>(source.data);
        auto* out = reinterpret_cast<std::uint32_t*>(shown.data);
        if (smooth) {
            for (int y = 0; y < h; ++y) {
                const std::uint32_t* a = in + down.first[std::size_t(y)] * sw;
                const std::uint32_t* b = in + down.second[std::size_t(y)] * sw;
                const std::uint32_t wy = down.weight[std::size_t(y)];
                for (int x = 0; x < sw; ++x) line[std::size_t(x)] = mix(a[x], b[x], wy);
                std::uint32_t* o = out + y * w;
                for (int x = 0; x < w; ++x)
                    o[x] = mix(line[std::size_t(across.first[std::size_t(x)])],
                               line[std::size_t(across.second[std::size_t(x)])], across.weight[std::size_t(x)]);
            }
        } else {
            for (int y = 0; y < h; ++y) {
                const std::uint32_t* row = in + (y / zoom) * sw;
                std::uint32_t* o = out + y * w;
                for (int x = 0; x < w; ++x) o[x] = row[x / zoom];
            }
        }
        xcb_shm_put_image(c, window, gc, std::uint16_t(w), std::uint16_t(h), 0, 0, std::uint16_t(w), std::uint16_t(h),
                          0, 0, screen->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, shown.seg, 0);
        xcb_flush(c);
        const timespec due = at(start, double(frames + 1) / fps);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0 && !stopRequested) {
        }
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    std::printf("%ld %.3f\n", frames, double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) * 1e-9);
    std::fflush(stdout);
    return 0;
}
