// The Wayland platform: Qt's application on its Wayland plugin for the tray icon, the control
// panel and the event loop, and the compositor's agent for everything a Wayland client cannot do
// itself: drawing above every window, the pointer and its presses, the screen and global keys.
#include "platform/wayland/WaylandPlatform.h"

#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "platform/ClickMonitors.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/XdgAutostart.h"
#include "platform/wayland/AgentProbe.h"
#include "platform/wayland/AgentSession.h"
#include "platform/wayland/InstanceService.h"
#include "platform/wayland/WaylandCapture.h"
#include "platform/wayland/WaylandPanel.h"
#include "platform/wayland/WaylandScreens.h"
#include "platform/x11/ClickCounter.h"
#include "platform/x11/TakenKeys.h"
#include "platform/x11/ThreadQueue.h"
#include "platform/x11/TimerService.h"
#include "platform/x11/X11Popover.h"
#include "platform/x11/X11Preferences.h"
#include "platform/x11/X11StatusItem.h"

#ifndef SPOTLUMEN_KWIN_EFFECT_FILE
#define SPOTLUMEN_KWIN_EFFECT_FILE ""
#endif

namespace platform::wayland {

namespace {

using x11::postToMain;
using x11::postToMainAfter;

// The key the agent grabs for a physical key and modifiers of the program, in Qt's portable
// text; empty for keys it has no name for.
QString sequenceFor(std::uint32_t keyCode, std::uint32_t modifiers) {
    QString key;
    switch (keyCode) {
        case 18:
            key = QStringLiteral("1");
            break;
        case 19:
            key = QStringLiteral("2");
            break;
        case 20:
            key = QStringLiteral("3");
            break;
        case 53:
            key = QStringLiteral("Esc");
            break;
        default:
            return {};
    }
    if (modifiers == 2048) return QStringLiteral("Alt+") + key;
    if (modifiers == 0) return key;
    return {};
}

// Global hot keys held by the agent, as shortcuts of the compositor. A key that another program
// holds waits (its handle is given all the same): it is tried again when the agent comes back and
// whenever the control panel opens, and until it is had, it is told once on stderr and in the
// tray, and struck through on the panel, as on X11.
class AgentHotKeys : public HotKeyService {
public:
    AgentHotKeys(AgentSession& session, x11::UserNotices& notices) : session_(session), notices_(notices) {}

    bool installHandler(std::function<void(std::uint32_t)> handler) override {
        handler_ = std::move(handler);
        return true;
    }
    std::optional<std::uint64_t> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                std::uint32_t id) override {
        const QString sequence = sequenceFor(keyCode, modifiers);
        if (sequence.isEmpty()) return std::nullopt;
        const std::vector<x11::TakenKey> before = taken();
        const std::uint32_t handle = ++lastHandle_;
        const std::optional<bool> held = session_.grabKey(handle, sequence);
        keys_[handle] = {id, keyCode, modifiers, sequence, held == false};
        tellTaken(before);
        return handle;
    }
    void unregisterHotKey(std::uint64_t handle) override {
        const std::vector<x11::TakenKey> before = taken();
        if (keys_.erase(std::uint32_t(handle))) session_.ungrabKey(std::uint32_t(handle));
        tellTaken(before);
    }
    void pressed(std::uint32_t handle) {
        auto it = keys_.find(handle);
        if (it != keys_.end() && !it->second.taken && handler_) handler_(it->second.id);
    }
    // The agent came back without the keys it held: they are asked for again.
    void grabAgain() {
        const std::vector<x11::TakenKey> before = taken();
        for (auto& [handle, key] : keys_) {
            const std::optional<bool> held = session_.grabKey(handle, key.sequence);
            key.taken = held == false;
            if (!held)
                std::fprintf(stderr, "Spotlumen: %s could not be had again from the compositor.\n",
                             qPrintable(key.sequence));
        }
        tellTaken(before);
    }
    // Keys that another program held are tried again.
    void retryTaken() {
        const std::vector<x11::TakenKey> before = taken();
        if (before.empty()) return;
        for (auto& [handle, key] : keys_)
            if (key.taken) key.taken = session_.grabKey(handle, key.sequence) == false;
        tellTaken(before);
    }

private:
    struct Key {
        std::uint32_t id;  // the program's
        std::uint32_t keyCode, modifiers;
        QString sequence;
        bool taken;  // refused by the agent: another program holds it
    };
    std::vector<x11::TakenKey> taken() const {
        std::vector<x11::TakenKey> keys;
        for (const auto& [handle, key] : keys_)
            if (key.taken) keys.push_back({key.keyCode, key.modifiers});
        return keys;
    }
    void tellTaken(const std::vector<x11::TakenKey>& before) {
        const std::vector<x11::TakenKey> now = taken();
        if (now != before) x11::showTakenKeys(now, notices_);
    }

    AgentSession& session_;
    x11::UserNotices& notices_;
    std::function<void(std::uint32_t)> handler_;
    std::map<std::uint32_t, Key> keys_;  // by handle, in the order they were registered
    std::uint32_t lastHandle_ = 0;
};

// A Wayland client cannot place its own window: once the popover's window is on screen, the
// agent moves it where the popover was meant to go (Qt's coordinates on Wayland are the
// compositor's).
class PlaceWhenExposed : public QObject {
public:
    PlaceWhenExposed(AgentSession& session, QWidget& window, QPoint topLeft) : session_(session), topLeft_(topLeft) {
        QWindow* handle = window.windowHandle();
        if (handle && handle->isExposed()) {
            place();
            deleteLater();
        } else if (handle) {
            handle->installEventFilter(this);
            setParent(handle);
        } else {
            deleteLater();
        }
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            place();
            deleteLater();
        }
        return false;
    }

private:
    void place() { session_.placeWindow(QPointF(topLeft_)); }
    AgentSession& session_;
    QPoint topLeft_;
};

class WaylandPlatform : public Platform {
public:
    WaylandPlatform(std::unique_ptr<QApplication> app, std::unique_ptr<AgentSession> session,
                    std::unique_ptr<InstanceService> instance)
        : app_(std::move(app)),
          instance_(std::move(instance)),
          session_(std::move(session)),
          screens_(std::make_unique<WaylandScreens>()),
          context_{*session_, *screens_, {}},
          hotKeys_(*session_, notices_),
          counter_(QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0,
                   QGuiApplication::styleHints()->mouseDoubleClickDistance()) {
        AgentSession::Handlers h;
        h.pressed = [this](int button, QPointF at, bool taken) { press(button, at, taken); };
        h.pointerMoved = [this](QPointF at) { moved(at); };
        h.keyPressed = [this](uint id) { hotKeys_.pressed(id); };
        h.released = [] {};
        h.presence = [this](bool present) {
            if (present) hotKeys_.grabAgain();
        };
        session_->setHandlers(std::move(h));
    }
    ~WaylandPlatform() override {
        // The agent drops what the session held when it closes; the panels go first.
        session_->flush();
    }

    void run() override { app_->exec(); }
    // Everything drawn so far goes to the agent before a client that waits is answered.
    void sync() { session_->flush(); }
    // Quit leaves at once, its settings on disk first: the agent drops whatever the session held
    // the moment the program's connection leaves the bus, so nothing needs tearing down.
    // Sanitizer builds leave through the event loop and the teardown, for their leak check.
    void terminate() override {
        if (preferences_) preferences_->flush(1000);
#if defined(__SANITIZE_ADDRESS__)  // GCC and Clang define it for -fsanitize=address
        QCoreApplication::quit();
#else
        std::fflush(nullptr);
        std::_Exit(0);
#endif
    }
    std::int64_t processId() const override { return std::int64_t(::getpid()); }

    std::vector<Screen> screens() const override { return screens_->screens(); }
    void observeScreenChanges(std::function<void()> observer) override {
        screens_->observe([observer = std::move(observer)] {
            assertMainThread();
            observer();
        });
    }

    std::unique_ptr<Panel> createPanel(const Rect& contentRect) override {
        return std::make_unique<WaylandPanel>(context_, contentRect);
    }

    std::uint64_t addMotion(std::function<void()> observer, bool coarse) {
        const std::uint64_t id = ++lastMotionId_;
        motion_[id] = std::move(observer);
        if (coarse) coarse_.insert(id);
        session_->setTrackingCoarse(coarse_.size() == motion_.size());
        if (motion_.size() == 1) {
            lastPointer_.reset();
            session_->setTracking(true);
        }
        return id;
    }

    Point pointerLocation() const override {
        // While motion is followed, the agent's last report; else the agent is asked.
        if (!motion_.empty() && lastPointer_) return *lastPointer_;
        if (auto p = session_->pointer()) lastPointer_ = screens_->fromCompositor(*p);
        return lastPointer_.value_or(Point{0, 0});
    }
    std::uint64_t addPointerMotionObserver(std::function<void()> observer) override {
        return addMotion(std::move(observer), false);
    }
    std::uint64_t addCoarsePointerMotionObserver(std::function<void()> observer) override {
        return addMotion(std::move(observer), true);
    }
    void removePointerMotionObserver(std::uint64_t id) override {
        if (!motion_.erase(id)) return;
        coarse_.erase(id);
        if (motion_.empty()) session_->setTracking(false);
        // Coarse while no observer needs every frame: each motion the agent sends costs the
        // compositor more than drawing the halo's move.
        session_->setTrackingCoarse(coarse_.size() == motion_.size());
    }
    std::optional<MonitorToken> addGlobalClickMonitor(std::uint32_t mask,
                                                      std::function<void(const ClickEvent&)> handler) override {
        return monitors_.addGlobal(mask, std::move(handler));
    }
    std::optional<MonitorToken> addLocalClickMonitor(std::uint32_t mask,
                                                     std::function<bool(const ClickEvent&)> handler) override {
        return monitors_.addLocal(mask, std::move(handler));
    }

    double now() const override { return mediaTime(); }
    TimerRef scheduleTimer(double interval, bool repeats, std::function<void()> block) override {
        return timers_.schedule(interval, repeats, [block = std::move(block)] {
            assertMainThread();
            block();
        });
    }
    void async(std::function<void()> block) override { postToMain(std::move(block)); }
    void after(double delay, std::function<void()> block) override { postToMainAfter(delay, std::move(block)); }
    std::shared_ptr<SerialQueue> createSerialQueue(const std::string& label) override {
        return x11::makeSerialQueue(label);
    }

    Preferences& preferences() override {
        if (!preferences_) {
            preferences_ = std::make_unique<x11::X11Preferences>();
            preferences_->onProblem([this](const std::string& line) { notices_.say(line); });
        }
        return *preferences_;
    }
    LoginItem* loginItem() override {
        if (!loginItem_) loginItem_ = XdgAutostart::forThisUser(SPOTLUMEN_APP_ID);
        return loginItem_.get();
    }
    std::unique_ptr<StatusItem> createStatusItem() override {
        auto item = std::make_unique<x11::X11StatusItem>(std::string(), &notices_);
        // The tray tells only that the icon was clicked: where, the agent knows.
        if (auto* button = dynamic_cast<x11::X11StatusButton*>(item->button())) {
            button->setPointerSource([this] { return pointerLocation(); });
        }
        return item;
    }
    HotKeyService& hotKeys() override { return hotKeys_; }
    std::unique_ptr<Popover> createPopover() override {
        x11::PopoverHooks hooks;
        hooks.pointer = [this] { return pointerLocation(); };
        hooks.shown = [this](QWidget& window, QPoint topLeft) {
            // The panel shows the keys' captions: a key that another program held may be free now.
            hotKeys_.retryTaken();
            new PlaceWhenExposed(*session_, window, topLeft);
        };
        return std::make_unique<x11::X11Popover>(this, std::move(hooks));
    }
    CaptureService& capture() override {
        if (!capture_) capture_ = std::make_unique<WaylandCapture>(*screens_);
        return *capture_;
    }

private:
    void press(int button, QPointF at, bool taken) {
        if (button != 1 && button != 3) return;
        const Point p = screens_->fromCompositor(at);
        ClickEvent click;
        click.type = button == 3 ? EventType::rightMouseDown : EventType::leftMouseDown;
        click.location = p;
        click.clickCount = counter_.press(button, mediaTime(), int(std::lround(at.x())), int(std::lround(at.y())));
        lastPointer_ = p;
        if (taken) {
            for (WaylandPanel* panel : context_.panels) {
                if (panel->takesPressAt(p)) {
                    click.window = panel;
                    break;
                }
            }
            monitors_.deliverLocal(click);
        } else {
            monitors_.deliverGlobal(click);
        }
    }
    void moved(QPointF at) {
        lastPointer_ = screens_->fromCompositor(at);
        if (motion_.empty()) return;
        const auto observers = motion_;
        for (const auto& [id, observer] : observers) observer();
    }

    // Declared first: the application outlives every service.
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<InstanceService> instance_;
    std::unique_ptr<AgentSession> session_;
    std::unique_ptr<WaylandScreens> screens_;
    PanelContext context_;
    x11::UserNotices notices_;  // before the keys, the status item and the preferences that use it
    AgentHotKeys hotKeys_;
    x11::ClickCounter counter_;
    ClickMonitors monitors_;
    std::map<std::uint64_t, std::function<void()>> motion_;
    std::set<std::uint64_t> coarse_;  // those of motion_ that need no more than rests and screens
    std::uint64_t lastMotionId_ = 0;
    mutable std::optional<Point> lastPointer_;
    x11::TimerService timers_;
    std::unique_ptr<x11::X11Preferences> preferences_;
    std::unique_ptr<WaylandCapture> capture_;
    std::unique_ptr<XdgAutostart> loginItem_;
};

}  // namespace

bool isWaylandSession() {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return (session && std::strcmp(session, "wayland") == 0) || (display && *display);
}

Start start(int& argc, char** argv) {
    const Probe probe = probeAgent(SPOTLUMEN_KWIN_EFFECT_FILE);
    if (probe.running) return {nullptr, "Spotlumen is already running; its control panel is open now.", false, 0};
    if (probe.agent != Probe::Agent::ready) return {nullptr, probe.advice};

    QCoreApplication::setOrganizationName("Spotlumen");
    QCoreApplication::setApplicationName("Spotlumen");
    qputenv("QT_QPA_PLATFORM", "wayland");
    // The program's only window (the control panel) is frameless and drawn in memory: without
    // decorations Qt never starts the GPU's buffer integration, whose driver would cost start-up
    // time and memory for nothing.
    qputenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
    auto app = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    markMainThread();
    // Before the session: a second launch that got this far finds the name taken.
    auto target = std::make_shared<Platform*>(nullptr);
    std::unique_ptr<InstanceService> instance = InstanceService::claim(
        [target] {
            if (*target) (*target)->relaunched();
        },
        [target] {
            if (*target) static_cast<WaylandPlatform*>(*target)->sync();
        });
    if (!instance) return {nullptr, "Spotlumen is already running.", false, 0};
    QString why;
    std::unique_ptr<AgentSession> session = AgentSession::open(&why);
    if (!session) {
        return {nullptr, "Spotlumen: the compositor's agent refused the session: " + why.toStdString(), false, 1};
    }
    auto made = std::make_unique<WaylandPlatform>(std::move(app), std::move(session), std::move(instance));
    *target = made.get();
    return {std::move(made), std::string()};
}

}  // namespace platform::wayland
