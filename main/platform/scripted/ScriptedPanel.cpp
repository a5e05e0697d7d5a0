// A window of the scripted desktop: properties kept as set, a real layer tree as its content.
#include "platform/scripted/ScriptedPanel.h"

#include "platform/scripted/ScriptedPlatform.h"

namespace platform::scripted {

ScriptedPanel::ScriptedPanel(ScriptedPlatform* owner, const Rect& contentRect)
    : owner_(owner), frame_(contentRect), content_(Layer::create()) {
    content_->setFrame({0, 0, frame_.width(), frame_.height()});  // detached yet: at once
    // As a window does, the panel hosts its content layer: the tree counts as shown, so changes of
    // the content layer itself animate as they would on screen.
    content_->setHost(this);
    if (owner_) owner_->panelCreated(this);
}

ScriptedPanel::~ScriptedPanel() {
    // The program may keep the content layer longer than the panel.
    content_->setHost(nullptr);
    if (owner_) owner_->panelDestroyed(this);
}

void ScriptedPanel::setFrame(const Rect& frame) {
    frame_ = frame;
    // A window sizes its content without animation.
    Transaction::Scope still(std::nullopt, true);
    content_->setFrame({0, 0, frame.width(), frame.height()});
}

void ScriptedPanel::setFrameOrigin(Point origin) { frame_.origin = origin; }

void ScriptedPanel::orderFrontRegardless() {
    visible_ = true;
    ++orderFronts_;
    stamp_ = owner_ ? owner_->nextStackingStamp() : stamp_ + 1;
}

void ScriptedPanel::orderOut() {
    visible_ = false;
    ++orderOuts_;
}

void ScriptedPanel::close() {
    visible_ = false;
    closed_ = true;
}

}  // namespace platform::scripted
