// Global hot keys of the scripted desktop: a registration table and scripted key presses.
#include "platform/scripted/ScriptedHotKeys.h"

#include <algorithm>

namespace platform::scripted {

// Keeps hot keys in a table searched by key code and modifiers together. A key press looks up its
// registration there and passes the id to the one installed handler. Registering and unregistering
// also update counters, whether or not they succeed.
bool ScriptedHotKeys::installHandler(std::function<void(std::uint32_t id)> handler) {
    if (installFails_) return false;
    handler_ = std::move(handler);
    return true;
}

std::optional<std::uint64_t> ScriptedHotKeys::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                             std::uint32_t id) {
    ++registerCalls_;
    if (refused_.contains({keyCode, modifiers}) || find(keyCode, modifiers)) return std::nullopt;
    // Handles count up from 1 and are not reused: a key registered, removed and registered again
    // goes from 1 to 2, and unregistering 1 once more counts as stale.
    registrations_.push_back({nextHandle_, keyCode, modifiers, id});
    return nextHandle_++;
}

void ScriptedHotKeys::unregisterHotKey(std::uint64_t handle) {
    ++unregisterCalls_;
    auto removed = std::erase_if(registrations_, [&](const Registration& r) { return r.handle == handle; });
    if (removed == 0) ++staleUnregisters_;
}

// Affects later registrations only; one already in the table stays and can still be pressed.
void ScriptedHotKeys::refuseKey(std::uint32_t keyCode, std::uint32_t modifiers, bool refused) {
    if (refused) {
        refused_.insert({keyCode, modifiers});
    } else {
        refused_.erase({keyCode, modifiers});
    }
}

bool ScriptedHotKeys::pressKey(std::uint32_t keyCode, std::uint32_t modifiers) {
    const Registration* r = find(keyCode, modifiers);
    if (!r || !handler_) return false;
    // The handler may unregister keys, or install another handler, while it runs.
    auto handler = handler_;
    // The id is passed by value, and the registration is not touched afterwards, as the handler
    // may have removed it.
    handler(r->id);
    return true;
}

bool ScriptedHotKeys::isRegistered(std::uint32_t keyCode, std::uint32_t modifiers) const {
    return find(keyCode, modifiers) != nullptr;
}

const ScriptedHotKeys::Registration* ScriptedHotKeys::find(std::uint32_t keyCode, std::uint32_t modifiers) const {
    auto it = std::find_if(registrations_.begin(), registrations_.end(),
                           [&](const Registration& r) { return r.keyCode == keyCode && r.modifiers == modifiers; });
    // The pointer goes into the vector, so it holds only until the table changes.
    return it == registrations_.end() ? nullptr : &*it;
}

}  // namespace platform::scripted
