#pragma once

#include "core/base/Bytes.hpp"
#include "core/backup/ElektronDumpRecordKey.hpp"
#include "core/backup/ElektronDumpRecordLayout.hpp"
#include "core/backup/ElektronDumpValidatorCore.hpp"
#include "core/backup/RepairedBackupContents.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace q7 {

// What must be asked again to turn one device's capture into a complete
// backup, and how the replies are put in. The Machinedrum and Monomachine
// plans are this one type over each device's traits (see
// ElektronDumpValidatorCore.hpp); a Monomachine plan also infers its bank.
template <typename Traits>
struct ElektronDeviceBackupRepairPlan {
    using Device = Traits;
    using Command = typename Traits::Command;
    using Key = ElektronDumpRecordKey<Command>;
    using Profile = typename Traits::Profile;
    using Replacements = std::map<Key, Bytes>;

    std::vector<Key> targets;          // keys without a valid record, in key order
    std::uint8_t deviceID = 0;         // device byte of the requests
    std::int64_t expectedRecordCount = 0;
    Profile profile{};
    bool requiresNormalization = false; // the repaired backup drops or merges captured records

    // Nothing when the capture needs no repair: every expected key has a valid
    // record, none has two, and no record lies outside the bank.
    static std::optional<ElektronDeviceBackupRepairPlan> make(std::span<const Bytes> messages, Profile profile,
                                                              std::uint8_t fallbackDeviceID);

    // With the bank inferred from the capture; nothing when none can be.
    static std::optional<ElektronDeviceBackupRepairPlan> make(std::span<const Bytes> messages,
                                                              std::uint8_t fallbackDeviceID)
        requires Traits::infersBank
    {
        const auto inferred = Traits::inferredProfile(messages);
        return inferred ? make(messages, *inferred, fallbackDeviceID) : std::nullopt;
    }

    static std::optional<Profile> inferredProfile(std::span<const Bytes> messages)
        requires Traits::infersBank
    {
        return Traits::inferredProfile(messages);
    }

    bool usesEMSBankProfile() const noexcept
        requires Traits::hasEMSBank
    {
        return profile == Profile::ems;
    }

    // The 9-byte request for the key's record. Nothing when the key's position
    // or the device byte is 0x80 or above: no request can carry them.
    std::optional<Bytes> request(const Key& key) const;

    // The key of a record of this device; nothing for any other message and
    // for a record too short to carry a position.
    static std::optional<Key> key(ByteSpan message);
    // True for a key the bank holds a record for.
    bool isInBank(const Key& key) const { return Traits::bank(profile).indexOf(key).has_value(); }

    // The repaired backup: one valid record per expected key that has one, in
    // the capture's order, with the records of keys the capture lacked put
    // into key order. A replacement counts when its key is in the bank and its
    // message is a valid record; its own command and position are not compared
    // with its key. The contents say what else the list keeps.
    std::vector<Bytes> applying(const Replacements& replacements, std::span<const Bytes> messages,
                                RepairedBackupContents contents = RepairedBackupContents::bankOnly) const;

    friend bool operator==(const ElektronDeviceBackupRepairPlan&, const ElektronDeviceBackupRepairPlan&) = default;
};

namespace ElektronDeviceBackupRepair {

inline constexpr std::uint8_t highestDeviceID = 0x7F;

// The most frequent device byte, the smaller on a tie; nothing when none was counted.
inline std::optional<std::uint8_t> mostFrequentDevice(const std::array<std::int64_t, 128>& counts) {
    const auto most = std::max_element(counts.begin(), counts.end());
    if (*most == 0) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(most - counts.begin());
}

} // namespace ElektronDeviceBackupRepair

template <typename Traits>
std::optional<ElektronDeviceBackupRepairPlan<Traits>>
ElektronDeviceBackupRepairPlan<Traits>::make(std::span<const Bytes> messages, Profile profile,
                                             std::uint8_t fallbackDeviceID) {
    const auto& bank = Traits::bank(profile);
    std::vector<std::int64_t> countPerKey(bank.size(), 0);
    std::vector<bool> hasValidRecord(bank.size(), false);
    std::array<std::int64_t, 128> deviceCounts{};
    bool hasStrayRecord = false;
    for (const Bytes& message : messages) {
        const auto record = Traits::validate(message);
        if (!record) {
            continue;
        }
        const auto recordKey = ElektronDumpValidatorCore::recordKey(*record);
        const auto index = recordKey ? bank.indexOf(*recordKey) : std::nullopt;
        if (!index) {
            hasStrayRecord = true;
            continue;
        }
        ++countPerKey[*index];
        hasValidRecord[*index] = hasValidRecord[*index] || record->isValid();
        ++deviceCounts[message[5]]; // a recognised record's device byte is below 0x80
    }

    ElektronDeviceBackupRepairPlan plan;
    for (std::size_t i = 0; i < bank.size(); ++i) {
        if (!hasValidRecord[i]) {
            plan.targets.push_back(bank.keys()[i]);
        }
    }
    plan.requiresNormalization =
        hasStrayRecord || std::any_of(countPerKey.begin(), countPerKey.end(), [](std::int64_t c) { return c > 1; });
    if (!plan.requiresNormalization && plan.targets.empty()) {
        return std::nullopt;
    }
    plan.deviceID = ElektronDeviceBackupRepair::mostFrequentDevice(deviceCounts)
                        .value_or(std::min(fallbackDeviceID, ElektronDeviceBackupRepair::highestDeviceID));
    plan.expectedRecordCount = static_cast<std::int64_t>(bank.size());
    plan.profile = profile;
    return plan;
}

template <typename Traits>
std::optional<Bytes> ElektronDeviceBackupRepairPlan<Traits>::request(const Key& key) const {
    return ElektronDumpRecordLayout::request(Traits::product, deviceID, requestIdentifier(key.command), key.position);
}

template <typename Traits>
auto ElektronDeviceBackupRepairPlan<Traits>::key(ByteSpan message) -> std::optional<Key> {
    const auto record = Traits::validate(message);
    return record ? ElektronDumpValidatorCore::recordKey(*record) : std::nullopt;
}

template <typename Traits>
std::vector<Bytes> ElektronDeviceBackupRepairPlan<Traits>::applying(const Replacements& replacements,
                                                                   std::span<const Bytes> messages,
                                                                   RepairedBackupContents contents) const {
    const auto& bank = Traits::bank(profile);

    // The record chosen for each expected key: the capture's first valid one,
    // unless a valid replacement was received.
    std::vector<const Bytes*> chosen(bank.size(), nullptr);
    std::vector<std::optional<std::size_t>> placeInBank(messages.size());
    std::vector<bool> isRecord(messages.size(), false);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto record = Traits::validate(messages[i]);
        if (!record) {
            continue;
        }
        isRecord[i] = true;
        const auto recordKey = ElektronDumpValidatorCore::recordKey(*record);
        placeInBank[i] = recordKey ? bank.indexOf(*recordKey) : std::nullopt;
        if (placeInBank[i] && record->isValid() && chosen[*placeInBank[i]] == nullptr) {
            chosen[*placeInBank[i]] = &messages[i];
        }
    }
    for (const auto& [replacementKey, message] : replacements) {
        const auto index = bank.indexOf(replacementKey);
        const auto record = index ? Traits::validate(message) : std::nullopt;
        if (record && record->isValid()) {
            chosen[*index] = &message;
        }
    }

    // First pass: the chosen record at the place of each key's first record;
    // later records of a key are dropped, and so are records outside the bank
    // or without a position and other messages, unless the contents keep them.
    struct Entry {
        const Bytes* message;
        std::optional<std::size_t> placeInBank;
    };
    std::vector<Entry> firstPass;
    std::vector<bool> reached(bank.size(), false);
    const bool keepsOtherMessages = contents == RepairedBackupContents::bankAndOtherMessages;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (const auto index = placeInBank[i]) {
            const bool first = !reached[*index];
            reached[*index] = true;
            if (first && chosen[*index] != nullptr) {
                firstPass.push_back({chosen[*index], index});
            }
        } else if (keepsOtherMessages || (!isRecord[i] && Traits::keepsOtherMessage(profile, messages[i]))) {
            firstPass.push_back({&messages[i], std::nullopt});
        }
    }

    // Second pass: each record of a key the capture lacked goes before the
    // first entry whose key sorts after it, or to the end. Keys are compared by
    // their place in the bank, which is key order; entries without a key are
    // passed over. The lacking keys are taken in bank order, each once.
    std::vector<Bytes> output;
    output.reserve(firstPass.size() + bank.size());
    std::size_t nextInBank = 0;
    const auto insertLackingBelow = [&](std::size_t limit) {
        for (; nextInBank < limit; ++nextInBank) {
            if (!reached[nextInBank] && chosen[nextInBank] != nullptr) {
                output.push_back(*chosen[nextInBank]);
            }
        }
    };
    for (const Entry& entry : firstPass) {
        if (entry.placeInBank) {
            insertLackingBelow(*entry.placeInBank);
        }
        output.push_back(*entry.message);
    }
    insertLackingBelow(bank.size());
    return output;
}

} // namespace q7
