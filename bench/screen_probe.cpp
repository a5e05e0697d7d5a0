// Measures from outside a program what reaches the screen, for tools/bench.sh. It watches the
// root window through Damage (raw rectangles: every drawing on screen, as the X server or the
// compositing manager puts it there), drives the pointer and the buttons through XTest and reads
// the root's pixels; the program under test is never told.
//
//   screen_probe latency COUNT X1 Y1 X2 Y2 HALF
//       warps the pointer COUNT times between X1,Y1 and X2,Y2 and times each warp until the first
//       damage that meets the box of HALF pixels around the new place; prints
//       "p50 p99 max misses" in ms (a miss: nothing within 250 ms)
//   screen_probe press COUNT X Y STEP HALF
//       presses and releases button 1 COUNT times on a grid from X,Y (STEP apart), the pointer at
//       rest, and times each press until the first damage that meets the box of HALF pixels
//       around it; prints "p50 p99 max misses" in ms (a miss: nothing within 500 ms)
//   screen_probe moving-click COUNT X0 X1 Y SPEED
//       moves the pointer from X0 to X1 along row Y at SPEED px/s in 60 Hz steps, presses button 1
//       half way and releases it 50 ms later, then finds the centre of the red pixels (the click's
//       marker and ripple) near the press on the root; prints "mean max misses" of the distances
//       in px (a miss: no red pixels), one line per click before it on stderr
//   screen_probe frames WINDOW SECONDS
//       counts the pictures drawn into WINDOW (and its children) over SECONDS: each damage
//       reported once the last was taken back; prints "frames seconds"
//   screen_probe xres PID
//       prints the pixmap bytes the X server holds for the clients of process PID, and their count
//   screen_probe start X Y HALF TX TY TW TH PROGRAM [ARGS...]
//       a presenter's start: warps the pointer to X,Y, gives the keyboard focus to a window of its
//       own, holds Alt and taps the key 1 once a millisecond from the exec of PROGRAM on, until a
//       tap no longer reaches that window (another client grabbed Alt+1); then waits for the first
//       damage that meets the box of HALF pixels around the pointer (the halo's first pixels) and
//       for the first that meets the rectangle TX,TY,TW,TH (the tray, its icon docked); TW 0 waits
//       for no tray. Prints "grab pixel tray cpu cpu1s private" in ms from the exec (-1: not
//       within 5 s), the CPU time of PROGRAM (all its threads) once all of them came and a second
//       later, its private memory then (kB, see privateKb), and ends PROGRAM (SIGKILL: a start that is over needs no
//       tidy end).
//   screen_probe first-pixels PROGRAM [ARGS...]
//       the yardstick's start: prints the ms from the exec of PROGRAM to the first damage on the
//       root (its first window on screen), and the CPU time it used until then, and ends it
//
// With SCREEN_PROBE_IMAGE=FILE, moving-click writes its last picture there (PPM); with
// SCREEN_PROBE_TRACE set, start says each damage it sees on stderr.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ProgramStart.h"
#include "platform/x11/Xcb.h"

namespace {

using platform::x11::awaitReply;
using platform::x11::Event;
using platform::x11::extensionData;
using platform::x11::roundTrip;

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void sleepSeconds(double s) {
    timespec t{time_t(s), long((s - std::floor(s)) * 1e9)};
    nanosleep(&t, nullptr);
}

struct Box {
    int x0, y0, x1, y1;
    bool meets(const xcb_rectangle_t& r) const {
        return r.x < x1 && r.x + r.width > x0 && r.y < y1 && r.y + r.height > y0;
    }
};

struct Probe {
    platform::x11::Display display;
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    std::uint8_t damageEvent = 0;

    // With `watchDamage`, Damage is set up, and the root's damage watched unless `root` is false.
    bool open(bool watchDamage, bool root = true) {
        display = bench::openDisplay("screen_probe");
        if (!display) return false;
        c = display.get();
        screen = display.screen;
        if (!watchDamage) return true;
        const xcb_query_extension_reply_t* ext = extensionData(c, &xcb_damage_id);
        if (!ext) {
            std::fprintf(stderr, "screen_probe: no Damage extension\n");
            return false;
        }
        damageEvent = ext->first_event + XCB_DAMAGE_NOTIFY;
        auto xf = awaitReply(c, xcb_xfixes_query_version(c, 5, 0), xcb_xfixes_query_version_reply);
        auto v = awaitReply(c, xcb_damage_query_version(c, 1, 1), xcb_damage_query_version_reply);
        if (!v) return false;
        if (root) xcb_damage_create(c, xcb_generate_id(c), screen->root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        sync();
        return true;
    }
    void sync() { roundTrip(c); }

    // The root's pixels in `box` as shown now (one GetImage).
    std::vector<std::uint8_t> pixels(const Box& box) {
        auto image = awaitReply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, std::int16_t(box.x0), std::int16_t(box.y0),
                          std::uint16_t(box.x1 - box.x0), std::uint16_t(box.y1 - box.y0), ~0u),
            xcb_get_image_reply);
        if (!image) return {};
        const std::uint8_t* data = xcb_get_image_data(image.get());
        return {data, data + xcb_get_image_data_length(image.get())};
    }

    void warp(int x, int y) {
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root, std::int16_t(x), std::int16_t(y),
                            0);
        xcb_flush(c);
    }
    void button(bool press) {
        xcb_test_fake_input(c, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, screen->root, 0, 0,
                            0);
        xcb_flush(c);
    }

    // Waits until `until` for the next damage rectangle; false when none came in time.
    bool nextDamage(double until, xcb_rectangle_t& area) {
        for (;;) {
            while (Event e{xcb_poll_for_event(c)}) {
                if ((e->response_type & 0x7f) != damageEvent) continue;
                area = reinterpret_cast<xcb_damage_notify_event_t*>(e.get())->area;
                return true;
            }
            if (xcb_connection_has_error(c)) return false;
            const double left = until - now();
            if (left <= 0) return false;
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            poll(&fd, 1, std::max(1, int(left * 1000)));
        }
    }
    // The time from `start` to the first damage that meets `box`, or a negative number.
    double until(const Box& box, double start, double timeout) {
        xcb_rectangle_t area{};
        while (nextDamage(start + timeout, area))
            if (box.meets(area)) return now() - start;
        return -1;
    }
    // Waits for `quiet` seconds without any damage (for at most `limit`).
    void settle(double quiet, double limit) {
        const double end = now() + limit;
        xcb_rectangle_t area{};
        while (now() < end && nextDamage(std::min(end, now() + quiet), area)) {
        }
    }
};

Box around(int x, int y, int half) { return {x - half, y - half, x + half, y + half}; }

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, std::size_t(std::ceil(q * double(v.size())) - 1));
    return v[i];
}

void printTimes(const std::vector<double>& ms, int misses) {
    std::printf("%.2f %.2f %.2f %d\n", quantile(ms, 0.5), quantile(ms, 0.99),
                ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()), misses);
}

int latency(Probe& p, int count, int x1, int y1, int x2, int y2, int half) {
    std::vector<double> ms;
    int misses = 0;
    p.warp(x2, y2);
    for (int i = 0; i < count; ++i) {
        const int x = i % 2 ? x2 : x1, y = i % 2 ? y2 : y1;
        p.settle(0.03, 0.5);
        const double start = now();
        p.warp(x, y);
        const double t = p.until(around(x, y, half), start, 0.25);
        if (t < 0)
            ++misses;
        else
            ms.push_back(1000 * t);
    }
    printTimes(ms, misses);
    return 0;
}

int press(Probe& p, int count, int x0, int y0, int step, int half) {
    std::vector<double> ms;
    int misses = 0;
    for (int i = 0; i < count; ++i) {
        const int x = x0 + (i % 4) * step, y = y0 + (i / 4 % 3) * step;
        p.warp(x, y);
        p.settle(0.2, 2.5);  // the last ripple and marker gone, the pointer's move drawn
        const double start = now();
        p.button(true);
        const double t = p.until(around(x, y, half), start, 0.5);
        if (std::getenv("SCREEN_PROBE_TRACE"))
            std::fprintf(stderr, "press sent %.3f, pixels %.3f ms later\n", 1000 * start, 1000 * t);
        p.button(false);
        if (t < 0)
            ++misses;
        else
            ms.push_back(1000 * t);
    }
    p.settle(0.2, 2.5);
    printTimes(ms, misses);
    return 0;
}

bool redCentre(Probe& p, int cx, int cy, int half, double& x, double& y) {
    const int x0 = std::max(0, cx - half), y0 = std::max(0, cy - half);
    const int w = std::min(int(p.screen->width_in_pixels) - x0, 2 * half),
              h = std::min(int(p.screen->height_in_pixels) - y0, 2 * half);
    auto image = awaitReply(p.c,
                            xcb_get_image(p.c, XCB_IMAGE_FORMAT_Z_PIXMAP, p.screen->root, std::int16_t(x0),
                                          std::int16_t(y0), std::uint16_t(w), std::uint16_t(h), ~0u),
                            xcb_get_image_reply);
    if (!image || xcb_get_image_data_length(image.get()) < w * h * 4) return false;
    const std::uint8_t* data = xcb_get_image_data(image.get());
    double sx = 0, sy = 0, n = 0;
    std::FILE* out = nullptr;
    if (const char* path = std::getenv("SCREEN_PROBE_IMAGE")) {
        out = std::fopen(path, "wb");
        if (out) std::fprintf(out, "P6\n%d %d\n255\n", w, h);
    }
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
            const std::uint8_t* px = data + (row * w + col) * 4;  // 32 bits a pixel, blue first
            const int b = px[0], g = px[1], r = px[2];
            if (out) std::fputc(r, out), std::fputc(g, out), std::fputc(b, out);
            if (r >= 150 && r - g >= 80 && r - b >= 60) sx += col, sy += row, n += 1;
        }
    }
    if (out) std::fclose(out);
    if (n < 20) return false;
    x = x0 + sx / n + 0.5, y = y0 + sy / n + 0.5;
    return true;
}

int movingClick(Probe& p, int count, int from, int to, int row, double speed) {
    const double stepSeconds = 1.0 / 60.0;
    const double stepPx = speed * stepSeconds * (to > from ? 1 : -1);
    const int steps = int(std::abs(to - from) / std::abs(stepPx));
    std::vector<double> distances;
    int misses = 0;
    for (int i = 0; i < count; ++i) {
        p.warp(from, row);
        p.settle(0.2, 2.5);
        const double start = now();
        int pressX = from, releaseStep = -1;
        for (int s = 0; s <= steps; ++s) {
            const double due = start + s * stepSeconds;
            if (due > now()) sleepSeconds(due - now());
            const int x = int(std::lround(from + s * stepPx));
            p.warp(x, row);
            if (s == steps / 2) {
                pressX = x;
                p.button(true);
                releaseStep = s + 3;
            }
            if (s == releaseStep) p.button(false);
        }
        p.sync();
        sleepSeconds(0.25);
        double x = 0, y = 0;
        if (!redCentre(p, pressX, row, 160, x, y)) {
            ++misses;
            std::fprintf(stderr, "click %d at %d,%d: no red pixels near it\n", i + 1, pressX, row);
            continue;
        }
        const double d = std::hypot(x - pressX, y - row);
        std::fprintf(stderr, "click %d at %d,%d: red centre %.1f,%.1f, %.1f px away\n", i + 1, pressX, row, x, y, d);
        distances.push_back(d);
    }
    double sum = 0;
    for (double d : distances) sum += d;
    std::printf("%.1f %.1f %d\n", distances.empty() ? 0.0 : sum / double(distances.size()),
                distances.empty() ? 0.0 : *std::max_element(distances.begin(), distances.end()), misses);
    return 0;
}

int xres(Probe& p, std::uint32_t pid) {
    xcb_res_client_id_spec_t wanted{0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto ids = awaitReply(p.c, xcb_res_query_client_ids(p.c, 1, &wanted), xcb_res_query_client_ids_reply);
    if (!ids) {
        std::fprintf(stderr, "screen_probe: no X-Resource extension\n");
        return 1;
    }
    unsigned long long bytes = 0;
    int clients = 0;
    for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem; xcb_res_client_id_value_next(&it)) {
        if (xcb_res_client_id_value_value_length(it.data) < 1 || *xcb_res_client_id_value_value(it.data) != pid)
            continue;
        const auto& [asked, length] = *it.data;  // the client id asked for, and its value's length
        auto r = awaitReply(p.c, xcb_res_query_client_pixmap_bytes(p.c, asked.client),
                            xcb_res_query_client_pixmap_bytes_reply);
        if (!r) continue;
        bytes += r->bytes + (static_cast<unsigned long long>(r->bytes_overflow) << 32);
        ++clients;
    }
    std::printf("%llu %d\n", bytes, clients);
    return 0;
}

// The CPU time of every thread of `pid` so far, in ms (scheduler statistics: exact, not in ticks).
double cpuMs(pid_t pid) {
    double ns = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        double run = 0;
        if (in >> run) ns += run;
    }
    return ns / 1e6;
}

// The memory of `pid` that no other process shares, in kB: Private_Clean + Private_Dirty of its
// smaps_rollup (its heap, stacks, written pages of its libraries, its own shared segments' pages).
long privateKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    long sum = 0;
    while (std::getline(in, line)) {
        if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
            sum += std::atol(line.c_str() + line.find(':') + 1);
    }
    return sum;
}

// Starts `argv` with its output on stderr (stdout is this probe's answer); its pid, or -1.
pid_t launch(char** argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(2, 1);
        execvp(argv[0], argv);
        std::perror("screen_probe: exec");
        _exit(127);
    }
    return pid;
}

void end(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

constexpr xcb_keycode_t altKey = 64, oneKey = 10;  // Alt_L and the key 1 of the main row (evdev)

int start(Probe& p, int x, int y, int half, const Box& tray, char** argv) {
    // A window of ours with the keyboard focus: a tap that no other client grabbed reaches it.
    const xcb_window_t window = xcb_generate_id(p.c);
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS};
    xcb_create_window(p.c, XCB_COPY_FROM_PARENT, window, p.screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(p.c, window);
    p.warp(x, y);
    p.sync();
    xcb_set_input_focus(p.c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    p.settle(0.3, 3);
    xcb_test_fake_input(p.c, XCB_KEY_PRESS, altKey, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    p.sync();

    const Box halo = around(x, y, half);
    const std::vector<std::uint8_t> haloBefore = p.pixels(halo);
    const std::vector<std::uint8_t> trayBefore = tray.x1 > tray.x0 ? p.pixels(tray) : std::vector<std::uint8_t>();
    double grab = -1, pixel = -1, shown = -1, cpu = -1;
    const double t0 = now();
    const pid_t pid = launch(argv);
    if (pid < 0) return 1;
    const double deadline = t0 + 5;
    double nextTap = t0;
    bool tapReached = true;  // the last tap came back to our window
    while (now() < deadline && (grab < 0 || pixel < 0 || (tray.x1 > tray.x0 && shown < 0))) {
        if (grab < 0 && now() >= nextTap) {
            if (!tapReached) {
                grab = nextTap - 0.001 - t0;  // the tap sent then went to another client
                xcb_test_fake_input(p.c, XCB_KEY_RELEASE, altKey, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
                xcb_flush(p.c);
            } else {
                tapReached = false;
                xcb_test_fake_input(p.c, XCB_KEY_PRESS, oneKey, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
                xcb_test_fake_input(p.c, XCB_KEY_RELEASE, oneKey, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
                p.sync();  // the server has handed the tap on by the reply
                nextTap += 0.001;
            }
        }
        while (Event e{xcb_poll_for_event(p.c)}) {
            const int type = e->response_type & 0x7f;
            if (type == XCB_KEY_PRESS) {
                if (reinterpret_cast<xcb_key_press_event_t*>(e.get())->detail == oneKey) tapReached = true;
                continue;
            }
            if (type != p.damageEvent) continue;
            const xcb_rectangle_t area = reinterpret_cast<xcb_damage_notify_event_t*>(e.get())->area;
            const double t = now() - t0;
            if (std::getenv("SCREEN_PROBE_TRACE"))
                std::fprintf(stderr, "%.2f ms: damage %d,%d %ux%u\n", 1000 * t, area.x, area.y, area.width,
                             area.height);
            // A damage may repaint what was there (a compositing manager repaints the whole screen
            // when a window maps): only pixels that differ from those before the start count.
            if (pixel < 0 && grab >= 0 && halo.meets(area) && p.pixels(halo) != haloBefore) pixel = now() - t0;
            if (shown < 0 && tray.meets(area) && p.pixels(tray) != trayBefore) shown = now() - t0;
        }
        if (grab >= 0 && pixel >= 0 && (tray.x1 <= tray.x0 || shown >= 0)) cpu = cpuMs(pid);
        if (xcb_connection_has_error(p.c)) break;
        const double wait = grab < 0 ? std::max(0.0, nextTap - now()) : 0.005;
        pollfd fd{xcb_get_file_descriptor(p.c), POLLIN, 0};
        poll(&fd, 1, int(std::ceil(wait * 1000)));
    }
    if (grab < 0) {
        xcb_test_fake_input(p.c, XCB_KEY_RELEASE, altKey, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        p.sync();
    }
    const double settled = now();
    sleepSeconds(std::max(0.0, settled + 1 - now()));
    const double cpu1s = cpuMs(pid);
    const long memory = privateKb(pid);
    end(pid);
    auto ms = [](double s) { return s < 0 ? -1.0 : 1000 * s; };
    std::printf("%.2f %.2f %.2f %.2f %.2f %ld\n", ms(grab), ms(pixel), ms(shown), cpu, cpu1s, memory);
    return 0;
}

int firstPixels(Probe& p, char** argv) {
    p.settle(0.3, 3);
    const double t0 = now();
    const pid_t pid = launch(argv);
    if (pid < 0) return 1;
    xcb_rectangle_t area{};
    const bool seen = p.nextDamage(t0 + 5, area);
    const double t = now() - t0;
    const double cpu = cpuMs(pid);
    end(pid);
    std::printf("%.2f %.2f\n", seen ? 1000 * t : -1.0, cpu);
    return 0;
}

// A magnifier's pictures: its window's damage, reported once until it is taken back.
int frames(Probe& p, xcb_window_t window, double seconds) {
    const xcb_damage_damage_t damage = xcb_generate_id(p.c);
    xcb_damage_create(p.c, damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    p.sync();
    long count = 0;
    const double start = now(), end = start + seconds;
    for (;;) {
        while (Event e{xcb_poll_for_event(p.c)}) {
            if ((e->response_type & 0x7f) != p.damageEvent) continue;
            ++count;
            xcb_damage_subtract(p.c, damage, XCB_NONE, XCB_NONE);
            xcb_flush(p.c);
        }
        if (xcb_connection_has_error(p.c)) return 1;
        const double left = end - now();
        if (left <= 0) break;
        pollfd fd{xcb_get_file_descriptor(p.c), POLLIN, 0};
        poll(&fd, 1, std::max(1, int(left * 1000)));
    }
    std::printf("%ld %.3f\n", count, now() - start);
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: screen_probe latency COUNT X1 Y1 X2 Y2 HALF\n"
                 "       screen_probe press COUNT X Y STEP HALF\n"
                 "       screen_probe moving-click COUNT X0 X1 Y SPEED\n"
                 "       screen_probe frames WINDOW SECONDS\n"
                 "       screen_probe xres PID\n"
                 "       screen_probe start X Y HALF TX TY TW TH PROGRAM [ARGS...]\n"
                 "       screen_probe first-pixels PROGRAM [ARGS...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    auto n = [&](int i) { return std::atoi(argv[i]); };
    Probe p;
    if (command == "latency" && argc == 8) {
        if (!p.open(true)) return 1;
        return latency(p, n(2), n(3), n(4), n(5), n(6), n(7));
    }
    if (command == "press" && argc == 7) {
        if (!p.open(true)) return 1;
        return press(p, n(2), n(3), n(4), n(5), n(6));
    }
    if (command == "moving-click" && argc == 7) {
        if (!p.open(true)) return 1;
        return movingClick(p, n(2), n(3), n(4), n(5), std::strtod(argv[6], nullptr));
    }
    if (command == "frames" && argc == 4) {
        if (!p.open(true, false)) return 1;
        return frames(p, xcb_window_t(std::strtoul(argv[2], nullptr, 0)), std::strtod(argv[3], nullptr));
    }
    if (command == "xres" && argc == 3) {
        if (!p.open(false)) return 1;
        return xres(p, std::uint32_t(std::strtoul(argv[2], nullptr, 10)));
    }
    if (command == "start" && argc >= 10) {
        if (!p.open(true)) return 1;
        const Box tray{n(5), n(6), n(5) + n(7), n(6) + n(8)};
        return start(p, n(2), n(3), n(4), tray, argv + 9);
    }
    if (command == "first-pixels" && argc >= 3) {
        if (!p.open(true)) return 1;
        return firstPixels(p, argv + 2);
    }
    return usage();
}
