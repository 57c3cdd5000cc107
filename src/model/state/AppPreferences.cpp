/*
 * Stores the application preferences as one flat JSON object under an application-scoped key in
 * the preferences store. decode() reads a record strictly: a missing key keeps its default, but a
 * present field of the wrong type or range makes the whole record unreadable. saveChanges() writes
 * only the keys that differ from the previous preferences, into the record as the store holds it
 * at write time, so other keys and unknown fields stay. save() overwrites the whole record. load()
 * reads the record, drops a switch that older records stored, and gives older records the
 * open-loop pause default once.
 */
#include "model/state/AppPreferences.hpp"

#include "core/base/BoundedJSON.hpp"
#include "core/base/EnumCases.hpp"
#include "platform/ApplicationIdentifier.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace q7 {

namespace {

using json = nlohmann::json;

// The record is one flat object; room to spare for fields a later version may
// add, and none for a stored value nested without end.
constexpr std::size_t maximumDepth = 8;

// A field that is present but cannot be read makes the whole record unreadable.
struct Undecodable {};

// Accepts a JSON integer, or a whole-number float, that fits Integer. For std::uint8_t, 255 and
// 255.0 read, while 256, -1 and 2.5 throw Undecodable. Unsigned and signed JSON integers are
// checked in separate branches, so neither is converted before its range is known.
template <typename Integer>
Integer integerField(const json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<Integer>::max())) {
                return static_cast<Integer>(number);
            }
        } else {
            const auto number = value.get<std::int64_t>();
            if (number >= std::numeric_limits<Integer>::min() && number <= std::numeric_limits<Integer>::max()) {
                return static_cast<Integer>(number);
            }
        }
    } else if (value.is_number_float()) {
        // 3.0 reads as 3; anything with a fraction or out of range does not.
        const double number = value.get<double>();
        // The strict bound against max + 1 keeps out a value just past the top. For std::int64_t
        // the maximum rounds up to 2^63 as a double, and 2^63 itself must fail.
        if (std::isfinite(number) && std::trunc(number) == number &&
            number >= static_cast<double>(std::numeric_limits<Integer>::min()) &&
            number < static_cast<double>(std::numeric_limits<Integer>::max()) + 1.0) {
            return static_cast<Integer>(number);
        }
    }
    throw Undecodable{};
}

// Only a JSON boolean reads; 0, 1 and "true" make the record unreadable.
bool booleanField(const json& value) {
    if (!value.is_boolean()) {
        throw Undecodable{};
    }
    return value.get<bool>();
}

template <typename Enum>
Enum enumerationField(const json& value, std::optional<Enum> (*fromRaw)(std::string_view) noexcept) {
    if (!value.is_string()) {
        throw Undecodable{};
    }
    if (const auto found = fromRaw(value.get_ref<const std::string&>())) {
        return *found;
    }
    throw Undecodable{};
}

// Reads key when present (null counts as absent for the optional fields only).
template <typename Read>
void read(const json& object, const char* key, Read apply) {
    // A missing key leaves the field at its default, and an apply that throws Undecodable ends the
    // whole decode.
    if (const auto found = object.find(key); found != object.end()) {
        apply(*found);
    }
}

} // namespace

// Indexes the names by the enumerator's value, so the table order must follow TurboLimit's; these
// strings are what encoded() stores.
std::string_view rawValue(AppPreferences::TurboLimit limit) noexcept {
    static constexpr std::array<std::string_view, 12> names{"None", "x20", "x16", "x13.3", "x10", "x8",
                                                            "x6.7", "x5",  "x4",  "x3.3",  "x2",  "x1"};
    return names[static_cast<std::size_t>(limit)];
}

std::string_view rawValue(AppPreferences::ReceiveFormat format) noexcept {
    static constexpr std::array<std::string_view, 4> names{"SDS", "WAV", "AIFF", "None"};
    return names[static_cast<std::size_t>(format)];
}

std::string_view displayName(AppPreferences::ReceiveFormat format) noexcept {
    // The none case is shown as "Raw SysEx" rather than its stored value "None".
    return format == AppPreferences::ReceiveFormat::none ? "Raw SysEx" : rawValue(format);
}

std::optional<AppPreferences::TurboLimit> turboLimit(std::string_view raw) noexcept {
    return caseWithRawValue(allTurboLimits, raw);
}

std::optional<AppPreferences::ReceiveFormat> receiveFormat(std::string_view raw) noexcept {
    return caseWithRawValue(allReceiveFormats, raw);
}

// A limit with value 1 gives speed code 11, a limit with value 11 gives code 1, and none has no
// speed.
std::optional<TurboSpeed> turboSpeed(AppPreferences::TurboLimit limit) noexcept {
    if (limit == AppPreferences::TurboLimit::none) {
        return std::nullopt;
    }
    // Limits run fastest first from index 1; speed codes run slowest first up to 11.
    return TurboSpeeds::fromRawValue(static_cast<std::uint8_t>(12 - static_cast<int>(limit)));
}

namespace PreferenceKeys {
std::string preferences() { return applicationScoped(".preferences.v1"); }
std::string openLoopDelayMigration() { return applicationScoped(".open-loop-delay-default-v1"); }
std::string samplePosition() { return applicationScoped(".sample-position"); }
} // namespace PreferenceKeys

namespace {

// The record's JSON object; json() is its text.
nlohmann::json encoded(const AppPreferences& preferences) {
    // An endpoint gets a key only when it is set. A cleared endpoint therefore shows up in
    // changedKeys as a key that is gone, and it is erased from the stored record.
    nlohmann::json object = {
        {"reloadFiles", preferences.reloadFiles},
        {"delayTicks", preferences.delayTicks},
        {"turboLimit", rawValue(preferences.turboLimit)},
        {"useHandshake", preferences.useHandshake},
        {"useMDSHandshake", preferences.useMDSHandshake},
        {"useExtendedSDS", preferences.useExtendedSDS},
        {"sendSPS1UWName", preferences.sendSPS1UWName},
        {"deviceNumber", preferences.deviceNumber},
        {"receiveFormat", rawValue(preferences.receiveFormat)},
    };
    if (preferences.inputEndpointID) {
        object["inputEndpointID"] = *preferences.inputEndpointID;
    }
    if (preferences.outputEndpointID) {
        object["outputEndpointID"] = *preferences.outputEndpointID;
    }
    return object;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string_view textOf(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// The stored JSON object, when it decodes as a record.
std::optional<nlohmann::json> storedRecord(const std::optional<UserDefaultsValue>& stored) {
    if (!stored || !std::holds_alternative<Bytes>(*stored)) {
        return std::nullopt;
    }
    const std::string_view text = textOf(std::get<Bytes>(*stored));
    // The stored bytes must first decode as valid preferences. Only then is the raw object kept,
    // unknown keys included, so saveChanges can merge into it instead of replacing it.
    if (!AppPreferences::decode(text)) {
        return std::nullopt;
    }
    return boundedJSON(text, maximumDepth);
}

// The keys whose values differ (an endpoint that is none has no key).
std::vector<std::string> changedKeys(const nlohmann::json& current, const nlohmann::json& before) {
    std::vector<std::string> changed;
    // Lists the keys added or changed in current, then the keys present only in before. Clearing
    // outputEndpointID while raising delayTicks from 0 to 1 gives {"delayTicks",
    // "outputEndpointID"}.
    for (const auto& [key, value] : current.items()) {
        if (const auto found = before.find(key); found == before.end() || *found != value) {
            changed.push_back(key);
        }
    }
    for (const auto& [key, value] : before.items()) {
        if (!current.contains(key)) {
            changed.push_back(key);
        }
    }
    return changed;
}

// Every record holds these keys; an endpoint that is none has none.
bool alwaysWritten(const std::string& key) { return key != "inputEndpointID" && key != "outputEndpointID"; }

// The data without the Turbo active-sensing switch that an old version
// stored; none when it holds no such switch.
std::optional<Bytes> withoutOldSwitch(const Bytes& data) {
    auto object = boundedJSON(textOf(data), maximumDepth);
    // Returns a value only when the key was actually removed, so data without the switch causes no
    // rewrite.
    if (object && object->is_object() && object->erase("sendTurboActiveSensing") > 0) {
        try {
            return bytesOf(object->dump());
        } catch (const nlohmann::json::exception&) {
            // Not serialisable again: the data stays as it is.
        }
    }
    return std::nullopt;
}

} // namespace

std::string AppPreferences::json() const { return encoded(*this).dump(); }

std::optional<AppPreferences> AppPreferences::decode(std::string_view text) {
    const auto parsed = boundedJSON(text, maximumDepth);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    const nlohmann::json& object = *parsed;
    AppPreferences preferences;
    try {
        // An endpoint stored as null reads as none; any other non-integer, or an identifier
        // outside the int32 range, makes the record unreadable.
        const auto endpoint = [](const nlohmann::json& value) -> std::optional<std::int32_t> {
            if (value.is_null()) {
                return std::nullopt;
            }
            return integerField<std::int32_t>(value);
        };
        read(object, "inputEndpointID", [&](const auto& v) { preferences.inputEndpointID = endpoint(v); });
        read(object, "outputEndpointID", [&](const auto& v) { preferences.outputEndpointID = endpoint(v); });
        read(object, "reloadFiles", [&](const auto& v) { preferences.reloadFiles = booleanField(v); });
        read(object, "delayTicks", [&](const auto& v) { preferences.delayTicks = integerField<std::int64_t>(v); });
        read(object, "turboLimit", [&](const auto& v) { preferences.turboLimit = enumerationField(v, &q7::turboLimit); });
        read(object, "useHandshake", [&](const auto& v) { preferences.useHandshake = booleanField(v); });
        read(object, "useMDSHandshake", [&](const auto& v) { preferences.useMDSHandshake = booleanField(v); });
        read(object, "useExtendedSDS", [&](const auto& v) { preferences.useExtendedSDS = booleanField(v); });
        read(object, "sendSPS1UWName", [&](const auto& v) { preferences.sendSPS1UWName = booleanField(v); });
        // A deviceNumber outside 0…255 makes the record unreadable.
        read(object, "deviceNumber", [&](const auto& v) { preferences.deviceNumber = integerField<std::uint8_t>(v); });
        read(object, "receiveFormat",
             [&](const auto& v) { preferences.receiveFormat = enumerationField(v, &q7::receiveFormat); });
    } catch (const Undecodable&) {
        return std::nullopt;
    }
    return preferences;
}

// Replaces the stored record in full with this one, dropping any keys it does not hold.
void AppPreferences::save(UserDefaults& store) const { store.set(PreferenceKeys::preferences(), bytesOf(json())); }

void AppPreferences::saveChanges(UserDefaults& store, const AppPreferences& previous) const {
    const nlohmann::json current = encoded(*this);
    const nlohmann::json before = encoded(previous);
    // The update function receives the value stored at write time. changed is computed beforehand
    // from the two records, so only fields that differ between previous and this one are written
    // over.
    store.update(PreferenceKeys::preferences(), [current, changed = changedKeys(current, before)](
                                                    const std::optional<UserDefaultsValue>& stored) {
        std::optional<nlohmann::json> record = storedRecord(stored);
        if (!record) {
            // An absent, non-data or unreadable stored value is replaced by this whole record.
            return std::optional<UserDefaultsValue>(bytesOf(current.dump()));
        }
        for (const std::string& key : changed) {
            if (const auto found = current.find(key); found != current.end()) {
                (*record)[key] = *found;
            } else {
                record->erase(key);
            }
        }
        // A record written by an older version lacks the fields it did not know.
        for (const auto& [key, value] : current.items()) {
            if (alwaysWritten(key) && !record->contains(key)) {
                (*record)[key] = value;
            }
        }
        try {
            return std::optional<UserDefaultsValue>(bytesOf(record->dump()));
        } catch (const nlohmann::json::exception&) {
            // Not serialisable again: this record replaces it.
            return std::optional<UserDefaultsValue>(bytesOf(current.dump()));
        }
    });
}

AppPreferences AppPreferences::load(UserDefaults& store) {
    // The migration flag is read and then set before anything else, so the open-loop migration can
    // run only on the first load, even when that first load finds no record.
    const bool migrated = store.boolean(PreferenceKeys::openLoopDelayMigration());
    store.set(PreferenceKeys::openLoopDelayMigration(), true);
    std::optional<Bytes> data = store.data(PreferenceKeys::preferences());
    if (!data) {
        return {};
    }
    // An old version stored the Turbo active-sensing switch; drop it for good,
    // from the record as stored when the store writes.
    if (std::optional<Bytes> without = withoutOldSwitch(*data)) {
        data = std::move(without);
        // The update applies the removal again to whatever the store holds when it writes. It
        // leaves that value alone when the value holds no such switch or is not data.
        store.update(PreferenceKeys::preferences(), [](const std::optional<UserDefaultsValue>& stored) {
            if (stored && std::holds_alternative<Bytes>(*stored)) {
                if (std::optional<Bytes> rewritten = withoutOldSwitch(std::get<Bytes>(*stored))) {
                    return std::optional<UserDefaultsValue>(std::move(*rewritten));
                }
            }
            return stored;
        });
    }
    std::optional<AppPreferences> preferences = decode(textOf(*data));
    if (!preferences) {
        return {};
    }
    // Records from before the open-loop pause default get it once.
    if (!migrated && preferences->delayTicks == 0 && !preferences->useHandshake) {
        // A record with no delay and handshake off gets delayTicks 1. saveChanges is compared
        // against the decoded copy, so it writes only the delayTicks key.
        const AppPreferences stored = *preferences;
        preferences->delayTicks = 1;
        preferences->saveChanges(store, stored);
    }
    return *preferences;
}

} // namespace q7
