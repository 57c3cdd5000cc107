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

// The kinds of Monomachine dump record, by dump message identifier.
enum class MonomachineDumpCommand : std::uint8_t { global = 0x50, kit = 0x52, pattern = 0x67, song = 0x69 };
template <>
inline constexpr bool isElektronDumpCommand<MonomachineDumpCommand> = true;

using MonomachineRecordKey = ElektronDumpRecordKey<MonomachineDumpCommand>;

// The Monomachine's banks: global 0-7, kit 0-127, pattern 0-127 and 24 songs
// (stock) or 12 songs (EMS).
enum class MonomachineBankProfile { stock, ems };

namespace MonomachineBankProfiles {
inline constexpr std::array<MonomachineBankProfile, 2> allCases = {MonomachineBankProfile::stock,
                                                                   MonomachineBankProfile::ems};
std::optional<MonomachineBankProfile> fromRawValue(std::string_view rawValue) noexcept;
} // namespace MonomachineBankProfiles

std::string_view rawValue(MonomachineBankProfile profile) noexcept;
std::string_view displayName(MonomachineBankProfile profile) noexcept;
std::int64_t songCount(MonomachineBankProfile profile) noexcept;
const std::vector<MonomachineRecordKey>& expectedKeys(MonomachineBankProfile profile);
std::int64_t expectedRecordCount(MonomachineBankProfile profile);

// One received Monomachine dump record and what its checks found. The stored
// checksum is accepted with or without the position byte in the sum.
struct MonomachineDumpValidation {
    MonomachineDumpCommand command = MonomachineDumpCommand::global;
    std::optional<std::uint8_t> encodedPosition;
    std::int64_t messageByteCount = 0;
    std::optional<std::int64_t> storedChecksum;
    std::optional<std::int64_t> calculatedChecksumIncludingPosition;
    std::optional<std::int64_t> calculatedPayloadOnlyChecksum;
    std::optional<std::int64_t> storedDocumentLength;
    std::int64_t requiredDocumentLength = 0;
    bool hasCompleteSysExEnvelope = false;

    bool checksumIsValid() const noexcept {
        return storedChecksum && (storedChecksum == calculatedChecksumIncludingPosition ||
                                  storedChecksum == calculatedPayloadOnlyChecksum);
    }
    bool documentLengthIsValid() const noexcept { return storedDocumentLength == requiredDocumentLength; }
    bool isValid() const noexcept { return hasCompleteSysExEnvelope && checksumIsValid() && documentLengthIsValid(); }

    friend bool operator==(const MonomachineDumpValidation&, const MonomachineDumpValidation&) = default;
};

// The Monomachine layer of the shared validation and repair code.
struct MonomachineDumpTraits {
    using Command = MonomachineDumpCommand;
    using Validation = MonomachineDumpValidation;
    using Profile = MonomachineBankProfile;

    static constexpr std::uint8_t product = rawValue(ElektronProduct::monomachine);
    static constexpr std::string_view warningOpening = "Monomachine backup incomplete: ";
    static constexpr std::string_view warningClosing = ". Re-receive the backup.";
    static constexpr bool infersBank = true;
    static constexpr bool hasEMSBank = true;

    static std::optional<Validation> validate(ByteSpan message) noexcept;
    static const ElektronDumpBank<Command>& bank(Profile profile);
    static std::optional<Profile> inferredProfile(std::span<const Bytes> messages);
    // A repaired EMS backup keeps the capture's EMS bank extension messages in place.
    static bool keepsOtherMessage(Profile profile, ByteSpan message) noexcept;
};

using MonomachineDumpValidationReport = ElektronDumpValidationReport<MonomachineDumpTraits>;

namespace MonomachineDumpValidator {

// The record's checks, or nothing when the message is no Monomachine dump record.
std::optional<MonomachineDumpValidation> validate(ByteSpan message) noexcept;

// Every record; judged against the inferred bank when there is one, else with
// no expected count and counts of 0.
MonomachineDumpValidationReport validate(std::span<const Bytes> messages);

MonomachineDumpValidationReport validateBackup(std::span<const Bytes> messages, MonomachineBankProfile profile);

// A message of at least 8 bytes that opens F0 00 20 3C 03, ends with F7 and
// has 0x63 or 0x6F at index 6; only a Monomachine with the EMS bank sends it.
bool isEMSBankExtension(ByteSpan message) noexcept;

// ems as soon as the capture holds an EMS bank extension message; stock when
// its records include all four commands and a song at position 12 or above;
// otherwise nothing.
std::optional<MonomachineBankProfile> inferredProfile(std::span<const Bytes> messages);

} // namespace MonomachineDumpValidator
} // namespace q7
