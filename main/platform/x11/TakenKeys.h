// What the user is told of the program's hot keys that another program holds: one line each, on
// stderr and in the tray, that names the key and the way left to do what it does, and the panel's
// key captions struck through while the key does not work.
#pragma once

#include <string>
#include <vector>

#include "platform/x11/X11HotKeys.h"
#include "platform/x11/X11StatusItem.h"

namespace platform::x11 {

// The line for a key that another program holds: "Spotlumen: Alt+2 is taken by another program:
// freeze from the tray icon's menu."
std::string takenKeyLine(const TakenKey& key);

// Tells `notices` of each key newly among `taken` (each line once in the program's life) and
// marks the panel's captions of every key in `taken`, repainting the windows that show them.
void showTakenKeys(const std::vector<TakenKey>& taken, UserNotices& notices);

}  // namespace platform::x11
