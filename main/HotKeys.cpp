// The hot-key registry's state and its press handler.
#include "HotKeys.h"

#include <limits>

#include "platform/MainThread.h"

namespace HotKeys {
namespace {

struct Registry {
    platform::HotKeyService* service = nullptr;
    std::map<std::uint32_t, Callback> handlers;
    std::map<std::uint32_t, std::uint64_t> refs;  // the system registration of each id it accepted
    bool installed = false;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

const std::map<std::uint32_t, Callback>& handlers() { return registry().handlers; }

void use(platform::HotKeyService& service) {
    Registry& r = registry();
    r = Registry{};
    r.service = &service;
}

void registerKey(std::uint32_t id, std::int64_t keyCode, std::uint32_t modifiers, Callback callback) {
    Registry& r = registry();
    // The handler is installed once; the flag is set first, so a failed installation is not retried.
    if (!r.installed && r.service) {
        r.installed = true;
        r.service->installHandler([](std::uint32_t pressed) { handle(pressed); });
    }
    unregister(id);
    r.handlers[id] = std::move(callback);
    // A key code that does not fit in 32 bits names no key: the binding stays without a system key.
    if (keyCode < 0 || keyCode > std::numeric_limits<std::uint32_t>::max() || !r.service) return;
    if (auto handle = r.service->registerHotKey(static_cast<std::uint32_t>(keyCode), modifiers, id)) {
        r.refs[id] = *handle;
    }
}

void unregister(std::uint32_t id) {
    Registry& r = registry();
    if (auto it = r.refs.find(id); it != r.refs.end()) {
        std::uint64_t handle = it->second;
        r.refs.erase(it);
        if (r.service) r.service->unregisterHotKey(handle);
    }
    r.handlers.erase(id);
}

void handle(std::uint32_t id) {
    platform::assertMainThread();
    Callback callback;
    {
        const auto& hs = registry().handlers;
        auto it = hs.find(id);
        if (it == hs.end()) return;
        callback = it->second;  // a copy of its own, so the callback may unregister itself
    }
    if (callback) callback();
}

}  // namespace HotKeys
