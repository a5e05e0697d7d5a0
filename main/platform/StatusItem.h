// The status item: the program's icon in the desktop's tray, its button and its menu.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Geometry.h"
#include "platform/Symbols.h"

namespace platform {

class StatusButton {
public:
    virtual ~StatusButton() = default;
    // Sent on a click of the button.
    virtual void setAction(std::function<void()> action) = 0;
    virtual void setImage(std::optional<SymbolImage> image) = 0;
    virtual const std::optional<SymbolImage>& image() const = 0;
    // The button's place on screen (global coordinates): its frame where the tray tells it;
    // where the tray tells only the point of the click that sent the action, an empty rectangle
    // at that point; none before either is known.
    virtual std::optional<Rect> screenFrame() const = 0;
};

// One entry of the status item's menu.
struct MenuItem {
    enum class Kind { command, toggle, separator };
    Kind kind = Kind::command;
    std::string title;
    // The hot key that does the same, shown beside the title ("Alt+1"); the menu binds no key.
    std::string keyHint;
    bool checked = false;  // toggles only: shown checked when on
    std::function<void()> action;
};

class StatusItem {
public:
    virtual ~StatusItem() = default;
    virtual StatusButton* button() = 0;  // may be absent
    // The menu the item offers (on a right click, and to trays that show only a menu). Each call
    // replaces the whole menu; entries that keep their kind and title keep their place, so a tray
    // sees only the checks that changed.
    virtual void setMenu(std::vector<MenuItem> items) = 0;
};

}  // namespace platform
