#pragma once

#include "platform/defaults/UserDefaults.hpp"

#include <map>
#include <mutex>

namespace q7 {

// Settings that live only as long as the object: for tests and for runs that
// must leave the user's stored settings alone.
class InMemoryUserDefaults final : public UserDefaults {
public:
    InMemoryUserDefaults() = default;

    std::optional<UserDefaultsValue> value(std::string_view key) const override;
    void set(std::string_view key, UserDefaultsValue value) override;
    void remove(std::string_view key) override;

    // Every key with its value, in key order.
    std::map<std::string, UserDefaultsValue, std::less<>> contents() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, UserDefaultsValue, std::less<>> values_;
};

} // namespace q7
