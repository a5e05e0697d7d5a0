// The X11 capture service and its streams: a thread per running stream paces the frames, composes
// what has changed in the frame's region and reads the region into a pooled shared-memory segment
// (or, without MIT-SHM, with a plain GetImage; or composes the region into a pooled server picture
// and reads nothing), then posts the frame to each output's queue.
#include "platform/x11/X11Capture.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/render.h>
#include <xcb/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/x11/CaptureScene.h"
#include "platform/x11/SegmentPool.h"
#include "platform/x11/ServerFrames.h"
#include "platform/x11/ThreadQueue.h"
#include "platform/x11/WindowOwners.h"
#include "platform/x11/Xcb.h"

namespace platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// A file descriptor that other threads can make readable to wake a poll.
class Waker {
public:
    Waker() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Waker() {
        if (fd_ >= 0) close(fd_);
    }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    int fd() const { return fd_; }
    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = write(fd_, &one, sizeof one);
    }
    void clear() const {
        std::uint64_t value = 0;
        [[maybe_unused]] auto n = read(fd_, &value, sizeof value);
    }

private:
    int fd_;
};

// What a stream's capture thread works with. The thread holds it too, so the stream may go (even
// on that thread, should a queue run its blocks at once) while the thread is still winding down.
struct StreamState {
    struct Output {
        std::shared_ptr<StreamOutput> output;
        std::shared_ptr<SerialQueue> queue;
    };

    std::string display;
    CaptureScreen screen;
    std::vector<std::int64_t> excluded;
    int queueDepth = 1;
    bool sharedMemory = true;
    bool serverPixels = false;  // frames stay in the server as pictures (ServerFramePool)

    std::mutex mutex;  // the outputs, the source rectangle and the interval
    std::vector<Output> outputs;
    std::optional<PixelRegion> source;
    Clock::duration interval{};
    bool reconfigured = true;       // source or interval changed since the thread last looked
    std::atomic<int> imagesOut{0};  // frames read with GetImage still held by someone
    std::atomic<bool> stop{false};
    // The thread sleeps with no time set, until something wakes it. Otherwise it looks at the
    // source rectangle and at the events that draws read at the time it set, and needs no wake for
    // them: the lens's moves, each of which changes the part or reads events, then cost the thread
    // nothing between its frames.
    std::atomic<bool> idle{false};
    Waker waker;

    // Wakes the thread only if it would not look by itself.
    void wakeIfIdle() const {
        if (idle) waker.wake();
    }
};

class X11Stream : public CaptureStream, public std::enable_shared_from_this<X11Stream> {
public:
    X11Stream(std::string display, std::optional<CaptureScreen> screen, const ContentFilter& filter,
              const StreamConfiguration& configuration, bool sharedMemory)
        : state_(std::make_shared<StreamState>()), known_(screen.has_value()) {
        state_->display = std::move(display);
        state_->sharedMemory = sharedMemory;
        if (screen) state_->screen = *screen;
        for (const auto& app : filter.excludedApplications) state_->excluded.push_back(app.processId);
        state_->queueDepth = std::max(1, configuration.queueDepth);
        state_->serverPixels = configuration.pixelsInServer;
        configure(*state_, configuration);
    }

    void updateConfiguration(const StreamConfiguration& configuration) override {
        {
            std::lock_guard lock(state_->mutex);
            configure(*state_, configuration);
        }
        state_->wakeIfIdle();
    }

    ~X11Stream() override { halt(); }

    bool addStreamOutput(std::shared_ptr<StreamOutput> output, OutputType type,
                         std::shared_ptr<SerialQueue> queue) override {
        if (type != OutputType::screen || !output || !queue) return false;
        std::lock_guard lock(state_->mutex);
        state_->outputs.push_back({std::move(output), std::move(queue)});
        return true;
    }

    void startCapture(CaptureCompletion completion) override {
        std::lock_guard lock(control_);
        if (thread_.joinable()) {
            if (!state_->stop) {
                if (completion) completion(std::string("the stream is already capturing"));
                return;
            }
            thread_.join();  // a thread that failed to start has ended already
        }
        if (!known_) {
            if (completion) completion(std::string("the display is not among the screens"));
            return;
        }
        state_->stop = false;
        state_->waker.clear();
        thread_ = std::thread([state = state_, weak = weak_from_this(), completion = std::move(completion)] {
            run(state, weak, completion);
        });
    }

    // Returns once the capture thread has ended; the completion runs on the caller's thread.
    void stopCapture(CaptureCompletion completion) override {
        halt();
        if (completion) completion(std::nullopt);
    }

private:
    static void configure(StreamState& state, const StreamConfiguration& configuration) {
        const double value = double(std::max<std::int64_t>(0, configuration.minimumFrameIntervalValue));
        const double timescale = double(std::max<std::int32_t>(1, configuration.minimumFrameIntervalTimescale));
        state.interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value / timescale));
        state.source = configuration.sourceRect;
        state.reconfigured = true;
    }

    void halt() {
        std::lock_guard lock(control_);
        if (!thread_.joinable()) return;
        state_->stop = true;
        state_->waker.wake();
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();  // asked from its own thread: it ends when this call returns
        else
            thread_.join();
    }

    static void run(const std::shared_ptr<StreamState>& owner, const std::weak_ptr<X11Stream>& stream,
                    const CaptureCompletion& completion) {
        StreamState& state = *owner;
        CaptureScene::Options options;
        options.display = state.display;
        options.displayId = state.screen.displayId;
        options.area = {state.screen.x, state.screen.y, state.screen.width, state.screen.height};
        options.excludedPids = state.excluded;
        options.sharedMemory = state.sharedMemory;
        options.wholeFrames = state.serverPixels;
        std::string error;
        auto scene = CaptureScene::open(options, &error);
        if (!scene) {
            state.stop = true;
            if (completion) completion(error);
            return;
        }
        // The pool may outlive the thread (a frame still shown): it wakes the thread only until
        // it is closed below.
        auto pool = SegmentPool::create(state.queueDepth + 1, [&state] { state.waker.wake(); });
        std::shared_ptr<ServerFramePool> frames;
        if (state.serverPixels)
            frames = ServerFramePool::create(
                scene->connection(), scene->frameDrawable(), scene->frameFormat(), state.queueDepth + 1,
                [&state] { state.waker.wake(); }, [&state] { state.wakeIfIdle(); });
        if (completion) completion(std::nullopt);
        loop(owner, stream, *scene, *pool, frames.get());
        // Before the scene disconnects: the server detaches the segments and frees the frames'
        // pictures then, and nothing may draw from them any more.
        pool->close();
        if (frames) frames->close();
    }

    // Frames read with GetImage tell `owner` when they are given back, while it lasts.
    static void loop(const std::shared_ptr<StreamState>& owner, const std::weak_ptr<X11Stream>& stream,
                     CaptureScene& scene, SegmentPool& pool, ServerFramePool* frames) {
        StreamState& state = *owner;
        bool pending = true;  // a frame is owed: the first one, or one after a change
        // A frame of its own was just composed: what changes before the next one is due waits
        // in the socket until then, as while a frame is owed.
        bool settling = false;
        Clock::time_point next = Clock::now();
        Clock::duration interval{};
        const int most = state.queueDepth + 1;  // frames out at once
        while (!state.stop) {
            {
                std::lock_guard lock(state.mutex);
                if (state.reconfigured) {
                    state.reconfigured = false;
                    interval = state.interval;
                    if (state.source)
                        scene.setRegion(
                            PixelRect{state.source->x, state.source->y, state.source->width, state.source->height});
                    else
                        scene.setRegion(std::nullopt);
                }
            }
            {
                // Events a draw read from the connection come first: they are older.
                std::unique_lock<std::mutex> reading;
                if (frames) {
                    reading = frames->lockConnection();
                    for (const auto& event : frames->takeEvents()) scene.handleEvent(*event);
                }
                scene.handleEvents();
            }
            if (scene.broken()) return;
            if (scene.changed()) pending = true;

            // Nothing owed: sleep until an event, a returned segment or a stop.
            timespec timeout{};
            bool timed = false;
            bool quiet = pending;  // the socket is not watched
            if (!pending && settling) {
                settling = false;
                const auto now = Clock::now();
                if (now < next) {
                    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next - now).count();
                    timeout.tv_sec = wait / 1000000000;
                    timeout.tv_nsec = wait % 1000000000;
                    timed = quiet = true;
                }
            }
            if (pending) {
                const auto now = Clock::now();
                if (now >= next) {
                    const PixelRect region = scene.region();
                    const SurfacePlace place{region.x, region.y, scene.displayWidth(), scene.displayHeight()};
                    if (frames) {
                        // Composed into a picture of its own in the server, and never read:
                        // whoever shows the frame draws from it there, on this connection, after
                        // these requests.
                        if (ServerFramePool::Frame* frame = frames->acquire(region.width, region.height)) {
                            next = now + interval;
                            pending = false;
                            scene.composeInto(frame->picture);
                            xcb_flush(scene.connection());
                            deliver(state, stream, frames->surface(frame, place));
                            settling = true;
                            continue;
                        }
                    }
                    if (!frames && !scene.sharedMemory() && state.imagesOut < most) {
                        next = now + interval;
                        pending = false;
                        scene.compose();
                        if (auto image = scene.readImage()) {
                            // The surface lies over the reply's data, which it frees when it goes.
                            ++state.imagesOut;
                            const std::uint8_t* pixels = xcb_get_image_data(image.get());
                            std::shared_ptr<xcb_get_image_reply_t> held(image.release(), FreeDeleter{});
                            // Weakly: the outputs, which the state holds, may keep the frame.
                            auto release = [held, weak = std::weak_ptr<StreamState>(owner)] {
                                if (auto state = weak.lock()) {
                                    --state->imagesOut;
                                    state->waker.wake();
                                }
                            };
                            deliver(state, stream,
                                    std::make_shared<Surface>(scene.width(), scene.height(), scene.stride(), pixels,
                                                              std::move(release), place));
                        }
                        continue;  // events read while waiting for the frame are handled first
                    }
                    if (!frames && scene.sharedMemory())
                        if (SegmentPool::Segment* segment = pool.acquire(scene.connection(), scene.frameBytes())) {
                            next = now + interval;
                            pending = false;
                            scene.compose();
                            if (scene.read(segment->seg))
                                deliver(state, stream,
                                        pool.surface(segment, scene.width(), scene.height(), scene.stride(), place));
                            else
                                pool.giveBack(segment);
                            continue;  // events read while waiting for the frame are handled first
                        }
                    // Every segment or frame picture is out: wait until one comes back. Should the system have
                    // refused a new one, try again a little later.
                    timeout = {0, 50'000'000};
                    timed = true;
                } else {
                    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next - now).count();
                    timeout.tv_sec = wait / 1000000000;
                    timeout.tv_nsec = wait % 1000000000;
                    timed = true;
                }
            }
            {
                std::unique_lock<std::mutex> sending;
                if (frames) sending = frames->lockConnection();
                xcb_flush(scene.connection());
                // Sending may have read events: they are handled before sleeping, since the
                // socket tells only of what is still unread.
                if (scene.handleQueuedEvents()) continue;
            }
            // Every event read so far has been handled: the socket tells of the next ones. While a frame is owed
            // anyway, they wait in the socket until it is due: a window that changes faster than the frame rate wakes
            // no one in between.
            if (!timed) {
                // From here on whoever changes the source or reads events wakes the thread; what
                // came before that is looked at now.
                state.idle = true;
                bool waiting = false;
                {
                    std::lock_guard lock(state.mutex);
                    waiting = state.reconfigured;
                }
                if (frames && !waiting) {
                    auto reading = frames->lockConnection();
                    waiting = frames->hasEvents();
                }
                if (waiting) {
                    state.idle = false;
                    continue;
                }
            }
            pollfd fds[2] = {{state.waker.fd(), POLLIN, 0}, {scene.fileDescriptor(), POLLIN, 0}};
            ppoll(fds, quiet ? 1 : 2, timed ? &timeout : nullptr, nullptr);
            state.idle = false;
            if (fds[0].revents & POLLIN) state.waker.clear();
        }
    }

    static void deliver(StreamState& state, const std::weak_ptr<X11Stream>& stream, const SurfaceRef& surface) {
        std::vector<StreamState::Output> outputs;
        {
            std::lock_guard lock(state.mutex);
            outputs = state.outputs;
        }
        // The block holds the stream weakly: a frame still on its way after the stream is gone
        // reaches no one.
        for (const auto& o : outputs) {
            o.queue->async([stream, output = o.output, surface] {
                if (auto s = stream.lock()) output->stream(*s, SampleBuffer{true, surface}, OutputType::screen);
            });
        }
    }

    std::shared_ptr<StreamState> state_;
    const bool known_;    // the display was among the screens when the stream was made
    std::mutex control_;  // starting and stopping
    std::thread thread_;
};

}  // namespace

std::vector<CaptureScreen> monitorScreens(xcb_connection_t* c, xcb_window_t root) {
    std::vector<CaptureScreen> screens;
    if (!negotiateRandrMonitors(c)) return screens;
    const auto monitors = randrMonitors(c, root);
    if (!monitors) return screens;
    for (const RandrMonitor& m : *monitors) screens.push_back({m.name, m.x, m.y, m.width, m.height});
    return screens;
}

X11Capture::X11Capture(std::string display, ScreenList screens)
    : display_(std::move(display)), screens_(std::move(screens)) {
    Display connection = connectDisplay(display_.empty() ? nullptr : display_.c_str());
    c_ = connection.conn.release();  // disconnected with the capture, even when it failed
    if (!connection) return;
    root_ = connection.screen->root;

    for (xcb_extension_t* ext : {&xcb_composite_id, &xcb_render_id})
        if (!extensionData(c_, ext)) return;
    auto version = awaitReply(c_, xcb_composite_query_version(c_, 0, 4), xcb_composite_query_version_reply);
    available_ = version && (version->major_version > 0 || version->minor_version >= 2);
    redirection_ = std::make_shared<Redirection>();
    redirection_->c = c_;
    redirection_->root = root_;
}

std::shared_ptr<const void> X11Capture::hold() {
    if (!available_) return nullptr;
    std::shared_ptr<Redirection> r = redirection_;
    {
        std::lock_guard lock(r->mutex);
        // Automatic redirection may sit beside a compositing manager's manual one and works
        // without one: the server keeps drawing the windows to the screen as before, and each
        // window gets a pixmap of its own that streams can name. A window redirected afresh
        // starts with what the screen showed where it lies, so this must come before any window
        // that the frames leave out is shown over others.
        if (r->holders++ == 0 && r->c) {
            checkRequest(r->c,
                         xcb_composite_redirect_subwindows_checked(r->c, r->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
        }
    }
    // The windows' pixmaps cost the server memory for as long as they are redirected: the last
    // holder gives them back.
    return std::shared_ptr<const void>(r.get(), [r](const void*) {
        std::lock_guard lock(r->mutex);
        // Waited for, like the redirection: once the hold is gone, the windows are the server's.
        if (--r->holders == 0 && r->c) {
            checkRequest(r->c,
                         xcb_composite_unredirect_subwindows_checked(r->c, r->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
        }
    });
}

X11Capture::~X11Capture() {
    worker_.reset();  // answers what is still queued, then joins, before the connection goes
    if (redirection_) {
        std::lock_guard lock(redirection_->mutex);
        redirection_->c = nullptr;  // a hold that outlives the service has nothing to undo
    }
    if (c_) xcb_disconnect(c_);
}

void X11Capture::getShareableContent(
    bool, bool onScreenWindowsOnly,
    std::function<void(std::optional<ShareableContent>, std::optional<std::string>)> completion) {
    // The screen list is read here, on the caller's thread; the worker only talks to X.
    std::vector<CaptureScreen> screens = this->screens();
    auto job = [this, onScreenWindowsOnly, screens = std::move(screens), completion = std::move(completion)] {
        if (!available_) {
            completion(std::nullopt, std::string("screen capture needs Composite and Render"));
            return;
        }
        if (xcb_connection_has_error(c_)) {
            completion(std::nullopt, std::string("the X connection is gone"));
            return;
        }
        completion(content(onScreenWindowsOnly, screens), std::nullopt);
    };
    if (!worker_) worker_ = makeSerialQueue("spotlumen.content");
    worker_->async(std::move(job));
}

std::vector<CaptureScreen> X11Capture::screens() {
    if (screens_) return screens_();
    if (!c_ || xcb_connection_has_error(c_)) return {};
    return monitorScreens(c_, root_);
}

ShareableContent X11Capture::content(bool onScreenWindowsOnly, std::vector<CaptureScreen> screens) {
    ShareableContent content;
    for (const auto& s : screens) content.displays.push_back({s.displayId, s.width, s.height});

    auto tree = awaitReply(c_, xcb_query_tree(c_, root_), xcb_query_tree_reply);
    if (!tree) return content;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    cookies.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) cookies.push_back(xcb_get_window_attributes(c_, children[i]));
    std::vector<xcb_window_t> all, shown;
    for (int i = 0; i < count; ++i) {
        auto attributes = awaitReply(c_, cookies[std::size_t(i)], xcb_get_window_attributes_reply);
        if (!attributes || attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
        all.push_back(children[i]);
        if (attributes->map_state == XCB_MAP_STATE_VIEWABLE) shown.push_back(children[i]);
    }

    WindowOwners owners(c_);
    const auto ownersOfAll = owners.ownersOf(all);
    const std::int64_t self = getpid();
    bool selfHasWindows = false;
    std::vector<std::int64_t> pids;
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::int64_t pid : ownersOfAll[i]) {
            if (pid == self) selfHasWindows = true;
            const bool listed = !onScreenWindowsOnly || std::find(shown.begin(), shown.end(), all[i]) != shown.end();
            if (listed && std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
        }
    }
    // This program's windows must be excludable even while all of them are hidden, or a lens
    // that maps after the answer would see itself.
    if (selfHasWindows && std::find(pids.begin(), pids.end(), self) == pids.end()) pids.push_back(self);
    for (std::int64_t pid : pids) content.applications.push_back({pid});
    // Errors of unchecked requests on this connection would pile up as events; none are sent,
    // but drop anything queued all the same.
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_queued_event(c_)}) {
    }
    return content;
}

std::shared_ptr<CaptureStream> X11Capture::createStream(const ContentFilter& filter,
                                                        const StreamConfiguration& configuration) {
    std::optional<CaptureScreen> screen;
    for (const auto& s : screens())
        if (s.displayId == filter.display.displayId) {
            screen = s;
            break;
        }
    if (!available_) screen.reset();  // starting it fails: the lens keeps its background
    return std::make_shared<X11Stream>(display_, screen, filter, configuration, sharedMemory_);
}

}  // namespace platform::x11
