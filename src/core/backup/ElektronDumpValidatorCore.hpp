#pragma once

#include "core/base/Bytes.hpp"
#include "core/backup/ElektronDumpBank.hpp"
#include "core/backup/ElektronDumpRecordKey.hpp"
#include "core/backup/ElektronDumpRecordLayout.hpp"
#include "core/backup/ElektronDumpValidationReport.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// What the Machinedrum and Monomachine validators and repair plans share.
// Each device supplies a traits type (MachinedrumDumpTraits,
// MonomachineDumpTraits):
//   Command, Validation, Profile                  its own types
//   product                                       its product byte
//   validate(ByteSpan) -> optional<Validation>    the single-message check
//   bank(Profile) -> const ElektronDumpBank<Command>&
//   warningOpening, warningClosing                its corrective-warning sentence
//   keepsOtherMessage(Profile, ByteSpan)          messages other than records that a repair keeps
//   infersBank, hasEMSBank                        whether it has inferredProfile(messages) and an ems bank
namespace q7::ElektronDumpValidatorCore {

// A message recognised as a dump record of the product, with its fields.
template <ElektronDumpCommand C>
struct RecordReading {
    C command;
    ElektronDumpRecordLayout::Fields fields;
};

// Nothing unless the message opens with the product's dump header and one of the four dump identifiers.
template <ElektronDumpCommand C>
std::optional<RecordReading<C>> readRecord(ByteSpan message, std::uint8_t product) noexcept {
    const auto identifier = ElektronDumpRecordLayout::dumpIdentifier(message, product);
    const auto command = identifier ? dumpCommand<C>(*identifier) : std::nullopt;
    if (!command) {
        return std::nullopt;
    }
    return RecordReading<C>{*command, ElektronDumpRecordLayout::read(message)};
}

// The key of a recognised record; nothing when it is too short to carry a position.
template <typename Validation>
auto recordKey(const Validation& record) -> std::optional<ElektronDumpRecordKey<decltype(record.command)>> {
    if (!record.encodedPosition) {
        return std::nullopt;
    }
    return ElektronDumpRecordKey<decltype(record.command)>{record.command, *record.encodedPosition};
}

// Every recognised record, in message order.
template <typename Traits>
std::vector<typename Traits::Validation> records(std::span<const Bytes> messages) {
    std::vector<typename Traits::Validation> recognised;
    for (const Bytes& message : messages) {
        if (auto record = Traits::validate(message)) {
            recognised.push_back(std::move(*record));
        }
    }
    return recognised;
}

template <typename Validation>
bool includesEveryCommand(const std::vector<Validation>& records) {
    using Command = decltype(Validation::command);
    std::array<bool, allDumpCommands<Command>.size()> seen{};
    for (const Validation& record : records) {
        seen[commandIndex(record.command)] = true;
    }
    return std::all_of(seen.begin(), seen.end(), [](bool s) { return s; });
}

// The records alone, when no bank can be applied.
template <typename Traits>
ElektronDumpValidationReport<Traits> unjudged(std::vector<typename Traits::Validation> records) {
    return {std::move(records), std::nullopt, 0, 0, 0};
}

// The records judged against a bank. A damaged record still counts as present
// for its key; records without a position only take part as invalid records.
template <typename Traits>
ElektronDumpValidationReport<Traits> judged(std::vector<typename Traits::Validation> records,
                                            const ElektronDumpBank<typename Traits::Command>& bank) {
    std::vector<std::int64_t> countPerKey(bank.size(), 0);
    std::int64_t unexpected = 0;
    for (const auto& record : records) {
        const auto key = recordKey(record);
        if (!key) {
            continue;
        }
        if (const auto index = bank.indexOf(*key)) {
            ++countPerKey[*index];
        } else {
            ++unexpected;
        }
    }
    std::int64_t missing = 0;
    std::int64_t duplicate = 0;
    for (const std::int64_t count : countPerKey) {
        missing += count == 0 ? 1 : 0;
        duplicate += count > 1 ? count - 1 : 0;
    }
    return {std::move(records), static_cast<std::int64_t>(bank.size()), missing, duplicate, unexpected};
}

template <typename Traits>
ElektronDumpValidationReport<Traits> validateBackup(std::span<const Bytes> messages, typename Traits::Profile profile) {
    return judged<Traits>(records<Traits>(messages), Traits::bank(profile));
}

} // namespace q7::ElektronDumpValidatorCore
