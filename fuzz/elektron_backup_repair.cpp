// Feeds arbitrary message lists to both backup validators and to repair-plan
// construction, then applies replacements taken from the same messages: nothing
// may crash, and a repaired backup may hold only valid records of the plan's
// device (and, for a Monomachine EMS bank, the capture's extension messages).
// The list that keeps more keeps the capture's other messages in their order.
//
// Input: byte 0 is the fallback device; the rest is split after every F7 into
// messages (the last one may be unterminated).

#include "core/backup/ElektronBackupRepairPlan.hpp"
#include "core/backup/MachinedrumDumpValidator.hpp"
#include "core/backup/MonomachineDumpValidator.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::vector<q7::Bytes> split(q7::ByteSpan bytes) {
    std::vector<q7::Bytes> messages;
    q7::Bytes current;
    for (const std::uint8_t byte : bytes) {
        current.push_back(byte);
        if (byte == 0xF7) {
            messages.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) {
        messages.push_back(std::move(current));
    }
    return messages;
}

template <typename Report>
void checkReport(const Report& report) {
    require(report.invalidRecordCount() <= report.recognizedRecordCount());
    require(report.missingRecordCount >= 0 && report.duplicateRecordCount >= 0 && report.unexpectedRecordCount >= 0);
    if (report.expectedRecordCount) {
        require(report.missingRecordCount <= *report.expectedRecordCount);
    } else {
        require(report.missingRecordCount == 0 && report.duplicateRecordCount == 0 && report.unexpectedRecordCount == 0);
    }
    require(report.correctiveWarning().has_value() == !report.isValid());
}

// Replacements under each record's own key and, for every other record, under
// the key of the record before it, to try records filed under another key.
q7::ElektronBackupRepairPlan::Replacements replacementsFrom(const q7::ElektronBackupRepairPlan& plan,
                                                            const std::vector<q7::Bytes>& messages) {
    q7::ElektronBackupRepairPlan::Replacements replacements;
    std::optional<q7::ElektronBackupRecordKey> previousKey;
    bool fileUnderPreviousKey = false;
    for (const q7::Bytes& message : messages) {
        const auto key = plan.key(message);
        if (!key) {
            continue;
        }
        replacements.insert_or_assign(fileUnderPreviousKey && previousKey ? *previousKey : *key, message);
        fileUnderPreviousKey = !fileUnderPreviousKey;
        previousKey = key;
    }
    return replacements;
}

// True when every message of part appears in whole, in the same order.
bool isInOrderWithin(const std::vector<q7::Bytes>& part, const std::vector<q7::Bytes>& whole) {
    auto next = whole.begin();
    for (const q7::Bytes& message : part) {
        next = std::find(next, whole.end(), message);
        if (next == whole.end()) {
            return false;
        }
        ++next;
    }
    return true;
}

// The messages that are none of the bank's records: without a key, or with
// a key outside the bank. A repair leaves them to the capture.
std::vector<q7::Bytes> notTheBanks(const q7::ElektronBackupRepairPlan& plan, const std::vector<q7::Bytes>& messages) {
    std::vector<q7::Bytes> result;
    std::copy_if(messages.begin(), messages.end(), std::back_inserter(result), [&](const q7::Bytes& message) {
        const auto key = plan.key(message);
        return !key || !plan.isInBank(*key);
    });
    return result;
}

void checkPlan(const q7::ElektronBackupRepairPlan& plan, const std::vector<q7::Bytes>& messages) {
    require(plan.deviceID() < 0x80);
    for (const auto& target : plan.targets()) {
        const auto request = plan.request(target);
        require(request && request->size() == 9);
    }
    const bool keepsExtensionMessages = plan.profile() == q7::ElektronBackupProfile::monomachineEMS;
    for (const auto& replacements : {q7::ElektronBackupRepairPlan::Replacements{}, replacementsFrom(plan, messages)}) {
        const auto repaired = plan.applying(replacements, messages);
        require(repaired.size() <= static_cast<std::size_t>(plan.expectedRecordCount()) + messages.size());
        for (const q7::Bytes& message : repaired) {
            require(plan.isValidReplacement(message) ||
                    (keepsExtensionMessages && q7::MonomachineDumpValidator::isEMSBankExtension(message)));
        }
        const auto summary = plan.validationSummary(repaired);
        require(summary.invalidRecordCount == 0);

        // The bank as repaired and, around it, every message of the capture
        // that is none of the bank's records (records without a position or
        // outside the bank included), in order.
        const auto withOthers = plan.applying(replacements, messages, q7::RepairedBackupContents::bankAndOtherMessages);
        require(isInOrderWithin(repaired, withOthers));
        require(isInOrderWithin(notTheBanks(plan, messages), withOthers));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t fallbackDeviceID = data[0];
    const std::vector<q7::Bytes> messages = split(q7::ByteSpan(data + 1, size - 1));

    checkReport(q7::MachinedrumDumpValidator::validate(messages));
    checkReport(q7::MonomachineDumpValidator::validate(messages));

    if (const auto plan = q7::ElektronBackupRepairPlan::make(messages, fallbackDeviceID)) {
        checkPlan(*plan, messages);
    }
    for (const auto profile : q7::ElektronBackupProfiles::allCases) {
        if (const auto plan = q7::ElektronBackupRepairPlan::make(messages, profile, fallbackDeviceID)) {
            checkPlan(*plan, messages);
        }
    }
    return 0;
}
