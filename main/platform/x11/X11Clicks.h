// The input router under the name that code written before it still uses.
#pragma once

#include "platform/x11/ClickCounter.h"
#include "platform/x11/InputRouter.h"

namespace platform::x11 {

using X11Clicks = InputRouter;

}  // namespace platform::x11
