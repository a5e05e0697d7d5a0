// Global hot keys on X11: passive key grabs on the root window. Key codes name physical keys
// (18, 19, 20, 53 are the XKB keys AE01, AE02, AE03, ESC), so a layout that puts other symbols on
// them changes nothing; each key is grabbed with every combination of the lock modifiers. A key
// that another program holds waits, and is tried again whenever the keyboard mapping changes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/HotKeyService.h"
#include "platform/x11/XcbConnection.h"

namespace platform::x11 {

// A registered key that another program holds: its key code and modifiers as registered.
struct TakenKey {
    std::uint32_t keyCode;
    std::uint32_t modifiers;
    bool operator==(const TakenKey&) const = default;
};

// How the user names a key of the program's: "Alt+2", "Ctrl+Shift+Esc".
std::string keyCaption(std::uint32_t keyCode, std::uint32_t modifiers);

class X11HotKeys : public platform::HotKeyService {
public:
    explicit X11HotKeys(XcbConnection& connection);
    ~X11HotKeys() override;

    bool installHandler(std::function<void(std::uint32_t id)> handler) override;
    // Grabs the key with every lock combination. A grab refused (BadAccess: another client holds
    // it) is undone completely, and the registration waits without any grab: it is tried again
    // at every change of the keyboard mapping (MappingNotify, a new XKB keyboard or keymap), and
    // is among taken() until a grab succeeds. None for a key code or modifier this backend does
    // not know (modifiers: 2048 Alt, 4096 Control, 512 Shift, 256 Super), a key that is not on
    // this keyboard, without XKB, and for a combination already registered here. Alt is the X
    // modifier that holds the Alt keys in the modifier mapping (Mod1 unless the user moved it). A
    // held key fires once per press, not on its auto-repeat. Grabs follow keymap and
    // modifier-mapping changes.
    std::optional<std::uint64_t> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                std::uint32_t id) override;
    // Releases every grab of the key; once it returns, other clients can grab it.
    void unregisterHotKey(std::uint64_t handle) override;

    // The registered keys that another program holds now, in the order they were registered.
    std::vector<TakenKey> taken() const;
    // Called on the main thread whenever taken() changes.
    void observeTaken(std::function<void()> observer);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::x11
