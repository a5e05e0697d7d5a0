// Global mouse presses on X11: XInput 2 raw presses on the root, turned into the platform's click
// events (button through the pointer mapping, click count, presses on our own windows left out).
#include "platform/x11/X11Clicks.h"

#include <xcb/xinput.h>

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace platform::x11 {

int ClickCounter::press(int button, double time, int x, int y) {
    // Each press continues the run if it follows the previous one soon enough and stays near the
    // run's first press; the interval counts from the previous press, so a triple click needs no
    // more than two short gaps.
    const bool continues = count_ > 0 && button == lastButton_ && time - lastTime_ < interval_ &&
                           std::abs(x - firstX_) <= distance_ && std::abs(y - firstY_) <= distance_;
    if (continues) {
        ++count_;
    } else {
        count_ = 1;
        firstX_ = x;
        firstY_ = y;
    }
    lastButton_ = button;
    lastTime_ = time;
    return count_;
}

struct X11Clicks::Impl {
    struct Monitor {
        std::uint32_t mask;
        std::function<void(const ClickEvent&)> handler;
    };
    // A press of one button at one server time: how a raw press and the press our window got
    // are matched.
    struct Stamp {
        EventType type;
        xcb_timestamp_t time;
        bool operator==(const Stamp&) const = default;
    };
    // A raw press waiting out the grace.
    struct Pending {
        int id;
        Stamp stamp;
        std::uint32_t bit;
        int count;
    };

    XcbConnection& conn;
    std::function<bool(xcb_window_t)> isOwnInputWindow;
    ClickCounter counter;
    bool available = false;
    std::uint8_t xiOpcode = 0;
    int filter = 0;
    std::vector<std::uint8_t> buttonMap;  // logical button of physical button i + 1
    std::vector<Monitor> monitors;
    int nextToken = 1;

    std::vector<Pending> pending;  // in arrival order
    int nextPending = 1;
    // Presses our windows got before their raw press arrived; the oldest is overwritten, and an
    // entry can only ever match the raw press of its own millisecond.
    std::array<std::optional<Stamp>, 8> ownPresses;
    std::size_t nextOwn = 0;
    QObject timers;  // the context of the grace timers: none fires once this is gone

    // Server timestamps are milliseconds that wrap after 49 days; the counter gets seconds that
    // only grow.
    bool haveTime = false;
    xcb_timestamp_t lastTimestamp = 0;
    double seconds = 0;

    Impl(XcbConnection& c, std::function<bool(xcb_window_t)> own, double interval, int distance)
        : conn(c), isOwnInputWindow(std::move(own)), counter(interval, distance) {
        if (auto ext = conn.extension(&xcb_input_id)) {
            xiOpcode = ext->majorOpcode;
            // Announcing 2.2 matters: from 2.1 on, raw events reach us whatever grabs other
            // programs hold.
            Reply<xcb_input_xi_query_version_reply_t> version(
                xcb_input_xi_query_version_reply(conn.get(), xcb_input_xi_query_version(conn.get(), 2, 2), nullptr));
            if (version &&
                (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 2))) {
                struct {
                    xcb_input_event_mask_t head;
                    std::uint32_t bits;
                } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
                Reply<xcb_generic_error_t> error(xcb_request_check(
                    conn.get(), xcb_input_xi_select_events_checked(conn.get(), conn.root(), 1, &mask.head)));
                available = !error;
            }
        }
        loadButtonMap();
        filter = conn.addEventFilter([this](const xcb_generic_event_t& e) { return onEvent(e); });
    }

    ~Impl() { conn.removeEventFilter(filter); }

    void loadButtonMap() {
        buttonMap.clear();
        Reply<xcb_get_pointer_mapping_reply_t> reply(
            xcb_get_pointer_mapping_reply(conn.get(), xcb_get_pointer_mapping(conn.get()), nullptr));
        if (!reply) return;
        const std::uint8_t* map = xcb_get_pointer_mapping_map(reply.get());
        buttonMap.assign(map, map + xcb_get_pointer_mapping_map_length(reply.get()));
    }

    int logicalButton(std::uint32_t physical) const {
        if (physical >= 1 && physical <= buttonMap.size()) return buttonMap[physical - 1];
        return static_cast<int>(physical);
    }

    double secondsAt(xcb_timestamp_t timestamp) {
        if (haveTime) seconds += static_cast<std::uint32_t>(timestamp - lastTimestamp) / 1000.0;
        haveTime = true;
        lastTimestamp = timestamp;
        return seconds;
    }

    // Whether the pointer is over one of the program's input-taking windows: the window under it
    // at each level from the root's child down, so a window manager's frame around a window of
    // ours is looked through.
    bool overOwnWindow(xcb_window_t child) const {
        for (int depth = 0; child != XCB_WINDOW_NONE && depth < 8; ++depth) {
            if (isOwnInputWindow && isOwnInputWindow(child)) return true;
            Reply<xcb_query_pointer_reply_t> below(
                xcb_query_pointer_reply(conn.get(), xcb_query_pointer(conn.get(), child), nullptr));
            if (!below) return false;  // the window went away meanwhile
            child = below->child;
        }
        return false;
    }

    bool onEvent(const xcb_generic_event_t& event) {
        const std::uint8_t type = event.response_type & 0x7f;
        if (type == XCB_MAPPING_NOTIFY) {
            if (reinterpret_cast<const xcb_mapping_notify_event_t&>(event).request == XCB_MAPPING_POINTER)
                loadButtonMap();
            return false;  // others may want it too
        }
        if (!available || type != XCB_GE_GENERIC) return false;
        const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
        if (generic.extension != xiOpcode || generic.event_type != XCB_INPUT_RAW_BUTTON_PRESS) return false;
        onRawPress(reinterpret_cast<const xcb_input_raw_button_press_event_t&>(event));
        return true;
    }

    void onRawPress(const xcb_input_raw_button_press_event_t& press) {
        const double time = secondsAt(press.time);
        // Only the primary and secondary buttons are clicks; the middle button, the wheel and the
        // side buttons are not.
        EventType type;
        std::uint32_t bit;
        switch (logicalButton(press.detail)) {
            case 1:
                type = EventType::leftMouseDown;
                bit = EventMask::leftMouseDown;
                break;
            case 3:
                type = EventType::rightMouseDown;
                bit = EventMask::rightMouseDown;
                break;
            default:
                return;
        }
        bool wanted = false;
        for (const Monitor& m : monitors) wanted = wanted || (m.mask & bit);
        if (!wanted) return;
        // Raw events carry no position: the pointer is read now, a moment after the press.
        Reply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(conn.get(), xcb_query_pointer(conn.get(), conn.root()), nullptr));
        if (!pointer) return;
        const int count = counter.press(static_cast<int>(type), time, pointer->root_x, pointer->root_y);
        if (overOwnWindow(pointer->child)) return;  // the local monitor's press
        const Stamp stamp{type, press.time};
        // Our window may have got the press already (its events come on Qt's connection).
        for (std::optional<Stamp>& own : ownPresses) {
            if (own == stamp) {
                own.reset();
                return;
            }
        }
        // Or it may get it in a moment: the pointer read above can be off the window that got the
        // press, and a window manager's click-to-focus grab holds the press back until the manager
        // lets it through.
        const int id = nextPending++;
        pending.push_back({id, stamp, bit, count});
        QTimer::singleShot(graceMs, &timers, [this, id] {
            // The grace may end in the same event-loop turn in which Qt reads a press that arrived
            // while the program was busy; Qt has handed it on by the next turn.
            QMetaObject::invokeMethod(
                &timers, [this, id] { graceOver(id); }, Qt::QueuedConnection);
        });
    }

    void ownPress(Stamp stamp) {
        auto it = std::find_if(pending.begin(), pending.end(), [&](const Pending& p) { return p.stamp == stamp; });
        if (it != pending.end()) {
            pending.erase(it);
            return;
        }
        ownPresses[nextOwn] = stamp;
        nextOwn = (nextOwn + 1) % ownPresses.size();
    }

    // The grace of a press is over and no window of ours got it: the monitors get it.
    void graceOver(int id) {
        auto it = std::find_if(pending.begin(), pending.end(), [id](const Pending& p) { return p.id == id; });
        if (it == pending.end()) return;  // our window's press
        const Pending press = *it;
        pending.erase(it);
        const ClickEvent click{press.stamp.type, press.count, nullptr};
        // A handler may add monitors: go by index over the ones present now.
        const std::size_t n = monitors.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (!(monitors[i].mask & press.bit)) continue;
            auto handler = monitors[i].handler;
            handler(click);
        }
    }
};

X11Clicks::X11Clicks(XcbConnection& connection, std::function<bool(xcb_window_t)> isOwnInputWindow,
                     double doubleClickInterval, int doubleClickDistance)
    : impl_(std::make_unique<Impl>(connection, std::move(isOwnInputWindow), doubleClickInterval, doubleClickDistance)) {
}

X11Clicks::~X11Clicks() = default;

bool X11Clicks::available() const { return impl_->available; }

std::optional<MonitorToken> X11Clicks::addGlobalMonitor(std::uint32_t mask,
                                                        std::function<void(const ClickEvent&)> handler) {
    if (!impl_->available || !handler) return std::nullopt;
    impl_->monitors.push_back({mask, std::move(handler)});
    return MonitorToken{impl_->nextToken++};
}

void X11Clicks::pressOnOwnWindow(EventType type, xcb_timestamp_t time) { impl_->ownPress({type, time}); }

}  // namespace platform::x11
