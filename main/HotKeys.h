// The registry of system-wide hot keys: a callback bound to a key combination under a small id
// chosen by the caller, on top of the platform's hot-key service.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "platform/HotKeyService.h"

namespace HotKeys {

// The Alt (Option) modifier mask, the default for a registration.
inline constexpr std::uint32_t opt = 2048;

using Callback = std::function<void()>;

// The callback bound to each id, whether or not the system accepted the key.
const std::map<std::uint32_t, Callback>& handlers();

// Binds the registry to the system's hot-key service. A new service starts an empty registry.
void use(platform::HotKeyService& service);

// Binds `callback` to the key under `id`, replacing any earlier binding of that id completely.
// A key the system refuses (another program holds it) is silent: the callback waits unused
// until the id is unregistered or registered again.
void registerKey(std::uint32_t id, std::int64_t keyCode, std::uint32_t modifiers, Callback callback);
inline void registerKey(std::uint32_t id, std::int64_t keyCode, Callback callback) {
    registerKey(id, keyCode, opt, std::move(callback));
}
// Drops the binding of `id`: its system key, if it had one, and its callback.
void unregister(std::uint32_t id);

// The platform's press handler: runs the callback bound to `id`, if any. The callback may change
// the registry while it runs, its own id included.
void handle(std::uint32_t id);

}  // namespace HotKeys
