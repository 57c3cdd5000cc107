#pragma once

#include "core/base/Bytes.hpp"
#include "core/backup/ElektronDumpBank.hpp"
#include "core/backup/ElektronDumpCommand.hpp"
#include "core/backup/ElektronDumpRecordKey.hpp"
#include "core/backup/ElektronDumpValidationReport.hpp"
#include "core/sysex/ElektronSysEx.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace q7 {

// The kinds of Machinedrum dump record, by dump message identifier.
enum class MachinedrumDumpCommand : std::uint8_t { global = 0x50, kit = 0x52, pattern = 0x67, song = 0x69 };
template <>
inline constexpr bool isElektronDumpCommand<MachinedrumDumpCommand> = true;

using MachinedrumRecordKey = ElektronDumpRecordKey<MachinedrumDumpCommand>;

// The Machinedrum's one bank: global 0-7, kit 0-63, pattern 0-127, song 0-31.
enum class MachinedrumBankProfile { standard };

namespace MachinedrumBankProfiles {
inline constexpr std::array<MachinedrumBankProfile, 1> allCases = {MachinedrumBankProfile::standard};
std::optional<MachinedrumBankProfile> fromRawValue(std::string_view rawValue) noexcept;
} // namespace MachinedrumBankProfiles

std::string_view rawValue(MachinedrumBankProfile profile) noexcept;
const std::vector<MachinedrumRecordKey>& expectedKeys(MachinedrumBankProfile profile);
std::int64_t expectedRecordCount(MachinedrumBankProfile profile);

// One received Machinedrum dump record and what its checks found. The
// position does not take part in validity.
struct MachinedrumDumpValidation {
    MachinedrumDumpCommand command = MachinedrumDumpCommand::global;
    std::optional<std::uint8_t> encodedPosition;
    std::int64_t messageByteCount = 0;
    std::optional<std::int64_t> storedChecksum;
    std::optional<std::int64_t> calculatedChecksum;
    std::optional<std::int64_t> storedDocumentLength;
    std::int64_t requiredDocumentLength = 0;
    bool hasCompleteSysExEnvelope = false;

    bool checksumIsValid() const noexcept { return storedChecksum && calculatedChecksum && *storedChecksum == *calculatedChecksum; }
    bool documentLengthIsValid() const noexcept { return storedDocumentLength == requiredDocumentLength; }
    bool isValid() const noexcept { return hasCompleteSysExEnvelope && checksumIsValid() && documentLengthIsValid(); }

    friend bool operator==(const MachinedrumDumpValidation&, const MachinedrumDumpValidation&) = default;
};

// The Machinedrum layer of the shared validation and repair code.
struct MachinedrumDumpTraits {
    using Command = MachinedrumDumpCommand;
    using Validation = MachinedrumDumpValidation;
    using Profile = MachinedrumBankProfile;

    static constexpr std::uint8_t product = rawValue(ElektronProduct::machinedrum);
    static constexpr std::string_view warningOpening = "Machinedrum backup incomplete: ";
    static constexpr std::string_view warningClosing = ". Re-receive or repair the backup.";
    static constexpr bool infersBank = false;
    static constexpr bool hasEMSBank = false;

    static std::optional<Validation> validate(ByteSpan message) noexcept;
    static const ElektronDumpBank<Command>& bank(Profile profile);
    // Messages other than records that a repaired backup keeps: none.
    static bool keepsOtherMessage(Profile, ByteSpan) noexcept { return false; }
};

using MachinedrumDumpValidationReport = ElektronDumpValidationReport<MachinedrumDumpTraits>;

namespace MachinedrumDumpValidator {

// The record's checks, or nothing when the message is no Machinedrum dump record.
std::optional<MachinedrumDumpValidation> validate(ByteSpan message) noexcept;

// Every record; judged against the standard bank when the records include all
// four commands, else with no expected count and counts of 0.
MachinedrumDumpValidationReport validate(std::span<const Bytes> messages);

MachinedrumDumpValidationReport validateBackup(std::span<const Bytes> messages, MachinedrumBankProfile profile);

} // namespace MachinedrumDumpValidator
} // namespace q7
