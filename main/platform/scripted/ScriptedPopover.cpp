// The popover of the scripted desktop.
#include "platform/scripted/ScriptedPopover.h"

#include "platform/scripted/ScriptedPlatform.h"

namespace platform::scripted {

ScriptedPopover::ScriptedPopover(ScriptedPlatform* owner) : owner_(owner) {
    if (owner_) owner_->popoverCreated(this);
}

ScriptedPopover::~ScriptedPopover() {
    if (owner_) owner_->popoverDestroyed(this);
}

void ScriptedPopover::show(std::optional<Rect> anchor) {
    shown_ = true;
    anchor_ = anchor;
    ++shows_;
}

void ScriptedPopover::clickOutside() {
    if (shown_ && behavior_ == Behavior::transient) performClose();
}

}  // namespace platform::scripted
