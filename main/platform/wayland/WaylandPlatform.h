// The Wayland backend's entry point: the platform on a Wayland desktop whose compositor runs
// Spotlumen's agent (a KWin effect on Plasma), and the look for that agent at start.
#pragma once

#include <memory>
#include <string>

#include "platform/Platform.h"

namespace platform::wayland {

struct Start {
    std::unique_ptr<platform::Platform> platform;  // none: this backend does not run
    // One line for the user: why the agent is missing and what to do, or that Spotlumen runs.
    std::string message;
    // Without a platform: whether the program goes on with what X11 gives it (the message is
    // then its notice), or ends with `exitCode`.
    bool fallBack = true;
    int exitCode = 0;
};

// Whether the program runs in a Wayland session.
bool isWaylandSession();

// Finds the compositor's agent (on Plasma, loading the effect if KWin has it), opens the session
// and sets up every service. Without an agent: no platform, and the line that says what to do.
Start start(int& argc, char** argv);

}  // namespace platform::wayland
