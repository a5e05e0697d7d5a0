// What capturing a 1920 × 1080 display costs: composing the windows and reading the frame, each
// per frame, for the whole display and for the part around what the lens shows, through MIT-SHM
// and with a plain GetImage; then a running stream's delivered frames per second and the CPU it
// takes, of this process and of the X server, with a window that keeps changing and with a
// display at rest, beside a magnifier that only reads its source rectangle from the screen.
//
// Starts its own Xvfb with a few windows (opaque, translucent, shaped, bordered) and a helper
// process that repaints one of them 200 times a second; both end with the benchmark.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Zoom.h"
#include "platform/Layer.h"
#include "platform/qt/LayerRenderer.h"
#include "platform/scripted/ScriptedPlatform.h"
#include "platform/x11/CaptureScene.h"
#include "platform/x11/SegmentPool.h"
#include "platform/x11/X11Capture.h"
#include "platform/x11/Xcb.h"
#include "support/XServer.h"

namespace {

using namespace std::chrono_literals;
using platform::x11::CaptureScene;
using platform::x11::SegmentPool;
using platform::x11::X11Capture;

constexpr int width = 1920, height = 1080;

std::string display;
pid_t xvfb = -1, animator = -1;

// Starts Xvfb on a free display number, through the test desktop's own helper.
std::unique_ptr<e2e::XServer> startXvfb() {
    e2e::XServerOptions options;
    options.width = width;
    options.height = height;
    std::string error;
    auto server = e2e::XServer::start(options, &error);
    if (!server) std::fprintf(stderr, "capture_bench: %s\n", error.c_str());
    return server;
}

void sync(xcb_connection_t* c) { platform::x11::roundTrip(c); }

// A few windows of the kinds a desktop has, kept by this connection for the whole run.
xcb_connection_t* desk = nullptr;
void layWindows() {
    desk = xcb_connect(display.c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(desk)).data;
    xcb_visualid_t argb = 0;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
        if (d.data->depth == 32)
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) argb = v.data->visual_id;
    const xcb_colormap_t colormap = xcb_generate_id(desk);
    xcb_create_colormap(desk, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, argb);
    struct Kind {
        int x, y, w, h, border;
        std::uint32_t colour;
        bool translucent, shaped;
    };
    const Kind kinds[] = {
        {0, 0, width, height, 0, 0x304050, false, false},  // a desktop
        {100, 80, 1200, 800, 2, 0xe0e0e0, false, false},  {400, 200, 1000, 700, 2, 0xc0d0e0, false, false},
        {900, 100, 800, 600, 2, 0xa0a0c0, false, false},  {300, 600, 500, 400, 0, 0x80c080, false, true},
        {1200, 500, 600, 500, 0, 0x404040, true, false},  {50, 900, 1800, 150, 0, 0x202020, false, false},
    };
    for (const Kind& s : kinds) {
        const xcb_window_t w = xcb_generate_id(desk);
        if (s.translucent) {
            const std::uint32_t values[] = {0x80000000u | s.colour / 2, 0, 1, colormap};
            xcb_create_window(desk, 32, w, screen->root, std::int16_t(s.x), std::int16_t(s.y), std::uint16_t(s.w),
                              std::uint16_t(s.h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, argb,
                              XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP,
                              values);
        } else {
            const std::uint32_t values[] = {s.colour, 0x101010, 1};
            xcb_create_window(desk, XCB_COPY_FROM_PARENT, w, screen->root, std::int16_t(s.x), std::int16_t(s.y),
                              std::uint16_t(s.w), std::uint16_t(s.h), std::uint16_t(s.border),
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                              XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        }
        if (s.shaped) {
            std::vector<xcb_rectangle_t> steps;
            for (int i = 0; i < 20; ++i)
                steps.push_back({std::int16_t(i * 10), std::int16_t(i * 20), std::uint16_t(s.w - i * 20), 20});
            xcb_shape_rectangles(desk, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, w, 0, 0,
                                 std::uint32_t(steps.size()), steps.data());
        }
        xcb_map_window(desk, w);
    }
    sync(desk);
}

// A helper process that repaints a 400 × 300 window 200 times a second, like a video.
void startAnimator() {
    animator = fork();
    if (animator != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t values[] = {0, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 700, 350, 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, w);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, w, 0, nullptr);
    for (std::uint32_t i = 0;; ++i) {
        const std::uint32_t colour = (i * 2654435761u) & 0xffffff;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t r = {0, 0, 400, 300};
        xcb_poly_fill_rectangle(c, w, gc, 1, &r);
        sync(c);
        usleep(5000);
    }
}

CaptureScene::Options wholeDisplay(bool sharedMemory = true) {
    CaptureScene::Options options;
    options.display = display;
    options.area = {0, 0, width, height};
    options.sharedMemory = sharedMemory;
    return options;
}

// What the lens at 2× asks for around a pointer over the repainted window: its 240 × 135 source
// pixels and 64 more on every side.
const platform::x11::PixelRect lensRegion{716, 368, 368, 264};
constexpr int lensSourceWidth = 240, lensSourceHeight = 135;

// range(0): 1 to compose only the lens's region, 0 for the whole display. Everything counts as
// changed, as in the first frame after the lens turns on.
void BM_Compose(benchmark::State& state) {
    std::string error;
    auto scene = CaptureScene::open(wholeDisplay(), &error);
    if (!scene) return state.SkipWithError(error.c_str());
    if (state.range(0)) scene->setRegion(lensRegion);
    scene->compose();  // learns the windows once
    scene->sync();
    for (auto _ : state) {
        scene->invalidateAll();
        scene->compose();
        scene->sync();  // the server has done every composite
    }
}
BENCHMARK(BM_Compose)->ArgName("region")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// range(0): as for BM_Compose; range(1): 1 through MIT-SHM, 0 with a plain GetImage.
void BM_Read(benchmark::State& state) {
    std::string error;
    const bool shm = state.range(1) != 0;
    auto scene = CaptureScene::open(wholeDisplay(shm), &error);
    if (!scene) return state.SkipWithError(error.c_str());
    if (state.range(0)) scene->setRegion(lensRegion);
    auto pool = SegmentPool::create(1, [] {});
    SegmentPool::Segment* segment = shm ? pool->acquire(scene->connection(), scene->frameBytes()) : nullptr;
    if (shm && !segment) return state.SkipWithError("no shared-memory segment");
    scene->compose();
    scene->sync();
    for (auto _ : state) {
        if (shm)
            benchmark::DoNotOptimize(scene->read(segment->seg));
        else
            benchmark::DoNotOptimize(scene->readImage());
    }
    if (segment) pool->giveBack(segment);
    pool->close();
}
BENCHMARK(BM_Read)
    ->ArgNames({"region", "shm"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

class NoWaitQueue : public platform::SerialQueue {
public:
    const std::string& label() const override { return label_; }
    void async(std::function<void()> block) override {
        std::lock_guard lock(mutex_);
        block();  // frames are only counted: run at once, in order
    }

private:
    std::string label_ = "spotlumen.zoom";
    std::mutex mutex_;
};

class Counter : public platform::StreamOutput {
public:
    void stream(platform::CaptureStream&, const platform::SampleBuffer& sample, platform::OutputType) override {
        ++frames;
        last = sample.surface;  // held like the lens holds its picture
    }
    std::atomic<int> frames{0};
    platform::SurfaceRef last;
};

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// range(0): frames a second asked for (0: no limit); range(1): 1 while the window changes;
// range(2): 1 for the lens's region only, 0 for the whole display; range(3): 1 through MIT-SHM,
// 0 with GetImage.
void BM_Stream(benchmark::State& state) {
    const int fps = int(state.range(0));
    const bool changing = state.range(1) != 0;
    kill(animator, changing ? SIGCONT : SIGSTOP);
    X11Capture capture(display, [] { return std::vector<platform::x11::CaptureScreen>{{1, 0, 0, width, height}}; });
    capture.setSharedMemory(state.range(3) != 0);
    platform::StreamConfiguration config;
    config.width = width;
    config.height = height;
    config.minimumFrameIntervalValue = fps ? 1 : 0;
    config.minimumFrameIntervalTimescale = fps ? fps : 1;
    config.showsCursor = false;
    config.queueDepth = 4;
    if (state.range(2))
        config.sourceRect = platform::PixelRegion{lensRegion.x, lensRegion.y, lensRegion.width, lensRegion.height};
    double seconds = 0, cpu = 0, serverCpu = 0;
    int frames = 0;
    for (auto _ : state) {
        auto stream = capture.createStream({{1, width, height}, {{getpid()}}}, config);
        auto counter = std::make_shared<Counter>();
        stream->addStreamOutput(counter, platform::OutputType::screen, std::make_shared<NoWaitQueue>());
        const double cpu0 = cpuSeconds(), server0 = processCpuSeconds(xvfb);
        const auto t0 = std::chrono::steady_clock::now();
        stream->startCapture(nullptr);
        std::this_thread::sleep_for(3s);
        stream->stopCapture(nullptr);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += cpuSeconds() - cpu0;
        serverCpu += processCpuSeconds(xvfb) - server0;
        frames += counter->frames;
    }
    state.counters["fps"] = frames / seconds;
    state.counters["cpu_%"] = 100 * cpu / seconds;
    state.counters["xserver_cpu_%"] = 100 * serverCpu / seconds;
    state.counters["ms_per_frame"] = frames ? 1000 * (cpu + serverCpu) / frames : 0;
    kill(animator, SIGCONT);
}
BENCHMARK(BM_Stream)
    ->ArgNames({"fps", "changing", "region", "shm"})
    ->Args({30, 1, 0, 1})
    ->Args({30, 0, 0, 1})
    ->Args({0, 1, 0, 1})
    ->Args({30, 1, 1, 1})
    ->Args({30, 0, 1, 1})
    ->Args({30, 1, 1, 0})
    ->Args({30, 1, 0, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The reference beside the stream: a magnifier that only reads the magnified source rectangle of
// the screen through MIT-SHM, 30 times a second, on a thread and a connection of its own. It
// composes nothing (so it would show its own window and the cursor).
void BM_RegionReadingReference(benchmark::State& state) {
    kill(animator, SIGCONT);
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::size_t bytes = std::size_t(lensSourceWidth) * lensSourceHeight * 4;
    const int shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    void* memory = shmat(shmid, nullptr, 0);
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    platform::x11::checkRequest(c, xcb_shm_attach_checked(c, seg, std::uint32_t(shmid), 0));
    shmctl(shmid, IPC_RMID, nullptr);
    double seconds = 0, cpu = 0, serverCpu = 0;
    int frames = 0;
    const int x = lensRegion.x + (lensRegion.width - lensSourceWidth) / 2;
    const int y = lensRegion.y + (lensRegion.height - lensSourceHeight) / 2;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        const double cpu0 = cpuSeconds(), server0 = processCpuSeconds(xvfb);
        const auto t0 = std::chrono::steady_clock::now();
        std::thread reader([&] {
            auto next = std::chrono::steady_clock::now();
            while (!stop) {
                platform::x11::awaitReply(c,
                                          xcb_shm_get_image(c, root, std::int16_t(x), std::int16_t(y), lensSourceWidth,
                                                            lensSourceHeight, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
                                          xcb_shm_get_image_reply);
                ++frames;
                next += std::chrono::microseconds(1000000 / 30);
                std::this_thread::sleep_until(next);
            }
        });
        std::this_thread::sleep_for(3s);
        stop = true;
        reader.join();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += cpuSeconds() - cpu0;
        serverCpu += processCpuSeconds(xvfb) - server0;
    }
    xcb_shm_detach(c, seg);
    xcb_disconnect(c);
    shmdt(memory);
    state.counters["fps"] = frames / seconds;
    state.counters["cpu_%"] = 100 * cpu / seconds;
    state.counters["xserver_cpu_%"] = 100 * serverCpu / seconds;
    state.counters["ms_per_frame"] = frames ? 1000 * (cpu + serverCpu) / frames : 0;
}
BENCHMARK(BM_RegionReadingReference)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The lens's own share of a frame: a new picture of the part around what the lens shows (its
// 240 × 135 source pixels at 2× and the margin, as a stream delivers it) drawn into the lens
// window's 480 × 270 pixels, the frame and the rounded corners included, as the window paints it.
void BM_LensPaint(benchmark::State& state) {
    platform::scripted::ScriptedPlatform desktop;
    LensWindow lens(desktop);
    const platform::PixelRegion region{776, 409, 368, 263};
    auto part = platform::Surface::allocate(region.width, region.height);
    for (int y = 0; y < region.height; ++y)
        for (int x = 0; x < region.width; ++x) {
            auto* px = part->mutablePixels() + y * part->stride() + 4 * x;
            px[0] = std::uint8_t(x * 7), px[1] = std::uint8_t(y * 5), px[2] = std::uint8_t(x ^ y), px[3] = 255;
        }
    QImage window(480, 270, QImage::Format_ARGB32_Premultiplied);
    platform::qt::LayerRenderer renderer([] {});
    renderer.setRoot(lens.panel().contentLayer(), QSizeF(480, 270));
    const double t = platform::mediaTime() + 10;
    auto frame = [&](int i) {
        // Each frame is a surface of its own, as the stream hands them on.
        auto surface = std::make_shared<platform::Surface>(
            region.width, region.height, part->stride(), part->pixels(), [] {},
            platform::SurfacePlace{region.x, region.y, 1920, 1080});
        platform::Transaction::Scope still(std::nullopt, true);
        // The lens's 240 × 135 pixels at display pixels (840, 472.5), rows from the top, give or
        // take a pixel.
        const double x = 840 + (i & 1) - region.x, y = 472.5 - region.y;
        lens.image()->setContentsRect(
            {x / region.width, 1 - (y + 135) / region.height, 240.0 / region.width, 135.0 / region.height});
        lens.image()->setContents(surface);
        const QRegion damage = renderer.takeDamage(t);
        QPainter painter(&window);
        renderer.paint(painter, damage, t);
    };
    frame(0);
    int i = 0;
    for (auto _ : state) frame(++i);
}
BENCHMARK(BM_LensPaint)->Unit(benchmark::kMicrosecond);

// The X server's own work for the repainted window alone, with nothing captured: what the CPU
// figures above include besides the capture.
void BM_DesktopAlone(benchmark::State& state) {
    kill(animator, SIGCONT);
    double seconds = 0, serverCpu = 0;
    for (auto _ : state) {
        const double server0 = processCpuSeconds(xvfb);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(3s);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        serverCpu += processCpuSeconds(xvfb) - server0;
    }
    state.counters["xserver_cpu_%"] = 100 * serverCpu / seconds;
}
BENCHMARK(BM_DesktopAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const auto server = startXvfb();
    if (!server) return 1;
    display = server->display();
    xvfb = server->process().pid();
    // The windows stay redirected for the whole run, as they are while the lens is on.
    X11Capture redirect(display, {});
    auto held = redirect.hold();
    layWindows();
    startAnimator();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kill(animator, SIGTERM);
    waitpid(animator, nullptr, 0);
    return 0;
}
