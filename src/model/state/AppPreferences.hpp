#pragma once

#include "core/turbo/TurboSpeed.hpp"
#include "platform/defaults/UserDefaults.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace q7 {

// The user's settings, stored as one JSON object under one key.
struct AppPreferences {
    // The highest TurboMIDI speed a negotiation may ask for, fastest first.
    enum class TurboLimit { none, x20, x16, x13_3, x10, x8, x6_7, x5, x4, x3_3, x2, x1 };

    // What received SDS samples become.
    enum class ReceiveFormat { rawSDS, wav, aiff, none };

    std::optional<std::int32_t> inputEndpointID{};
    std::optional<std::int32_t> outputEndpointID{};
    bool reloadFiles = false;
    std::int64_t delayTicks = 1; // pause after each raw message, in 1/60 s
    TurboLimit turboLimit = TurboLimit::none;
    bool useHandshake = false;
    bool useMDSHandshake = false;
    bool useExtendedSDS = false;
    bool sendSPS1UWName = false;
    std::uint8_t deviceNumber = 0;
    ReceiveFormat receiveFormat = ReceiveFormat::rawSDS;

    // The stored record, or the defaults when there is none or it cannot be
    // decoded. Marks the one-time delay migration as done and drops a key of
    // an old version, writing the store when either changes the record.
    static AppPreferences load(UserDefaults& store);
    // Stores the record as JSON.
    void save(UserDefaults& store) const;
    // Stores the fields in which the record differs from previous into the
    // record as the store holds it when it writes, so that fields another
    // instance changed meanwhile are kept, and the fields the stored record
    // lacks (an older version wrote it); a stored record that cannot be
    // decoded is replaced by this one whole.
    void saveChanges(UserDefaults& store, const AppPreferences& previous) const;

    // The JSON object; none when the data is no such record.
    std::string json() const;
    static std::optional<AppPreferences> decode(std::string_view json);

    friend bool operator==(const AppPreferences&, const AppPreferences&) = default;
};

inline constexpr std::array allTurboLimits{
    AppPreferences::TurboLimit::none, AppPreferences::TurboLimit::x20,  AppPreferences::TurboLimit::x16,
    AppPreferences::TurboLimit::x13_3, AppPreferences::TurboLimit::x10, AppPreferences::TurboLimit::x8,
    AppPreferences::TurboLimit::x6_7, AppPreferences::TurboLimit::x5,  AppPreferences::TurboLimit::x4,
    AppPreferences::TurboLimit::x3_3, AppPreferences::TurboLimit::x2,  AppPreferences::TurboLimit::x1,
};
inline constexpr std::array allReceiveFormats{AppPreferences::ReceiveFormat::rawSDS, AppPreferences::ReceiveFormat::wav,
                                              AppPreferences::ReceiveFormat::aiff, AppPreferences::ReceiveFormat::none};

// "None", "x20", ..., "x13.3", ...; also the identifier of a choice.
std::string_view rawValue(AppPreferences::TurboLimit limit) noexcept;
// "SDS", "WAV", "AIFF", "None".
std::string_view rawValue(AppPreferences::ReceiveFormat format) noexcept;
// The settings form's label: "Raw SysEx" for none, else the raw value.
std::string_view displayName(AppPreferences::ReceiveFormat format) noexcept;
std::optional<AppPreferences::TurboLimit> turboLimit(std::string_view raw) noexcept;
std::optional<AppPreferences::ReceiveFormat> receiveFormat(std::string_view raw) noexcept;

// The speed a limit allows; none for no limit.
std::optional<TurboSpeed> turboSpeed(AppPreferences::TurboLimit limit) noexcept;

namespace PreferenceKeys {
// The application identifier followed by ".preferences.v1" and so on.
std::string preferences();
std::string openLoopDelayMigration();
std::string samplePosition();
} // namespace PreferenceKeys

} // namespace q7
