// The status item of the scripted desktop: a button that keeps its action and image, clicked by
// the test, with a place on screen only when the test gives it one; and the item's menu, kept as
// given, whose entries the test chooses.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/StatusItem.h"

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
    void setMenu(std::vector<MenuItem> items) override;

    // ---- Scripting ----
    // Runs the action of the entry titled `title`, as a click on it does; false when there is no
    // such entry or it has no action.
    bool chooseMenuItem(const std::string& title);

    // ---- Inspection ----
    const std::vector<MenuItem>& menu() const { return menu_; }
    const MenuItem* menuItem(const std::string& title) const;
    int menuChanges() const { return menuChanges_; }  // calls of setMenu

private:
    friend class ScriptedPlatform;
    void detachFromOwner() { owner_ = nullptr; }

    ScriptedPlatform* owner_;
    std::unique_ptr<ScriptedStatusButton> button_;
    std::vector<MenuItem> menu_;
    int menuChanges_ = 0;
};

}  // namespace platform::scripted
