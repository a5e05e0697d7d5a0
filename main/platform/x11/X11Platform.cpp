// The X11 platform: Qt's application on the xcb plugin for windows, screens, the tray and the
// event loop, beside the program's own xcb connection for what Qt does not give (global clicks and
// hot keys, stacking, shapes, the single-instance selection).
#include "platform/x11/X11Platform.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/XdgAutostart.h"
#include "platform/x11/CompositingWatch.h"
#include "platform/x11/FrameSync.h"
#include "platform/x11/InputRouter.h"
#include "platform/x11/PointerFollower.h"
#include "platform/x11/ScreenWatcher.h"
#include "platform/x11/SingleInstance.h"
#include "platform/x11/TakenKeys.h"
#include "platform/x11/ThreadQueue.h"
#include "platform/x11/TimerService.h"
#include "platform/x11/X11Capture.h"
#include "platform/x11/X11HotKeys.h"
#include "platform/x11/X11Panel.h"
#include "platform/x11/X11Popover.h"
#include "platform/x11/X11Preferences.h"
#include "platform/x11/X11Stacking.h"
#include "platform/x11/X11StatusItem.h"
#include "platform/x11/XcbConnection.h"

namespace platform::x11 {

namespace {

xcb_connection_t* qtConnection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

class X11Platform : public Platform {
public:
    X11Platform(int& argc, char** argv, std::unique_ptr<XcbConnection> connection,
                std::unique_ptr<SingleInstance> instance, std::string notice)
        : notice_(std::move(notice)) {
        QCoreApplication::setOrganizationName("Spotlumen");
        QCoreApplication::setApplicationName("Spotlumen");
        app_ = std::make_unique<QApplication>(argc, argv);
        // An accessory: no window of ours is a main window, and closing the panel ends nothing.
        QApplication::setQuitOnLastWindowClosed(false);
        markMainThread();

        connection_ = std::move(connection);
        connection_->watch([] {
            // Qt's own connection is gone too; nothing is left to save (settings are written
            // when assigned), and tearing down windows on a dead display could only wait.
            std::fputs("Spotlumen: the connection to the X server was lost.\n", stderr);
            std::fflush(stderr);
            std::_Exit(1);
        });

        screens_ = std::make_unique<ScreenWatcher>(*connection_);
        // The pointer's motion and the root's stacking are followed on a thread of their own,
        // where the server allows it; the main thread wakes only for what it must see.
        PointerFollower::Handlers follow;
        follow.motion = [this] {
            if (input_) input_->followerMotion();
        };
        follow.root = [this](const xcb_generic_event_t& event) { stacking_->rootEvent(event); };
        follow.restack = [this] { stacking_->schedule(); };
        follow.lost = [] {
            // The halo's window went with the connection; a program without it would go on as if
            // it showed.
            std::fputs("Spotlumen: another program closed its pointer connection to the X server; Spotlumen ends.\n",
                       stderr);
            std::fflush(stderr);
            std::_Exit(1);
        };
        follower_ = PointerFollower::start(connection_->root(), std::move(follow));
        std::function<void(bool)> watchRoot;
        if (follower_) watchRoot = [this](bool watch) { follower_->watchStacking(watch); };
        stacking_ = std::make_unique<Stacking>(*connection_, std::move(watchRoot));
        compositing_ = std::make_unique<CompositingWatch>(*connection_);
        // A window of ours that another client destroys is made again.
        stacking_->onDestroyed([this](xcb_window_t window) {
            const auto panels = panels_.all();
            for (X11Panel* p : panels)
                if (p->windowDestroyed(window)) return;
        });

        // Every press and the pointer's motion come through the router.
        input_ = std::make_unique<InputRouter>(*connection_, panels_);
        if (follower_) input_->setFollower(follower_.get());

        panelContext_ = std::make_unique<PanelContext>(
            PanelContext{*connection_, qtConnection(), *stacking_, *compositing_, panels_,
                         [this](X11Panel& panel, int button, double time, int x, int y) {
                             input_->catcherPress(panel, button, time, x, y);
                         }});
        compositing_->observe([this](bool active) {
            const auto panels = panels_.all();
            for (X11Panel* p : panels) p->setShaped(!active);
        });

        hotKeys_ = std::make_unique<X11HotKeys>(*connection_);
        // A key that another program holds is told once and struck through on the panel.
        hotKeys_->observeTaken([this] { showTakenKeys(hotKeys_->taken(), notices_); });
        instance_ = std::move(instance);
        instance_->onSuperseded([] {
            std::fputs("Spotlumen: another Spotlumen that started earlier runs on this display; this one ends.\n",
                       stderr);
            std::fflush(stderr);
            // Whatever this one holds goes with its connections.
            std::_Exit(0);
        });
        // Clients that drive the program from outside wait for its frames instead of guessing.
        frameSync_ = std::make_unique<FrameSync>(*connection_, qtConnection(), panels_, *input_, follower_.get());
        panelContext_->follower = follower_.get();
        panelContext_->framePainted = [this] {
            if (frameSync_) frameSync_->framePainted();
        };
    }

    void run() override {
        // Frame syncs are taken from behind the launch, which is queued by now: the first answer
        // tells a client that the program has launched (its hot keys are grabbed).
        // A later launch's request to open the panel, likewise: it is answered once the panel can
        // open.
        postToMain([this] {
            instance_->onRelaunch([this] { relaunched(); });
            instance_->onFrameSync([this](xcb_window_t requester, std::uint32_t token) {
                if (frameSync_) frameSync_->request(requester, token);
            });
        });
        app_->exec();
    }
    // Quits at once, once the settings' writer has put the last change on disk (a few
    // milliseconds; at most a second on a stuck disk). Nothing else needs tearing down: the X
    // server frees every window, grab and selection of a client that goes, so no join of a
    // thread or call over a bus can make quitting wait. Sanitizer builds leave through the event
    // loop and the teardown, for their leak check.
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

    std::vector<Screen> screens() const override { return currentScreens(*connection_); }
    void observeScreenChanges(std::function<void()> observer) override {
        screens_->observe([observer = std::move(observer)] {
            assertMainThread();
            observer();
        });
    }

    std::unique_ptr<Panel> createPanel(const Rect& contentRect) override {
        return std::make_unique<X11Panel>(*panelContext_, contentRect);
    }

    Point pointerLocation() const override { return input_->pointerLocation(); }
    std::uint64_t addPointerMotionObserver(std::function<void()> observer) override {
        return input_->addMotionObserver(std::move(observer));
    }
    void removePointerMotionObserver(std::uint64_t id) override { input_->removeMotionObserver(id); }

    std::optional<MonitorToken> addGlobalClickMonitor(std::uint32_t mask,
                                                      std::function<void(const ClickEvent&)> handler) override {
        return input_->addGlobalMonitor(mask, std::move(handler));
    }
    std::optional<MonitorToken> addLocalClickMonitor(std::uint32_t mask,
                                                     std::function<bool(const ClickEvent&)> handler) override {
        return input_->addLocalMonitor(mask, std::move(handler));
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
    std::shared_ptr<SerialQueue> createSerialQueue(const std::string& label) override { return makeSerialQueue(label); }

    Preferences& preferences() override {
        if (!preferences_) {
            preferences_ = std::make_unique<X11Preferences>();
            preferences_->onProblem([this](const std::string& line) { notices_.say(line); });
        }
        return *preferences_;
    }
    LoginItem* loginItem() override {
        if (!loginItem_) loginItem_ = XdgAutostart::forThisUser(SPOTLUMEN_APP_ID);
        return loginItem_.get();
    }
    std::unique_ptr<StatusItem> createStatusItem() override {
        return std::make_unique<X11StatusItem>(notice_, &notices_);
    }
    HotKeyService& hotKeys() override { return *hotKeys_; }
    std::unique_ptr<Popover> createPopover() override { return std::make_unique<X11Popover>(this); }
    // Made on first use: the lens asks for it before it is first shown, so the windows are
    // redirected before the lens could be among them.
    CaptureService& capture() override {
        if (!capture_) {
            capture_ = std::make_unique<X11Capture>(std::string(), [this] { return captureScreens(); });
        }
        return *capture_;
    }

private:
    // The screens in root pixels, with the ids the screen list gives them: the RandR monitors
    // themselves. Qt keeps each screen's X origin but divides its size by the screen's scale, so
    // no pixel rectangle can be had back from Qt's geometry with mixed scales.
    std::vector<CaptureScreen> captureScreens() const {
        return monitorScreens(connection_->get(), connection_->root());
    }

    std::string notice_;  // shown once by the tray
    // Declared first: the application outlives every service, the connection every listener.
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<XcbConnection> connection_;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<ScreenWatcher> screens_;
    std::unique_ptr<PointerFollower> follower_;
    std::unique_ptr<Stacking> stacking_;
    std::unique_ptr<CompositingWatch> compositing_;
    PanelSet panels_;
    std::unique_ptr<PanelContext> panelContext_;
    std::unique_ptr<InputRouter> input_;
    std::unique_ptr<FrameSync> frameSync_;
    TimerService timers_;
    UserNotices notices_;  // before the status item and the preferences that use it
    std::unique_ptr<X11Preferences> preferences_;
    std::unique_ptr<X11HotKeys> hotKeys_;
    std::unique_ptr<X11Capture> capture_;
    std::unique_ptr<XdgAutostart> loginItem_;
};

}  // namespace

Start start(int& argc, char** argv, const std::string& notice) {
    // Qt aborts the process when it cannot open its display: look first, on our own connection.
    std::string error;
    std::unique_ptr<XcbConnection> connection = XcbConnection::open(nullptr, &error);
    if (!connection) return {nullptr, "Spotlumen: " + error, 1};
    // Before any window, tray icon or grab of ours exists.
    std::unique_ptr<SingleInstance> instance = SingleInstance::claim(*connection);
    if (!instance) {
        switch (SingleInstance::askOwnerToOpenPanel(*connection)) {
            case SingleInstance::Asked::opened:
                return {nullptr, "Spotlumen is already running; its control panel is open now.", 0};
            case SingleInstance::Asked::noAnswer:
                return {nullptr,
                        "Spotlumen is already running on this display, but it does not answer: its control "
                        "panel could not be opened.",
                        0};
            case SingleInstance::Asked::noOwner:
                break;
        }
        return {nullptr, "Spotlumen is already running.", 0};
    }
    // A notice of the caller's is printed by the caller; the tray shows it either way.
    const std::string warning = notice.empty() ? waylandWarning() : notice;
    if (notice.empty() && !warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());

    qputenv("QT_QPA_PLATFORM", "xcb");
    return {std::make_unique<X11Platform>(argc, argv, std::move(connection), std::move(instance), warning),
            std::string(), 0};
}

}  // namespace platform::x11
