// The status item of the scripted desktop and its button.
#include "platform/scripted/ScriptedStatusItem.h"

#include "platform/scripted/ScriptedPlatform.h"

namespace platform::scripted {

void ScriptedStatusButton::setImage(std::optional<SymbolImage> image) {
    image_ = std::move(image);
    ++imageChanges_;
}

bool ScriptedStatusButton::click() {
    if (!action_) return false;
    auto action = action_;  // the action may replace itself while it runs
    action();
    return true;
}

ScriptedStatusItem::ScriptedStatusItem(ScriptedPlatform* owner, bool withButton)
    : owner_(owner), button_(withButton ? std::make_unique<ScriptedStatusButton>() : nullptr) {
    if (owner_) owner_->statusItemCreated(this);
}

ScriptedStatusItem::~ScriptedStatusItem() {
    if (owner_) owner_->statusItemDestroyed(this);
}

void ScriptedStatusItem::setMenu(std::vector<MenuItem> items) {
    menu_ = std::move(items);
    ++menuChanges_;
}

const MenuItem* ScriptedStatusItem::menuItem(const std::string& title) const {
    for (const MenuItem& item : menu_)
        if (item.kind != MenuItem::Kind::separator && item.title == title) return &item;
    return nullptr;
}

bool ScriptedStatusItem::chooseMenuItem(const std::string& title) {
    const MenuItem* item = menuItem(title);
    if (!item || !item->action) return false;
    auto action = item->action;  // the action may replace the menu while it runs
    action();
    return true;
}

}  // namespace platform::scripted
