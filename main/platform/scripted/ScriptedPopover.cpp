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

// Once the platform is gone and has detached the popover, time reads 0 and the pointer a default
// Point, so the popover remains usable.
double ScriptedPopover::now() const { return owner_ ? owner_->now() : 0; }

void ScriptedPopover::show(std::optional<Rect> anchor) {
    shown_ = true;
    anchor_ = anchor;
    ++shows_;
    presses_.shown(now(), pointer());
}

void ScriptedPopover::clickOutside() {
    // With any other behaviour the press is ignored and not even recorded in presses_.
    if (behavior_ != Behavior::transient) return;
    // The press is passed on even while hidden, with shown_ telling which case it is.
    if (presses_.pressOutside(now(), pointer(), shown_)) performClose();
}

bool ScriptedPopover::takeClosingClick() { return presses_.takeClosingClick(now(), pointer()); }

Point ScriptedPopover::pointer() const { return owner_ ? owner_->pointerLocation() : Point{}; }

}  // namespace platform::scripted
