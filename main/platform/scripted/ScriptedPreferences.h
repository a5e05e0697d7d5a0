// The user's preferences on the scripted desktop: an in-memory store that tests fill beforehand
// (integers, or values of another kind such as a text) and whose writes they read afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Preferences.h"

namespace platform::scripted {

class ScriptedPreferences : public platform::Preferences {
public:
    PreferenceValue object(const std::string& key) const override;
    // Stores the integer and records the write.
    void setInteger(const std::string& key, std::int64_t value) override;

    // ---- Scripting: what an earlier launch (or another program) left; not recorded as writes.
    void setRaw(const std::string& key, PreferenceValue value);  // kind missing removes the key
    void setText(const std::string& key, std::string text);      // a value of another kind
    void remove(const std::string& key);

    // ---- Inspection ----
    bool contains(const std::string& key) const { return values_.contains(key); }
    // The text stored with setText; empty for other values.
    std::string text(const std::string& key) const;
    // Keys passed to setInteger, in call order.
    const std::vector<std::string>& writes() const { return writes_; }
    void clearWrites() { writes_.clear(); }

private:
    struct Stored {
        PreferenceValue value;
        std::string text;
    };
    std::map<std::string, Stored> values_;
    std::vector<std::string> writes_;
};

}  // namespace platform::scripted
