// The one way presses and pointer motion reach the program on X11. Every press arrives through
// one of three doors: an XInput 2 raw press on the root (all presses, without a position), Qt's
// mouse event on one of our windows, or a core press on a frozen panel's input catcher. The router
// turns them into the platform's click events (button through the pointer mapping, one click
// count, the pointer's place at the press), decides at once whether a press is ours, and hands it
// to the global monitors (presses on other programs' windows) or to the local ones (presses on
// ours, which a local monitor may swallow). It also reports the pointer's raw motion, once a frame.
#pragma once

#include <xcb/xcb.h>

#include <QObject>
#include <QPoint>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "platform/ClickEvent.h"
#include "platform/ClickMonitors.h"
#include "platform/Observers.h"
#include "platform/x11/ClickCounter.h"
#include "platform/x11/XcbConnection.h"

struct xcb_input_raw_button_press_event_t;

namespace platform::x11 {

class PanelSet;
class PointerFollower;
class X11Panel;

class InputRouter : public QObject {
public:
    // A press is ours when it lands on a panel that takes clicks (or its input catcher) or on any
    // other visible window of ours that takes input (the control panel, the tray icon). A multiple
    // click follows the desktop's double-click time and distance (Qt's style hints). Needs the Qt
    // application and its event loop.
    InputRouter(XcbConnection& connection, const PanelSet& panels);
    // Without panels: `isOwnInputWindow` alone tells which windows are ours, and a multiple click
    // is `doubleClickInterval` seconds and `doubleClickDistance` pixels.
    InputRouter(XcbConnection& connection, std::function<bool(xcb_window_t)> isOwnInputWindow,
                double doubleClickInterval, int doubleClickDistance);
    ~InputRouter() override;
    InputRouter(const InputRouter&) = delete;
    InputRouter& operator=(const InputRouter&) = delete;

    // False when the server has no XInput 2.2: then no global press or motion ever arrives.
    bool available() const { return available_; }
    std::optional<MonitorToken> addGlobalMonitor(std::uint32_t mask, std::function<void(const ClickEvent&)> handler);
    MonitorToken addLocalMonitor(std::uint32_t mask, std::function<bool(const ClickEvent&)> handler);

    // The pointer's place now, read on the program's own connection (no thread of Qt's wakes).
    Point pointerLocation() const;

    // The pointer's thread, where one runs: raw motion is then its, and it tells the router of the
    // motion the main thread must see (see PointerFollower).
    void setFollower(PointerFollower* follower);
    // The follower saw motion that the observers must hear of.
    void followerMotion() { onRawMotion(); }

    // Raw motion is asked of the server only while an observer is present.
    std::uint64_t addMotionObserver(std::function<void()> observer);
    void removeMotionObserver(std::uint64_t id);

    // A press on a panel's input catcher: X button (after the mapping), server time in seconds,
    // root position in pixels.
    void catcherPress(X11Panel& panel, int button, double time, int x, int y);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One press of one button at a server time (milliseconds).
    struct Stamp {
        EventType type;
        xcb_timestamp_t time;
    };
    // Each press comes once through the raw door and at most once through one of the others,
    // stamped the same or a millisecond apart; the two are paired oldest first, so that presses
    // that follow each other within that time still pair one to one.
    static constexpr std::int32_t pairingMs = 5;
    enum class Door { raw, window };
    struct Seen {
        Stamp stamp;
        int count;
        bool own;                          // a window of ours got it: it is the local monitors'
        bool raw = false, window = false;  // the doors it has come through
    };

    void setUp();
    void selectRawEvents();
    void loadButtonMap();
    int logicalButton(std::uint32_t physical) const;
    bool onEvent(const xcb_generic_event_t& event);
    void onRawPress(const xcb_input_raw_button_press_event_t& press);
    void onRawMotion();
    void motionFrame();

    bool isOwnInputWindow(xcb_window_t window) const;
    bool overOwnWindow(xcb_window_t child) const;
    bool insideOwnWindow() const;
    void watchCrossings(xcb_window_t window);

    // The press's count, counted once whichever door it came through first.
    Seen& see(Door door, Stamp stamp, int button, int x, int y);
    double secondsAt(xcb_timestamp_t timestamp);
    // Whether the press goes on to its window.
    bool deliverLocal(EventType type, int count, Panel* window, Point location);

    XcbConnection& conn_;
    const PanelSet* panels_ = nullptr;
    std::function<bool(xcb_window_t)> ownPredicate_;
    ClickCounter counter_;
    bool available_ = false;
    std::uint8_t xiOpcode_ = 0;
    int filter_ = 0;
    std::vector<std::uint8_t> buttonMap_;  // logical button of physical button i + 1

    ClickMonitors monitors_;

    std::array<std::optional<Seen>, 16> seen_;  // the latest presses; the oldest is overwritten
    std::size_t nextSeen_ = 0;
    std::uint64_t seenOrder_ = 0;
    std::array<std::uint64_t, 16> seenAt_{};  // when each slot was filled, for pairing oldest first
    bool swallowedLast_ = false;              // the last Qt press was swallowed: so is its double-click event

    // Our windows with the pointer inside, from crossing events on our connection: they come in
    // order with the raw presses, so at a raw press they tell where the pointer was at that press
    // even when it has moved on by the time the press is read.
    std::set<xcb_window_t> crossingWatched_;
    std::set<xcb_window_t> inside_;

    // Server timestamps are milliseconds that wrap after 49 days; the counter gets seconds that
    // only grow.
    bool haveTime_ = false;
    xcb_timestamp_t lastTimestamp_ = 0;
    double seconds_ = 0;

    PointerFollower* follower_ = nullptr;
    std::optional<QPoint> toldAt_;         // the pointer's place when the observers were last told
    std::optional<QPoint> motionPointer_;  // that place while they are being told
    Observers motionObservers_;
    bool motionSelected_ = false;
    QTimer motionTimer_;  // the frame tick that hands on the motion seen since the last one
    double lastMotionFrame_ = -1;
};

}  // namespace platform::x11
