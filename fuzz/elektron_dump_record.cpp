// Feeds one arbitrary message to the Machinedrum and Monomachine single-message
// validators and checks that what they report agrees with the message.

#include "core/backup/ElektronBackupRepairPlan.hpp"
#include "core/backup/MachinedrumDumpValidator.hpp"
#include "core/backup/MonomachineDumpValidator.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

template <typename Validation>
void checkCommonFields(const Validation& record, q7::ByteSpan message) {
    const auto n = static_cast<std::int64_t>(message.size());
    require(n >= 7);
    require(record.messageByteCount == n);
    // The required document length is ten less than the message, so a 20-byte message requires 10.
    require(record.requiredDocumentLength == n - 10);
    // A position exists exactly from 10 bytes on. Checksum and stored length exist exactly from 15
    // bytes on, as does a complete envelope.
    require(record.encodedPosition.has_value() == (n >= 10));
    require(record.storedChecksum.has_value() == (n >= 15));
    require(record.storedDocumentLength.has_value() == (n >= 15));
    require(!record.hasCompleteSysExEnvelope || n >= 15);
    require(!record.isValid() || (record.hasCompleteSysExEnvelope && record.documentLengthIsValid()));
    // The stored fields are read from the raw bytes, high bits and all.
    require(!record.storedChecksum || (*record.storedChecksum >= 0 && *record.storedChecksum < 256 * 128 + 256));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const q7::ByteSpan message(data, size);
    const auto machinedrum = q7::MachinedrumDumpValidator::validate(message);
    const auto monomachine = q7::MonomachineDumpValidator::validate(message);
    // No message is recognised by both validators.
    require(!(machinedrum && monomachine));
    if (machinedrum) {
        checkCommonFields(*machinedrum, message);
        // 16384 is 128 × 128, so a computed checksum fits in two 7-bit bytes.
        require(!machinedrum->calculatedChecksum || *machinedrum->calculatedChecksum < 16384);
        // A repair key exists exactly when the record has an encoded position.
        require(q7::MachinedrumBackupRepairPlan::key(message).has_value() == machinedrum->encodedPosition.has_value());
    }
    if (monomachine) {
        checkCommonFields(*monomachine, message);
        // A message taken as a Monomachine record is never also an EMS bank extension.
        require(!q7::MonomachineDumpValidator::isEMSBankExtension(message));
        require(q7::MonomachineBackupRepairPlan::key(message).has_value() == monomachine->encodedPosition.has_value());
    }
    return 0;
}
