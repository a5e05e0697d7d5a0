// The launch sequence (the hot keys first, the status item after, the panel at its first opening),
// the hot keys and the Esc grab, the panel's callbacks, the status item's menu, and refresh.
#include "AppDelegate.h"

#include "HotKeys.h"
#include "platform/MainThread.h"

namespace {
constexpr const char* accessibilityName = "Spotlumen";
}

AppDelegate::AppDelegate(platform::Platform& platform)
    : platform_(platform),
      controller_(std::make_shared<Controller>(platform)),
      zoom_(std::make_shared<Zoom>(platform)),
      state_(std::make_shared<PanelState>()),
      popover_(platform.createPopover()) {}

const char* AppDelegate::iconName(bool frozen, bool enabled) {
    if (frozen) return "pause.circle.fill";
    if (enabled) return "cursorarrow.rays";
    return "cursorarrow";
}

// Each callback holds a weak reference of its own; quit holds nothing and always works.
PanelActions AppDelegate::makeActions() {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    platform::Platform* platform = &platform_;
    PanelActions a;
    a.toggleHalo = [weak] {
        if (auto self = weak.lock()) self->controller_->setEnabled(!self->controller_->enabled());
    };
    a.toggleFreeze = [weak] {
        if (auto self = weak.lock()) {
            if (self->popover_) self->popover_->performClose();
        }
        if (auto self = weak.lock()) self->controller_->toggleFreeze();
    };
    a.toggleZoom = [weak] {
        if (auto self = weak.lock()) self->zoom_->toggle();
    };
    a.setZoomLevel = [weak](std::int64_t i) {
        if (auto self = weak.lock()) self->zoom_->setLevel(i);
    };
    a.setHaloSize = [weak](std::int64_t i) {
        if (auto self = weak.lock()) self->controller_->setHaloSize(i);
    };
    a.setAutoOff = [weak](std::int64_t i) {
        if (auto self = weak.lock()) self->controller_->setAutoOff(i);
    };
    a.quit = [platform] { platform->terminate(); };
    return a;
}

void AppDelegate::applicationDidFinishLaunching() {
    platform::assertMainThread();
    std::weak_ptr<AppDelegate> weak = weak_from_this();

    // The hot keys first, for good: a presenter may press Alt+1 the moment the program starts.
    HotKeys::use(platform_.hotKeys());
    HotKeys::registerKey(1, key1, HotKeys::opt, [weak] {
        if (auto self = weak.lock()) self->controller_->setEnabled(!self->controller_->enabled());
    });
    HotKeys::registerKey(2, key2, HotKeys::opt, [weak] {
        if (auto self = weak.lock()) self->controller_->toggleFreeze();
    });
    HotKeys::registerKey(3, key3, HotKeys::opt, [weak] {
        if (auto self = weak.lock()) self->zoom_->toggle();
    });
    menuActions_ = makeActions();
    // Launching the program again while it runs opens this one's panel where the user is.
    platform_.observeRelaunch([weak] {
        if (auto self = weak.lock()) self->openPanel(std::nullopt);
    });
    // Every change of the controllers refreshes what the shell shows.
    controller_->onChange = [weak] {
        if (auto self = weak.lock()) self->refresh();
    };
    zoom_->onChange = [weak] {
        if (auto self = weak.lock()) self->refresh();
    };
    // The overlays and monitors start, and the panel's state and the Esc grab show the
    // controllers' state from the first moment.
    controller_->start();
    refresh();
    // The status item on the loop's next turn, once what the hot keys show can answer them; the
    // panel is built when it first opens.
    platform_.async([weak] {
        if (auto self = weak.lock()) self->showStatusItem();
    });
}

void AppDelegate::showStatusItem() {
    platform::assertMainThread();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The status item, without an image until refresh gives it one.
    statusItem_ = platform_.createStatusItem();
    // Its button opens and closes the panel.
    if (platform::StatusButton* button = statusItem_ ? statusItem_->button() : nullptr) {
        button->setAction([weak] {
            if (auto self = weak.lock()) self->togglePopover();
        });
    }
    refresh();
}

// The panel, in a transient popover, made when it first opens: most starts never show it, and
// building its widgets costs milliseconds. The item's menu acts through the same callbacks.
void AppDelegate::makePanel() {
    if (!popover_ || panel_) return;
    panel_ = makePanelView(state_, makeActions());
    popover_->setContentView(panel_.get());
    popover_->setBehavior(platform::Popover::Behavior::transient);
}

void AppDelegate::togglePopover() {
    platform::assertMainThread();
    platform::StatusButton* button = statusItem_ ? statusItem_->button() : nullptr;
    if (!button || !popover_) return;
    if (popover_->isShown()) {
        popover_->performClose();
        return;
    }
    // Where the tray draws the item in a window of its own, the press on the item has already
    // closed the panel as a press outside: this action is that same click's.
    if (popover_->takeClosingClick()) return;
    makePanel();
    popover_->show(button->screenFrame());
    if (popover_->contentView()) popover_->makeKey();
}

void AppDelegate::openPanel(std::optional<platform::Rect> anchor) {
    platform::assertMainThread();
    if (!popover_) return;
    makePanel();
    popover_->show(anchor);
    if (popover_->contentView()) popover_->makeKey();
}

std::vector<platform::MenuItem> AppDelegate::menu() {
    using Item = platform::MenuItem;
    namespace T = PanelTexts;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    auto openPanelAtButton = [weak] {
        auto self = weak.lock();
        if (!self) return;
        platform::StatusButton* button = self->statusItem_ ? self->statusItem_->button() : nullptr;
        self->openPanel(button ? button->screenFrame() : std::nullopt);
    };
    std::vector<Item> items{
        {Item::Kind::toggle, T::haloTile, T::haloKey, state_->halo(), menuActions_.toggleHalo},
        {Item::Kind::toggle, T::freezeTile, T::freezeKey, state_->frozen(), menuActions_.toggleFreeze},
        {Item::Kind::toggle, T::zoomTile, T::zoomKey, state_->zoomOn(), menuActions_.toggleZoom},
        {Item::Kind::separator, {}, {}, false, {}},
        {Item::Kind::command, T::title, {}, false, openPanelAtButton},
    };
    // Start at login, where the desktop offers it: checked as the desktop's settings stand, read
    // anew for each menu; a switch that cannot be written leaves the check as it was.
    if (platform::LoginItem* login = platform_.loginItem()) {
        items.push_back({Item::Kind::toggle, T::startAtLogin, {}, login->enabled(), [weak] {
                             auto self = weak.lock();
                             if (!self) return;
                             if (platform::LoginItem* item = self->platform_.loginItem()) {
                                 item->setEnabled(!item->enabled());
                             }
                             if (self->statusItem_) self->statusItem_->setMenu(self->menu());
                         }});
    }
    items.push_back({Item::Kind::separator, {}, {}, false, {}});
    items.push_back({Item::Kind::command, T::quit, {}, false, menuActions_.quit});
    return items;
}

void AppDelegate::refresh() {
    platform::assertMainThread();
    state_->setHalo(controller_->enabled() && !controller_->frozen());
    state_->setFrozen(controller_->frozen());
    state_->setZoomOn(zoom_->isOn());
    state_->setZoomLevel(zoom_->levelIndex());
    state_->setHaloSize(controller_->haloSize());
    state_->setAutoOff(controller_->autoOff());
    updateEsc();
    if (statusItem_) statusItem_->setMenu(menu());
    platform::StatusButton* button = statusItem_ ? statusItem_->button() : nullptr;
    if (!button) return;
    button->setImage(
        platform::SymbolImage::named(iconName(controller_->frozen(), controller_->enabled()), accessibilityName));
}

// Esc is held exactly while freeze or the lens is on, and taken only once for both.
void AppDelegate::updateEsc() {
    bool wanted = controller_->frozen() || zoom_->isOn();
    if (wanted == escGrabbed_) return;
    escGrabbed_ = wanted;
    if (!wanted) {
        HotKeys::unregister(escID);
        return;
    }
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    HotKeys::registerKey(escID, escKey, 0, [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->controller_->frozen()) {
            self->controller_->toggleFreeze();
        } else if (self->zoom_->isOn()) {
            self->zoom_->toggle();
        }
    });
}
