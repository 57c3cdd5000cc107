#pragma once

#include "core/base/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace q7 {

// One stored setting: a Boolean, a whole number, a real number, a string or
// bytes (a JSON record, for example).
using UserDefaultsValue = std::variant<bool, std::int64_t, double, std::string, Bytes>;

// The store of the user's settings by key. Stores guard their state with
// their own lock, so any thread may use them; set and remove never throw (a
// store that cannot write keeps the value and reports the failure its own
// way).
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    virtual std::optional<UserDefaultsValue> value(std::string_view key) const = 0;
    virtual void set(std::string_view key, UserDefaultsValue value) = 0;
    virtual void remove(std::string_view key) = 0;

    // Typed reads: none when the key is missing or holds another type.
    std::optional<Bytes> data(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    // false when the key is missing or holds no Boolean.
    bool boolean(std::string_view key) const;

protected:
    UserDefaults() = default;
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;
};

} // namespace q7
