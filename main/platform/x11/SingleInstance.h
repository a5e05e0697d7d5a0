// One Spotlumen per X display: the first launch owns a selection on the display; a later launch
// finds it owned and leaves. The X server releases the selection when the owner's connection
// closes, so a crashed instance never blocks the next one.
#pragma once

#include "platform/x11/XcbConnection.h"

namespace platform::x11 {

// True when this process now owns the selection; false when another process holds it.
bool claimSingleInstance(XcbConnection& connection);

}  // namespace platform::x11
