// Global hot keys: key bindings that reach the program whichever window has the keyboard.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

// System-wide key bindings. Key codes name physical keys: 18, 19, 20 are the keys 1, 2, 3 of the
// main row, 53 is Esc. Modifier 2048 is Alt (Option), 0 none.
class HotKeyService {
public:
    virtual ~HotKeyService() = default;
    // The one handler that receives every press of a registered key, with the id it was
    // registered under. False when the handler could not be installed.
    virtual bool installHandler(std::function<void(std::uint32_t id)> handler) = 0;
    // A handle, or none when the system refused the key (another program holds it). A backend
    // may instead answer a key that another program holds with a handle that waits: its presses
    // reach the handler once the key is free, and unregistering it drops the wait.
    virtual std::optional<std::uint64_t> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                        std::uint32_t id) = 0;
    virtual void unregisterHotKey(std::uint64_t handle) = 0;
};

}  // namespace platform
