// The status item of the scripted desktop: a button that keeps its action and image, clicked by
// the test, with a place on screen only when the test gives it one.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/Platform.h"

namespace platform::scripted {

class ScriptedPlatform;

class ScriptedStatusButton : public platform::StatusButton {
public:
    void setAction(std::function<void()> action) override { action_ = std::move(action); }
    void setImage(std::optional<SymbolImage> image) override;
    const std::optional<SymbolImage>& image() const override { return image_; }
    std::optional<Rect> screenFrame() const override { return screenFrame_; }

    // ---- Scripting ----
    // Runs the action; false when there is none.
    bool click();
    void setScreenFrame(std::optional<Rect> frame) { screenFrame_ = frame; }

    // ---- Inspection ----
    bool hasAction() const { return bool(action_); }
    int imageChanges() const { return imageChanges_; }  // calls of setImage

private:
    std::function<void()> action_;
    std::optional<SymbolImage> image_;
    std::optional<Rect> screenFrame_;
    int imageChanges_ = 0;
};

class ScriptedStatusItem : public platform::StatusItem {
public:
    // Registers with `owner`, which lists it until it is destroyed.
    ScriptedStatusItem(ScriptedPlatform* owner, bool withButton);
    ~ScriptedStatusItem() override;
    ScriptedStatusItem(const ScriptedStatusItem&) = delete;
    ScriptedStatusItem& operator=(const ScriptedStatusItem&) = delete;

    ScriptedStatusButton* button() override { return button_.get(); }

private:
    friend class ScriptedPlatform;
    void detachFromOwner() { owner_ = nullptr; }

    ScriptedPlatform* owner_;
    std::unique_ptr<ScriptedStatusButton> button_;
};

}  // namespace platform::scripted
