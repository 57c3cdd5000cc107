/*
 * Supplies the Monomachine layer of the shared dump validation: names for the stock and EMS bank
 * profiles, their two banks, and the single-message check. It also infers which bank a capture
 * came from. Inference first looks for an EMS bank extension message anywhere in the capture, then
 * for all four commands together with a song position only the stock bank has. The capture-level
 * validate judges the records against the inferred bank, or leaves them unjudged when nothing is
 * inferred. validateBackup uses the profile the caller names, and keepsOtherMessage lets a
 * repaired EMS backup keep its extension messages.
 */
#include "core/backup/MonomachineDumpValidator.hpp"

#include "core/backup/ElektronDumpValidatorCore.hpp"
#include "core/base/EnumCases.hpp"

#include <algorithm>

namespace q7 {
namespace {

// The stock bank has 24 songs and the EMS bank 12, so a song position of 12 or above can only come
// from the stock bank.
constexpr std::uint8_t stockOnlySongPosition = 12;

std::optional<MonomachineBankProfile> inferredProfileOf(std::span<const Bytes> messages,
                                                        const std::vector<MonomachineDumpValidation>& records) {
    // One extension message settles on EMS before any record is examined, even when the records
    // alone would point to stock.
    if (std::any_of(messages.begin(), messages.end(),
                    [](const Bytes& message) { return MonomachineDumpValidator::isEMSBankExtension(message); })) {
        return MonomachineBankProfile::ems;
    }
    // A record without a position cannot show a stock-only song.
    const bool hasStockOnlySong = std::any_of(records.begin(), records.end(), [](const MonomachineDumpValidation& r) {
        return r.command == MonomachineDumpCommand::song && r.encodedPosition &&
               *r.encodedPosition >= stockOnlySongPosition;
    });
    // Example: songs at positions 12 and 20 plus at least one global, kit and pattern give stock,
    // while the same capture without a kit gives nothing.
    if (hasStockOnlySong && ElektronDumpValidatorCore::includesEveryCommand(records)) {
        return MonomachineBankProfile::stock;
    }
    // Songs all below 12 and no extension message fit either bank, so no profile is chosen.
    return std::nullopt;
}

} // namespace

std::optional<MonomachineBankProfile> MonomachineBankProfiles::fromRawValue(std::string_view rawValue) noexcept {
    return caseWithRawValue(allCases, rawValue);
}

std::string_view rawValue(MonomachineBankProfile profile) noexcept {
    switch (profile) {
    case MonomachineBankProfile::stock: return "stock";
    case MonomachineBankProfile::ems: return "ems";
    }
    return {};
}

std::string_view displayName(MonomachineBankProfile profile) noexcept {
    switch (profile) {
    case MonomachineBankProfile::stock: return "Stock";
    case MonomachineBankProfile::ems: return "EMS";
    }
    return {};
}

std::int64_t songCount(MonomachineBankProfile profile) noexcept {
    switch (profile) {
    // These counts match the song counts the two banks are built with.
    case MonomachineBankProfile::stock: return 24;
    case MonomachineBankProfile::ems: return 12;
    }
    // Reached only for a value outside the enumeration.
    return 0;
}

const std::vector<MonomachineRecordKey>& expectedKeys(MonomachineBankProfile profile) {
    return MonomachineDumpTraits::bank(profile).keys();
}

std::int64_t expectedRecordCount(MonomachineBankProfile profile) {
    return static_cast<std::int64_t>(MonomachineDumpTraits::bank(profile).size());
}

std::optional<MonomachineDumpValidation> MonomachineDumpTraits::validate(ByteSpan message) noexcept {
    const auto reading = ElektronDumpValidatorCore::readRecord<Command>(message, product);
    if (!reading) {
        return std::nullopt;
    }
    const auto& fields = reading->fields;
    // Both calculated checksums are kept, one including the position and one after it, so the
    // stored checksum may match either.
    return MonomachineDumpValidation{reading->command,
                                     fields.encodedPosition,
                                     fields.messageByteCount,
                                     fields.storedChecksum,
                                     fields.checksumFromPosition,
                                     fields.checksumAfterPosition,
                                     fields.storedDocumentLength,
                                     fields.requiredDocumentLength,
                                     fields.hasCompleteSysExEnvelope};
}

const ElektronDumpBank<MonomachineDumpCommand>& MonomachineDumpTraits::bank(Profile profile) {
    // Both banks are built once on first use: 8 globals, 128 kits and 128 patterns each, with 24
    // songs for stock and 12 for ems.
    static const ElektronDumpBank<Command> stock({8, 128, 128, 24});
    static const ElektronDumpBank<Command> ems({8, 128, 128, 12});
    switch (profile) {
    case Profile::stock: return stock;
    case Profile::ems: return ems;
    }
    // Reached only for a value outside the enumeration, which falls back to the stock bank.
    return stock;
}

std::optional<MonomachineBankProfile> MonomachineDumpTraits::inferredProfile(std::span<const Bytes> messages) {
    return MonomachineDumpValidator::inferredProfile(messages);
}

bool MonomachineDumpTraits::keepsOtherMessage(Profile profile, ByteSpan message) noexcept {
    // A stock repair never keeps extension messages, and an EMS repair keeps nothing else besides
    // its records.
    return profile == Profile::ems && MonomachineDumpValidator::isEMSBankExtension(message);
}

namespace MonomachineDumpValidator {

std::optional<MonomachineDumpValidation> validate(ByteSpan message) noexcept {
    return MonomachineDumpTraits::validate(message);
}

MonomachineDumpValidationReport validate(std::span<const Bytes> messages) {
    // The capture is parsed once, and the same record list serves both inference and judging.
    auto records = ElektronDumpValidatorCore::records<MonomachineDumpTraits>(messages);
    const auto profile = inferredProfileOf(messages, records);
    if (!profile) {
        return ElektronDumpValidatorCore::unjudged<MonomachineDumpTraits>(std::move(records));
    }
    return ElektronDumpValidatorCore::judged<MonomachineDumpTraits>(std::move(records),
                                                                    MonomachineDumpTraits::bank(*profile));
}

MonomachineDumpValidationReport validateBackup(std::span<const Bytes> messages, MonomachineBankProfile profile) {
    return ElektronDumpValidatorCore::validateBackup<MonomachineDumpTraits>(messages, profile);
}

bool isEMSBankExtension(ByteSpan message) noexcept {
    // The last prefix byte is the Monomachine product byte.
    constexpr std::array<std::uint8_t, 5> prefix = {0xF0, 0x00, 0x20, 0x3C, MonomachineDumpTraits::product};
    // The size check runs first, so index 6, back() and the five-byte comparison are read only
    // when at least 8 bytes exist. Shorter or empty messages give false.
    return message.size() >= 8 && std::equal(prefix.begin(), prefix.end(), message.begin()) &&
           message.back() == 0xF7 && (message[6] == 0x63 || message[6] == 0x6F);
}

std::optional<MonomachineBankProfile> inferredProfile(std::span<const Bytes> messages) {
    // Parses the messages into records here, whereas the capture-level validate hands inference
    // the records it has already parsed.
    return inferredProfileOf(messages, ElektronDumpValidatorCore::records<MonomachineDumpTraits>(messages));
}

} // namespace MonomachineDumpValidator
} // namespace q7
