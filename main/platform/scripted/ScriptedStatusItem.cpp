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

}  // namespace platform::scripted
