/*
 * Supplies the Machinedrum layer of the shared dump validation: the name of its one bank profile,
 * its one fixed bank, and the single-message check that copies a recognised record's fields into a
 * MachinedrumDumpValidation. The capture-level validate judges the records against the standard
 * bank only when all four commands appear. Otherwise it returns the records unjudged.
 * validateBackup always judges against the bank of the profile it is given.
 */
#include "core/backup/MachinedrumDumpValidator.hpp"

#include "core/backup/ElektronDumpValidatorCore.hpp"
#include "core/base/EnumCases.hpp"

namespace q7 {

std::optional<MachinedrumBankProfile> MachinedrumBankProfiles::fromRawValue(std::string_view rawValue) noexcept {
    return caseWithRawValue(allCases, rawValue);
}

std::string_view rawValue(MachinedrumBankProfile profile) noexcept {
    switch (profile) {
    case MachinedrumBankProfile::standard: return "standard";
    }
    // Reached only for a value outside the enumeration, and gives an empty view.
    return {};
}

const std::vector<MachinedrumRecordKey>& expectedKeys(MachinedrumBankProfile profile) {
    return MachinedrumDumpTraits::bank(profile).keys();
}

std::int64_t expectedRecordCount(MachinedrumBankProfile profile) {
    return static_cast<std::int64_t>(MachinedrumDumpTraits::bank(profile).size());
}

std::optional<MachinedrumDumpValidation> MachinedrumDumpTraits::validate(ByteSpan message) noexcept {
    // Nothing unless the message carries the Machinedrum product byte and one of the dump
    // identifiers.
    const auto reading = ElektronDumpValidatorCore::readRecord<Command>(message, product);
    if (!reading) {
        return std::nullopt;
    }
    const auto& fields = reading->fields;
    // fields.checksumFromPosition becomes the one calculated checksum compared with the stored
    // checksum.
    return MachinedrumDumpValidation{reading->command,
                                     fields.encodedPosition,
                                     fields.messageByteCount,
                                     fields.storedChecksum,
                                     fields.checksumFromPosition,
                                     fields.storedDocumentLength,
                                     fields.requiredDocumentLength,
                                     fields.hasCompleteSysExEnvelope};
}

const ElektronDumpBank<MachinedrumDumpCommand>& MachinedrumDumpTraits::bank(Profile profile) {
    // Built once on first use: 8 globals, 64 kits, 128 patterns and 32 songs.
    static const ElektronDumpBank<Command> standard({8, 64, 128, 32});
    // standard is the only profile, so every call returns the one standard bank.
    switch (profile) {
    case Profile::standard: break;
    }
    return standard;
}

namespace MachinedrumDumpValidator {

std::optional<MachinedrumDumpValidation> validate(ByteSpan message) noexcept {
    return MachinedrumDumpTraits::validate(message);
}

MachinedrumDumpValidationReport validate(std::span<const Bytes> messages) {
    auto records = ElektronDumpValidatorCore::records<MachinedrumDumpTraits>(messages);
    // If any of the four commands is absent, the records come back with no expected count and with
    // missing, duplicate and unexpected counts of 0.
    if (!ElektronDumpValidatorCore::includesEveryCommand(records)) {
        return ElektronDumpValidatorCore::unjudged<MachinedrumDumpTraits>(std::move(records));
    }
    return ElektronDumpValidatorCore::judged<MachinedrumDumpTraits>(
        std::move(records), MachinedrumDumpTraits::bank(MachinedrumBankProfile::standard));
}

MachinedrumDumpValidationReport validateBackup(std::span<const Bytes> messages, MachinedrumBankProfile profile) {
    return ElektronDumpValidatorCore::validateBackup<MachinedrumDumpTraits>(messages, profile);
}

} // namespace MachinedrumDumpValidator
} // namespace q7
