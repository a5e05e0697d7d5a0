// The pointer's thread: a poll loop over its two connections and an eventfd, with no event loop of
// Qt's around it; what the main thread must hear is posted to it.
#include "platform/x11/PointerFollower.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xinput.h>

#include <cmath>
#include <cstring>

#include "platform/Clock.h"
#include "platform/x11/FramePacing.h"
#include "platform/x11/TimerService.h"
#include "platform/x11/Xcb.h"

namespace platform::x11 {

namespace {

// How long a followed motion rests before the main thread is told of it.
constexpr double restTime = 2 * frameInterval;
// How often the root's stacking is read while the followers move, in seconds.
constexpr double rootReadInterval = 0.1;

xcb_connection_t* connectAgain() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    return c;
}

}  // namespace

std::unique_ptr<PointerFollower> PointerFollower::start(xcb_window_t root, Handlers handlers) {
    std::unique_ptr<PointerFollower> f(new PointerFollower);
    f->handlers_ = std::move(handlers);
    f->motion_ = connectAgain();
    f->watch_ = connectAgain();
    if (!f->motion_ || !f->watch_) return nullptr;
    xcb_connection_t* c = f->motion_;
    f->root_ = root;
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
    if (!xi || !xi->present) return nullptr;
    auto version = awaitReply(c, xcb_input_xi_query_version(c, 2, 2), xcb_input_xi_query_version_reply);
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 2))
        return nullptr;
    f->xiOpcode_ = xi->major_opcode;

    // Other clients' windows mapped, raised and restacked; ours come back too and are left out.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(f->watch_, f->root_, XCB_CW_EVENT_MASK, &mask);
    roundTrip(f->watch_);

    f->wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (f->wakeFd_ < 0) return nullptr;
    f->thread_ = std::thread([p = f.get()] { p->run(); });
    return f;
}

PointerFollower::~PointerFollower() {
    if (thread_.joinable()) {
        stop_ = true;
        wakeThread();
        thread_.join();
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (watch_) xcb_disconnect(watch_);
    if (motion_) xcb_disconnect(motion_);
}

void PointerFollower::wakeThread() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void PointerFollower::setMotionWanted(bool wanted) {
    if (wanted_.exchange(wanted) == wanted) return;
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, wanted ? std::uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_MOTION) : 0u};
    auto held = lock();
    xcb_input_xi_select_events(motion_, root_, 1, &mask.head);
    xcb_flush(motion_);
}

void PointerFollower::notePointer(QPoint root, double when) {
    if (when < pointerAt_) return;
    pointer_ = root;
    pointerAt_ = when;
}

void PointerFollower::follow(xcb_window_t window, const QRect& area, QPoint offset, const QRect& placed) {
    for (Follower& f : followers_) {
        if (f.window == window) {
            f = Follower{window, area, offset, placed};
            return;
        }
    }
    followers_.push_back(Follower{window, area, offset, placed});
}

void PointerFollower::unfollow(xcb_window_t window) {
    std::erase_if(followers_, [window](const Follower& f) { return f.window == window; });
}

std::optional<QPoint> PointerFollower::placed(xcb_window_t window) const {
    for (const Follower& f : followers_)
        if (f.window == window) return f.placed.topLeft();
    return std::nullopt;
}

bool PointerFollower::place() {
    if (!pointer_) return false;
    bool followed = false;
    for (Follower& f : followers_) {
        const QRect to(*pointer_ + f.offset, f.placed.size());
        // Cut off at the area's edge, or on another area: the main thread draws it anew.
        if (!f.area.contains(to)) continue;
        followed = true;
        if (to == f.placed) continue;
        const std::uint32_t values[] = {std::uint32_t(to.x()), std::uint32_t(to.y())};
        xcb_configure_window(motion_, f.window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        f.placed = to;
    }
    xcb_flush(motion_);
    return followed;
}

void PointerFollower::catchUp() {
    auto reply = awaitReply(motion_, xcb_query_pointer(motion_, root_), xcb_query_pointer_reply);
    auto held = lock();
    if (reply) notePointer(QPoint(reply->root_x, reply->root_y), mediaTime());
    place();
    held.unlock();
    roundTrip(motion_);
}

bool PointerFollower::onMotion() {
    auto reply = awaitReply(motion_, xcb_query_pointer(motion_, root_), xcb_query_pointer_reply);
    if (!reply) return false;
    const double now = mediaTime();
    auto held = lock();
    notePointer(QPoint(reply->root_x, reply->root_y), now);
    const bool followed = place();
    held.unlock();
    if (!followed) post();
    return followed;
}

void PointerFollower::post() {
    if (posted_.exchange(true)) return;
    postToMain([this] {
        posted_ = false;
        if (handlers_.motion) handlers_.motion();
    });
}

void PointerFollower::drainRoot() {
    while (Event e{xcb_poll_for_event(watch_)}) {
        const std::uint8_t type = e->response_type & 0x7f;
        if (type == XCB_CONFIGURE_NOTIFY) {
            // The followers' own moves change no stacking.
            const xcb_window_t w = reinterpret_cast<const xcb_configure_notify_event_t*>(e.get())->window;
            auto held = lock();
            const bool ours =
                std::any_of(followers_.begin(), followers_.end(), [w](const Follower& f) { return f.window == w; });
            held.unlock();
            if (ours) continue;
        } else if (type != XCB_MAP_NOTIFY && type != XCB_CIRCULATE_NOTIFY) {
            continue;
        }
        auto copy = std::make_shared<xcb_generic_event_t>();
        std::memcpy(copy.get(), e.get(), sizeof(xcb_generic_event_t));
        postToMain([this, copy] {
            if (handlers_.root) handlers_.root(*copy);
        });
    }
}

void PointerFollower::run() {
    double restAt = -1;     // when a followed motion counts as rested; none while not following
    double rootReadAt = 0;  // while following, when the stacking connection is read next
    while (!stop_) {
        // While the followers move, the stacking connection is read now and then rather than
        // waited on: the ConfigureNotify of each move wakes nobody.
        pollfd fds[3] = {{xcb_get_file_descriptor(motion_), POLLIN, 0},
                         {wakeFd_, POLLIN, 0},
                         {xcb_get_file_descriptor(watch_), POLLIN, 0}};
        const bool resting = restAt >= 0;
        int timeout = -1;
        if (resting) timeout = std::max(0, int(std::ceil((restAt - mediaTime()) * 1000.0)));
        if (xcb_connection_has_error(motion_) || xcb_connection_has_error(watch_)) return;
        // Events a reply wait of the main thread read are queued already: no socket wakes for them.
        Event e{xcb_poll_for_queued_event(motion_)};
        if (!e && ::poll(fds, resting ? 2 : 3, timeout) < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) {
            std::uint64_t n;
            [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &n, sizeof n);
        }
        if (stop_) return;
        // One read of the socket, then what it brought.
        if (!e && fds[0].revents) e = Event(xcb_poll_for_event(motion_));
        bool moved = false;
        for (; e; e = Event(xcb_poll_for_queued_event(motion_))) {
            if ((e->response_type & 0x7f) != XCB_GE_GENERIC) continue;
            const auto* g = reinterpret_cast<const xcb_ge_generic_event_t*>(e.get());
            if (g->extension == xiOpcode_ && g->event_type == XCB_INPUT_RAW_MOTION) moved = true;
        }
        const double now = mediaTime();
        if (fds[2].revents || (resting && now >= rootReadAt)) {
            drainRoot();
            rootReadAt = now + rootReadInterval;
        }
        if (moved && wanted_) {
            restAt = onMotion() ? mediaTime() + restTime : -1;
        } else if (resting && now >= restAt) {
            restAt = -1;
            post();
        }
    }
}

}  // namespace platform::x11
