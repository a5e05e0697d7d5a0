// The popover: a transient panel hung below the status item's button, holding the control
// panel's widget. The panel is written with Qt Widgets, so its content is a QWidget (declared
// here only by name).
#pragma once

#include <optional>

#include "platform/Geometry.h"

class QWidget;

namespace platform {

class Popover {
public:
    enum class Behavior { applicationDefined = 0, transient = 1 };
    virtual ~Popover() = default;

    // The popover takes over the widget's display; the widget stays owned by the caller.
    virtual void setContentView(QWidget* view) = 0;
    virtual QWidget* contentView() const = 0;
    virtual void setBehavior(Behavior behavior) = 0;
    virtual bool isShown() const = 0;
    // Shows it hung below `anchor` (global coordinates of the status button), or at the top-right
    // corner of the pointer's screen when the button's place is unknown.
    virtual void show(std::optional<Rect> anchor) = 0;
    virtual void performClose() = 0;
    // Gives the popover's window the keyboard.
    virtual void makeKey() = 0;
};

}  // namespace platform
