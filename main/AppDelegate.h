// The application delegate: owns the two controllers, the panel state, the status item and the
// popover; runs the launch sequence; binds the hot keys; and keeps the status icon, its menu, the
// panel and the Esc grab in step with the controllers through refresh.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Controller.h"
#include "PanelHost.h"
#include "PanelState.h"
#include "Zoom.h"
#include "platform/Platform.h"

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
    explicit AppDelegate(platform::Platform& platform);
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The launch sequence; runs once, when the event loop has started: the hot keys and the
    // controllers at once, the status item on the loop's next turn, the panel when it first opens.
    // The delegate must be owned by a shared_ptr by then: every callback it hands out holds it
    // weakly.
    void applicationDidFinishLaunching();
    // The status button's action: opens the panel below the button, or closes it.
    void togglePopover();
    // Opens the panel hung at `anchor` (global coordinates), or at the top-right corner of the
    // pointer's monitor without one, and gives it the keyboard; an open panel moves there. Used
    // by the menu's "Spotlumen" entry and when the program is launched again while it runs.
    void openPanel(std::optional<platform::Rect> anchor);

    // The seven panel callbacks, each holding the delegate weakly (quit holds nothing).
    PanelActions makeActions();

    // Read-only views for inspection.
    const Controller& controller() const { return *controller_; }
    const Zoom& zoom() const { return *zoom_; }
    const PanelState& state() const { return *state_; }
    platform::StatusItem* statusItem() const { return statusItem_.get(); }
    platform::Popover* popover() const { return popover_.get(); }
    bool escGrabbed() const { return escGrabbed_; }

    // The status icon for a state: frozen wins over enabled.
    static const char* iconName(bool frozen, bool enabled);

    // Hot-key ids and physical key codes.
    static constexpr std::uint32_t escID = 100;
    static constexpr std::int64_t key1 = 18, key2 = 19, key3 = 20, escKey = 53;

private:
    void showStatusItem();
    void makePanel();
    void refresh();
    void updateEsc();
    // The status item's menu for the current state: the three toggles, the panel, start at login
    // (where the platform offers it), quit.
    std::vector<platform::MenuItem> menu();

    platform::Platform& platform_;
    std::shared_ptr<Controller> controller_;
    std::shared_ptr<Zoom> zoom_;
    std::shared_ptr<PanelState> state_;
    std::unique_ptr<platform::StatusItem> statusItem_;
    std::unique_ptr<platform::Popover> popover_;
    bool escGrabbed_ = false;
    PanelWidget panel_;
    PanelActions menuActions_;  // the menu acts as the panel does
};
