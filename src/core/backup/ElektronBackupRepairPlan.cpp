/*
 * Chooses and drives the repair of a capture that may come from either device. The detecting make
 * counts each device's records to pick a device, and for the Monomachine it leaves the bank to the
 * device plan's inference. The other make goes straight to the device plan for a named profile.
 * Every other method visits the held device plan and converts between device keys and
 * ElektronBackupRecordKey on the way in and out, so a key of the other device matches nothing.
 */
#include "core/backup/ElektronBackupRepairPlan.hpp"

#include "core/backup/ElektronDumpValidatorCore.hpp"

namespace q7 {
namespace {

// What one device's records in a capture look like, for detection.
struct DeviceRecords {
    // Number of messages the device's traits count as records, whatever their validity.
    std::int64_t count = 0;
    // Set from ElektronDumpValidatorCore::includesEveryCommand over those same records; detection
    // refuses a device without it.
    bool includesEveryCommand = false;
};

// Collects the device's records once, so both devices are measured over the same messages.
template <typename Traits>
DeviceRecords deviceRecords(std::span<const Bytes> messages) {
    const auto records = ElektronDumpValidatorCore::records<Traits>(messages);
    return {static_cast<std::int64_t>(records.size()), ElektronDumpValidatorCore::includesEveryCommand(records)};
}

// A capture is taken for a backup from half a reference bank on, rounded down;
// the Monomachine's reference is the smaller EMS bank whichever bank then applies.
std::int64_t machinedrumThreshold() {
    // Integer division rounds down, so an odd bank size gives its lower half.
    return expectedRecordCount(MachinedrumBankProfile::standard) / 2;
}

// Compared before any bank is inferred, so the threshold cannot depend on the inferred bank.
std::int64_t monomachineThreshold() {
    return expectedRecordCount(MonomachineBankProfile::ems) / 2;
}

// Lifts a device plan's optional into the combined plan and keeps nothing as nothing, whatever the
// reason the device plan gave none.
template <typename Plan>
std::optional<ElektronBackupRepairPlan> wrapped(std::optional<Plan> plan) {
    if (!plan) {
        return std::nullopt;
    }
    return ElektronBackupRepairPlan{std::move(*plan)};
}

} // namespace

std::optional<ElektronBackupRepairPlan> ElektronBackupRepairPlan::make(std::span<const Bytes> messages,
                                                                       std::uint8_t fallbackDeviceID) {
    const DeviceRecords machinedrum = deviceRecords<MachinedrumDumpTraits>(messages);
    const DeviceRecords monomachine = deviceRecords<MonomachineDumpTraits>(messages);
    // Both counts positive means a mix of devices, and both zero means no record of either;
    // neither case is judged, so detection stops.
    if ((machinedrum.count > 0) == (monomachine.count > 0)) {
        return std::nullopt;
    }
    if (machinedrum.count > 0) {
        // A capture holding every command but one record short of the threshold is not treated as
        // a backup at all.
        if (!machinedrum.includesEveryCommand || machinedrum.count < machinedrumThreshold()) {
            return std::nullopt;
        }
        // The Machinedrum has a single bank profile, so no inference is needed.
        return make(messages, ElektronBackupProfile::machinedrum, fallbackDeviceID);
    }
    if (!monomachine.includesEveryCommand || monomachine.count < monomachineThreshold()) {
        return std::nullopt;
    }
    // The inferring make can still give nothing when no bank can be inferred from the capture.
    return wrapped(MonomachineBackupRepairPlan::make(messages, fallbackDeviceID));
}

std::optional<ElektronBackupRepairPlan> ElektronBackupRepairPlan::make(std::span<const Bytes> messages,
                                                                       ElektronBackupProfile profile,
                                                                       std::uint8_t fallbackDeviceID) {
    switch (profile) {
    case ElektronBackupProfile::monomachineStock:
        return wrapped(MonomachineBackupRepairPlan::make(messages, MonomachineBankProfile::stock, fallbackDeviceID));
    case ElektronBackupProfile::monomachineEMS:
        return wrapped(MonomachineBackupRepairPlan::make(messages, MonomachineBankProfile::ems, fallbackDeviceID));
    case ElektronBackupProfile::machinedrum:
        return wrapped(MachinedrumBackupRepairPlan::make(messages, MachinedrumBankProfile::standard, fallbackDeviceID));
    }
    // Reached only for a profile value outside the three enumerators.
    return std::nullopt;
}

// A Monomachine plan reports the bank it was made with; any other plan is a Machinedrum plan,
// which has one profile.
ElektronBackupProfile ElektronBackupRepairPlan::profile() const noexcept {
    if (const auto* monomachine = std::get_if<MonomachineBackupRepairPlan>(&device)) {
        return monomachine->usesEMSBankProfile() ? ElektronBackupProfile::monomachineEMS
                                                 : ElektronBackupProfile::monomachineStock;
    }
    return ElektronBackupProfile::machinedrum;
}

// Keeps the device plan's key order, which the combined key order also keeps within one device.
std::vector<ElektronBackupRecordKey> ElektronBackupRepairPlan::targets() const {
    return std::visit(
        [](const auto& plan) {
            std::vector<ElektronBackupRecordKey> keys;
            keys.reserve(plan.targets.size());
            for (const auto& target : plan.targets) {
                keys.push_back(ElektronBackupRecordKey{target});
            }
            return keys;
        },
        device);
}

std::uint8_t ElektronBackupRepairPlan::deviceID() const noexcept {
    return std::visit([](const auto& plan) { return plan.deviceID; }, device);
}

std::int64_t ElektronBackupRepairPlan::expectedRecordCount() const noexcept {
    return std::visit([](const auto& plan) { return plan.expectedRecordCount; }, device);
}

std::optional<Bytes> ElektronBackupRepairPlan::request(const ElektronBackupRecordKey& key) const {
    return std::visit(
        [&](const auto& plan) -> std::optional<Bytes> {
            using Key = typename std::decay_t<decltype(plan)>::Key;
            // For a key of the other device get_if yields null, so the result is nothing rather
            // than a request.
            const auto* deviceKey = std::get_if<Key>(&key.value);
            return deviceKey ? plan.request(*deviceKey) : std::nullopt;
        },
        device);
}

std::optional<ElektronBackupRecordKey> ElektronBackupRepairPlan::key(ByteSpan message) const {
    return std::visit(
        [&](const auto& plan) -> std::optional<ElektronBackupRecordKey> {
            const auto deviceKey = plan.key(message);
            // A message that the plan's device does not recognise as a record gives nothing; any
            // other message gives a key wrapped for the plan's device.
            return deviceKey ? std::optional(ElektronBackupRecordKey{*deviceKey}) : std::nullopt;
        },
        device);
}

bool ElektronBackupRepairPlan::isInBank(const ElektronBackupRecordKey& key) const {
    return std::visit(
        [&](const auto& plan) {
            using Key = typename std::decay_t<decltype(plan)>::Key;
            const auto* deviceKey = std::get_if<Key>(&key.value);
            return deviceKey && plan.isInBank(*deviceKey);
        },
        device);
}

bool ElektronBackupRepairPlan::isValidReplacement(ByteSpan message) const noexcept {
    return std::visit(
        [&](const auto& plan) {
            // Judged only by the device's own validator; the record's key is not checked against
            // the bank, so a valid record outside the bank still passes.
            const auto record = std::decay_t<decltype(plan)>::Device::validate(message);
            return record && record->isValid();
        },
        device);
}

std::vector<Bytes> ElektronBackupRepairPlan::applying(const Replacements& replacements,
                                                      std::span<const Bytes> messages,
                                                      RepairedBackupContents contents) const {
    return std::visit(
        [&](const auto& plan) {
            using Plan = std::decay_t<decltype(plan)>;
            typename Plan::Replacements deviceReplacements;
            // Only keys of the plan's device pass. The source map's keys are distinct, so each
            // device key is emplaced once and the result stays in key order.
            for (const auto& [key, message] : replacements) {
                if (const auto* deviceKey = std::get_if<typename Plan::Key>(&key.value)) {
                    deviceReplacements.emplace(*deviceKey, message);
                }
            }
            return plan.applying(deviceReplacements, messages, contents);
        },
        device);
}

// Judges the whole capture against the profile the plan was made with, not one detected again from
// the messages.
ElektronBackupValidationSummary ElektronBackupRepairPlan::validationSummary(std::span<const Bytes> messages) const {
    return std::visit(
        [&](const auto& plan) {
            using Device = typename std::decay_t<decltype(plan)>::Device;
            return ElektronBackupValidationSummary::of(
                ElektronDumpValidatorCore::validateBackup<Device>(messages, plan.profile));
        },
        device);
}

} // namespace q7
