// The per-user preferences kept across launches, and the value read under a key.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct PreferenceValue {
    enum class Kind { missing, integer, other };
    Kind kind = Kind::missing;
    std::int64_t integer = 0;  // when kind is integer
};

// The per-user store kept across launches.
class Preferences {
public:
    virtual ~Preferences() = default;
    virtual PreferenceValue object(const std::string& key) const = 0;
    // The integer under `key`, or 0 when there is none.
    std::int64_t integer(const std::string& key) const {
        auto v = object(key);
        return v.kind == PreferenceValue::Kind::integer ? v.integer : 0;
    }
    virtual void setInteger(const std::string& key, std::int64_t value) = 0;
};

}  // namespace platform
