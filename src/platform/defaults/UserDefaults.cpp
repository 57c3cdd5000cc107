/*
 * Gives every store typed reads built on value, and a default update that reads the value and then
 * sets or removes the key through two separate virtual calls; JSONFileUserDefaults overrides
 * update.
 */
#include "platform/defaults/UserDefaults.hpp"

namespace q7 {

namespace {

template <typename T>
std::optional<T> typed(const std::optional<UserDefaultsValue>& value) {
    // A missing key and a value of another alternative both give none; a stored int64 never reads
    // as a double.
    if (value && std::holds_alternative<T>(*value)) {
        return std::get<T>(*value);
    }
    return std::nullopt;
}

} // namespace

std::optional<Bytes> UserDefaults::data(std::string_view key) const { return typed<Bytes>(value(key)); }

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    return typed<std::string>(value(key));
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
    return typed<std::int64_t>(value(key));
}

void UserDefaults::update(std::string_view key, const Update& update) {
    if (std::optional<UserDefaultsValue> next = update(value(key))) {
        set(key, std::move(*next));
    } else {
        remove(key);
    }
}

bool UserDefaults::boolean(std::string_view key) const { return typed<bool>(value(key)).value_or(false); }

} // namespace q7
