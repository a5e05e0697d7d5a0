// Presses of the mouse buttons as the click monitors receive them: the kind of press, the mask
// that picks kinds, the event itself and the token of an installed monitor.
#pragma once

#include <cstdint>

#include "platform/Geometry.h"

namespace platform {

class Panel;

enum class EventType : int { leftMouseDown = 1, rightMouseDown = 3 };

// Mask bits, as 1 << type: left-button and right-button presses.
namespace EventMask {
constexpr std::uint32_t leftMouseDown = 1u << 1;
constexpr std::uint32_t rightMouseDown = 1u << 3;
}  // namespace EventMask

struct ClickEvent {
    EventType type = EventType::leftMouseDown;
    int clickCount = 1;       // 2 or more for the later presses of a multiple click
    Panel* window = nullptr;  // the program's window that was clicked, for local events
    Point location;           // where the pointer was at the press, global coordinates
};

// Kept by the platform for the life of the process; the token only tells that it was installed.
struct MonitorToken {
    int id = 0;
};

}  // namespace platform
