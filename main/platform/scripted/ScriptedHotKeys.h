// Global hot keys of the scripted desktop: registrations kept in a table, keys that another
// program holds refused, and key presses delivered to the installed handler.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/HotKeyService.h"

namespace platform::scripted {

class ScriptedHotKeys : public platform::HotKeyService {
public:
    struct Registration {
        std::uint64_t handle = 0;
        std::uint32_t keyCode = 0;
        std::uint32_t modifiers = 0;
        std::uint32_t id = 0;
        friend bool operator==(const Registration&, const Registration&) = default;
    };

    // Fails while `setHandlerInstallFails(true)`; otherwise replaces the handler.
    bool installHandler(std::function<void(std::uint32_t id)> handler) override;
    // None when the key is refused or already registered (a key can be held once); a fresh
    // handle otherwise.
    std::optional<std::uint64_t> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                std::uint32_t id) override;
    // A handle that is not registered (never was, or already unregistered) is counted as stale.
    void unregisterHotKey(std::uint64_t handle) override;

    // ---- Scripting ----
    void setHandlerInstallFails(bool fails) { installFails_ = fails; }
    // Another program holds (keyCode, modifiers) while refused.
    void refuseKey(std::uint32_t keyCode, std::uint32_t modifiers, bool refused = true);
    // The user presses the key: the handler runs with the registration's id. False, and nothing
    // runs, when the key is not registered or no handler is installed.
    bool pressKey(std::uint32_t keyCode, std::uint32_t modifiers);

    // ---- Inspection ----
    bool handlerInstalled() const { return bool(handler_); }
    bool isRegistered(std::uint32_t keyCode, std::uint32_t modifiers) const;
    // Live registrations, oldest first.
    const std::vector<Registration>& registrations() const { return registrations_; }
    int registerCalls() const { return registerCalls_; }
    int unregisterCalls() const { return unregisterCalls_; }
    int staleUnregisters() const { return staleUnregisters_; }

private:
    const Registration* find(std::uint32_t keyCode, std::uint32_t modifiers) const;

    std::function<void(std::uint32_t)> handler_;
    bool installFails_ = false;
    std::set<std::pair<std::uint32_t, std::uint32_t>> refused_;
    std::vector<Registration> registrations_;
    std::uint64_t nextHandle_ = 1;
    int registerCalls_ = 0;
    int unregisterCalls_ = 0;
    int staleUnregisters_ = 0;
};

}  // namespace platform::scripted
