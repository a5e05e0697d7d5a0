// The soak: the real program on a test desktop (openbox, xcompmgr, an XEmbed tray, two monitors)
// for SPOTLUMEN_SOAK_MINUTES minutes (default 10) of a presenter's use: the pointer moving at
// 60 Hz, about ten clicks a second, and in turn freeze with markers and Esc, the lens on and off,
// a monitor removed and added, the panel opened and closed. After every step it checks what the
// screen and the windows show; every 10 s it samples the program's memory (resident and the heap in
// use), descriptors, threads, shared-memory segments and X resources (all of its connections). It
// ends with a table and fails on a crash, a wrong state, or growth past 5% after the first minute
// (pixmaps: in samples taken with nothing but the halo shown, see the end). Each sample's line on
// stderr names the pixmaps of 64 KB or more; with SPOTLUMEN_SOAK_WINDOWS=1 also the program's
// windows shown then, with their geometry.
// Before it, a shorter test repeats the state changes alone and fails on any heap growth per
// cycle of them.
#include <gtest/gtest.h>
#include <xcb/res.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/Xcb.h"
#include "support/DesktopTest.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;
using platform::x11::awaitReply;

constexpr QRgb haloYellow = qRgb(255, 214, 26);
const QRgb background = DesktopOptions{}.background;
const Monitor rightMonitor{"right", QRect(kMonitorWidth, 0, kMonitorWidth, kMonitorHeight)};

double minutesToRun() {
    const char* value = std::getenv("SPOTLUMEN_SOAK_MINUTES");
    double minutes = value && *value ? std::atof(value) : 10.0;
    return minutes > 0 ? minutes : 10.0;
}

struct Sample {
    double seconds = 0;
    double rssMb = 0;
    // Qt's pooled workers (image conversions and scaling run on Qt's global thread pool) come and
    // go with the work and end after 30 s idle, each with a wake-up descriptor of its own: they are
    // counted apart, so that the program's own threads and descriptors show any growth.
    int descriptors = 0;  // without the pooled workers' wake-up descriptors
    int threads = 0;      // without the pooled workers
    int pooled = 0;
    int segments = 0;
    long xResources = 0;  // over all of the program's connections
    double pixmapMb = 0;
    long pixmaps = 0;  // pixmap resources over all of the program's connections
    int connections = 0;
    std::string step;      // the step just done when the sample was taken
    bool settled = false;  // nothing shown but the halo and the icon, no click's drawing alive
    std::string largest;   // the resources that hold the most pixmap memory, with their bytes
    double heapMb = 0;     // the C heap's bytes in use, as the program reports them
};

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

long statusField(const std::string& status, const std::string& name) {
    auto at = status.find("\n" + name + ":");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + name.size() + 2);
}

// The X resources of every connection whose client is `pid`, by X-Resource.
void sampleXResources(xcb_connection_t* c, pid_t pid, Sample& s) {
    const auto internedAtom = [c](const char* name) -> xcb_atom_t {
        auto reply =
            awaitReply(c, xcb_intern_atom(c, 1, std::uint16_t(std::strlen(name)), name), xcb_intern_atom_reply);
        return reply ? reply->atom : XCB_NONE;
    };
    const xcb_atom_t pixmapType = internedAtom("PIXMAP"), windowType = internedAtom("WINDOW");
    auto version = awaitReply(c, xcb_res_query_version(c, 1, 2), xcb_res_query_version_reply);
    if (!version) return;
    auto clients = awaitReply(c, xcb_res_query_clients(c), xcb_res_query_clients_reply);
    if (!clients) return;
    std::vector<xcb_res_client_id_spec_t> wanted;
    for (auto it = xcb_res_query_clients_clients_iterator(clients.get()); it.rem; xcb_res_client_next(&it))
        wanted.push_back({it.data->resource_base, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID});
    auto ids = awaitReply(c, xcb_res_query_client_ids(c, static_cast<std::uint32_t>(wanted.size()), wanted.data()),
                          xcb_res_query_client_ids_reply);
    if (!ids) return;
    for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem; xcb_res_client_id_value_next(&it)) {
        if (xcb_res_client_id_value_value_length(it.data) < 1 ||
            static_cast<pid_t>(*xcb_res_client_id_value_value(it.data)) != pid)
            continue;
        const auto& [asked, length] = *it.data;  // the client id asked for, and its value's length
        const std::uint32_t client = asked.client;
        ++s.connections;
        auto resources = awaitReply(c, xcb_res_query_client_resources(c, client), xcb_res_query_client_resources_reply);
        if (resources)
            for (auto t = xcb_res_query_client_resources_types_iterator(resources.get()); t.rem;
                 xcb_res_type_next(&t)) {
                s.xResources += t.data->count;
                if (t.data->resource_type == pixmapType) s.pixmaps += t.data->count;
            }
        auto bytes =
            awaitReply(c, xcb_res_query_client_pixmap_bytes(c, client), xcb_res_query_client_pixmap_bytes_reply);
        if (bytes) s.pixmapMb += (double(bytes->bytes) + double(bytes->bytes_overflow) * 4294967296.0) / 1e6;
        // Which resources hold it: every resource of the connection with its bytes (a window's
        // are those of its background and of any pixmap named for it).
        const xcb_res_resource_id_spec_t all{XCB_NONE, XCB_NONE};
        auto sizes =
            awaitReply(c, xcb_res_query_resource_bytes(c, client, 1, &all), xcb_res_query_resource_bytes_reply);
        if (!sizes) continue;
        for (auto it2 = xcb_res_query_resource_bytes_sizes_iterator(sizes.get()); it2.rem;
             xcb_res_resource_size_value_next(&it2)) {
            // The resource (its id and type), its bytes, and two counts not needed here.
            const auto& [id, size, refs, uses] = it2.data->size;
            if (size < 64 * 1024) continue;
            char entry[96];
            std::snprintf(entry, sizeof entry, " %s%s %x %.0f KB", id.type == pixmapType ? "pixmap" : "window",
                          id.type == pixmapType || id.type == windowType ? "" : "?", id.resource, size / 1024.0);
            s.largest += entry;
        }
    }
}

Sample sampleOf(pid_t pid, xcb_connection_t* c, double seconds) {
    Sample s;
    s.seconds = seconds;
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string status = readAll(proc + "/status");
    s.rssMb = double(statusField(status, "VmRSS")) / 1024.0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(proc + "/task", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored)) {
        const bool pooled = readAll((it->path() / "comm").string()).rfind("Thread (pooled)", 0) == 0;
        (pooled ? s.pooled : s.threads) += 1;
    }
    int wakeups = 0;
    for (auto it = std::filesystem::directory_iterator(proc + "/fd", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored)) {
        ++s.descriptors;
        wakeups += std::filesystem::read_symlink(it->path(), ignored).string() == "anon_inode:[eventfd]";
    }
    s.descriptors -= std::min(wakeups, s.pooled);
    std::istringstream shm(readAll("/proc/sysvipc/shm"));
    std::string line;
    std::getline(shm, line);
    while (std::getline(shm, line)) {
        std::istringstream fields(line);
        long key, id, perms, size, cpid;
        fields >> key >> id >> perms >> size >> cpid;
        s.segments += cpid == pid;
    }
    sampleXResources(c, pid, s);
    return s;
}

class Soak : public DesktopTest {
protected:
    void hotKey(const char* key) { desktop().pressKey(key, {"LALT"}); }
    int colourAround(QPoint centre, QRgb colour, int reach, int tolerance = 30) {
        QImage shot = desktop().grab({centre - QPoint(reach, reach), QSize(2 * reach, 2 * reach)});
        return shot.isNull() ? 0 : countNear(shot, shot.rect(), colour, tolerance);
    }
    bool haloAt(QPoint p) { return colourAround(p, haloYellow, 60) > 150; }
    // The veil: plain desktop darker than it is, on every monitor there is.
    bool dimmed(bool bothMonitors) {
        for (QPoint p : {QPoint(1700, 1000), QPoint(kMonitorWidth + 1700, 1000)}) {
            if (p.x() >= kMonitorWidth && !bothMonitors) break;
            QRgb c = desktop().grab({p, QSize(1, 1)}).pixel(0, 0);
            if (distance(c, background) < 5 || luma(c) >= luma(background)) return false;
        }
        return true;
    }
    bool undimmed() {
        for (QPoint p : {QPoint(1700, 1000), QPoint(kMonitorWidth + 1700, 1000)})
            if (distance(desktop().grab({p, QSize(1, 1)}).pixel(0, 0), background) > 2) return false;
        return true;
    }
    xcb_window_t shownLens() {
        for (xcb_window_t w : desktop().windowsOfPid(program->pid()))
            if (desktop().viewable(w) && desktop().geometry(w).size() == QSize(480, 270)) return w;
        return XCB_NONE;
    }
    xcb_window_t shownPanel() {
        for (xcb_window_t w : desktop().windowsOfPid(program->pid())) {
            QRect g = desktop().geometry(w);
            if (w != icon && desktop().viewable(w) && g.width() >= 376 && g.width() <= 388 && g.height() > 200)
                return w;
        }
        return XCB_NONE;
    }

    // No window of the program but the tray icon shows more than the halo does.
    bool showsOnlyHalo() {
        for (xcb_window_t w : desktop().windowsOfPid(program->pid())) {
            if (w == icon || !desktop().viewable(w)) continue;
            const QRect g = desktop().geometry(w);
            if (g.width() > 256 || g.height() > 256) return false;
        }
        return true;
    }

    // Records a wrong state: what was expected, when, and a screenshot.
    void wrong(const std::string& what) {
        const double t = std::chrono::duration<double>(Clock::now() - started).count();
        char at[32];
        std::snprintf(at, sizeof at, "%.1f s", t);
        failures.push_back(std::string(at) + ": " + what);
        desktop().saveScreenshot("wrong-" + std::to_string(failures.size()));
        if (failures.size() == 1) std::cerr << "soak: the program's log at the first wrong state:\n" << program->err();
        ADD_FAILURE() << "at " << at << ": " << what;
    }
    bool check(bool ok, const std::string& what) {
        if (!ok) wrong(what);
        return ok;
    }

    // Moves the pointer along a path over the given area at 60 Hz for `duration`, clicking about
    // ten times a second: the pace of a hand, not a wait for the program.
    void handMoves(std::chrono::milliseconds duration, const QRect& area, int button = 1) {
        const auto end = Clock::now() + duration;
        auto tick = Clock::now();
        while (Clock::now() < end) {
            const double a = double(step++) / 60.0;
            const QPoint p(area.center().x() + int(area.width() * 0.45 * std::sin(a * 1.3)),
                           area.center().y() + int(area.height() * 0.45 * std::sin(a * 2.1 + 0.5)));
            desktop().movePointer(p);
            ++moves;
            if (step % 6 == 0) {
                desktop().click(clicks % 7 == 6 ? 3 : button);
                ++clicks;
                lastClick = Clock::now();
            }
            tick += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(tick);
        }
    }
    // Stops, and checks that the halo has come to where the pointer is.
    void expectHaloAtPointer(const QPoint& p, const std::string& when) {
        desktop().movePointer(p);
        check(desktop().waitFor([&] { return haloAt(p); }, 3s), "no halo at the pointer " + when);
    }

    void freezeAndEsc(std::mt19937& random) {
        hotKey("AE02");
        if (!check(desktop().waitFor([&] { return dimmed(bothMonitors); }, 5s), "Alt+2 showed no veil")) return;
        handMoves(1s, QRect(200, 300, 1400, 600));  // markers while frozen
        if (!check(dimmed(bothMonitors), "the veil went while frozen")) return;
        // Esc at a random moment after the last click, from at once to a while later.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
        desktop().pressKey("ESC");
        ++freezes;
        if (!desktop().waitFor([&] { return undimmed(); }, 5s)) {
            wrong("Esc left the screen frozen");
            std::cerr << "soak: program log after the stuck Esc:\n" << program->err() << "\n";
            // Does a second Esc end it?
            desktop().pressKey("ESC");
            check(desktop().waitFor([&] { return undimmed(); }, 5s), "a second Esc did not end freeze either");
        }
    }
    void lensOnAndOff() {
        const QPoint p(900, 600);
        desktop().movePointer(p);
        hotKey("AE03");
        xcb_window_t lens = XCB_NONE;
        if (!check(desktop().waitFor([&] { return (lens = shownLens()) != XCB_NONE; }, 5s), "Alt+3 showed no lens"))
            return;
        handMoves(1s, QRect(500, 300, 800, 500));
        check(desktop().viewable(lens), "the lens closed by itself");
        hotKey("AE03");
        ++lenses;
        if (!desktop().waitFor([&] { return shownLens() == XCB_NONE; }, 5s)) {
            wrong("Alt+3 did not close the lens");
            // Does Esc close it, and does Alt+3 still work after that?
            desktop().pressKey("ESC");
            if (!check(desktop().waitFor([&] { return shownLens() == XCB_NONE; }, 5s), "nor did Esc")) return;
            hotKey("AE03");
            if (check(desktop().waitFor([&] { return shownLens() != XCB_NONE; }, 5s), "Alt+3 opens no lens any more")) {
                hotKey("AE03");
                check(desktop().waitFor([&] { return shownLens() == XCB_NONE; }, 5s), "Alt+3 closes no lens any more");
            }
        }
    }
    void monitorOutAndIn() {
        if (!check(desktop().removeMonitor("right"), "the right monitor could not be removed")) return;
        bothMonitors = false;
        handMoves(500ms, QRect(200, 300, 1400, 600));
        expectHaloAtPointer({700, 500}, "with one monitor");
        if (!check(desktop().addMonitor(rightMonitor), "the right monitor could not be added")) return;
        bothMonitors = true;
        ++hotplugs;
        expectHaloAtPointer({kMonitorWidth + 700, 500}, "on the monitor added again");
    }
    void panelOpenAndClose() {
        const QRect g = desktop().geometry(icon);
        const int third = std::max(1, g.width() / 3);
        desktop().movePointer({g.left() + third / 2, g.center().y()});
        // A hand takes a moment from the slide to the icon; a click on the icon at once after one
        // on the slide would make a double click of the two, since the program reads a press's
        // place when it handles the press.
        std::this_thread::sleep_until(lastClick + 600ms);
        desktop().click(1);
        xcb_window_t panel = XCB_NONE;
        if (!check(desktop().waitFor([&] { return (panel = shownPanel()) != XCB_NONE; }, 5s),
                   "a click on the icon did not open the panel"))
            return;
        // Another side of the icon, so that the two clicks are not one double click.
        desktop().movePointer({g.right() - third / 2, g.center().y()});
        desktop().click(1);
        ++panels;
        check(desktop().waitFor([&] { return !desktop().viewable(panel); }, 5s),
              "a second click on the icon did not close the panel");
    }

    Process* program = nullptr;
    xcb_window_t icon = XCB_NONE;
    Clock::time_point started;
    Clock::time_point lastClick;
    std::vector<std::string> failures;
    bool bothMonitors = true;
    long step = 0, moves = 0, clicks = 0;
    int freezes = 0, lenses = 0, hotplugs = 0, panels = 0;
};

// The program's environment in the soak: glibc's per-thread caches of freed chunks off, so that
// the heap's bytes in use are the bytes the program holds. With them, each thread's cache fills
// slowly over minutes (up to seven chunks of each small size), which reads as a growth of a few
// hundred bytes a cycle that is not the program's.
const EnvironmentChanges exactHeap{{"GLIBC_TUNABLES", "glibc.malloc.tcache_count=0"}};

// A cycle of the state changes a presenter makes all the time: the halo off and on (Alt+1
// twice), freeze on and off (Alt+2, Esc), the panel opened and closed and two settings changes
// on it (the halo sizes S and M). Each goes through the whole refresh: the panel, the tray icon and its menu,
// the Esc grab. After a warm-up, the heap bytes in use must not grow with the cycles: a few
// hundred bytes a cycle would be kilobytes a minute, and a presenter toggles for hours.
TEST_F(Soak, StateChangesLeaveTheHeapAsItWas) {
    ASSERT_TRUE(startDesktop());
    program = startProgramWithIcon(exactHeap);
    ASSERT_NE(program, nullptr);
    icon = desktop().waitForTrayIcon(program->pid());
    ASSERT_NE(icon, XCB_NONE);
    desktop().movePointer({900, 600});
    hotKey("AE01");
    ASSERT_TRUE(desktop().waitFor([&] { return haloAt({900, 600}); }, 5s)) << "Alt+1 showed no halo";

    const QRect g = desktop().geometry(icon);
    const int third = std::max(1, g.width() / 3);
    auto stored = [&](const char* entry) {
        return desktop().waitFor([&] { return desktop().readSettings().value_or("").find(entry) != std::string::npos; },
                                 5s);
    };
    // What went wrong in a cycle; empty when it went right. Clicks follow one another apart in
    // place, so that no two make a double click.
    auto cycle = [&]() -> std::string {
        desktop().movePointer({g.left() + third / 2, g.center().y()});
        desktop().click(1);
        xcb_window_t panel = XCB_NONE;
        if (!desktop().waitFor([&] { return (panel = shownPanel()) != XCB_NONE; }, 5s)) return "no panel opened";
        if (!desktop().waitFor([&] { return desktop().focus() == panel; }, 5s)) return "the panel took no keyboard";
        const QRect frame = desktop().geometry(panel);
        const QPoint corner = frame.topLeft();
        // Its widgets take clicks once they are drawn.
        if (!desktop().waitFor([&] { return !isUniform(desktop().grab(frame), QRect(QPoint(), frame.size()), 8); }, 5s))
            return "the panel stays blank";
        desktop().movePointer(corner + QPoint(150, 215));
        desktop().click(1);
        if (!stored("haloSize=0")) return "the click on S was not stored";
        desktop().movePointer(corner + QPoint(204, 215));
        desktop().click(1);
        if (!stored("haloSize=1")) return "the click on M was not stored";
        desktop().movePointer({g.right() - third / 2, g.center().y()});
        desktop().click(1);
        if (!desktop().waitFor([&] { return !desktop().viewable(panel); }, 5s)) return "the panel did not close";
        desktop().movePointer({900, 600});
        for (const char* key : {"AE01", "AE01", "AE02"}) {
            hotKey(key);
            if (!desktop().syncWithProgram()) return std::string("no frame after Alt+") + key;
        }
        if (!desktop().waitFor([&] { return dimmed(true); }, 5s)) return "Alt+2 showed no veil";
        desktop().pressKey("ESC");
        if (!desktop().waitFor([&] { return undimmed(); }, 5s)) return "Esc left the veil";
        return "";
    };

    constexpr int warmUp = 20, measured = 100;
    for (int i = 0; i < warmUp; ++i) ASSERT_EQ(cycle(), "") << "in warm-up cycle " << i;
    std::vector<double> heap;
    for (int i = 0; i < measured; ++i) {
        ASSERT_EQ(cycle(), "") << "in cycle " << i;
        auto bytes = desktop().programHeapBytes();
        ASSERT_TRUE(bytes.has_value());
        heap.push_back(double(*bytes));
    }
    // A leak raises the heap in every stretch of the run; a cache filled or a buffer grown once
    // raises it in one. So the growth per cycle is the least of the rises of the lowest heap seen
    // in each quarter of the cycles to the next (the lowest, as what was allocated only for the
    // moment of a sample does not lift it).
    const std::size_t quarter = heap.size() / 4;
    std::vector<double> lows;
    for (std::size_t q = 0; q < 4; ++q)
        lows.push_back(*std::min_element(heap.begin() + q * quarter, heap.begin() + (q + 1) * quarter));
    double perCycle = (lows[1] - lows[0]) / double(quarter);
    for (std::size_t q = 1; q + 1 < lows.size(); ++q)
        perCycle = std::min(perCycle, (lows[q + 1] - lows[q]) / double(quarter));
    std::printf(
        "heap over %d cycles after %d of warm-up: lowest per quarter %.0f, %.0f, %.0f, %.0f bytes; %.0f bytes a "
        "cycle\n",
        measured, warmUp, lows[0], lows[1], lows[2], lows[3], perCycle);
    EXPECT_LT(perCycle, 256.0) << "the heap grows by " << perCycle << " bytes at every cycle of state changes";
    EXPECT_TRUE(program->running()) << program->describe();
}

TEST_F(Soak, APresenterUsesEveryFeatureForMinutes) {
    ASSERT_TRUE(startDesktop());
    // The slides the presenter clicks on: a plain window of the desktop's colour below the tray.
    // Clicks on the bare root would reach the window manager, whose root menu takes the keyboard
    // and the pointer on a right click.
    ASSERT_NE(desktop().createPatch({0, 40, 2 * kMonitorWidth, kMonitorHeight - 40}, background), XCB_NONE);
    program = startProgramWithIcon(exactHeap);
    ASSERT_NE(program, nullptr);
    icon = desktop().waitForTrayIcon(program->pid());
    ASSERT_NE(icon, XCB_NONE);
    hotKey("AE01");
    expectHaloAtPointer({700, 500}, "after Alt+1");
    ASSERT_TRUE(failures.empty());

    const double minutes = minutesToRun();
    const auto total = std::chrono::milliseconds(long(minutes * 60000));
    // Growth is measured after the first minute, the program's warm-up: a run of a minute or less
    // checks the states and that the program lives, not growth.
    const double baselineAt = 60.0;
    std::mt19937 random(20261231);
    std::vector<Sample> samples;
    started = Clock::now();
    auto nextSample = started;
    int round = 0;
    while (Clock::now() - started < total && program->running()) {
        handMoves(2s, QRect(200, 250, 3400, 750));
        std::fprintf(stderr, "soak: %.1f s: step %d\n", std::chrono::duration<double>(Clock::now() - started).count(),
                     round % 4);
        static const char* const stepNames[] = {"freeze", "lens", "monitor", "panel"};
        const char* stepName = stepNames[round % 4];
        switch (round++ % 4) {
            case 0:
                freezeAndEsc(random);
                break;
            case 1:
                lensOnAndOff();
                break;
            case 2:
                monitorOutAndIn();
                break;
            case 3:
                panelOpenAndClose();
                break;
        }
        if (!program->running()) break;
        expectHaloAtPointer({kMonitorWidth + 900, 600}, "after a step");
        if (Clock::now() >= nextSample) {
            // Pixmaps are sampled settled: the clicks' ripples over (each draws for 0.8 s) and no
            // window of the program shows more than the halo, so that what a sample holds is what
            // the program keeps, not what it draws at the moment.
            const bool settled =
                desktop().waitFor([&] { return Clock::now() >= lastClick + 1s && showsOnlyHalo(); }, 5s);
            samples.push_back(sampleOf(program->pid(), desktop().connection(),
                                       std::chrono::duration<double>(Clock::now() - started).count()));
            samples.back().settled = settled;
            if (auto heap = desktop().programHeapBytes()) samples.back().heapMb = double(*heap) / 1e6;
            samples.back().step = stepName;
            std::string shown;
            if (std::getenv("SPOTLUMEN_SOAK_WINDOWS"))
                for (xcb_window_t w : desktop().windowsOfPid(program->pid()))
                    if (desktop().viewable(w)) {
                        const QRect g = desktop().geometry(w);
                        char e[80];
                        std::snprintf(e, sizeof e, " %x %dx%d+%d+%d", w, g.width(), g.height(), g.x(), g.y());
                        shown += e;
                    }
            std::fprintf(stderr, "soak: %.0f s after the %s: %.2f MB in %ld pixmaps:%s; shown:%s\n",
                         samples.back().seconds, stepName, samples.back().pixmapMb, samples.back().pixmaps,
                         samples.back().largest.c_str(), shown.c_str());
            nextSample += 10s;
        }
        if (failures.size() > 60) break;  // broken for good: the log says enough
    }
    EXPECT_TRUE(program->running()) << "the program ended: " << program->describe() << "\n" << program->err();

    // The table, on stdout and beside the screenshots.
    std::ostringstream table;
    char line[200];
    std::snprintf(line, sizeof line, "%8s %8s %8s %6s %8s %7s %5s %12s %9s %8s %6s  %s\n", "time s", "RSS MB",
                  "heap MB", "fds", "threads", "pooled", "shm", "X resources", "pixmap MB", "pixmaps", "conns",
                  "after the");
    table << line;
    for (const Sample& s : samples) {
        std::snprintf(line, sizeof line, "%8.0f %8.1f %8.2f %6d %8d %7d %5d %12ld %9.2f %8ld %6d  %s\n", s.seconds,
                      s.rssMb, s.heapMb, s.descriptors, s.threads, s.pooled, s.segments, s.xResources, s.pixmapMb,
                      s.pixmaps, s.connections, (s.step + (s.settled ? ", settled" : "")).c_str());
        table << line;
    }
    table << moves << " pointer moves, " << clicks << " clicks, " << freezes << " freezes, " << lenses
          << " lens toggles, " << hotplugs << " monitor hot-plugs, " << panels << " panel openings in "
          << std::lround(std::chrono::duration<double>(Clock::now() - started).count()) << " s\n";
    for (const auto& f : failures) table << "wrong: " << f << "\n";
    std::cout << table.str();
    std::filesystem::create_directories(artifactDirOfCurrentTest());
    std::ofstream(artifactDirOfCurrentTest() / "soak-table.txt") << table.str();

    // Growth past 5% after the first minute. What the program holds swings with what it shows at
    // the moment of a sample (a full-screen overlay with markers, the lens, the open panel), so
    // the baseline is the most each resource reached up to the first sample after the first
    // minute: a leak lifts that envelope, a swing stays under it.
    auto baselineEnd =
        std::find_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.seconds >= baselineAt; });
    if (baselineEnd == samples.end()) {
        std::cout << "growth: not checked, the run ended within its first minute\n";
        return;
    }
    Sample peak = *baselineEnd;
    for (auto it = samples.begin(); it != baselineEnd; ++it) {
        peak.rssMb = std::max(peak.rssMb, it->rssMb);
        peak.heapMb = std::max(peak.heapMb, it->heapMb);
        peak.descriptors = std::max(peak.descriptors, it->descriptors);
        peak.threads = std::max(peak.threads, it->threads);
        peak.segments = std::max(peak.segments, it->segments);
        peak.xResources = std::max(peak.xResources, it->xResources);
    }
    // Pixmaps sized to a drawing (the clicks' ripples of a whole stroke, megabytes in the panels'
    // backing stores) swing far more than a leak would lift an envelope of them. So pixmaps are
    // measured in settled samples only, where the program holds what it keeps (the halo, the
    // icon, the lens's pictures once it has been used), and by the least of each minute of them
    // (six in a row), which a window shown by chance at one sample does not lift and a leak does:
    // that least must stay within 5% of the most a settled sample held in the first minute, in
    // bytes, and within two pixmaps (or 5%) in number, which a pixmap leaked at every cycle of
    // steps passes within minutes.
    std::vector<const Sample*> settledAfter;
    double settledMb = -1;
    long settledPixmaps = -1;
    std::size_t settledCount = 0;
    for (auto it = samples.begin(); it != samples.end(); ++it) {
        if (!it->settled) continue;
        ++settledCount;
        if (it > baselineEnd) {
            settledAfter.push_back(&*it);
            continue;
        }
        settledMb = std::max(settledMb, it->pixmapMb);
        settledPixmaps = std::max(settledPixmaps, it->pixmaps);
    }
    // A program that always shows more than the halo would escape the pixmap check.
    EXPECT_GE(2 * settledCount, samples.size())
        << "only " << settledCount << " of " << samples.size() << " samples found the program settled";
    EXPECT_GE(settledMb, 0) << "no settled sample in the first minute";
    constexpr std::size_t minute = 6;
    for (std::size_t end = std::min(minute, settledAfter.size());
         settledMb >= 0 && end <= settledAfter.size() && end > 0; ++end) {
        const auto from = settledAfter.begin() + std::ptrdiff_t(end - std::min(minute, end));
        const auto to = settledAfter.begin() + std::ptrdiff_t(end);
        const double leastMb =
            (*std::min_element(from, to, [](auto* a, auto* b) { return a->pixmapMb < b->pixmapMb; }))->pixmapMb;
        const long leastPixmaps =
            (*std::min_element(from, to, [](auto* a, auto* b) { return a->pixmaps < b->pixmaps; }))->pixmaps;
        const double at = settledAfter[end - 1]->seconds;
        EXPECT_LE(leastMb, settledMb * 1.05)
            << "pixmap memory grew: at least " << leastMb << " MB in the minute to " << at << " s, settled (at most "
            << settledMb << " MB in the first minute)";
        EXPECT_LE(leastPixmaps, settledPixmaps + std::max(2L, settledPixmaps / 20))
            << "pixmaps grew: at least " << leastPixmaps << " in the minute to " << at << " s, settled (at most "
            << settledPixmaps << " in the first minute)";
    }
    const Sample* baseline = &peak;
    for (auto it = baselineEnd + 1; it != samples.end(); ++it) {
        auto grew = [&](double now, double base) { return now > base * 1.05; };
        EXPECT_FALSE(grew(it->rssMb, baseline->rssMb))
            << "RSS grew to " << it->rssMb << " MB at " << it->seconds << " s";
        EXPECT_FALSE(grew(it->heapMb, baseline->heapMb))
            << "the heap in use grew to " << it->heapMb << " MB at " << it->seconds << " s";
        EXPECT_FALSE(grew(it->descriptors, baseline->descriptors))
            << "descriptors grew to " << it->descriptors << " at " << it->seconds << " s";
        EXPECT_FALSE(grew(it->threads, baseline->threads))
            << "threads grew to " << it->threads << " at " << it->seconds << " s";
        EXPECT_FALSE(grew(it->segments, baseline->segments))
            << "shared-memory segments grew to " << it->segments << " at " << it->seconds << " s";
        EXPECT_FALSE(grew(double(it->xResources), double(baseline->xResources)))
            << "X resources grew to " << it->xResources << " at " << it->seconds << " s";
    }
}

}  // namespace
}  // namespace e2e
