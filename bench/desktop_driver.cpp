// The input and the busy window of the process benchmarks (tools/bench.sh), on the display named
// by $DISPLAY: moves the pointer through XTest at 60 Hz, the rate a presenter's hand gives the
// program, and shows a window whose every pixel changes 60 times a second for the lens to capture.
//
//   desktop_driver move X Y                          puts the pointer at X,Y (root coordinates)
//   desktop_driver circle SECONDS CX CY RADIUS PERIOD
//                                                    moves it around a circle, one turn per PERIOD
//                                                    seconds, a step every 1/60 s, for SECONDS
//   desktop_driver busy X Y W H                      maps a window there, prints its id once it is
//                                                    on screen and repaints it whole at 60 Hz
//                                                    until SIGTERM or SIGINT
//   desktop_driver quit PID                          presses Ctrl+Q and prints the milliseconds from
//                                                    the server having taken the Q to the end of the
//                                                    process PID (at most 10 s; -1 when it lives on)
//   desktop_driver window X Y W H                    the same window, never repainted
//   desktop_driver drag WINDOW COUNT                 moves that window COUNT times, 4 px a step,
//                                                    a step every 1/60 s, as a hand drags it
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <X11/keysym.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ProgramStart.h"
#include "platform/x11/Xcb.h"

using bench::stopRequested;
using platform::x11::dropEvents;
using platform::x11::Event;
using platform::x11::roundTrip;

namespace {

constexpr double stepSeconds = 1.0 / 60.0;

double argNumber(char** argv, int i) { return std::strtod(argv[i], nullptr); }

timespec addSeconds(timespec t, double seconds) {
    const auto ns = static_cast<long long>(std::llround(seconds * 1e9));
    long long total = t.tv_nsec + ns % 1000000000LL;
    t.tv_sec += static_cast<time_t>(ns / 1000000000LL + total / 1000000000LL);
    t.tv_nsec = static_cast<long>(total % 1000000000LL);
    return t;
}

// Sleeps until `step` steps of 1/60 s after `start`, so that the pace does not drift.
void sleepUntilStep(const timespec& start, long step) {
    const timespec due = addSeconds(start, double(step) * stepSeconds);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0 && !stopRequested) {
    }
}

struct Display {
    platform::x11::Display display;
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;

    bool open() {
        display = bench::openDisplay("desktop_driver");
        if (!display) return false;
        c = display.get();
        screen = display.screen;
        return true;
    }

    void warp(int x, int y) {
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root, std::int16_t(x), std::int16_t(y),
                            0);
        xcb_flush(c);
    }
    // A round trip, so that every request sent so far has been handled.
    void sync() { roundTrip(c); }
};

int move(Display& d, int x, int y) {
    d.warp(x, y);
    d.sync();
    return 0;
}

int circle(Display& d, double seconds, double cx, double cy, double radius, double period) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const long steps = std::lround(seconds / stepSeconds);
    for (long i = 0; i <= steps && !stopRequested; ++i) {
        sleepUntilStep(start, i);
        const double a = 2 * M_PI * double(i) * stepSeconds / period;
        d.warp(int(std::lround(cx + radius * std::cos(a))), int(std::lround(cy + radius * std::sin(a))));
    }
    d.sync();
    return 0;
}

// Vertical bands in a colour wheel that turns a little every frame, and a white bar that sweeps
// across: every pixel changes every frame.
int busy(Display& d, int x, int y, int w, int h, bool repaint) {
    xcb_connection_t* c = d.c;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {d.screen->black_pixel, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, d.screen->root, std::int16_t(x), std::int16_t(y),
                      std::uint16_t(w), std::uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, d.screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const std::string title = "spotlumen bench busy window";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        std::uint32_t(title.size()), title.data());
    // The position asked for, not one the window manager picks.
    std::uint32_t hints[18] = {};
    hints[0] = 1u | 2u | 4u | 8u;  // USPosition, USSize, PPosition, PSize
    hints[1] = std::uint32_t(x), hints[2] = std::uint32_t(y), hints[3] = std::uint32_t(w), hints[4] = std::uint32_t(h);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    xcb_map_window(c, window);
    xcb_flush(c);

    // On screen once the first exposure arrives.
    while (Event e{xcb_wait_for_event(c)}) {
        if ((e->response_type & 0x7f) == XCB_EXPOSE) break;
    }
    std::printf("0x%x\n", window);
    std::fflush(stdout);

    if (!repaint) {
        while (!stopRequested && !xcb_connection_has_error(c)) {
            dropEvents(c);
            ::usleep(100000);
        }
        return 0;
    }
    constexpr int bands = 32;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    long frame = 0;
    for (; !stopRequested; ++frame) {
        dropEvents(c);
        if (xcb_connection_has_error(c)) return 1;
        for (int b = 0; b < bands; ++b) {
            const double hue = std::fmod(double(b) / bands + double(frame) / 240.0, 1.0) * 6.0;
            const double f = hue - std::floor(hue);
            double r = 0, g = 0, bl = 0;
            switch (int(hue)) {
                case 0:
                    r = 1, g = f;
                    break;
                case 1:
                    r = 1 - f, g = 1;
                    break;
                case 2:
                    g = 1, bl = f;
                    break;
                case 3:
                    g = 1 - f, bl = 1;
                    break;
                case 4:
                    r = f, bl = 1;
                    break;
                default:
                    r = 1, bl = 1 - f;
                    break;
            }
            const std::uint32_t pixel =
                std::uint32_t(r * 255) << 16 | std::uint32_t(g * 255) << 8 | std::uint32_t(bl * 255);
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &pixel);
            const xcb_rectangle_t band{std::int16_t(b * w / bands), 0,
                                       std::uint16_t((b + 1) * w / bands - b * w / bands), std::uint16_t(h)};
            xcb_poly_fill_rectangle(c, window, gc, 1, &band);
        }
        const std::uint32_t white = d.screen->white_pixel;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &white);
        const xcb_rectangle_t bar{std::int16_t((frame * 8) % w), 0, 24, std::uint16_t(h)};
        xcb_poly_fill_rectangle(c, window, gc, 1, &bar);
        d.sync();  // one frame at a time, as a real program waits for its paint to be done
        sleepUntilStep(start, frame + 1);
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double seconds = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) * 1e-9;
    std::fprintf(stderr, "%ld frames in %.3f s\n", frame, seconds);
    xcb_destroy_window(c, window);
    d.sync();
    return 0;
}

// The key code of `keysym` in the server's keyboard mapping, or 0.
xcb_keycode_t keycodeOf(xcb_connection_t* c, xcb_keysym_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    auto map = platform::x11::awaitReply(c, xcb_get_keyboard_mapping(c, xcb_keycode_t(first), std::uint8_t(count)),
                                         xcb_get_keyboard_mapping_reply);
    if (!map) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    const int per = map->keysyms_per_keycode;
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < per; ++j)
            if (syms[i * per + j] == keysym) return xcb_keycode_t(first + i);
    return 0;
}

double monotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// Ctrl+Q, as a hand presses it: the Q is let go once the process has ended (or after 10 s), and
// Ctrl after it. The time runs from the round trip after the Q's press, when the server has
// handed it on, to the moment the process is gone (a pidfd, no polling interval).
int quit(Display& d, pid_t pid) {
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        std::fprintf(stderr, "desktop_driver: no process %d\n", int(pid));
        return 1;
    }
    xcb_connection_t* c = d.c;
    const xcb_keycode_t control = keycodeOf(c, XK_Control_L), q = keycodeOf(c, XK_q);
    if (!control || !q) {
        std::fprintf(stderr, "desktop_driver: the keyboard has no Control_L or q\n");
        return 1;
    }
    auto key = [&](std::uint8_t type, xcb_keycode_t code) {
        xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    };
    key(XCB_KEY_PRESS, control);
    key(XCB_KEY_PRESS, q);
    d.sync();
    const double pressed = monotonicMs();
    pollfd fd{pidfd, POLLIN, 0};
    const bool ended = ::poll(&fd, 1, 10000) == 1;
    const double gone = monotonicMs();
    key(XCB_KEY_RELEASE, q);
    key(XCB_KEY_RELEASE, control);
    d.sync();
    ::close(pidfd);
    std::printf("%.1f\n", ended ? gone - pressed : -1.0);
    return 0;
}

// Moves a managed window as the window manager would move it while a hand drags it: the
// requests go to the window, the window manager moves its frame among the root's children.
int drag(Display& d, xcb_window_t window, long count) {
    auto geometry = platform::x11::awaitReply(d.c, xcb_get_geometry(d.c, window), xcb_get_geometry_reply);
    if (!geometry) return 1;
    auto place = platform::x11::awaitReply(d.c, xcb_translate_coordinates(d.c, window, d.screen->root, 0, 0),
                                           xcb_translate_coordinates_reply);
    if (!place) return 1;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (long i = 1; i <= count && !stopRequested; ++i) {
        sleepUntilStep(start, i);
        // Back and forth over 100 px.
        const long step = i % 50 < 25 ? i % 25 : 25 - i % 25;
        const std::uint32_t values[] = {std::uint32_t(place->dst_x + 4 * step), std::uint32_t(place->dst_y)};
        xcb_configure_window(d.c, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        xcb_flush(d.c);
    }
    d.sync();
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: desktop_driver move X Y\n"
                 "       desktop_driver circle SECONDS CX CY RADIUS PERIOD\n"
                 "       desktop_driver busy X Y W H\n"
                 "       desktop_driver quit PID\n"
                 "       desktop_driver window X Y W H\n"
                 "       desktop_driver drag WINDOW COUNT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    bench::stopOnSignals();

    const std::string command = argv[1];
    Display d;
    if (command == "move" && argc == 4) {
        if (!d.open()) return 1;
        return move(d, int(argNumber(argv, 2)), int(argNumber(argv, 3)));
    }
    if (command == "circle" && argc == 7) {
        if (!d.open()) return 1;
        return circle(d, argNumber(argv, 2), argNumber(argv, 3), argNumber(argv, 4), argNumber(argv, 5),
                      argNumber(argv, 6));
    }
    if ((command == "busy" || command == "window") && argc == 6) {
        if (!d.open()) return 1;
        return busy(d, int(argNumber(argv, 2)), int(argNumber(argv, 3)), int(argNumber(argv, 4)),
                    int(argNumber(argv, 5)), command == "busy");
    }
    if (command == "drag" && argc == 4) {
        if (!d.open()) return 1;
        return drag(d, xcb_window_t(std::strtoul(argv[2], nullptr, 0)), std::lround(argNumber(argv, 3)));
    }
    if (command == "quit" && argc == 3) {
        if (!d.open()) return 1;
        return quit(d, pid_t(std::atoi(argv[2])));
    }
    return usage();
}
