// The X11 backend's entry point: the one place that makes the real platform.
#pragma once

#include <memory>
#include <string>

#include "platform/Platform.h"

namespace platform::x11 {

struct Start {
    std::unique_ptr<platform::Platform> platform;  // none when the program cannot run
    std::string message;                           // one line for the user when it cannot
    int exitCode = 0;
};

// Opens the display, claims the single-instance selection and sets up every service. Without a
// display: message and a non-zero exit code. With another Spotlumen running on the display: its
// message and exit code 0, before anything of the first one is touched. `notice`, when given,
// replaces the line that a Wayland session gets: the caller has printed it, and the tray shows it
// once.
Start start(int& argc, char** argv, const std::string& notice = {});

}  // namespace platform::x11
