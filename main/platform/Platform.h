// The program's view of the desktop: windows, screens, pointer and clicks, timers and queues,
// preferences, the status item, global hot keys and the application itself. One backend
// implements it (the X11 one for the program, the scripted one for tests); the program holds a
// Platform& and never asks which backend runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"
#include "platform/Layer.h"
#include "platform/Popover.h"
#include "platform/Symbols.h"

namespace platform {

// ---- Screens -------------------------------------------------------------------------------

struct Screen {
    Rect frame;                   // global coordinates, points
    double backingScale = 1;      // pixels per point
    std::uint32_t displayId = 0;  // the same number the capture service reports for this display
    friend bool operator==(const Screen&, const Screen&) = default;
};

// ---- Windows -------------------------------------------------------------------------------

// Window levels: a higher one stacks above a lower one; both lie above every ordinary window.
namespace Level {
constexpr int overlay = 1000;
constexpr int lens = 1001;
}  // namespace Level

// A borderless, transparent, shadowless window that shows only its layer tree, is present on
// every workspace, stays out of task bars and window cycling, and never takes the keyboard focus.
class Panel {
public:
    virtual ~Panel() = default;

    virtual Rect frame() const = 0;  // global coordinates
    virtual void setFrame(const Rect& frame) = 0;
    virtual void setFrameOrigin(Point origin) = 0;
    virtual int level() const = 0;
    virtual void setLevel(int level) = 0;
    // A window that ignores the mouse lets every click through to what lies below it.
    virtual bool ignoresMouseEvents() const = 0;
    virtual void setIgnoresMouseEvents(bool ignore) = 0;
    // On screen, above the other windows, without activating the program or taking focus.
    virtual void orderFrontRegardless() = 0;
    virtual void orderOut() = 0;
    // Off screen for good; the object stays until its owner drops it.
    virtual void close() = 0;
    virtual bool isVisible() const = 0;
    // The root layer: its bounds are the window's content, origin at the bottom-left.
    virtual const LayerRef& contentLayer() const = 0;
    // Shows `layer` above what the content layer holds now, in the content layer's coordinates:
    // for a small drawing that moves much and changes little (the halo). A backend may give it a
    // window of its own that the window system moves, outside the content layer's tree; by
    // default it becomes the content layer's topmost sublayer.
    virtual void addFloatingLayer(const LayerRef& layer) { contentLayer()->addSublayer(layer); }
};

// ---- Pointer and clicks --------------------------------------------------------------------

enum class EventType : int { leftMouseDown = 1, rightMouseDown = 3 };

// Mask bits, as 1 << type: left-button and right-button presses.
namespace EventMask {
constexpr std::uint32_t leftMouseDown = 1u << 1;
constexpr std::uint32_t rightMouseDown = 1u << 3;
}  // namespace EventMask

struct ClickEvent {
    EventType type = EventType::leftMouseDown;
    int clickCount = 1;       // 2 or more for the later presses of a multiple click
    Panel* window = nullptr;  // the program's window that was clicked, for local events
    Point location;           // where the pointer was at the press, global coordinates
};

// Kept by the platform for the life of the process; the token only tells that it was installed.
struct MonitorToken {
    int id = 0;
};

// ---- Timers and queues ---------------------------------------------------------------------

class Timer {
public:
    virtual ~Timer() = default;
    // Stops it for good; the callback is dropped.
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
};
using TimerRef = std::shared_ptr<Timer>;

// Blocks run one after another, in order, away from the main thread.
class SerialQueue {
public:
    virtual ~SerialQueue() = default;
    virtual const std::string& label() const = 0;
    virtual void async(std::function<void()> block) = 0;
};

// ---- Preferences ---------------------------------------------------------------------------

struct PreferenceValue {
    enum class Kind { missing, integer, other };
    Kind kind = Kind::missing;
    std::int64_t integer = 0;  // when kind is integer
};

// The per-user store kept across launches.
class Preferences {
public:
    virtual ~Preferences() = default;
    virtual PreferenceValue object(const std::string& key) const = 0;
    // The integer under `key`, or 0 when there is none.
    std::int64_t integer(const std::string& key) const {
        auto v = object(key);
        return v.kind == PreferenceValue::Kind::integer ? v.integer : 0;
    }
    virtual void setInteger(const std::string& key, std::int64_t value) = 0;
};

// ---- Status item ---------------------------------------------------------------------------

class StatusButton {
public:
    virtual ~StatusButton() = default;
    // Sent on a click of the button.
    virtual void setAction(std::function<void()> action) = 0;
    virtual void setImage(std::optional<SymbolImage> image) = 0;
    virtual const std::optional<SymbolImage>& image() const = 0;
    // The button's place on screen (global coordinates): its frame where the tray tells it;
    // where the tray tells only the point of the click that sent the action, an empty rectangle
    // at that point; none before either is known.
    virtual std::optional<Rect> screenFrame() const = 0;
};

// One entry of the status item's menu.
struct MenuItem {
    enum class Kind { command, toggle, separator };
    Kind kind = Kind::command;
    std::string title;
    // The hot key that does the same, shown beside the title ("Alt+1"); the menu binds no key.
    std::string keyHint;
    bool checked = false;  // toggles only: shown checked when on
    std::function<void()> action;
};

class StatusItem {
public:
    virtual ~StatusItem() = default;
    virtual StatusButton* button() = 0;  // may be absent
    // The menu the item offers (on a right click, and to trays that show only a menu). Each call
    // replaces the whole menu; entries that keep their kind and title keep their place, so a tray
    // sees only the checks that changed.
    virtual void setMenu(std::vector<MenuItem> items) = 0;
};

// ---- Global hot keys -----------------------------------------------------------------------

// System-wide key bindings. Key codes name physical keys: 18, 19, 20 are the keys 1, 2, 3 of the
// main row, 53 is Esc. Modifier 2048 is Alt (Option), 0 none.
class HotKeyService {
public:
    virtual ~HotKeyService() = default;
    // The one handler that receives every press of a registered key, with the id it was
    // registered under. False when the handler could not be installed.
    virtual bool installHandler(std::function<void(std::uint32_t id)> handler) = 0;
    // A handle, or none when the system refused the key (another program holds it).
    virtual std::optional<std::uint64_t> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                        std::uint32_t id) = 0;
    virtual void unregisterHotKey(std::uint64_t handle) = 0;
};

class CaptureService;

// ---- The platform --------------------------------------------------------------------------

class Platform {
public:
    virtual ~Platform() = default;

    // Application.
    virtual void run() = 0;  // the event loop; returns after terminate()
    virtual void terminate() = 0;
    virtual std::int64_t processId() const = 0;
    // Runs on the main thread each time the program is launched again while it runs (the new
    // process leaves at once). One observer; a later one replaces it.
    void observeRelaunch(std::function<void()> observer) { relaunchObserver_ = std::move(observer); }
    // The backend's report of such a launch.
    void relaunched() {
        if (relaunchObserver_) {
            auto observer = relaunchObserver_;  // the observer may replace itself
            observer();
        }
    }

    // Screens in the platform's order, the first being the primary one.
    virtual std::vector<Screen> screens() const = 0;
    // Runs on the main thread after every change of the screen set (added, removed, moved,
    // resized, rescaled).
    virtual void observeScreenChanges(std::function<void()> observer) = 0;

    virtual std::unique_ptr<Panel> createPanel(const Rect& contentRect) = 0;

    virtual Point pointerLocation() const = 0;
    // Runs `observer` on the main thread at the frame tick after the pointer has moved: at most
    // once a frame (1/60 s) while it moves, never while it rests. The id is for removing it.
    virtual std::uint64_t addPointerMotionObserver(std::function<void()> observer) = 0;
    virtual void removePointerMotionObserver(std::uint64_t id) = 0;
    // Presses addressed to other programs' windows; the monitor cannot change them.
    virtual std::optional<MonitorToken> addGlobalClickMonitor(std::uint32_t mask,
                                                              std::function<void(const ClickEvent&)> handler) = 0;
    // Presses on the program's own windows before they are dispatched; the handler answers
    // whether the press goes on to its window (false swallows it).
    virtual std::optional<MonitorToken> addLocalClickMonitor(std::uint32_t mask,
                                                             std::function<bool(const ClickEvent&)> handler) = 0;

    // Current time in seconds on the media clock (the one animations use).
    virtual double now() const = 0;
    virtual TimerRef scheduleTimer(double interval, bool repeats, std::function<void()> block) = 0;
    virtual void async(std::function<void()> block) = 0;                // main queue, soon
    virtual void after(double delay, std::function<void()> block) = 0;  // main queue, once
    virtual std::shared_ptr<SerialQueue> createSerialQueue(const std::string& label) = 0;

    virtual Preferences& preferences() = 0;
    virtual std::unique_ptr<StatusItem> createStatusItem() = 0;
    virtual HotKeyService& hotKeys() = 0;
    // A backend without popovers answers none; one without screen capture answers a service
    // whose content requests fail, so the lens shows its background.
    virtual std::unique_ptr<Popover> createPopover() { return nullptr; }
    virtual CaptureService& capture();

private:
    std::function<void()> relaunchObserver_;
};

// Aborts with a message unless called on the main thread (the thread that made the platform).
void assertMainThread();
void markMainThread();  // called once by the backend at start

}  // namespace platform
