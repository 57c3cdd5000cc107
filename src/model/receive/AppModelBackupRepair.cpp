#include "model/state/AppModel.hpp"

#include "core/backup/ElektronBackupProfile.hpp"
#include "core/backup/RepairedBackupContents.hpp"
#include "core/turbo/TurboSpeed.hpp"
#include "platform/dispatch/DispatchInterval.hpp"

#include <algorithm>

// Backup repair: after a receive of an incomplete or damaged Machinedrum or
// Monomachine backup, asks the instrument for each missing or invalid record,
// one at a time, takes the replies from the incoming routing and finalises
// the receive with the repaired bank. Whatever else the receive captured stays
// in the capture, as far as the capture's limits allow beside the repaired
// bank; a repair that ends early keeps the capture as it was received, with
// every record the repair took after it that the capture has room for.

namespace q7 {

namespace {

std::string deviceWord(const ElektronBackupRepairPlan& plan) { return std::string(deviceDisplayName(plan.profile())); }

std::string progressStatus(const ElektronBackupRepairPlan& plan, std::size_t done, std::size_t total) {
    return "Completing " + deviceWord(plan) + " backup (" + std::to_string(done) + " of " + std::to_string(total) +
           ")";
}

// The command of a key of either device, as its name: global, kit, pattern, song.
std::string commandName(const ElektronBackupRecordKey& key) {
    const std::string name = key.displayName();
    return name.substr(0, name.find(' '));
}

// Holds a record the repair took, for a repair that ends early.
void holdRecord(BackupRepairState& repair, const Bytes& record) {
    if (repair.receivedRecordBytesRefused > 0 || !repair.receivedRecords.append(record)) {
        repair.receivedRecordBytesRefused += static_cast<std::int64_t>(record.size());
    }
}

// A repair that ended early changes nothing the receive captured: the
// records it took follow the capture, in the order they came.
void keepRepairRecords(ReceiveState& receive) {
    BackupRepairState& repair = *receive.backupRepair;
    for (const Bytes& record : repair.receivedRecords.messages()) {
        if (receive.keep(record)) {
            ++receive.repairRecordsAfterCapture;
        }
    }
    receive.bytesNotKept += repair.receivedRecordBytesRefused;
    repair.receivedRecords.clear();
    repair.receivedRecordBytesRefused = 0;
}

// Marks the messages of the repaired capture that are the bank's. The bank
// alone is the repaired capture without its other messages, in the same
// order, and no other message equals one of the bank's: it would be a record
// of the bank, or a message the bank keeps, too.
std::vector<bool> bankMessages(const std::vector<Bytes>& repaired, const std::vector<Bytes>& bank) {
    std::vector<bool> marked(repaired.size(), false);
    std::size_t next = 0;
    for (std::size_t i = 0; i < repaired.size() && next < bank.size(); ++i) {
        if (repaired[i] == bank[next]) {
            marked[i] = true;
            ++next;
        }
    }
    return marked;
}

} // namespace

bool AppModel::beginBackupRepairIfNeeded(std::uint64_t generation) {
    if (generation != receiveGeneration_ || !receive_.stopPending || !preferences().outputEndpointID) {
        return false;
    }
    auto plan = ElektronBackupRepairPlan::make(receive_.capture.messages(), preferences().deviceNumber);
    if (!plan) {
        return false;
    }
    const std::size_t targetCount = plan->targets().size();
    receive_.backupRepair = BackupRepairState{.receiveGeneration = generation, .plan = *plan};
    receiveProgressIsDeterminate.set(true);
    overallProgress.set(0);
    statusText.set(progressStatus(*plan, 0, targetCount));
    recordDiagnostic("elektron.backup.repair.started", {{"targetCount", std::to_string(targetCount)},
                                                        {"expectedRecordCount", std::to_string(plan->expectedRecordCount())},
                                                        {"deviceID", std::to_string(plan->deviceID())},
                                                        {"profile", std::string(rawValue(plan->profile()))}});
    requestCurrentBackupRepairTarget();
    return true;
}

void AppModel::requestCurrentBackupRepairTarget() {
    if (!receive_.backupRepair || receive_.backupRepair->receiveGeneration != receiveGeneration_) {
        return;
    }
    BackupRepairState& repair = *receive_.backupRepair;
    const std::vector<ElektronBackupRecordKey> targets = repair.plan.targets();
    std::size_t index = repair.targetIndex;
    while (index < targets.size() && repair.replacements.contains(targets[index])) {
        ++index;
    }
    repair.targetIndex = index;
    if (index >= targets.size()) {
        finishBackupRepair();
        return;
    }
    ++repair.attempt;
    const ElektronBackupRecordKey key = targets[index];
    const std::optional<Bytes> request = repair.plan.request(key);
    if (!request) {
        failBackupRepair("Backup repair generated an invalid request target.");
        return;
    }
    const std::uint64_t armed = ++receive_.backupRepairTimeoutGeneration;
    const double timeout = backupRepairResponseTimeout(key);
    recordDiagnostic("elektron.backup.repair.requested", {{"record", key.displayName()},
                                                          {"attempt", std::to_string(repair.attempt)},
                                                          {"completedTargetCount", std::to_string(index)},
                                                          {"targetCount", std::to_string(targets.size())}});

    const std::weak_ptr<AppModel> weak = weak_from_this();
    const std::uint64_t generation = repair.receiveGeneration;
    const std::int64_t attempt = repair.attempt;
    environment_.mainQueue->asyncAfter(dispatchIntervalFromSeconds(timeout), [weak, armed, generation, index,
                                                                             attempt] {
        const auto model = weak.lock();
        if (!model || model->receive_.backupRepairTimeoutGeneration != armed || !model->receive_.backupRepair) {
            return;
        }
        const BackupRepairState& current = *model->receive_.backupRepair;
        if (current.receiveGeneration == generation && current.targetIndex == index && current.attempt == attempt) {
            model->retryCurrentBackupRepairTarget("response timeout");
        }
    });
    sendQueue_->async([weak, transport = transport_, main = environment_.mainQueue, message = *request, armed] {
        try {
            transport->send(message);
        } catch (const std::exception& error) {
            main->async([weak, armed, reason = std::string(error.what())] {
                const auto model = weak.lock();
                if (model && model->receive_.backupRepairTimeoutGeneration == armed) {
                    model->retryCurrentBackupRepairTarget(reason);
                }
            });
        }
    });
}

double AppModel::backupRepairResponseTimeout(const ElektronBackupRecordKey& key) const {
    if (backupRepairTimeoutOverride_) {
        return *backupRepairTimeoutOverride_;
    }
    const bool turbo = turboState_.kind == TurboNegotiation::State::Kind::active &&
                       multiplier(turboState_.negotiated) >= 2.0;
    const std::string command = commandName(key);
    if (command == "global") {
        return turbo ? 2.0 : 4.0;
    }
    if (command == "kit") {
        return turbo ? 2.5 : 6.0;
    }
    if (command == "pattern") {
        return turbo ? 7.0 : 12.0;
    }
    return turbo ? 5.0 : 9.0;
}

bool AppModel::handleBackupRepairResponse(const Bytes& message) {
    if (!receive_.backupRepair) {
        return false;
    }
    BackupRepairState& repair = *receive_.backupRepair;
    const std::optional<ElektronBackupRecordKey> key = repair.plan.key(message);
    if (!key || !repair.plan.isInBank(*key)) {
        return false; // not one of the bank's records: ordinary data
    }
    // Every record the repair takes is received data, kept should the repair end early.
    holdRecord(repair, message);
    receivedByteCount.set(receivedByteCount() + static_cast<std::int64_t>(message.size()));
    const std::vector<ElektronBackupRecordKey> targets = repair.plan.targets();
    const bool isCurrent = repair.targetIndex < targets.size() && targets[repair.targetIndex] == *key;
    if (!repair.plan.isValidReplacement(message)) {
        if (isCurrent) {
            retryCurrentBackupRepairTarget("invalid replacement");
        }
        return true;
    }
    if (std::find(targets.begin(), targets.end(), *key) == targets.end()) {
        recordDiagnostic("elektron.backup.repair.duplicateIgnored", {{"record", key->displayName()}});
        return true;
    }
    repair.replacements[*key] = message;
    if (isCurrent) {
        ++receive_.backupRepairTimeoutGeneration;
        ++repair.targetIndex;
        repair.attempt = 0;
    }
    const std::size_t done = repair.replacements.size();
    overallProgress.set(static_cast<double>(done) / static_cast<double>(targets.size()));
    statusText.set(progressStatus(repair.plan, done, targets.size()));
    recordDiagnostic("elektron.backup.repair.recordAccepted", {{"record", key->displayName()},
                                                               {"completedTargetCount", std::to_string(done)},
                                                               {"targetCount", std::to_string(targets.size())}});
    const bool currentAnswered = repair.targetIndex >= targets.size() ||
                                 repair.replacements.contains(targets[repair.targetIndex]);
    if (isCurrent || currentAnswered) {
        scheduleNextBackupRepairRequest();
    }
    return true;
}

void AppModel::retryCurrentBackupRepairTarget(const std::string& reason) {
    if (!receive_.backupRepair) {
        return;
    }
    BackupRepairState& repair = *receive_.backupRepair;
    const std::vector<ElektronBackupRecordKey> targets = repair.plan.targets();
    if (repair.targetIndex >= targets.size()) {
        return;
    }
    ++receive_.backupRepairTimeoutGeneration;
    const std::string record = targets[repair.targetIndex].displayName();
    if (!backupRepairMaximumAttempts_ || repair.attempt < *backupRepairMaximumAttempts_) {
        recordDiagnostic("elektron.backup.repair.retry",
                         {{"record", record}, {"attempt", std::to_string(repair.attempt)}, {"reason", reason}});
        statusText.set("Completing " + deviceWord(repair.plan) + " backup (retrying " + record + ")");
        scheduleNextBackupRepairRequest();
        return;
    }
    failBackupRepair("Could not recover " + deviceWord(repair.plan) + " " + record + " after " +
                     std::to_string(repair.attempt) + " attempts (" + reason +
                     "). The partial capture was preserved; select Receive again to retry.");
}

void AppModel::scheduleNextBackupRepairRequest() {
    if (!receive_.backupRepair) {
        return;
    }
    const BackupRepairState& repair = *receive_.backupRepair;
    if (repair.targetIndex >= repair.plan.targets().size()) {
        finishBackupRepair();
        return;
    }
    const std::uint64_t armed = ++receive_.backupRepairTimeoutGeneration;
    environment_.mainQueue->asyncAfter(
        dispatchIntervalFromSeconds(backupRepairInterRequestDelay_),
        [weak = weak_from_this(), armed, generation = repair.receiveGeneration, index = repair.targetIndex] {
            const auto model = weak.lock();
            if (!model || model->receive_.backupRepairTimeoutGeneration != armed || !model->receive_.backupRepair) {
                return;
            }
            const BackupRepairState& current = *model->receive_.backupRepair;
            if (current.receiveGeneration == generation && current.targetIndex == index) {
                model->requestCurrentBackupRepairTarget();
            }
        });
}

void AppModel::finishBackupRepair() {
    ++receive_.backupRepairTimeoutGeneration;
    const BackupRepairState& repair = *receive_.backupRepair;
    // The repaired capture keeps every message that is not one of the bank's
    // records; the bank alone is what must now be complete and valid.
    std::vector<Bytes> repaired = repair.plan.applying(repair.replacements, receive_.capture.messages(),
                                                       RepairedBackupContents::bankAndOtherMessages);
    const std::vector<Bytes> bank =
        repair.plan.applying(repair.replacements, receive_.capture.messages(), RepairedBackupContents::bankOnly);
    const ElektronBackupValidationSummary summary = repair.plan.validationSummary(bank);
    if (!summary.isValid || summary.recognizedRecordCount != repair.plan.expectedRecordCount()) {
        failBackupRepair(deviceWord(repair.plan) + " repair finished without a complete valid bank.");
        return;
    }
    const std::size_t replaced = repair.replacements.size();
    const std::uint64_t generation = repair.receiveGeneration;
    // The records the repair added can take the capture past its limits:
    // the bank stays whole, for it is what the repair was for, and the other
    // messages give way from the newest.
    const std::vector<bool> inBank = bankMessages(repaired, bank);
    receive_.replaceCapture(std::move(repaired), inBank);
    receive_.completedRepairPlan = repair.plan;
    receive_.backupRepair.reset();
    overallProgress.set(1.0);
    recordDiagnostic("elektron.backup.repair.completed",
                     {{"repairedRecordCount", std::to_string(replaced)},
                      {"recognizedRecordCount", std::to_string(summary.recognizedRecordCount)}});
    finalizeReceiving(generation);
}

void AppModel::failBackupRepair(const std::string& message) {
    ++receive_.backupRepairTimeoutGeneration;
    const std::uint64_t generation =
        receive_.backupRepair ? receive_.backupRepair->receiveGeneration : receiveGeneration_;
    if (receive_.backupRepair) {
        keepRepairRecords(receive_);
    }
    receive_.backupRepair.reset();
    receive_.failures.push_back(message);
    recordDiagnostic("elektron.backup.repair.failed", {{"error", message}});
    finalizeReceiving(generation);
}

void AppModel::cancelBackupRepair(const std::string& reason) {
    if (!receive_.backupRepair) {
        return;
    }
    ++receive_.backupRepairTimeoutGeneration;
    const std::string word = deviceWord(receive_.backupRepair->plan);
    const std::uint64_t generation = receive_.backupRepair->receiveGeneration;
    keepRepairRecords(receive_);
    receive_.backupRepair.reset();
    try {
        transport_->cancelPendingSends();
    } catch (const std::exception&) {
        // The repair ends either way; a send still in flight fails on its own.
    }
    receive_.failures.push_back(word + " repair cancelled.");
    recordDiagnostic("elektron.backup.repair.cancelled", {{"reason", reason}});
    finalizeReceiving(generation);
}

} // namespace q7
