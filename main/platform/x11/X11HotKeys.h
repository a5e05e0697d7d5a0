// Global hot keys on X11: passive key grabs on the root window. Key codes name physical keys
// (18, 19, 20, 53 are the XKB keys AE01, AE02, AE03, ESC), so a layout that puts other symbols on
// them changes nothing; each key is grabbed with every combination of the lock modifiers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "platform/HotKeyService.h"
#include "platform/x11/XcbConnection.h"

namespace platform::x11 {

class X11HotKeys : public platform::HotKeyService {
public:
    explicit X11HotKeys(XcbConnection& connection);
    ~X11HotKeys() override;

    bool installHandler(std::function<void(std::uint32_t id)> handler) override;
    // Grabs the key with every lock combination; a grab refused (BadAccess: another client holds
    // it) is undone completely and answered with none. None too for a key code or modifier this
    // backend does not know (modifiers: 2048 Alt, 4096 Control, 512 Shift, 256 Super), without
    // XKB, and for a combination already registered here. Alt is the X modifier that holds the
    // Alt keys in the modifier mapping (Mod1 unless the user moved it). A held key fires once per
    // press, not on its auto-repeat. Grabs follow keymap and modifier-mapping changes.
    std::optional<std::uint64_t> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                std::uint32_t id) override;
    // Releases every grab of the key; once it returns, other clients can grab it.
    void unregisterHotKey(std::uint64_t handle) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::x11
