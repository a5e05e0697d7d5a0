// The X11 capture service on a real X server: frames show the display's windows in the right
// places and never a pixel of an excluded process's window, follow changes within two frames,
// survive windows vanishing mid-frame and a removed monitor, and leave no thread, connection or
// shared-memory segment behind.
//
// The test starts its own Xvfb. The windows of "another application" belong to a helper process
// (this executable again, in painter mode) that only creates them; the test moves, shapes and
// draws them through its own connection, which X allows any client to do. Windows the test
// creates itself belong to the test's pid, the one it excludes.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/ServerFrames.h"
#include "platform/x11/X11Capture.h"
#include "platform/x11/Xcb.h"
#include "support/Process.h"
#include "support/XServer.h"

namespace {

using namespace std::chrono_literals;
using platform::x11::awaitReply;
using platform::x11::CaptureScreen;
using platform::x11::checkRequest;
using platform::x11::roundTrip;
using platform::x11::X11Capture;

constexpr int rootWidth = 1280, rootHeight = 800;
constexpr int painterWindows24 = 40, painterWindows32 = 8;
constexpr const char* painterMode = "SPOTLUMEN_CAPTURE_TEST_PAINTER";
constexpr std::uint32_t foreignBackground = 0x305070, magenta = 0xff00ff;

// ---- the helper process ------------------------------------------------------------------

// Creates the pool of unmapped override-redirect windows (depth 24, then depth 32 with an ARGB
// visual), writes their ids to descriptor 3 and waits to be ended.
[[noreturn]] void runPainter() {
    const platform::x11::Display display = platform::x11::connectDisplay(nullptr);
    if (!display) _exit(2);
    xcb_connection_t* c = display.get();
    xcb_screen_t* screen = display.screen;
    xcb_visualid_t argb = 0;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
        if (d.data->depth == 32)
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) argb = v.data->visual_id;
    if (!argb) _exit(3);
    const xcb_colormap_t colormap = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, argb);
    std::vector<std::uint32_t> ids;
    // Windows with a background of their own: X would otherwise fill a freshly mapped or grown
    // window with whatever the screen showed there, the test's excluded windows included.
    for (int i = 0; i < painterWindows24; ++i) {
        const std::uint32_t values[] = {foreignBackground, 1};
        ids.push_back(xcb_generate_id(c));
        xcb_create_window(c, XCB_COPY_FROM_PARENT, ids.back(), screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    }
    for (int i = 0; i < painterWindows32; ++i) {
        const std::uint32_t values[] = {0, 0, 1, colormap};
        ids.push_back(xcb_generate_id(c));
        xcb_create_window(c, 32, ids.back(), screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, argb,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP, values);
    }
    roundTrip(c);
    const std::size_t bytes = ids.size() * sizeof ids[0];
    if (write(3, ids.data(), bytes) != ssize_t(bytes)) _exit(4);
    close(3);
    for (;;) pause();
}

// In painter mode the executable never reaches the tests.
const bool painterStarted = [] {
    if (std::getenv(painterMode)) runPainter();
    return false;
}();

// ---- helpers -----------------------------------------------------------------------------

// Where the processes of this run write their output; kept only when a test failed.
std::filesystem::path logDir() {
    return std::filesystem::path(testing::TempDir()) / ("capture-test-" + std::to_string(getpid()));
}

class LogCleanup : public testing::Environment {
public:
    void TearDown() override {
        if (!testing::UnitTest::GetInstance()->Failed()) std::filesystem::remove_all(logDir());
    }
};
[[maybe_unused]] testing::Environment* const logCleanup = testing::AddGlobalTestEnvironment(new LogCleanup);

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

// A serial queue: one thread running blocks in order.
class TestQueue : public platform::SerialQueue {
public:
    TestQueue() : thread_([this] { run(); }) {}
    ~TestQueue() override {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    const std::string& label() const override { return label_; }
    void async(std::function<void()> block) override {
        {
            std::lock_guard lock(mutex_);
            blocks_.push_back(std::move(block));
        }
        wake_.notify_all();
    }
    // Waits until every block posted so far has run.
    void drain() {
        std::mutex m;
        std::condition_variable cv;
        bool ran = false;
        async([&] {
            std::lock_guard lock(m);
            ran = true;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return ran; });
    }

private:
    void run() {
        for (;;) {
            std::function<void()> block;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return done_ || !blocks_.empty(); });
                if (blocks_.empty()) return;
                block = std::move(blocks_.front());
                blocks_.pop_front();
            }
            block();
        }
    }
    std::string label_ = "spotlumen.zoom";
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> blocks_;
    bool done_ = false;
    std::thread thread_;
};

std::uint32_t pixelAt(const platform::Surface& s, int x, int y) {
    std::uint32_t v;
    std::memcpy(&v, s.pixels() + std::size_t(y) * s.stride() + std::size_t(x) * 4, 4);
    return v;  // 0xAARRGGBB: the bytes are blue, green, red, alpha
}

// Keeps the latest frame, counts frames, and runs an optional check on every frame.
class Frames : public platform::StreamOutput {
public:
    void stream(platform::CaptureStream&, const platform::SampleBuffer& sample, platform::OutputType) override {
        std::lock_guard lock(mutex_);
        ++count_;
        if (check_ && !check_(*sample.surface)) ++failedChecks_;
        latest_ = sample.surface;
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    platform::SurfaceRef latest() {
        std::lock_guard lock(mutex_);
        return latest_;
    }
    void drop() {
        std::lock_guard lock(mutex_);
        latest_.reset();
    }
    void setCheck(std::function<bool(const platform::Surface&)> check) {
        std::lock_guard lock(mutex_);
        check_ = std::move(check);
    }
    int failedChecks() {
        std::lock_guard lock(mutex_);
        return failedChecks_;
    }

private:
    std::mutex mutex_;
    int count_ = 0;
    int failedChecks_ = 0;
    platform::SurfaceRef latest_;
    std::function<bool(const platform::Surface&)> check_;
};

std::unique_ptr<e2e::XServer> startXvfb(const std::vector<std::string>& extra, std::string* display) {
    e2e::XServerOptions options;
    options.width = rootWidth;
    options.height = rootHeight;
    options.args = extra;
    options.logDir = logDir();
    std::string error;
    auto server = e2e::XServer::start(options, &error);
    if (!server) {
        ADD_FAILURE() << "cannot start Xvfb: " << error;
        return nullptr;
    }
    *display = server->display();
    return server;
}

int countEntries(const char* dir) {
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}
int threadCount() { return countEntries("/proc/self/task"); }
int openDescriptors() { return countEntries("/proc/self/fd"); }

// Shared-memory segments this process created that still exist, as `ipcs -m -p` lists them.
int ownSegments() {
    FILE* out = popen("ipcs -m -p", "r");
    if (!out) return -1;
    int n = 0;
    char line[512];
    const std::string self = std::to_string(getpid());
    while (fgets(line, sizeof line, out)) {
        std::istringstream fields(line);
        std::string shmid, owner, cpid;
        if (fields >> shmid >> owner >> cpid && cpid == self && std::isdigit(static_cast<unsigned char>(shmid[0]))) ++n;
    }
    pclose(out);
    return n;
}

// ---- the desktop the tests draw on -------------------------------------------------------

enum class Fill { pattern, solid, translucentWhite };

// One window of a scene, bottom to top.
struct Win {
    bool own = false;   // the test's own window (the excluded pid), else the painter's
    bool argb = false;  // a 32-bit window with alpha
    Rect frame;         // position and size inside the border
    Fill fill = Fill::solid;
    std::uint32_t colour = 0;  // for solid fills, 0xRRGGBB
    int border = 0;
    std::uint32_t borderColour = 0;
    bool leftHalf = false;  // bounding shape: only the left half of the window
};

constexpr std::uint32_t checkerA = 0x2060a0, checkerB = 0xe0c040, marker = 0xff2010;

// The test pattern: a checkerboard of 16-pixel squares with a red mark at its centre.
std::uint32_t patternAt(int x, int y, int w, int h) {
    if (std::abs(x - w / 2) < 4 && std::abs(y - h / 2) < 4) return marker;
    return ((x / 16 + y / 16) % 2) ? checkerA : checkerB;
}

class Desk {
public:
    explicit Desk(const std::string& display) {
        c = xcb_connect(display.c_str(), nullptr);
        screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        root = screen->root;
    }
    ~Desk() { xcb_disconnect(c); }

    void sync() { roundTrip(c); }

    xcb_window_t createOwnWindow() {
        const xcb_window_t w = xcb_generate_id(c);
        const std::uint32_t values[] = {magenta, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        return w;
    }

    xcb_gcontext_t gcFor(xcb_drawable_t drawable, bool argb) {
        xcb_gcontext_t& gc = argb ? gc32_ : gc24_;
        if (!gc) {
            gc = xcb_generate_id(c);
            xcb_create_gc(c, gc, drawable, 0, nullptr);
        }
        return gc;
    }

    void fillSolid(xcb_window_t w, bool argb, int width, int height, std::uint32_t argbColour) {
        const xcb_gcontext_t gc = gcFor(w, argb);
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &argbColour);
        const xcb_rectangle_t r = {0, 0, std::uint16_t(width), std::uint16_t(height)};
        xcb_poly_fill_rectangle(c, w, gc, 1, &r);
    }

    // Paints `r` (window coordinates) of a 24-bit window in one colour: damage to part of it.
    void fillPart(xcb_window_t w, const Rect& r, std::uint32_t colour) {
        const xcb_gcontext_t gc = gcFor(w, false);
        colour |= 0xff000000u;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t box = {std::int16_t(r.x), std::int16_t(r.y), std::uint16_t(r.width),
                                     std::uint16_t(r.height)};
        xcb_poly_fill_rectangle(c, w, gc, 1, &box);
    }

    void putPattern(xcb_window_t w, int width, int height) {
        std::vector<std::uint32_t> pixels(std::size_t(width) * std::size_t(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] = patternAt(x, y, width, height);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, gcFor(w, false), std::uint16_t(width), std::uint16_t(height), 0,
                      0, 0, 24, std::uint32_t(pixels.size() * 4), reinterpret_cast<const std::uint8_t*>(pixels.data()));
    }

    // Unmaps `w` and gives it back its plain rectangle, no border.
    void reset(xcb_window_t w) {
        xcb_unmap_window(c, w);
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, w, 0, 0, XCB_NONE);
        const std::uint32_t border = 0;
        xcb_configure_window(c, w, XCB_CONFIG_WINDOW_BORDER_WIDTH, &border);
    }

    void show(xcb_window_t w, const Win& win) {
        place(w, win);
        paint(w, win);
    }

    // Puts `w` where `win` says, on top, and maps it.
    void place(xcb_window_t w, const Win& win) {
        // X places a window by the outer corner of its border.
        const std::uint32_t geometry[] = {std::uint32_t(win.frame.x - win.border),
                                          std::uint32_t(win.frame.y - win.border),
                                          std::uint32_t(win.frame.width),
                                          std::uint32_t(win.frame.height),
                                          std::uint32_t(win.border),
                                          XCB_STACK_MODE_ABOVE};
        xcb_configure_window(c, w,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_BORDER_WIDTH |
                                 XCB_CONFIG_WINDOW_STACK_MODE,
                             geometry);
        if (win.border) xcb_change_window_attributes(c, w, XCB_CW_BORDER_PIXEL, &win.borderColour);
        if (win.leftHalf) {
            const xcb_rectangle_t half = {0, 0, std::uint16_t(win.frame.width / 2), std::uint16_t(win.frame.height)};
            xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, w, 0, 0, 1,
                                 &half);
        }
        xcb_map_window(c, w);
    }

    void paint(xcb_window_t w, const Win& win) {
        switch (win.fill) {
            case Fill::pattern:
                putPattern(w, win.frame.width, win.frame.height);
                break;
            case Fill::solid:
                fillSolid(w, win.argb, win.frame.width, win.frame.height, 0xff000000u | win.colour);
                break;
            case Fill::translucentWhite:  // premultiplied: half-covering white
                fillSolid(w, true, win.frame.width, win.frame.height, 0x80808080u);
                break;
        }
    }

    void warpPointer(int x, int y) {
        xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, std::int16_t(x), std::int16_t(y));
    }

    xcb_atom_t atom(const char* name) { return platform::x11::internAtom(c, name); }

    xcb_connection_t* c;
    xcb_screen_t* screen;
    xcb_window_t root;

private:
    xcb_gcontext_t gc24_ = 0, gc32_ = 0;
};

// What the display shows in root pixel (x, y), as 0xAARRGGBB: black, then every window that is
// not left out, bottom to top.
std::uint32_t expectedAt(const std::vector<Win>& windows, bool excludeOwn, int x, int y, std::uint32_t background = 0) {
    std::uint32_t r = (background >> 16) & 0xff, g = (background >> 8) & 0xff, b = background & 0xff;
    for (const Win& w : windows) {
        if (w.own && excludeOwn) continue;
        const Rect outer{w.frame.x - w.border, w.frame.y - w.border, w.frame.width + 2 * w.border,
                         w.frame.height + 2 * w.border};
        if (!outer.contains(x, y)) continue;
        const int lx = x - w.frame.x, ly = y - w.frame.y;
        if (w.leftHalf && !(lx >= 0 && ly >= 0 && lx < w.frame.width / 2 && ly < w.frame.height)) continue;
        if (!w.frame.contains(x, y)) {
            r = (w.borderColour >> 16) & 0xff, g = (w.borderColour >> 8) & 0xff, b = w.borderColour & 0xff;
            continue;
        }
        if (w.fill == Fill::translucentWhite) {
            auto over = [](std::uint32_t below) { return 0x80 + (below * (255 - 0x80) + 127) / 255; };
            r = over(r), g = over(g), b = over(b);
            continue;
        }
        const std::uint32_t c = w.fill == Fill::pattern ? patternAt(lx, ly, w.frame.width, w.frame.height) : w.colour;
        r = (c >> 16) & 0xff, g = (c >> 8) & 0xff, b = c & 0xff;
    }
    return 0xff000000u | r << 16 | g << 8 | b;
}

bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance) return false;
    return true;
}

// Empty when the frame of `display` shows exactly the windows (over `background` where there
// are none), in the part of the display the frame holds; otherwise what differs.
std::string compareFrame(const platform::Surface& frame, const Rect& display, const std::vector<Win>& windows,
                         bool excludeOwn, int tolerance, std::uint32_t background = 0) {
    const platform::SurfacePlace& place = frame.place();
    if (place.width != display.width || place.height != display.height)
        return "frame of a display of " + std::to_string(place.width) + "x" + std::to_string(place.height);
    long wrong = 0;
    std::ostringstream first;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const std::uint32_t want =
                expectedAt(windows, excludeOwn, display.x + place.x + x, display.y + place.y + y, background);
            const std::uint32_t got = pixelAt(frame, x, y);
            if (near(got, want, tolerance)) continue;
            if (wrong++ == 0)
                first << "first at (" << x << ", " << y << "): 0x" << std::hex << got << " instead of 0x" << want;
        }
    return wrong ? std::to_string(wrong) + " pixels differ, " + first.str() : "";
}

// ---- the fixture -------------------------------------------------------------------------

class CaptureTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb_ = startXvfb({}, &display_).release();
        if (!xvfb_) return;
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        e2e::Process::Options options;
        options.argv = {"/proc/self/exe"};
        options.environment = e2e::applied(e2e::currentEnvironment(), {{painterMode, "1"}, {"DISPLAY", display_}});
        options.logDir = logDir();
        options.name = "painter";
        options.passFd = fds[1];
        std::string error;
        painter_ = e2e::Process::start(options, &error).release();
        close(fds[1]);
        ASSERT_TRUE(painter_) << error;
        std::vector<std::uint32_t> ids(painterWindows24 + painterWindows32);
        std::size_t got = 0;
        const std::size_t want = ids.size() * sizeof ids[0];
        while (got < want) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) break;
            const ssize_t n = read(fds[0], reinterpret_cast<char*>(ids.data()) + got, want - got);
            if (n <= 0) break;
            got += std::size_t(n);
        }
        close(fds[0]);
        ASSERT_EQ(got, want) << painter_->describe();
        foreign24_.assign(ids.begin(), ids.begin() + painterWindows24);
        foreign32_.assign(ids.begin() + painterWindows24, ids.end());
        desk_ = new Desk(display_);
        for (int i = 0; i < 4; ++i) own_.push_back(desk_->createOwnWindow());
        desk_->sync();
        capture_ = new X11Capture(display_, [] { return screens_; });
        // The windows stay redirected for the whole suite, as they are while the lens is on.
        hold_ = capture_->hold();
        queue_ = new TestQueue();
    }

    static void TearDownTestSuite() {
        delete queue_;
        hold_.reset();
        delete capture_;
        delete desk_;
        delete painter_;  // ends it
        delete xvfb_;
        queue_ = nullptr, capture_ = nullptr, desk_ = nullptr, painter_ = nullptr, xvfb_ = nullptr;
    }

    void SetUp() override {
        if (!capture_) GTEST_SKIP() << "no X server";
        screens_ = {{1, 0, 0, rootWidth, rootHeight}};
        clearDesk();
    }

    // Every window unmapped and plain again.
    void clearDesk() {
        for (auto w : foreign24_) desk_->reset(w);
        for (auto w : foreign32_) desk_->reset(w);
        for (auto w : own_) desk_->reset(w);
        desk_->sync();
    }

    // Puts `windows` on the desk, bottom to top, each on a window of its kind; answers the ids.
    // All are mapped before any is painted: X fills what a shaped window leaves out of its own
    // pixmap with the screen below as it was at mapping, so only what is painted afterwards
    // tells whether the shape is honoured.
    std::vector<xcb_window_t> lay(const std::vector<Win>& windows) {
        std::size_t n24 = 0, n32 = 0, nOwn = 0;
        std::vector<xcb_window_t> ids;
        for (const Win& w : windows) {
            const xcb_window_t id = w.own ? own_.at(nOwn++) : w.argb ? foreign32_.at(n32++) : foreign24_.at(n24++);
            desk_->place(id, w);
            ids.push_back(id);
        }
        for (std::size_t i = 0; i < windows.size(); ++i) desk_->paint(ids[i], windows[i]);
        desk_->sync();
        return ids;
    }

    struct Running {
        std::shared_ptr<platform::CaptureStream> stream;
        std::shared_ptr<Frames> frames;
        std::optional<std::string> startError;
    };

    // A stream of `display` (id 1 unless told), started; waits for the start to be answered.
    Running startStream(const Rect& display, bool excludeOwn, std::int32_t fps = 30, std::uint32_t id = 1,
                        std::optional<platform::PixelRegion> part = std::nullopt, bool inServer = false) {
        screens_ = {{id, display.x, display.y, display.width, display.height}};
        platform::ContentFilter filter;
        filter.display = {id, display.width, display.height};
        if (excludeOwn) filter.excludedApplications = {{getpid()}};
        platform::StreamConfiguration config;
        config.width = display.width;
        config.height = display.height;
        config.minimumFrameIntervalValue = fps > 0 ? 1 : 0;
        config.minimumFrameIntervalTimescale = fps > 0 ? fps : 1;
        config.showsCursor = false;
        config.queueDepth = 4;
        config.sourceRect = part;
        config.pixelsInServer = inServer;
        Running r;
        r.frames = std::make_shared<Frames>();
        r.stream = capture_->createStream(filter, config);
        EXPECT_TRUE(r.stream->addStreamOutput(r.frames, platform::OutputType::screen, sharedQueue()));
        std::mutex m;
        std::condition_variable cv;
        bool answered = false;
        r.stream->startCapture([&](std::optional<std::string> error) {
            std::lock_guard lock(m);
            r.startError = error;
            answered = true;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, 20s, [&] { return answered; })) << "the start was never answered";
        return r;
    }

    static void stop(Running& r) {
        r.stream->stopCapture(nullptr);
        queue_->drain();
    }

    static std::shared_ptr<platform::SerialQueue> sharedQueue() {
        return std::shared_ptr<platform::SerialQueue>(queue_, [](platform::SerialQueue*) {});
    }

    // Runs xrandr on the test's display; its exit code.
    static int runXrandr(std::vector<std::string> args) {
        e2e::Process::Options options;
        options.argv = {"xrandr"};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.environment = e2e::applied(e2e::currentEnvironment(), {{"DISPLAY", display_}});
        options.logDir = logDir();
        std::string error;
        auto tool = e2e::Process::start(options, &error);
        if (!tool || !tool->waitExit(20s)) return -1;
        return tool->exitCode().value_or(-1);
    }

    // A frame that stayed in the server, drawn by its own draw unscaled into a pixmap of the
    // test's and read back; null when the draw did not land (the stream is gone).
    static platform::SurfaceRef readServerFrame(const platform::Surface& frame) {
        const auto* pixels = dynamic_cast<const platform::x11::ServerFrame*>(frame.serverPixels());
        if (!pixels) return nullptr;
        xcb_connection_t* c = desk_->c;
        const int w = frame.width(), h = frame.height();
        auto formats = awaitReply(c, xcb_render_query_pict_formats(c), xcb_render_query_pict_formats_reply);
        std::uint32_t argb = 0;
        for (auto f = xcb_render_query_pict_formats_formats_iterator(formats.get()); f.rem;
             xcb_render_pictforminfo_next(&f))
            if (f.data->depth == 32 && f.data->direct.alpha_mask == 0xff && f.data->direct.alpha_shift == 24)
                argb = f.data->id;
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        xcb_create_pixmap(c, 32, pixmap, desk_->root, std::uint16_t(w), std::uint16_t(h));
        const xcb_render_picture_t picture = xcb_generate_id(c);
        xcb_render_create_picture(c, picture, pixmap, argb, 0, nullptr);
        const xcb_rectangle_t all = {0, 0, std::uint16_t(w), std::uint16_t(h)};
        xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, picture, {0, 0, 0, 0}, 1, &all);
        roundTrip(c);  // known to the server before the stream's connection draws into it
        const auto one = xcb_render_fixed_t(65536);
        const xcb_render_transform_t identity = {one, 0, 0, 0, one, 0, 0, 0, one};
        platform::SurfaceRef read;
        if (pixels->draw(picture, identity, false, all)) {
            // Drawn on another connection: read until every pixel is opaque, as the frame is.
            e2e::waitUntil(
                [&] {
                    auto image = awaitReply(c,
                                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, std::uint16_t(w),
                                                          std::uint16_t(h), ~0u),
                                            xcb_get_image_reply);
                    if (!image || xcb_get_image_data_length(image.get()) < w * h * 4) return false;
                    auto data = std::make_shared<std::vector<std::uint8_t>>(
                        xcb_get_image_data(image.get()), xcb_get_image_data(image.get()) + w * h * 4);
                    for (std::size_t i = 3; i < data->size(); i += 4)
                        if ((*data)[i] != 0xff) return false;
                    read = std::make_shared<platform::Surface>(
                        w, h, std::size_t(w) * 4, data->data(), [data] {}, frame.place());
                    return true;
                },
                5s, 1ms);
        }
        xcb_render_free_picture(c, picture);
        xcb_free_pixmap(c, pixmap);
        roundTrip(c);
        return read;
    }

    static bool waitFrames(Frames& f, int count) {
        return e2e::waitUntil([&] { return f.count() >= count; }, 20s);
    }

    static inline std::string display_;
    static inline e2e::XServer* xvfb_ = nullptr;
    static inline e2e::Process* painter_ = nullptr;
    static inline Desk* desk_ = nullptr;
    static inline X11Capture* capture_ = nullptr;
    static inline std::shared_ptr<const void> hold_;
    static inline TestQueue* queue_ = nullptr;
    static inline std::vector<xcb_window_t> foreign24_, foreign32_, own_;
    static inline std::vector<CaptureScreen> screens_;
};

// ---- what a frame shows ------------------------------------------------------------------

struct SceneCase {
    const char* name;
    Rect display;
    std::vector<Win> windows;  // bottom to top
    bool excludeOwn;
};

const Rect patternFrame{200, 150, 256, 192};
const Win patternWin{false, false, patternFrame, Fill::pattern};

std::vector<SceneCase> sceneCases() {
    const Rect whole{0, 0, rootWidth, rootHeight};
    return {
        {"pattern in its place, black around",
         whole,
         {patternWin, {false, false, {700, 450, 100, 80}, Fill::solid, 0x3050f0}},
         true},
        {"display with its own origin shows its part",
         {640, 0, 640, 800},
         {{false, false, {560, 100, 256, 192}, Fill::pattern}},
         true},
        {"own windows over and beside the pattern are left out",
         whole,
         {patternWin,
          {true, false, {264, 198, 128, 96}, Fill::solid, magenta},
          {true, false, {900, 500, 120, 90}, Fill::solid, magenta}},
         true},
        {"own windows show when nothing is excluded",
         whole,
         {patternWin, {true, false, {264, 198, 128, 96}, Fill::solid, magenta}},
         false},
        {"own window under a foreign one is left out too",
         whole,
         {{true, false, {150, 100, 400, 300}, Fill::solid, magenta}, patternWin},
         true},
        {"shaped window covers only its shape",
         whole,
         {patternWin, {false, false, {232, 182, 192, 128}, Fill::solid, 0x20c040, 0, 0, true}},
         true},
        {"translucent window blends over what lies below",
         whole,
         {patternWin, {false, true, {264, 198, 128, 96}, Fill::translucentWhite}},
         true},
        {"windows of one size show each its own colour",
         whole,
         {{false, false, {60, 150, 400, 300}, Fill::solid, 0x00a000},
          {false, false, {780, 150, 400, 300}, Fill::solid, 0x00bebe}},
         true},
        {"window border is part of the window",
         whole,
         {{false, false, patternFrame, Fill::pattern, 0, 5, 0x10e0e0}},
         true},
    };
}

TEST_F(CaptureTest, FrameShowsTheDisplayWithoutExcludedWindows) {
    for (const SceneCase& c : sceneCases()) {
        SCOPED_TRACE(c.name);
        clearDesk();
        lay(c.windows);
        // The pointer rests on the pattern: the cursor must not be in the picture.
        desk_->warpPointer(patternFrame.x + patternFrame.width / 2, patternFrame.y + patternFrame.height / 2);
        desk_->sync();
        Running r = startStream(c.display, c.excludeOwn);
        ASSERT_FALSE(r.startError) << *r.startError;
        ASSERT_TRUE(waitFrames(*r.frames, 1));
        const auto frame = r.frames->latest();
        const bool blends = std::any_of(c.windows.begin(), c.windows.end(), [](const Win& w) { return w.argb; });
        EXPECT_EQ(compareFrame(*frame, c.display, c.windows, c.excludeOwn, blends ? 2 : 0), "");
        stop(r);
    }
}

TEST_F(CaptureTest, ManagedOwnWindowIsLeftOutWithItsFrame) {
    // A window manager puts an application's window into a frame of its own: the frame belongs
    // to the manager, the window inside to the application, and both are left out.
    const auto home = logDir() / "home";
    std::filesystem::create_directories(home);
    e2e::Process::Options options;
    options.argv = {"openbox"};
    options.environment =
        e2e::applied(e2e::currentEnvironment(),
                     {{"DISPLAY", display_}, {"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / "config").string()}});
    options.logDir = logDir();
    std::string error;
    auto wm = e2e::Process::start(options, &error);
    ASSERT_TRUE(wm) << error;
    const xcb_atom_t wmSelection = desk_->atom("WM_S0");
    auto owner = [&] {
        auto r = awaitReply(desk_->c, xcb_get_selection_owner(desk_->c, wmSelection), xcb_get_selection_owner_reply);
        return r && r->owner != XCB_NONE;
    };
    ASSERT_TRUE(e2e::waitUntil(owner, 20s)) << wm->describe() << wm->err();

    const xcb_window_t managed = xcb_generate_id(desk_->c);
    const std::uint32_t background = magenta;
    xcb_create_window(desk_->c, XCB_COPY_FROM_PARENT, managed, desk_->root, 700, 300, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &background);
    xcb_map_window(desk_->c, managed);
    lay({patternWin});
    auto framed = [&] {
        auto tree = awaitReply(desk_->c, xcb_query_tree(desk_->c, managed), xcb_query_tree_reply);
        auto attributes =
            awaitReply(desk_->c, xcb_get_window_attributes(desk_->c, managed), xcb_get_window_attributes_reply);
        const bool ok =
            tree && tree->parent != desk_->root && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        // Openbox drops map requests that arrive while it starts up, after it has taken the
        // selection: ask again until it has framed the window.
        if (!ok) xcb_map_window(desk_->c, managed);
        xcb_flush(desk_->c);
        return ok;
    };
    ASSERT_TRUE(e2e::waitUntil(framed, 20s)) << "the window manager did not frame the window\n"
                                             << wm->describe() << wm->err();
    desk_->sync();

    Running r = startStream({0, 0, rootWidth, rootHeight}, true);
    ASSERT_FALSE(r.startError);
    ASSERT_TRUE(waitFrames(*r.frames, 1));
    EXPECT_EQ(compareFrame(*r.frames->latest(), {0, 0, rootWidth, rootHeight}, {patternWin}, true, 0), "");
    stop(r);
    xcb_destroy_window(desk_->c, managed);
    desk_->sync();
    wm->stop();
}

TEST_F(CaptureTest, ContentListsDisplaysAndWindowOwnersOffTheCallingThread) {
    lay({patternWin, {true, false, {900, 500, 50, 50}, Fill::solid, magenta}});
    screens_ = {{7, 0, 0, 640, 800}, {9, 640, 0, 640, 800}};
    std::mutex m;
    std::condition_variable cv;
    int answers = 0;
    std::optional<platform::ShareableContent> content;
    std::thread::id answeredOn;
    capture_->getShareableContent(false, true, [&](auto c, auto error) {
        std::lock_guard lock(m);
        EXPECT_FALSE(error);
        content = c;
        answeredOn = std::this_thread::get_id();
        ++answers;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return answers > 0; }));
    ASSERT_TRUE(content);
    EXPECT_NE(answeredOn, std::this_thread::get_id());
    ASSERT_EQ(content->displays.size(), 2u);
    EXPECT_EQ(content->displays[0].displayId, 7u);
    EXPECT_EQ(content->displays[1].displayId, 9u);
    EXPECT_EQ(content->displays[1].width, 640);
    EXPECT_EQ(content->displays[1].height, 800);
    std::vector<std::int64_t> pids;
    for (const auto& a : content->applications) pids.push_back(a.processId);
    EXPECT_NE(std::find(pids.begin(), pids.end(), getpid()), pids.end());
    EXPECT_NE(std::find(pids.begin(), pids.end(), painter_->pid()), pids.end());
    EXPECT_EQ(std::count(pids.begin(), pids.end(), getpid()), 1);
}

TEST_F(CaptureTest, WithoutAScreenListTheMonitorsAreTheDisplays) {
    X11Capture capture(display_, nullptr);
    std::mutex m;
    std::condition_variable cv;
    std::optional<platform::ShareableContent> content;
    bool answered = false;
    capture.getShareableContent(false, true, [&](auto c, auto) {
        std::lock_guard lock(m);
        content = c, answered = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return answered; }));
    ASSERT_TRUE(content);
    // Xvfb's one monitor is named after its output, "screen".
    ASSERT_EQ(content->displays.size(), 1u);
    EXPECT_EQ(content->displays[0].displayId, desk_->atom("screen"));
    EXPECT_EQ(content->displays[0].width, rootWidth);
    EXPECT_EQ(content->displays[0].height, rootHeight);
}

TEST_F(CaptureTest, ChangedWindowAppearsWithinTwoFrames) {
    const auto ids = lay({patternWin});
    Running r = startStream({0, 0, rootWidth, rootHeight}, true);
    ASSERT_FALSE(r.startError);
    ASSERT_TRUE(waitFrames(*r.frames, 1));
    const int probeX = patternFrame.x + 3, probeY = patternFrame.y + 3;
    for (std::uint32_t colour : {0x112233u, 0x445566u, 0x778899u, 0xaabbccu}) {
        desk_->fillSolid(ids[0], false, patternFrame.width, patternFrame.height, 0xff000000u | colour);
        desk_->sync();
        const int before = r.frames->count();
        int seenAt = -1;
        e2e::waitUntil(
            [&] {
                const int n = r.frames->count();
                const auto f = r.frames->latest();
                if (f && (pixelAt(*f, probeX, probeY) & 0xffffff) == colour) seenAt = n;
                return seenAt >= 0;
            },
            20s, 1ms);
        ASSERT_GE(seenAt, 0) << "colour " << std::hex << colour << " never captured";
        EXPECT_LE(seenAt, before + 2);
    }
    stop(r);
}

TEST_F(CaptureTest, FramesOfAPartMatchTheWholeDisplayThroughChangesInsideAndOutsideIt) {
    // The part composes only what changed; what changed outside it is composed once the part
    // moves there. Each frame must be what a whole frame would show in that part.
    std::vector<Win> windows = {patternWin, {false, false, {380, 250, 300, 200}, Fill::solid, 0x3050f0}};
    const auto ids = lay(windows);
    const Rect whole{0, 0, rootWidth, rootHeight};
    const platform::PixelRegion first{128, 64, 256, 256}, second{320, 192, 256, 256};
    Running r = startStream(whole, true, 30, 1, first);
    ASSERT_FALSE(r.startError) << *r.startError;
    auto frameAt = [&](const platform::PixelRegion& part, int x, int y, std::uint32_t colour) {
        std::shared_ptr<const platform::Surface> found;
        e2e::waitUntil(
            [&] {
                const auto f = r.frames->latest();
                if (!f || f->place().x != part.x || f->place().y != part.y) return false;
                if (f->width() != part.width || f->height() != part.height) return false;
                if ((pixelAt(*f, x - part.x, y - part.y) & 0xffffff) != colour) return false;
                found = f;
                return true;
            },
            20s, 1ms);
        return found;
    };
    auto f = frameAt(first, patternFrame.x + 8, patternFrame.y + 8, patternAt(8, 8, 256, 192));
    ASSERT_TRUE(f) << "no frame of the first part";
    EXPECT_EQ(compareFrame(*f, whole, windows, true, 0), "");

    // Part of the pattern repainted inside the part, and part of the blue window outside it: both
    // look like a window laid over that rectangle.
    const Rect inside{patternFrame.x + 20, patternFrame.y + 30, 40, 24}, outside{450, 380, 60, 50};
    desk_->fillPart(ids[0], {20, 30, 40, 24}, 0xc02080);
    desk_->fillPart(ids[1], {outside.x - 380, outside.y - 250, outside.width, outside.height}, 0x40e0a0);
    desk_->sync();
    windows.push_back({false, false, inside, Fill::solid, 0xc02080});
    windows.push_back({false, false, outside, Fill::solid, 0x40e0a0});
    f = frameAt(first, inside.x + 1, inside.y + 1, 0xc02080);
    ASSERT_TRUE(f) << "the change inside the part never showed";
    EXPECT_EQ(compareFrame(*f, whole, windows, true, 0), "");

    r.stream->updateConfiguration([&] {
        platform::StreamConfiguration moved;
        moved.minimumFrameIntervalValue = 1;
        moved.minimumFrameIntervalTimescale = 30;
        moved.sourceRect = second;
        return moved;
    }());
    f = frameAt(second, outside.x + 1, outside.y + 1, 0x40e0a0);
    ASSERT_TRUE(f) << "the part that moved does not show what changed there meanwhile";
    EXPECT_EQ(compareFrame(*f, whole, windows, true, 0), "");
    stop(r);
}

TEST_F(CaptureTest, FramesLeftInTheServerShowWhatReadFramesShowAndKeepItWhileHeld) {
    // Frames that stay in the server hold no pixels in the process; drawn from, they show what a
    // frame read through shared memory shows. One still held is never composed into again: it
    // shows what it showed when it came, whatever later frames show, and once the stream is gone
    // nothing is drawn from it.
    std::vector<Win> windows = {patternWin,
                                {false, false, {380, 250, 300, 200}, Fill::solid, 0x3050f0},
                                {true, false, {264, 198, 128, 96}, Fill::solid, magenta}};
    const auto ids = lay(windows);
    const Rect whole{0, 0, rootWidth, rootHeight};
    const platform::PixelRegion part{128, 64, 368, 263};
    Running r = startStream(whole, true, 30, 1, part, true);
    ASSERT_FALSE(r.startError) << *r.startError;
    ASSERT_TRUE(waitFrames(*r.frames, 1));
    const platform::SurfaceRef held = r.frames->latest();
    ASSERT_TRUE(held->serverPixels());
    EXPECT_EQ(held->pixels(), nullptr);
    EXPECT_EQ(held->place(), (platform::SurfacePlace{part.x, part.y, rootWidth, rootHeight}));
    ASSERT_EQ(held->width(), part.width);
    ASSERT_EQ(held->height(), part.height);
    auto read = readServerFrame(*held);
    ASSERT_TRUE(read) << "the frame was never drawn";
    EXPECT_EQ(compareFrame(*read, whole, windows, true, 0), "");

    const int before = r.frames->count();
    desk_->fillPart(ids[0], {0, 0, patternFrame.width, patternFrame.height}, 0xc02080);
    desk_->sync();
    auto changed = windows;
    changed.insert(changed.begin() + 1, {false, false, patternFrame, Fill::solid, 0xc02080});
    platform::SurfaceRef later;
    auto showsAt = [&](std::uint32_t colour, int after) {
        return e2e::waitUntil(
            [&] {
                if (r.frames->count() <= after) return false;
                const auto f = r.frames->latest();
                later = f ? readServerFrame(*f) : nullptr;
                return later &&
                       (pixelAt(*later, patternFrame.x + 2 - part.x, patternFrame.y + 2 - part.y) & 0xffffff) == colour;
            },
            20s, 5ms);
    };
    ASSERT_TRUE(showsAt(0xc02080, before)) << "the change never showed";
    EXPECT_EQ(compareFrame(*later, whole, changed, true, 0), "");
    read = readServerFrame(*held);
    ASSERT_TRUE(read);
    EXPECT_EQ(compareFrame(*read, whole, windows, true, 0), "") << "a held frame was composed into again";
    // A window that keeps changing is told of again once each frame is composed.
    for (std::uint32_t colour : {0x20c0a0u, 0xa0a020u, 0x6040e0u}) {
        const int n = r.frames->count();
        desk_->fillPart(ids[0], {0, 0, patternFrame.width, patternFrame.height}, colour);
        desk_->sync();
        EXPECT_TRUE(showsAt(colour, n)) << "the change to " << std::hex << colour << " never showed";
    }

    stop(r);
    r.stream.reset();
    r.frames->drop();
    EXPECT_FALSE(readServerFrame(*held)) << "drawn from a frame of a stream that is gone";
}

TEST_F(CaptureTest, PartCoveredByAnOpaqueWindowShowsWhatLiesOverItAndFollowsRestacking) {
    // The green window covers all of the part, a translucent one lies over it and a red one
    // under it; raising the red one over both puts it in their place.
    std::vector<Win> windows = {{false, false, {100, 100, 400, 300}, Fill::solid, 0xe02020},
                                {false, false, {180, 130, 200, 180}, Fill::solid, 0x20c040},
                                {false, true, {220, 170, 60, 40}, Fill::translucentWhite}};
    const auto ids = lay(windows);
    const Rect whole{0, 0, rootWidth, rootHeight};
    const platform::PixelRegion part{200, 150, 128, 128};
    Running r = startStream(whole, true, 30, 1, part);
    ASSERT_FALSE(r.startError) << *r.startError;
    auto frameShowing = [&](int x, int y, std::uint32_t colour) {
        std::shared_ptr<const platform::Surface> found;
        e2e::waitUntil(
            [&] {
                const auto f = r.frames->latest();
                if (!f || f->place().x != part.x || f->place().y != part.y) return false;
                if ((pixelAt(*f, x - part.x, y - part.y) & 0xffffff) != colour) return false;
                found = f;
                return true;
            },
            20s, 1ms);
        return found;
    };
    auto f = frameShowing(300, 250, 0x20c040);
    ASSERT_TRUE(f) << "the covering window never showed";
    EXPECT_EQ(compareFrame(*f, whole, windows, true, 2), "");

    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(desk_->c, ids[0], XCB_CONFIG_WINDOW_STACK_MODE, &above);
    desk_->sync();
    std::rotate(windows.begin(), windows.begin() + 1, windows.end());
    f = frameShowing(300, 250, 0xe02020);
    ASSERT_TRUE(f) << "the raised window never showed";
    EXPECT_EQ(compareFrame(*f, whole, windows, true, 2), "");
    stop(r);
}

TEST_F(CaptureTest, DesktopBackgroundShowsWhereNoWindowIs) {
    // A plain colour on the root (as xsetroot -solid sets it), a background pixmap that a desktop
    // also names in _XROOTPMAP_ID, and a plain colour set over such a pixmap, which leaves the
    // property naming a picture the screen no longer shows.
    struct Case {
        const char* name;
        std::optional<std::uint32_t> pixmap;  // its colour
        std::optional<std::uint32_t> pixel;   // set after the pixmap
        std::uint32_t shown;
    } cases[] = {{"root background pixel", std::nullopt, 0x4a7a3a, 0x4a7a3a},
                 {"root pixmap named in the property", 0x8a3a6a, std::nullopt, 0x8a3a6a},
                 {"plain colour over a named pixmap", 0x8a3a6a, 0x2a4a9a, 0x2a4a9a}};
    const xcb_atom_t rootPixmap = desk_->atom("_XROOTPMAP_ID");
    struct Plain {  // the root as the other tests expect it, however this one ends
        ~Plain() {
            const std::uint32_t black = 0;
            xcb_change_window_attributes(desk_->c, desk_->root, XCB_CW_BACK_PIXEL, &black);
            xcb_delete_property(desk_->c, desk_->root, desk_->atom("_XROOTPMAP_ID"));
            xcb_clear_area(desk_->c, 0, desk_->root, 0, 0, 0, 0);
            desk_->sync();
        }
    } plain;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clearDesk();
        if (k.pixmap) {
            const xcb_pixmap_t pixmap = xcb_generate_id(desk_->c);
            xcb_create_pixmap(desk_->c, desk_->screen->root_depth, pixmap, desk_->root, 16, 16);
            desk_->fillSolid(pixmap, false, 16, 16, *k.pixmap);
            xcb_change_window_attributes(desk_->c, desk_->root, XCB_CW_BACK_PIXMAP, &pixmap);
            xcb_change_property(desk_->c, XCB_PROP_MODE_REPLACE, desk_->root, rootPixmap, XCB_ATOM_PIXMAP, 32, 1,
                                &pixmap);
        }
        if (k.pixel) xcb_change_window_attributes(desk_->c, desk_->root, XCB_CW_BACK_PIXEL, &*k.pixel);
        xcb_clear_area(desk_->c, 0, desk_->root, 0, 0, 0, 0);
        const std::vector<Win> windows = {patternWin, {true, false, {900, 500, 120, 90}, Fill::solid, magenta}};
        lay(windows);
        Running r = startStream({0, 0, rootWidth, rootHeight}, true);
        ASSERT_FALSE(r.startError) << *r.startError;
        ASSERT_TRUE(waitFrames(*r.frames, 1));
        EXPECT_EQ(compareFrame(*r.frames->latest(), {0, 0, rootWidth, rootHeight}, windows, true, 0, k.shown), "");
        stop(r);
        xcb_delete_property(desk_->c, desk_->root, rootPixmap);
    }
}

TEST_F(CaptureTest, WindowsAreRedirectedOnlyWhileTheServiceIsHeld) {
    // A window's own pixmap can be named only while it is redirected. Another service on the
    // same display holds and lets go; the suite's own hold is dropped for the time of the test.
    const auto ids = lay({patternWin});
    X11Capture other(display_, [] { return screens_; });
    auto redirected = [&] {
        const xcb_pixmap_t pixmap = xcb_generate_id(desk_->c);
        const bool named = !checkRequest(desk_->c, xcb_composite_name_window_pixmap_checked(desk_->c, ids[0], pixmap));
        if (named) xcb_free_pixmap(desk_->c, pixmap);
        return named;
    };
    hold_.reset();
    EXPECT_FALSE(redirected());
    auto first = other.hold(), second = other.hold();
    EXPECT_TRUE(redirected());
    first.reset();
    EXPECT_TRUE(redirected()) << "one holder let go, the other still holds";
    second.reset();
    EXPECT_FALSE(redirected());
    hold_ = capture_->hold();
    EXPECT_TRUE(redirected());
}

TEST_F(CaptureTest, WindowsChangingMidFrameNeitherCrashNorShowExcludedWindows) {
    Running r = startStream({0, 0, rootWidth, rootHeight}, true, 0);  // as fast as it goes
    ASSERT_FALSE(r.startError);
    // No frame may hold a pixel of the test's own (magenta) windows, however they move.
    r.frames->setCheck([](const platform::Surface& s) {
        for (int y = 0; y < s.height(); y += 2)
            for (int x = 0; x < s.width(); x += 2)
                if ((pixelAt(s, x, y) & 0xffffff) == magenta) return false;
        return true;
    });
    std::mt19937 random(4242);
    auto any = [&](int n) { return int(random() % std::uint32_t(n)); };
    std::vector<xcb_window_t> destroyable(foreign24_.begin() + 30, foreign24_.end());
    xcb_connection_t* c = desk_->c;
    for (int step = 0; step < 400; ++step) {
        const bool own = any(4) == 0;
        const xcb_window_t w = own ? own_[std::size_t(any(int(own_.size())))] : foreign24_[std::size_t(any(30))];
        switch (any(5)) {
            case 0: {
                Win win{own,
                        false,
                        {any(1200), any(700), 20 + any(300), 20 + any(300)},
                        Fill::solid,
                        own ? magenta : foreignBackground};
                desk_->show(w, win);
                break;
            }
            case 1:
                xcb_unmap_window(c, w);
                break;
            case 2: {
                const std::uint32_t size[] = {std::uint32_t(10 + any(400)), std::uint32_t(10 + any(400))};
                xcb_configure_window(c, w, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
                break;
            }
            case 3: {
                const std::uint32_t stack = XCB_STACK_MODE_BELOW;
                xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, &stack);
                xcb_map_window(c, w);
                break;
            }
            case 4:
                if (!destroyable.empty()) {
                    xcb_destroy_window(c, destroyable.back());
                    destroyable.pop_back();
                }
                break;
        }
        xcb_flush(c);
        // Now and then let a frame be composed in the middle of the changes.
        if (step % 20 == 0) {
            ASSERT_TRUE(waitFrames(*r.frames, r.frames->count() + 1)) << "step " << step;
        }
    }
    foreign24_.resize(30);  // the rest are destroyed
    clearDesk();
    const std::vector<Win> last = {patternWin};
    lay(last);
    // The frame that shows the final layout may have come before this point already.
    std::string difference = "no frame";
    e2e::waitUntil(
        [&] {
            const auto f = r.frames->latest();
            if (!f) return false;
            difference = compareFrame(*f, {0, 0, rootWidth, rootHeight}, last, true, 0);
            return difference.empty();
        },
        20s);
    EXPECT_EQ(difference, "");
    EXPECT_EQ(r.frames->failedChecks(), 0) << "frames showed an excluded window";
    stop(r);
}

TEST_F(CaptureTest, RemovedMonitorTurnsTheFrameBlack) {
    lay({{false, false, {700, 100, 256, 192}, Fill::pattern}});
    const xcb_atom_t name = desk_->atom("capture-test-right");
    ASSERT_EQ(runXrandr({"--setmonitor", "capture-test-right", "640/169x800/211+640+0", "none"}), 0);
    Running r = startStream({640, 0, 640, 800}, true, 30, name);
    ASSERT_FALSE(r.startError);
    ASSERT_TRUE(waitFrames(*r.frames, 1));
    EXPECT_EQ((pixelAt(*r.frames->latest(), 60 + 8, 100 + 8) & 0xffffff), patternAt(8, 8, 256, 192));

    ASSERT_EQ(runXrandr({"--delmonitor", "capture-test-right"}), 0);
    const bool black = e2e::waitUntil(
        [&] {
            const auto f = r.frames->latest();
            return f && compareFrame(*f, {640, 0, 640, 800}, {}, true, 0).empty();
        },
        20s);
    EXPECT_TRUE(black) << "the frame still shows the removed monitor's windows";
    stop(r);
}

TEST_F(CaptureTest, StreamOfTheOtherMonitorShowsItsOwnWindowOfTheSameSize) {
    // As when the lens follows the pointer onto the second monitor: two windows of one size, one
    // per monitor, each its own colour; the first monitor's stream stops, with its last frame
    // still shown, and the second monitor's starts.
    const Rect leftDisplay{0, 0, 640, 800}, rightDisplay{640, 0, 640, 800};
    const std::vector<Win> windows = {{false, false, {60, 150, 400, 300}, Fill::solid, 0x00a000},
                                      {false, false, {780, 150, 400, 300}, Fill::solid, 0x00bebe}};
    const xcb_atom_t left = desk_->atom("capture-test-left"), right = desk_->atom("capture-test-right");
    struct Monitors {  // gone again however the test ends: the other tests see one monitor
        ~Monitors() {
            runXrandr({"--delmonitor", "capture-test-left"});
            runXrandr({"--delmonitor", "capture-test-right"});
        }
    } removed;
    ASSERT_EQ(runXrandr({"--setmonitor", "capture-test-left", "640/169x800/211+0+0", "none"}), 0);
    ASSERT_EQ(runXrandr({"--setmonitor", "capture-test-right", "640/169x800/211+640+0", "none"}), 0);
    lay(windows);

    Running first = startStream(leftDisplay, true, 30, left);
    ASSERT_FALSE(first.startError) << *first.startError;
    ASSERT_TRUE(waitFrames(*first.frames, 1));
    const platform::SurfaceRef shown = first.frames->latest();
    EXPECT_EQ(compareFrame(*shown, leftDisplay, windows, true, 0), "");
    stop(first);

    Running second = startStream(rightDisplay, true, 30, right);
    ASSERT_FALSE(second.startError) << *second.startError;
    ASSERT_TRUE(waitFrames(*second.frames, 1));
    EXPECT_EQ(compareFrame(*second.frames->latest(), rightDisplay, windows, true, 0), "");
    EXPECT_EQ(compareFrame(*shown, leftDisplay, windows, true, 0), "") << "the first monitor's frame changed";
    stop(second);
}

TEST_F(CaptureTest, StartStopCyclesLeaveNoThreadConnectionOrSegment) {
    lay({patternWin});
    {  // warm-up: the service's worker thread and the first stream exist once
        Running r = startStream({0, 0, rootWidth, rootHeight}, true);
        ASSERT_TRUE(waitFrames(*r.frames, 1));
        stop(r);
        capture_->getShareableContent(false, true, [](auto, auto) {});
    }
    e2e::waitUntil([] { return ownSegments() == 0; }, 5s);
    const int threads = threadCount(), descriptors = openDescriptors();
    ASSERT_EQ(ownSegments(), 0);

    platform::SurfaceRef kept;  // a frame shown past its stream's end
    for (int cycle = 0; cycle < 100; ++cycle) {
        Running r = startStream({0, 0, rootWidth, rootHeight}, true);
        ASSERT_FALSE(r.startError) << "cycle " << cycle;
        if (cycle % 10 == 0) {
            ASSERT_TRUE(waitFrames(*r.frames, 1)) << "cycle " << cycle;
            kept = r.frames->latest();
        }
        stop(r);
    }
    ASSERT_TRUE(kept);
    EXPECT_EQ(pixelAt(*kept, patternFrame.x + 8, patternFrame.y + 8) & 0xffffff, patternAt(8, 8, 256, 192));
    // The X server lets go of a stream's segments when it handles the end of the stream's
    // connection, which it may do after this process has moved on.
    e2e::waitUntil([] { return ownSegments() == 1; }, 5s);
    EXPECT_EQ(ownSegments(), 1) << "only the kept frame's segment remains";
    kept.reset();
    EXPECT_EQ(ownSegments(), 0);
    EXPECT_EQ(threadCount(), threads);
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(CaptureTest, OutputsOtherThanTheScreenAreRefused) {
    Running r = startStream({0, 0, rootWidth, rootHeight}, true);
    auto frames = std::make_shared<Frames>();
    for (auto type : {platform::OutputType::audio, platform::OutputType::microphone})
        EXPECT_FALSE(r.stream->addStreamOutput(frames, type, sharedQueue()));
    stop(r);
}

// ---- a server without MIT-SHM ------------------------------------------------------------

TEST(CaptureWithoutSharedMemory, FramesAreReadWithoutIt) {
    std::string display;
    auto xvfb = startXvfb({"-extension", "MIT-SHM"}, &display);
    ASSERT_TRUE(xvfb);
    X11Capture capture(display, [] { return std::vector<CaptureScreen>{{1, 0, 0, rootWidth, rootHeight}}; });
    ASSERT_TRUE(capture.available());
    auto held = capture.hold();
    Desk desk(display);
    const Win window{false, false, {300, 200, 200, 150}, Fill::solid, 0x20a060};
    const xcb_window_t w = xcb_generate_id(desk.c);
    const std::uint32_t values[] = {window.colour, 1};
    xcb_create_window(desk.c, XCB_COPY_FROM_PARENT, w, desk.root, 300, 200, 200, 150, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(desk.c, w);
    desk.sync();

    TestQueue queue;
    // The whole display, and a part of it.
    for (std::optional<platform::PixelRegion> part :
         {std::optional<platform::PixelRegion>{}, std::optional<platform::PixelRegion>{{256, 128, 256, 256}}}) {
        SCOPED_TRACE(part ? "part" : "whole");
        platform::StreamConfiguration config{rootWidth, rootHeight};
        config.minimumFrameIntervalTimescale = 30;
        config.queueDepth = 4;
        config.sourceRect = part;
        auto stream = capture.createStream({{1, rootWidth, rootHeight}, {}}, config);
        auto frames = std::make_shared<Frames>();
        ASSERT_TRUE(
            stream->addStreamOutput(frames, platform::OutputType::screen,
                                    std::shared_ptr<platform::SerialQueue>(&queue, [](platform::SerialQueue*) {})));
        stream->startCapture(nullptr);
        ASSERT_TRUE(e2e::waitUntil([&] { return frames->count() >= 1; }, 20s)) << "no frame without MIT-SHM";
        const auto frame = frames->latest();
        EXPECT_EQ(frame->width(), part ? part->width : rootWidth);
        EXPECT_EQ(compareFrame(*frame, {0, 0, rootWidth, rootHeight}, {window}, true, 0), "");
        stream->stopCapture(nullptr);
        queue.drain();
    }
    EXPECT_EQ(ownSegments(), 0);
}

// ---- a server without Composite ----------------------------------------------------------

TEST(CaptureWithoutComposite, AccessIsGrantedButNoContentOrStream) {
    std::string display;
    auto xvfb = startXvfb({"-extension", "Composite"}, &display);
    ASSERT_TRUE(xvfb);
    X11Capture capture(display, [] { return std::vector<CaptureScreen>{{1, 0, 0, rootWidth, rootHeight}}; });
    EXPECT_TRUE(capture.preflightAccess());
    EXPECT_FALSE(capture.available());

    std::mutex m;
    std::condition_variable cv;
    bool answered = false;
    std::optional<platform::ShareableContent> content;
    std::optional<std::string> error;
    capture.getShareableContent(false, true, [&](auto c, auto e) {
        std::lock_guard lock(m);
        content = c, error = e, answered = true;
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return answered; }));
    }
    EXPECT_FALSE(content);
    EXPECT_TRUE(error);

    auto stream = capture.createStream({{1, rootWidth, rootHeight}, {}}, {rootWidth, rootHeight});
    std::optional<std::string> startError;
    answered = false;
    stream->startCapture([&](std::optional<std::string> e) {
        std::lock_guard lock(m);
        startError = e, answered = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return answered; }));
    EXPECT_TRUE(startError);
}

}  // namespace
