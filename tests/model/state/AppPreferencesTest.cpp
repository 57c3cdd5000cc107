/*
 * These tests check how AppPreferences is read from and written to an in-memory user-defaults
 * store under its JSON preferences key. Loading decodes the stored record and falls back to the
 * defaults when the record cannot be decoded, and it leaves the stored bytes alone in that case. A
 * separate flag key records whether the one-time open-loop delay migration has run. Saving changes
 * merges the fields that changed into whatever record is already stored. The tests also cover
 * dropping a retired key, leaving out empty endpoints, and the Turbo-limit and receive-format name
 * tables.
 */
#include "model/state/AppPreferences.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace q7 {
namespace {

// Writes raw bytes under the preferences key without going through AppPreferences, so a test can
// plant malformed, foreign or older records.
void storeJSON(InMemoryUserDefaults& store, const std::string& json) {
    store.set(PreferenceKeys::preferences(), Bytes(json.begin(), json.end()));
}

// Gives an empty string when nothing is stored, so callers can compare text without first checking
// whether the key exists.
std::string storedJSON(const InMemoryUserDefaults& store) {
    const auto data = store.data(PreferenceKeys::preferences());
    return data ? std::string(data->begin(), data->end()) : std::string();
}

// Loading from an empty store must not persist a default record; the only key it writes is the
// migration flag, set to true.
TEST(AppPreferences, AnEmptyStoreGivesTheDefaultsAndOnlyTheMigrationFlag) {
    InMemoryUserDefaults store;
    EXPECT_EQ(AppPreferences::load(store), AppPreferences{});
    const auto contents = store.contents();
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(contents.begin()->first, PreferenceKeys::openLoopDelayMigration());
    EXPECT_EQ(contents.begin()->second, UserDefaultsValue(true));
}

TEST(AppPreferences, StoredRecordsLoadOrFallBack) {
    const AppPreferences defaults;
    struct Case {
        std::string name;
        std::string json;
        std::optional<AppPreferences> expected; // none: the defaults
    };
    // Uses edge values so a round trip through json() has to keep each one: a negative input
    // endpoint, the largest signed 32-bit output endpoint, and a receive format of none.
    AppPreferences full{.inputEndpointID = -7, .outputEndpointID = 2147483647, .reloadFiles = true, .delayTicks = 30,
                        .turboLimit = AppPreferences::TurboLimit::x13_3, .useHandshake = true, .useMDSHandshake = true,
                        .useExtendedSDS = true, .sendSPS1UWName = true, .deviceNumber = 127,
                        .receiveFormat = AppPreferences::ReceiveFormat::none};
    // Taken together these cases set the accepted ranges. The device number must be 0…255, so 256
    // and -1 fail. Endpoints must fit a signed 32-bit value, so 2147483648 fails. A real number is
    // accepted only when it is whole, so 4.0 becomes 4 while 1.5 fails. A null endpoint counts as
    // absent. Nesting eight arrays deep fails, and two million unclosed brackets must fail rather
    // than crash.
    const Case cases[] = {
        {"empty object", "{}", defaults},
        {"every field", full.json(), full},
        {"unknown keys are ignored", R"({"delayTicks":3,"somethingElse":[1,2]})",
         AppPreferences{.delayTicks = 3}},
        {"unknown Turbo limit", R"({"turboLimit":"x12"})", std::nullopt},
        {"unknown receive format", R"({"receiveFormat":"MP3"})", std::nullopt},
        {"Boolean as number", R"({"useHandshake":1})", std::nullopt},
        {"number as string", R"({"delayTicks":"3"})", std::nullopt},
        {"device number above a byte", R"({"deviceNumber":256})", std::nullopt},
        {"negative device number", R"({"deviceNumber":-1})", std::nullopt},
        {"endpoint outside 32 bits", R"({"inputEndpointID":2147483648})", std::nullopt},
        {"integer outside 64 bits", R"({"delayTicks":18446744073709551616})", std::nullopt},
        {"fractional ticks", R"({"delayTicks":1.5})", std::nullopt},
        {"whole real ticks", R"({"delayTicks":4.0})", AppPreferences{.delayTicks = 4}},
        {"not JSON", "{delayTicks", std::nullopt},
        {"an array", "[1]", std::nullopt},
        {"null endpoint", R"({"inputEndpointID":null})", defaults},
        {"nested deeper than a record", R"({"delayTicks":3,"somethingElse":[[[[[[[[1]]]]]]]]})", std::nullopt},
        {"nested without end", R"({"somethingElse":)" + std::string(2'000'000, '['), std::nullopt},
    };
    // Each case first sets the migration flag, so the one-time delay migration cannot change
    // delayTicks and the case tests decoding alone.
    for (const Case& c : cases) {
        InMemoryUserDefaults store;
        store.set(PreferenceKeys::openLoopDelayMigration(), true);
        storeJSON(store, c.json);
        EXPECT_EQ(AppPreferences::load(store), c.expected.value_or(defaults)) << c.name;
        // This holds for every case, decodable or not: none of these records contains the retired
        // key, so loading has nothing to rewrite.
        EXPECT_EQ(storedJSON(store), c.json) << c.name << ": a load never rewrites what it cannot read";
    }
}

TEST(AppPreferences, TheOpenLoopDelayMigratesOnce) {
    struct Case {
        bool migrated;
        bool handshake;
        std::int64_t loadedTicks;
    };
    // Each case saves a zero delay. When the migration has not run and there is no handshake, the
    // zero becomes 1 tick. With the handshake on, it stays 0, and once the flag is set it also
    // stays 0. The second load must agree, which shows the result lasts across loads.
    const Case cases[] = {{false, false, 1}, {false, true, 0}, {true, false, 0}};
    for (const Case& c : cases) {
        InMemoryUserDefaults store;
        if (c.migrated) {
            store.set(PreferenceKeys::openLoopDelayMigration(), true);
        }
        AppPreferences{.delayTicks = 0, .useHandshake = c.handshake}.save(store);
        EXPECT_EQ(AppPreferences::load(store).delayTicks, c.loadedTicks);
        EXPECT_EQ(AppPreferences::load(store).delayTicks, c.loadedTicks) << "a second load keeps it";
    }
}

// The retired key sendTurboActiveSensing is removed from the stored JSON on load, while the known
// fields beside it are kept and load normally.
TEST(AppPreferences, AnOldKeyIsDroppedFromTheStore) {
    InMemoryUserDefaults store;
    store.set(PreferenceKeys::openLoopDelayMigration(), true);
    storeJSON(store, R"({"delayTicks":9,"sendTurboActiveSensing":true,"useHandshake":true})");
    const AppPreferences loaded = AppPreferences::load(store);
    EXPECT_EQ(loaded.delayTicks, 9);
    EXPECT_TRUE(loaded.useHandshake);
    EXPECT_EQ(storedJSON(store).find("sendTurboActiveSensing"), std::string::npos);
    EXPECT_NE(storedJSON(store).find("\"delayTicks\":9"), std::string::npos);
}

// Only the fields that differ from the previous record replace those of the
// stored one; keys this version does not know stay, and fields the stored
// record lacks (an older version wrote it) get this record's values. A
// stored record that cannot be decoded, or none, is replaced by the whole
// record.
TEST(AppPreferences, SavingChangesReplacesOnlyTheChangedFieldsOfTheStoredRecord) {
    // Previous and current differ only in the input endpoint, which is cleared, and the device
    // number, which becomes 9. These are the two fields saveChanges treats as changed.
    const AppPreferences previous{.inputEndpointID = 4, .outputEndpointID = 5, .useHandshake = true};
    AppPreferences current = previous;
    current.inputEndpointID.reset();
    current.deviceNumber = 9;
    // A record's JSON with some keys changed (null: left out).
    const auto recordWith = [](const AppPreferences& record, const nlohmann::json& changes) {
        nlohmann::json object = nlohmann::json::parse(record.json());
        for (const auto& [key, value] : changes.items()) {
            if (value.is_null()) {
                object.erase(key);
            } else {
                object[key] = value;
            }
        }
        return object.dump();
    };
    struct Case {
        const char* what;
        std::optional<std::string> stored;
        std::optional<std::string> expected; // none: the whole current record
    };
    // In the conflict case the stored deviceNumber is 2 while previous had the default, so the
    // store changed the same field that current changes, and the whole current record wins. The
    // output endpoint did not change between previous and current, so its absence in the store
    // survives.
    const Case cases[] = {
        {"another field changed elsewhere", recordWith(previous, {{"useExtendedSDS", true}, {"futureKey", {1}}}),
         recordWith(current, {{"useExtendedSDS", true}, {"futureKey", {1}}})},
        {"the changed field changed elsewhere too", recordWith(previous, {{"deviceNumber", 2}}), std::nullopt},
        {"an output deselected elsewhere stays deselected", recordWith(previous, {{"outputEndpointID", nullptr}}),
         recordWith(current, {{"outputEndpointID", nullptr}})},
        {"fields an older version did not write",
         recordWith(previous, {{"receiveFormat", nullptr}, {"sendSPS1UWName", nullptr}, {"useExtendedSDS", true}}),
         recordWith(current, {{"useExtendedSDS", true}})},
        {"undecodable", R"({"turboLimit":"x12","useExtendedSDS":true})", std::nullopt},
        {"not JSON", "{deviceNumber", std::nullopt},
        {"nothing stored", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        InMemoryUserDefaults store;
        if (c.stored) {
            storeJSON(store, *c.stored);
        }
        current.saveChanges(store, previous);
        // Both sides are parsed before comparing, so key order and spacing in the saved text do
        // not matter.
        EXPECT_EQ(nlohmann::json::parse(storedJSON(store)), nlohmann::json::parse(c.expected.value_or(current.json())))
            << c.what;
    }
}

// An empty endpoint produces no key at all, and decoding that text gives back an empty optional,
// not a zero.
TEST(AppPreferences, EndpointsAreLeftOutWhenNone) {
    const std::string json = AppPreferences{.outputEndpointID = 4}.json();
    EXPECT_EQ(json.find("inputEndpointID"), std::string::npos);
    const auto decoded = AppPreferences::decode(json);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->inputEndpointID);
    EXPECT_EQ(decoded->outputEndpointID, 4);
}

// A limit of none has no Turbo speed. Every limit in allTurboLimits must round-trip through its
// raw string, and the raw value and display name of a receive format can differ.
TEST(AppPreferences, LimitsAndFormats) {
    EXPECT_FALSE(turboSpeed(AppPreferences::TurboLimit::none));
    EXPECT_EQ(turboSpeed(AppPreferences::TurboLimit::x13_3), TurboSpeed::x13Point3);
    EXPECT_EQ(turboSpeed(AppPreferences::TurboLimit::x1), TurboSpeed::x1);
    EXPECT_EQ(turboSpeed(AppPreferences::TurboLimit::x20), TurboSpeed::x20);
    for (const auto limit : allTurboLimits) {
        EXPECT_EQ(turboLimit(rawValue(limit)), limit);
    }
    EXPECT_EQ(rawValue(AppPreferences::TurboLimit::x6_7), "x6.7");
    EXPECT_EQ(rawValue(AppPreferences::ReceiveFormat::none), "None");
    EXPECT_EQ(displayName(AppPreferences::ReceiveFormat::none), "Raw SysEx");
    EXPECT_EQ(displayName(AppPreferences::ReceiveFormat::rawSDS), "SDS");
}

} // namespace
} // namespace q7
