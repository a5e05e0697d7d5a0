// The pointer's thread: a poll loop over its three connections, with no event loop of Qt's around
// it and no clock read at a motion; what the main thread must hear is posted to it.
#include "platform/x11/PointerFollower.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <xcb/sync.h>
#include <xcb/xcbext.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/x11/TimerService.h"
#include "platform/x11/Xcb.h"

namespace platform::x11 {

namespace {

// How long a followed motion rests before the main thread is told of it, in ms: two frames.
constexpr int restMs = 33;
// How often the root's stacking is read while the followers move: every few motions, a tenth of
// a second at the display rate.
constexpr int rootReadMotions = 6;

// The two requests the thread makes at each motion, as they go on the wire: the connection
// speaks this machine's byte order.
struct QueryPointerRequest {
    std::uint8_t opcode = 38;  // QueryPointer
    std::uint8_t pad = 0;
    std::uint16_t length = 2;  // in 4-byte units
    std::uint32_t window;
};
static_assert(sizeof(QueryPointerRequest) == 8);

struct MoveRequest {
    std::uint8_t opcode = 12;  // ConfigureWindow
    std::uint8_t pad = 0;
    std::uint16_t length = 5;
    std::uint32_t window;
    std::uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
    std::uint16_t pad2 = 0;
    std::int32_t x, y;
};
static_assert(sizeof(MoveRequest) == 20);

// The wait for the next input and the query behind it, as they go on the wire. The server holds
// every request of the connection after the Await until the time since the last input drops to
// 0, that is, until an input comes, and then answers the query.
struct InputWaitRequests {
    std::uint8_t opcode = 0;  // SYNC's
    std::uint8_t minor = XCB_SYNC_AWAIT;
    std::uint16_t length = 8;
    xcb_sync_waitcondition_t condition{};
    QueryPointerRequest query;
};
static_assert(sizeof(InputWaitRequests) == 40);

// How many moves go out in one write.
constexpr std::size_t movesPerWrite = 8;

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
    f->motionWrites_.attach(c);
    f->root_ = root;
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
    if (!xi || !xi->present) return nullptr;
    auto version = awaitReply(c, xcb_input_xi_query_version(c, 2, 2), xcb_input_xi_query_version_reply);
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 2))
        return nullptr;
    f->xiOpcode_ = xi->major_opcode;

    // The window whose messages wake the thread; never mapped.
    f->wakeWindow_ = xcb_generate_id(c);
    xcb_create_window(c, 0, f->wakeWindow_, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0,
                      nullptr);
    // Asked now, so that no request of the main thread's ever waits for it on this connection.
    xcb_get_maximum_request_length(c);
    roundTrip(c);
    // SPOTLUMEN_RAW_MOTION=1 keeps to raw motion where the server could wait, as one without
    // the idle counter has it: to compare the two and to test the second.
    const char* raw = std::getenv("SPOTLUMEN_RAW_MOTION");
    const bool rawOnly = raw && std::string_view(raw) == "1";
    if ((rawOnly || !f->startInputWaits()) && f->input_) {
        xcb_disconnect(f->input_);
        f->input_ = nullptr;
    }
    f->thread_ = std::thread([p = f.get()] { p->run(); });
    return f;
}

bool PointerFollower::startInputWaits() {
    input_ = connectAgain();
    if (!input_) return false;
    xcb_connection_t* c = input_;
    const xcb_query_extension_reply_t* sync = xcb_get_extension_data(c, &xcb_sync_id);
    if (!sync || !sync->present) return false;
    if (!awaitReply(c, xcb_sync_initialize(c, 3, 1), xcb_sync_initialize_reply)) return false;
    auto list = awaitReply(c, xcb_sync_list_system_counters(c), xcb_sync_list_system_counters_reply);
    if (!list) return false;
    // The entries are read by the protocol's layout: xcb's struct of one is two bytes longer than
    // an entry on the wire (counter, resolution, name length, name, padded to four bytes).
    const auto* at = reinterpret_cast<const std::uint8_t*>(list.get() + 1);
    const auto* end = at + std::size_t(list->length) * 4;
    for (std::uint32_t i = 0; i < list->counters_len && end - at >= 14; ++i) {
        std::uint32_t counter;
        std::uint16_t length;
        std::memcpy(&counter, at, 4);
        std::memcpy(&length, at + 12, 2);
        if (end - at < 14 + length) break;
        if (std::string_view(reinterpret_cast<const char*>(at + 14), length) == "IDLETIME") idleCounter_ = counter;
        at += (14 + length + 3) & ~3;
    }
    if (!idleCounter_) return false;
    syncOpcode_ = sync->major_opcode;
    // Only the thread writes on this connection, straight to its socket from now on.
    inputWrites_.attach(c);
    waits_ = true;
    return true;
}

bool PointerFollower::armInputWait() {
    InputWaitRequests requests;
    requests.opcode = syncOpcode_;
    xcb_sync_trigger_t& trigger = requests.condition.trigger;
    trigger.counter = idleCounter_;
    trigger.wait_type = XCB_SYNC_VALUETYPE_ABSOLUTE;
    trigger.wait_value = {0, 0};
    trigger.test_type = XCB_SYNC_TESTTYPE_NEGATIVE_TRANSITION;
    // No CounterNotify event: the answer to the query says all.
    requests.condition.event_threshold = {INT32_MIN, 0};
    requests.query.window = root_;
    inputWait_ = inputWrites_.send(&requests, sizeof requests, 2);
    return inputWait_ != 0;
}

std::optional<QPoint> PointerFollower::takeInputWait() {
    void* answer = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (!xcb_poll_for_reply64(input_, inputWait_, &answer, &error)) return std::nullopt;
    inputWait_ = 0;
    Reply<xcb_query_pointer_reply_t> reply(static_cast<xcb_query_pointer_reply_t*>(answer));
    bool refused = Error(error) != nullptr || !reply;
    // The Await has no answer of its own: an error of it waits among the events.
    while (Event e{xcb_poll_for_queued_event(input_)}) refused = refused || e->response_type == 0;
    if (refused) {
        // Without its wait, every query would be answered at once: raw motion from now on.
        useRawMotion();
        return std::nullopt;
    }
    return QPoint(reply->root_x, reply->root_y);
}

void PointerFollower::useRawMotion() {
    auto held = lock();
    waits_ = false;
    selectRawMotion(wanted_);
}

void PointerFollower::selectRawMotion(bool wanted) {
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, wanted ? std::uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_MOTION) : 0u};
    xcb_input_xi_select_events(motion_, root_, 1, &mask.head);
    xcb_flush(motion_);
}

PointerFollower::~PointerFollower() {
    if (thread_.joinable()) {
        // The thread's poll wakes as its socket closes.
        stop_ = true;
        ::shutdown(xcb_get_file_descriptor(motion_), SHUT_RDWR);
        thread_.join();
    }
    if (input_) xcb_disconnect(input_);
    if (watch_) xcb_disconnect(watch_);
    if (motion_) xcb_disconnect(motion_);
}

void PointerFollower::setMotionWanted(bool wanted) {
    if (wanted_.exchange(wanted) == wanted) return;
    auto held = lock();
    if (!waits_) {
        selectRawMotion(wanted);
        return;
    }
    // The thread leaves its wait once it is woken; a wait left already is answered at the next
    // input and not renewed.
    if (!wanted) return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = wakeWindow_;
    xcb_send_event(motion_, 0, wakeWindow_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(motion_);
}

void PointerFollower::watchStacking(bool wanted) {
    if (stackingWanted_.exchange(wanted) == wanted) return;
    // The thread takes up the change once woken.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = wakeWindow_;
    auto held = lock();
    xcb_send_event(motion_, 0, wakeWindow_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(motion_);
}

void PointerFollower::notePointer(QPoint root) { pointer_ = root; }

PointerFollower::Follower* PointerFollower::find(xcb_window_t window) {
    auto it =
        std::find_if(followers_.begin(), followers_.end(), [window](const Follower& f) { return f.window == window; });
    return it == followers_.end() ? nullptr : &*it;
}

void PointerFollower::follow(xcb_window_t window, const QRect& area, QPoint offset, const QRect& placed) {
    if (Follower* f = find(window)) {
        *f = Follower{window, area, offset, placed};
    } else {
        followers_.push_back(Follower{window, area, offset, placed});
    }
}

void PointerFollower::unfollow(xcb_window_t window) {
    std::erase_if(followers_, [window](const Follower& f) { return f.window == window; });
}

std::optional<QPoint> PointerFollower::placed(xcb_window_t window) {
    if (const Follower* f = find(window)) return f->placed.topLeft();
    return std::nullopt;
}

// The thread's requests at a motion skip xcb's writing: xcb polls the socket before each write
// of its own, and the thread then makes two more system calls per motion than the write itself.
// The thread takes the connection's writes from xcb (xcb_take_socket) and writes its requests
// straight to the socket, then tells xcb how many it sent (xcb_writev of nothing), so that xcb's
// sequence numbers, and with them its replies and errors, stay right. Replies and errors are
// read by xcb as ever: a reply waits for its sequence number, an error lands in the event queue,
// as an unchecked request's does. When any thread sends a request through xcb, xcb first asks
// for the writes back (giveBack) and waits until then: a request of the thread is either
// wholly written and counted before, or goes through xcb after. What the socket does not take at
// once (its buffer full, or a signal) is handed to xcb, which waits for room: no request is ever
// lost or torn.
std::uint64_t PointerFollower::DirectWriter::send(const void* requests, std::size_t size, std::uint64_t count) {
    std::lock_guard<std::mutex> writing(mutex_);
    if (!owns_) {
        // xcb first writes what it holds, and never asks for the writes back here: they are
        // its own (or on their way back to it) while the thread does not hold them.
        std::uint64_t sent = 0;
        if (!xcb_take_socket(c_, &DirectWriter::giveBack, this, 0, &sent)) return 0;
        owns_ = true;
        lastSent_ = sent;
    }
    const ssize_t n = ::send(xcb_get_file_descriptor(c_), requests, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    const std::size_t done = n > 0 ? std::size_t(n) : 0;
    iovec rest{const_cast<char*>(static_cast<const char*>(requests)) + done, size - done};
    // A broken socket breaks the connection there, as it would have in xcb's own write.
    if (!xcb_writev(c_, &rest, rest.iov_len ? 1 : 0, count)) return 0;
    lastSent_ += count;
    return lastSent_;
}

void PointerFollower::DirectWriter::giveBack(void* writer) {
    // Runs in the thread that sends, with xcb's own lock released; once it returns xcb writes.
    auto* self = static_cast<DirectWriter*>(writer);
    std::lock_guard<std::mutex> writing(self->mutex_);
    self->owns_ = false;
}

bool PointerFollower::place() {
    if (!pointer_) return false;
    bool followed = false;
    MoveRequest moves[movesPerWrite];
    std::size_t count = 0;
    auto send = [&] {
        if (count && !motionWrites_.send(moves, count * sizeof(MoveRequest), count)) {
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint32_t values[] = {std::uint32_t(moves[i].x), std::uint32_t(moves[i].y)};
                xcb_configure_window(motion_, moves[i].window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
            }
            xcb_flush(motion_);
        }
        count = 0;
    };
    for (Follower& f : followers_) {
        const QRect to(*pointer_ + f.offset, f.placed.size());
        // Cut off at the area's edge, or on another area: the main thread draws it anew.
        if (!f.area.contains(to)) continue;
        followed = true;
        if (to == f.placed) continue;
        MoveRequest& move = moves[count++];
        move = MoveRequest{};
        move.window = f.window;
        move.x = to.x();
        move.y = to.y();
        if (count == movesPerWrite) send();
        f.placed = to;
    }
    send();
    return followed;
}

void PointerFollower::sync() {
    std::unique_lock<std::mutex> waiting(syncMutex_);
    const std::uint32_t token = ++syncAsked_;
    {
        // A message to the thread's own window wakes it through its socket: the main thread
        // never reads that socket, so no event of the thread's is ever read behind its back.
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = wakeWindow_;
        message.data.data32[0] = token;
        auto held = lock();
        xcb_send_event(motion_, 0, wakeWindow_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        xcb_flush(motion_);
    }
    // A thread that has stopped (its display gone) answers nothing: the wait is bounded.
    synced_.wait_for(waiting, std::chrono::seconds(1), [&] { return syncDone_ >= token; });
}

bool PointerFollower::onMotion(bool tell, std::optional<QPoint> known) {
    if (!known) {
        QueryPointerRequest query;
        query.window = root_;
        Reply<xcb_query_pointer_reply_t> reply;
        if (const std::uint64_t sequence = motionWrites_.send(&query, sizeof(query), 1)) {
            xcb_generic_error_t* error = nullptr;
            reply.reset(static_cast<xcb_query_pointer_reply_t*>(xcb_wait_for_reply64(motion_, sequence, &error)));
            if (Error(error)) reply.reset();
        } else {
            reply = awaitReply(motion_, xcb_query_pointer(motion_, root_), xcb_query_pointer_reply);
        }
        if (!reply) return false;
        known = QPoint(reply->root_x, reply->root_y);
    }
    auto held = lock();
    notePointer(*known);
    const bool followed = place();
    held.unlock();
    if (!followed && tell) post();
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
    // One read of the socket, then what it brought: what comes later wakes the poll, or waits for
    // the next read.
    for (Event e{xcb_poll_for_event(watch_)}; e; e = Event(xcb_poll_for_queued_event(watch_))) {
        // Events still on their way when the watch stopped.
        if (rootWatch_ == RootWatch::off) continue;
        const std::uint8_t type = e->response_type & 0x7f;
        if (type == XCB_CONFIGURE_NOTIFY) {
            // The followers' own moves change no stacking.
            const auto* c = reinterpret_cast<const xcb_configure_notify_event_t*>(e.get());
            auto held = lock();
            const bool ours = find(c->window) != nullptr;
            held.unlock();
            if (ours) continue;
            // Nor does a window that moves or changes size with the same window below it: a
            // window dragged over the screen is not the stacking's business at every step.
            auto [below, first] = belowOf_.try_emplace(c->window, c->above_sibling);
            if (!first && below->second == c->above_sibling) continue;
            below->second = c->above_sibling;
        } else if (type == XCB_DESTROY_NOTIFY) {
            // The main thread hears of it too: it may be a window of ours that another client destroyed.
            belowOf_.erase(reinterpret_cast<const xcb_destroy_notify_event_t*>(e.get())->window);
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

void PointerFollower::unwatchRoot() {
    const std::uint32_t none = 0;
    xcb_change_window_attributes(watch_, root_, XCB_CW_EVENT_MASK, &none);
    rootWatch_ = RootWatch::tree;
    // The children as the events stop: what changes from here on shows in a later read.
    tree_.clear();
    askTree();
}

void PointerFollower::rewatchRoot() {
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(watch_, root_, XCB_CW_EVENT_MASK, &mask);
    const bool was = rootWatch_ != RootWatch::off;
    rootWatch_ = RootWatch::events;
    // The children read once the events are back on: what changed before shows in them, what
    // changes after in the events.
    readTree(true);
    askTree();
    readTree(true);
    // Without an earlier read to compare with, the main thread restacks once: the events are
    // on, so whatever changed before is done by then.
    if (!was) {
        postToMain([this] {
            if (handlers_.restack) handlers_.restack();
        });
    }
}

void PointerFollower::stopWatchingRoot() {
    const std::uint32_t none = 0;
    xcb_change_window_attributes(watch_, root_, XCB_CW_EVENT_MASK, &none);
    xcb_flush(watch_);
    rootWatch_ = RootWatch::off;
    if (treeAsked_) {
        xcb_discard_reply(watch_, treeAsked_->sequence);
        treeAsked_.reset();
    }
    tree_.clear();
    belowOf_.clear();
    drainRoot();
}

void PointerFollower::askTree() {
    if (treeAsked_) return;
    treeAsked_ = xcb_query_tree(watch_, root_);
    xcb_flush(watch_);
}

void PointerFollower::readTree(bool wait) {
    if (!treeAsked_) return;
    void* answer = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (wait) {
        answer = xcb_wait_for_reply(watch_, treeAsked_->sequence, &error);
    } else if (!xcb_poll_for_reply(watch_, treeAsked_->sequence, &answer, &error)) {
        return;
    }
    Error dropped(error);
    treeAsked_.reset();
    Reply<xcb_query_tree_reply_t> tree(static_cast<xcb_query_tree_reply_t*>(answer));
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    std::vector<xcb_window_t> now(children, children + xcb_query_tree_children_length(tree.get()));
    const bool changed = !tree_.empty() && now != tree_;
    tree_ = std::move(now);
    if (changed) {
        postToMain([this] {
            if (handlers_.restack) handlers_.restack();
        });
    }
}

void PointerFollower::run() {
    // A table of descriptors of the thread's own (a copy of the process's, made now): the
    // kernel then looks the sockets up at each poll, read and write without the reference
    // counting that a table shared between threads needs. The copy holds only what was open
    // when the program started its services; it goes with the thread.
    ::unshare(CLONE_FILES);
    // No clock is read at a motion: a followed motion rests once the sockets have stayed quiet
    // for the rest time, and the stacking connection is read every few motions meanwhile.
    const int motionFd = xcb_get_file_descriptor(motion_), watchFd = xcb_get_file_descriptor(watch_);
    const int inputFd = input_ ? xcb_get_file_descriptor(input_) : -1;
    bool resting = false;   // a followed motion waits to rest
    bool moving = false;    // a motion that the main thread follows waits to rest
    int unreadMotions = 0;  // motions since the stacking connection was read
    while (!stop_) {
        if (xcb_connection_has_error(motion_) || xcb_connection_has_error(watch_) ||
            (input_ && xcb_connection_has_error(input_))) {
            postToMain([this] {
                if (handlers_.lost) handlers_.lost();
            });
            return;
        }
        if (waits_ && wanted_ && !inputWait_ && !armInputWait()) useRawMotion();
        if (!stackingWanted_ && rootWatch_ != RootWatch::off) stopWatchingRoot();
        if (stackingWanted_ && rootWatch_ == RootWatch::off) rewatchRoot();
        // Events a reply wait of the main thread read are queued already: no socket wakes for them.
        Event e{xcb_poll_for_queued_event(motion_)};
        // The stacking connection is left for the rest's end while a motion rests.
        pollfd fds[3] = {{motionFd, POLLIN, 0}, {inputWait_ ? inputFd : -1, POLLIN, 0}, {watchFd, POLLIN, 0}};
        int ready = 1;
        if (!e) {
            const bool waiting = resting || moving;
            ready = ::poll(fds, waiting ? 2 : 3, waiting ? restMs : -1);
            if (ready < 0 && errno != EINTR) return;
        }
        if (stop_) return;
        // One read of the socket, then what it brought.
        if (!e && fds[0].revents) e = Event(xcb_poll_for_event(motion_));
        bool moved = false;
        std::uint32_t syncToken = 0;
        for (; e; e = Event(xcb_poll_for_queued_event(motion_))) {
            const std::uint8_t type = e->response_type & 0x7f;
            if (type == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e.get());
                if (m->window == wakeWindow_) syncToken = std::max(syncToken, m->data.data32[0]);
                continue;
            }
            if (type != XCB_GE_GENERIC) continue;
            const auto* g = reinterpret_cast<const xcb_ge_generic_event_t*>(e.get());
            if (g->extension == xiOpcode_ && g->event_type == XCB_INPUT_RAW_MOTION) moved = true;
        }
        // An input came: a key, a button or a motion. Only a new place is a motion.
        std::optional<QPoint> waited;
        if (fds[1].revents && inputWait_) {
            waited = takeInputWait();
            if (waited) {
                auto held = lock();
                moved = moved || waited != pointer_;
            }
        }
        if (fds[2].revents || (moved && (resting || moving) && ++unreadMotions >= rootReadMotions)) {
            drainRoot();
            if (rootWatch_ == RootWatch::tree) {
                readTree(false);
                askTree();
            }
            unreadMotions = 0;
        }
        if (syncToken) {
            // The main thread waits: the followers stand at the pointer now, and the server has
            // handled every request of theirs before it is told so.
            resting = onMotion(wanted_);
            roundTrip(motion_);
            {
                std::lock_guard<std::mutex> done(syncMutex_);
                syncDone_ = syncToken;
            }
            synced_.notify_all();
        } else if (moved && wanted_) {
            resting = onMotion(true, waited);
            // Whoever follows the motion, the windows that follow it (the halo here, the lens on
            // the main thread) would send a ConfigureNotify to the stacking connection at each
            // move: the root's children are read instead until the motion rests.
            moving = !resting;
            if (waits_ && rootWatch_ == RootWatch::events) unwatchRoot();
        } else if (moving && ready == 0) {
            moving = false;
            // As below: where the pointer came to rest is read once more, and the main thread
            // told when that is a new place (the observers take the place read here).
            if (waits_ && wanted_) resting = onMotion(true);
        } else if (resting && ready == 0) {
            resting = false;
            // The time since the last input counts in milliseconds: a wait left within the
            // millisecond of an input is answered only at the one after it. Where the pointer
            // came to rest is read once more.
            if (waits_ && wanted_) onMotion(false);
            drainRoot();
            post();
        }
        // Whatever ended the followed motion (a rest, the pointer where none follows it, a sync):
        // the stacking's events are taken again.
        if (!resting && !moving && rootWatch_ == RootWatch::tree) rewatchRoot();
    }
}

}  // namespace platform::x11
