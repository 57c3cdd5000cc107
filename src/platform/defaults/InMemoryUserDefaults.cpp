/*
 * Keeps settings in a map guarded by one mutex that each call holds for its whole body; nothing is
 * written anywhere, and contents() returns a copy of the map taken under that lock.
 */
#include "platform/defaults/InMemoryUserDefaults.hpp"

namespace q7 {

std::optional<UserDefaultsValue> InMemoryUserDefaults::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    if (const auto found = values_.find(key); found != values_.end()) {
        return found->second;
    }
    return std::nullopt;
}

void InMemoryUserDefaults::set(std::string_view key, UserDefaultsValue value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::string(key), std::move(value));
}

void InMemoryUserDefaults::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    // Removing a key that is not there does nothing.
    if (const auto found = values_.find(key); found != values_.end()) {
        values_.erase(found);
    }
}

std::map<std::string, UserDefaultsValue, std::less<>> InMemoryUserDefaults::contents() const {
    std::lock_guard lock(mutex_);
    return values_;
}

} // namespace q7
