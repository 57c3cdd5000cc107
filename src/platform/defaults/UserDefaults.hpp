#pragma once

#include "core/base/Bytes.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

    // A change worked out from the value the key holds (none when it is
    // missing): the new value, or none to remove the key.
    using Update = std::function<std::optional<UserDefaultsValue>(const std::optional<UserDefaultsValue>& stored)>;
    // Changes a key by update. A store shared with other processes applies it
    // to the value stored when it writes (again with each retry of a failed
    // write), so that what another process stored meanwhile is not undone;
    // update may be called more than once and must not use the store.
    virtual void update(std::string_view key, const Update& update);
    // Writes the changes that a failed write left (none for a store that
    // keeps no file); true when no change is left unwritten that would alter
    // a setting as this store last read or wrote it.
    virtual bool synchronize() { return true; }

    // Typed reads: none when the key is missing or holds another type.
    std::optional<Bytes> data(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    // false when the key is missing or holds no Boolean.
    bool boolean(std::string_view key) const;

    // What went wrong with the file behind a store, for the user to hear of.
    // A store that keeps nothing in a file never fails: it answers none.
    using WriteFailureHandler = std::function<void(const std::string& sentence)>;
    // The file the settings are kept in.
    virtual std::optional<std::filesystem::path> storageFile() const { return std::nullopt; }
    // Called with the sentence of each change that could not be written; the
    // thread is the one that made the change.
    virtual void setWriteFailureHandler(WriteFailureHandler) {}
    // The sentence of the latest failure to read or write the file; none once
    // a write succeeds.
    virtual std::optional<std::string> lastWriteError() const { return std::nullopt; }
    // Why the file could not be read when the store was made (it was then left
    // as it was and the store started empty); none when it was read or missing.
    virtual std::optional<std::string> readError() const { return std::nullopt; }
    // Where each damaged file found by the store was moved; it started empty.
    virtual std::vector<std::filesystem::path> movedAsideFiles() const { return {}; }

protected:
    UserDefaults() = default;
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;
};

} // namespace q7
