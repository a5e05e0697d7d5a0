// The user's preferences on the scripted desktop: a map of keys to values and a log of writes.
#include "platform/scripted/ScriptedPreferences.h"

namespace platform::scripted {

// An absent key gives a default-constructed value.
PreferenceValue ScriptedPreferences::object(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? PreferenceValue{} : it->second.value;
}

// Replaces the whole entry, so text stored earlier under the key is gone. The key is logged once
// per write, even if the value is unchanged; setRaw, setText and remove leave the log alone.
void ScriptedPreferences::setInteger(const std::string& key, std::int64_t value) {
    values_[key] = {{PreferenceValue::Kind::integer, value}, {}};
    writes_.push_back(key);
}

void ScriptedPreferences::setRaw(const std::string& key, PreferenceValue value) {
    // Storing a missing value erases the key, so no entry made here is of that kind.
    if (value.kind == PreferenceValue::Kind::missing) {
        values_.erase(key);
    } else {
        values_[key] = {value, {}};
    }
}

void ScriptedPreferences::setText(const std::string& key, std::string text) {
    values_[key] = {{PreferenceValue::Kind::other, 0}, std::move(text)};
}

void ScriptedPreferences::remove(const std::string& key) { values_.erase(key); }

// An absent key and an integer entry both give an empty string.
std::string ScriptedPreferences::text(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second.text;
}

}  // namespace platform::scripted
