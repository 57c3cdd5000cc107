#pragma once

#include "core/base/Bytes.hpp"
#include "core/backup/ElektronBackupProfile.hpp"
#include "core/backup/ElektronBackupRecordKey.hpp"
#include "core/backup/ElektronBackupValidationSummary.hpp"
#include "core/backup/MachinedrumBackupRepairPlan.hpp"
#include "core/backup/MonomachineBackupRepairPlan.hpp"
#include "core/backup/RepairedBackupContents.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace q7 {

// The repair of a Machinedrum or Monomachine backup: decides whether a capture
// is a backup worth repairing, of which device and bank, and forwards to that
// device's plan.
struct ElektronBackupRepairPlan {
    using Replacements = std::map<ElektronBackupRecordKey, Bytes>;

    std::variant<MonomachineBackupRepairPlan, MachinedrumBackupRepairPlan> device;

    // Nothing unless the capture holds records of exactly one device, with all
    // four commands, at least half a bank of them (116 Machinedrum, 138
    // Monomachine) and, for a Monomachine, an inferable bank; nothing too when
    // the backup needs no repair.
    static std::optional<ElektronBackupRepairPlan> make(std::span<const Bytes> messages, std::uint8_t fallbackDeviceID);

    // The device plan for that bank, without detection; nothing when it needs no repair.
    static std::optional<ElektronBackupRepairPlan> make(std::span<const Bytes> messages, ElektronBackupProfile profile,
                                                        std::uint8_t fallbackDeviceID);

    ElektronBackupProfile profile() const noexcept;
    std::vector<ElektronBackupRecordKey> targets() const;
    std::uint8_t deviceID() const noexcept;
    std::int64_t expectedRecordCount() const noexcept;

    // The device plan's request; nothing for a key of the other device.
    std::optional<Bytes> request(const ElektronBackupRecordKey& key) const;
    // The key of a record of the plan's device; nothing otherwise.
    std::optional<ElektronBackupRecordKey> key(ByteSpan message) const;
    // True for a key of the plan's device that its bank holds a record for.
    bool isInBank(const ElektronBackupRecordKey& key) const;
    // True for a valid record of the plan's device, whatever its key.
    bool isValidReplacement(ByteSpan message) const noexcept;
    // The device plan's repaired backup; replacements keyed for the other device are ignored.
    std::vector<Bytes> applying(const Replacements& replacements, std::span<const Bytes> messages,
                                RepairedBackupContents contents = RepairedBackupContents::bankOnly) const;
    // The messages judged against the plan's bank.
    ElektronBackupValidationSummary validationSummary(std::span<const Bytes> messages) const;

    friend bool operator==(const ElektronBackupRepairPlan&, const ElektronBackupRepairPlan&) = default;
};

} // namespace q7
