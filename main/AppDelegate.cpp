// The launch sequence, the hot-key callbacks and refresh.
#include "AppDelegate.h"

#include "HotKeys.h"

namespace {

constexpr const char* accessibilityName = "Spotlumen";

// Physical keys 1, 2, 3 of the main row.
constexpr std::int64_t key1 = 18, key2 = 19;

}  // namespace

AppDelegate::AppDelegate(platform::Platform& platform)
    : platform_(platform), controller_(std::make_shared<Controller>(platform)) {}

const char* AppDelegate::iconName(bool frozen, bool enabled) {
    if (frozen) return "pause.circle.fill";
    if (enabled) return "cursorarrow.rays";
    return "cursorarrow";
}

void AppDelegate::applicationDidFinishLaunching() {
    platform::assertMainThread();
    std::weak_ptr<AppDelegate> weak = weak_from_this();

    statusItem_ = platform_.createStatusItem();

    HotKeys::use(platform_.hotKeys());
    HotKeys::registerKey(1, key1, HotKeys::opt, [weak] {
        if (auto self = weak.lock()) self->controller_->setEnabled(!self->controller_->enabled());
    });
    HotKeys::registerKey(2, key2, HotKeys::opt, [weak] {
        if (auto self = weak.lock()) self->controller_->toggleFreeze();
    });

    controller_->onChange = [weak] {
        if (auto self = weak.lock()) self->refresh();
    };

    controller_->start();
    refresh();
}

void AppDelegate::refresh() {
    platform::assertMainThread();
    platform::StatusButton* button = statusItem_ ? statusItem_->button() : nullptr;
    if (!button) return;
    button->setImage(platform::SymbolImage::named(iconName(controller_->frozen(), controller_->enabled()),
                                                  accessibilityName));
}
