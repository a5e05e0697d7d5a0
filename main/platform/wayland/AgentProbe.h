// The look for the compositor's agent at start, before any toolkit exists (which backend the
// program runs on decides how the toolkit is made): on the session bus, the agent's name; on
// Plasma, KWin asked to load the effect; on GNOME, whether the Shell's extension is installed.
// Plain libdbus, one short-lived private connection.
#pragma once

#include <string>

namespace platform::wayland {

struct Probe {
    enum class Agent { ready, missing, none } agent = Agent::none;
    // For a missing agent: what the user must do, in one line.
    std::string advice;
    // Another Spotlumen owns this session; it has been asked to open its control panel.
    bool running = false;
};

// `installedEffect`: where the build installs KWin's plugin, to tell "not installed" from
// "installed after KWin started".
Probe probeAgent(const std::string& installedEffect);

}  // namespace platform::wayland
