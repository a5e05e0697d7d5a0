// The popover of the scripted desktop: it keeps its content, behaviour and the place it was hung
// at, counts how often it was shown, closed and given the keyboard, and closes itself on a click
// outside it when it is transient, by the same rule of presses as the real one, on the scripted
// clock.
#pragma once

#include <optional>

#include "platform/Popover.h"

namespace platform::scripted {

class ScriptedPlatform;

class ScriptedPopover : public platform::Popover {
public:
    // Registers with `owner`, which lists it until it is destroyed.
    explicit ScriptedPopover(ScriptedPlatform* owner);
    ~ScriptedPopover() override;
    ScriptedPopover(const ScriptedPopover&) = delete;
    ScriptedPopover& operator=(const ScriptedPopover&) = delete;

    void setContentView(QWidget* view) override { content_ = view; }
    QWidget* contentView() const override { return content_; }
    void setBehavior(Behavior behavior) override { behavior_ = behavior; }
    bool isShown() const override { return shown_; }
    void show(std::optional<Rect> anchor) override;
    void performClose() override { shown_ = false, ++closes_; }
    bool takeClosingClick() override;
    void makeKey() override {
        if (shown_) ++makeKeys_;
    }

    // ---- Scripting ----
    // The user presses elsewhere (on another program's window, or on a status item that the
    // tray draws itself) at the platform's current time and pointer location: a shown transient
    // popover closes (counted as a close) unless it was shown a moment ago (TransientPresses).
    void clickOutside();

    // ---- Inspection ----
    Behavior behavior() const { return behavior_; }
    // The anchor of the last show (none: hung at the pointer's screen corner).
    const std::optional<Rect>& lastAnchor() const { return anchor_; }
    int showCount() const { return shows_; }
    int closeCount() const { return closes_; }
    int makeKeyCount() const { return makeKeys_; }

private:
    friend class ScriptedPlatform;
    void detachFromOwner() { owner_ = nullptr; }
    double now() const;
    Point pointer() const;

    ScriptedPlatform* owner_;
    QWidget* content_ = nullptr;
    Behavior behavior_ = Behavior::applicationDefined;
    bool shown_ = false;
    std::optional<Rect> anchor_;
    int shows_ = 0;
    int closes_ = 0;
    int makeKeys_ = 0;
    TransientPresses presses_;
};

}  // namespace platform::scripted
