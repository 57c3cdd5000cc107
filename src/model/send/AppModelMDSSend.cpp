/*
 * Sends an item that holds Machinedrum machines and waits for the device to confirm each one.
 * startMDSFileSend parses the item and checks it against the frozen transfer plan, the presence of
 * an input and the progress plan's per-machine wire bytes. startMDSTransfer builds the driver for
 * one machine and wires its callbacks, and handleMDSCompletion records the confirmation and then
 * either starts the next machine or advances the session. send_.activeMDSSender names the one
 * driver whose reports count. Callbacks from any other driver, or after the generation changed,
 * are dropped. The parsed machine list is shared by pointer, so each step reuses the same
 * machines.
 */
#include "model/state/AppModel.hpp"

#include "core/sysex/SysExFileCodec.hpp"
#include "model/state/AppModelError.hpp"

#include <fmt/format.h>

// Machinedrum machines: the item's file is split into machines, installed one
// after the other by a fresh MDS sender driver each, every one confirmed as
// stored by the device before the next starts.

namespace q7 {

namespace {

// These bounds are passed to the codec, which rejects larger messages or more messages while
// parsing.
constexpr std::int64_t maximumMessageBytes = 16'777'216;
constexpr std::int64_t maximumMessages = 100'000;

using MachineList = std::shared_ptr<const std::vector<MDSTransfer>>;

// "U01" for slot 0.
std::string wireSlotLabel(const MDSTransfer& machine) { return fmt::format("U{:02d}", machine.slot() + 1); }

// "Kick.syx • machine 2 of 3".
std::string statusSuffix(const TransferItem& item, std::size_t unitNumber, std::size_t machineCount) {
    // unitNumber is zero-based, hence the + 1 shown to the user.
    return item.displayName + " \u2022 machine " + std::to_string(unitNumber + 1) + " of " +
           std::to_string(machineCount);
}

// Two lowercase digits per byte, with no separators: {0x0A, 0xFF} gives "0aff".
std::string hexadecimal(const Bytes& bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text += fmt::format("{:02x}", byte);
    }
    return text;
}

std::string noMachinesText() {
    // The same text serves both an item with no machines and a plan with no input.
    return MDSError::invalid("send complete machines with a connected MIDI return input").what();
}

} // namespace

void AppModel::startMDSFileSend(const TransferItem& item, std::uint64_t generation) {
    const std::int64_t itemNumber = send_.index;
    std::optional<std::vector<MDSTransfer>> machines;
    try {
        const std::vector<Bytes> messages = SysExFileCodec::messages(*item.data, maximumMessageBytes, maximumMessages);
        machines = MDSTransfer::transfers(messages);
    } catch (const std::exception& error) {
        failSendItem(item.id, error.what());
        return;
    }
    // transfers may yield no value or an empty list; both fail the item with the same text.
    if (!machines || machines->empty()) {
        failSendItem(item.id, noMachinesText());
        return;
    }
    const std::optional<TransferPlan>& plan = frozenTransferPlan();
    // A missing frozen plan is reported as a progress-plan mismatch.
    if (!plan) {
        failSendItem(item.id, AppModelError::of(AppModelError::Kind::progressPlanMismatch).what());
        return;
    }
    // Without an input the device's confirmations have no way back.
    if (!plan->inputName) {
        failSendItem(item.id, noMachinesText());
        return;
    }
    // The machines' wire sizes must equal the progress plan's entry for this item exactly, in
    // count and in value. Three machines of 1200, 800 and 950 bytes pass only against {1200, 800,
    // 950}; otherwise progress snapshots would address the wrong units.
    std::vector<std::int64_t> wireBytes;
    for (const MDSTransfer& machine : *machines) {
        wireBytes.push_back(machine.wireByteCount());
    }
    const std::optional<TransferProgressPlan>& progressPlan = send_.progressPlan;
    if (!progressPlan || itemNumber < 0 || itemNumber >= static_cast<std::int64_t>(progressPlan->items.size()) ||
        progressPlan->items[static_cast<std::size_t>(itemNumber)].unitWireBytes != wireBytes) {
        failSendItem(item.id, AppModelError::of(AppModelError::Kind::progressPlanMismatch).what());
        return;
    }
    // The list moves into shared ownership, and the installation starts at machine index 0.
    startMDSTransfer(std::make_shared<const std::vector<MDSTransfer>>(std::move(*machines)), 0, item, itemNumber,
                     generation);
}

void AppModel::startMDSTransfer(MachineList machines, std::size_t unitNumber, const TransferItem& item,
                                std::int64_t itemNumber, std::uint64_t generation) {
    // A stale generation or a moved item index means the session has gone on; nothing is touched.
    if (!isCurrentSend(generation) || send_.index != itemNumber) {
        return;
    }
    // Cancellation is honoured before a driver is created for the next machine.
    if (sendCancellation_->isCancelled()) {
        cancelCurrentSendItem(item.id);
        return;
    }
    const MDSTransfer& machine = (*machines)[unitNumber];
    const std::shared_ptr<MDSSenderDriver> driver =
        MDSSenderDriver::create(transport_, environment_.mainQueue, std::make_shared<DispatchMonotonicScheduler>(),
                                MDSSenderDriver::defaultTimeout, makeDriverQueue(".mds.sender"));
    const std::string label = wireSlotLabel(machine);
    const std::string suffix = statusSuffix(item, unitNumber, machines->size());
    statusText.set("Sending " + suffix);
    // This must be set before start: both callbacks compare their driver against activeMDSSender
    // and ignore it otherwise.
    send_.activeMDSSender = driver;
    recordDiagnostic("mds.send.started", {{"wireSlot", label},
                                          {"wireBytes", std::to_string(machine.wireByteCount())},
                                          {"machineNumber", std::to_string(unitNumber + 1)},
                                          {"machineCount", std::to_string(machines->size())}});

    // The callbacks hold the model and driver weakly, so a finished model or replaced driver
    // simply ends them; the completion callback holds the machine list strongly for the next step.
    const std::weak_ptr<AppModel> weakModel = weak_from_this();
    const std::weak_ptr<MDSSenderDriver> weakDriver = driver;
    const std::shared_ptr<CancellationFlag> cancellation = sendCancellation_;
    driver->setOnProgress([weakModel, weakDriver, cancellation, itemID = item.id, itemNumber, unitNumber, generation,
                           suffix](const MDSSenderProgress& progress) {
        const std::shared_ptr<AppModel> model = weakModel.lock();
        const std::shared_ptr<MDSSenderDriver> reporter = weakDriver.lock();
        // Progress from a driver that is no longer active, from an older generation or after a
        // cancel is dropped.
        if (!model || !reporter || reporter != model->send_.activeMDSSender || !model->isCurrentSend(generation) ||
            cancellation->isCancelled()) {
            return;
        }
        const std::optional<TransferProgressPlan>& plan = model->send_.progressPlan;
        // The id check guards against the plan's item at this index being a different item.
        if (plan && itemNumber < static_cast<std::int64_t>(plan->items.size()) &&
            plan->items[static_cast<std::size_t>(itemNumber)].id == itemID) {
            // The snapshot locates progress by item, machine index and acknowledged bytes; when it
            // yields nothing, no progress is published.
            if (const auto snapshot = plan->snapshot(itemNumber, static_cast<std::int64_t>(unitNumber),
                                                     progress.acknowledgedWireBytes)) {
                model->publishSendProgress(*snapshot, itemID, false);
            }
        }
        // Once the bytes are out, the status switches to waiting while the device stores the
        // machine.
        if (progress.waitingForCommit) {
            model->statusText.set("Waiting for Machinedrum to store " + suffix + "\u2026");
        }
    });
    driver->setOnCompletion([weakModel, weakDriver, machines, unitNumber, item, itemNumber,
                             generation](const MDSInstallationResult& result) {
        const std::shared_ptr<AppModel> model = weakModel.lock();
        const std::shared_ptr<MDSSenderDriver> reporter = weakDriver.lock();
        // Unlike progress, completion is not dropped on cancellation; handleMDSCompletion turns a
        // cancelled error into a cancel.
        if (!model || !reporter || reporter != model->send_.activeMDSSender || !model->isCurrentSend(generation)) {
            return;
        }
        model->handleMDSCompletion(result, machines, unitNumber, item, itemNumber, generation);
    });

    try {
        driver->start(machine);
    } catch (const std::exception& error) {
        // A driver that failed to start is cleared, so any report it still makes fails the
        // reporter check.
        send_.activeMDSSender.reset();
        failSendItem(item.id, error.what());
    }
}

void AppModel::handleMDSCompletion(const MDSInstallationResult& result, MachineList machines, std::size_t unitNumber,
                                   const TransferItem& item, std::int64_t itemNumber, std::uint64_t generation) {
    // Clearing first makes any further report from this driver fail the reporter check in its
    // callbacks.
    send_.activeMDSSender.reset();
    if (const auto* error = std::get_if<MDSError>(&result)) {
        recordDiagnostic("mds.send.failed", {{"error", error->what()}});
        if (error->kind() == MDSError::Kind::cancelled) {
            cancelCurrentSendItem(item.id);
        } else {
            failSendItem(item.id, error->what());
        }
        return;
    }
    const auto& installation = std::get<MDSInstallation>(result);
    const std::size_t machineNumber = unitNumber + 1;
    // With 3 machines, unitNumber 2 gives machineNumber 3, which is the last.
    const bool last = machineNumber == machines->size();
    const std::string label = wireSlotLabel((*machines)[unitNumber]);
    // If the item is no longer listed, its detail is not updated, but the count and the next step
    // still go ahead.
    if (const std::optional<std::size_t> index = sendItemIndex(item.id)) {
        items.modify([&](std::vector<TransferItem>& list) {
            // The item becomes installed only with its last machine; earlier machines only append
            // to the detail.
            if (last) {
                list[*index].state = TransferItem::State::of(TransferItem::State::Kind::installed);
            }
            list[*index].detail += " Machine " + std::to_string(machineNumber) +
                                   ": storage confirmed by Machinedrum (wire slot " + label + ", generation " +
                                   std::to_string(installation.generation) + ", matching content ID).";
        });
    }
    // This counts machines, not items, so an item of three machines adds three.
    ++send_.installedCount;
    recordDiagnostic("mds.send.installed", {{"wireSlot", label},
                                            {"generation", std::to_string(installation.generation)},
                                            {"contentID", hexadecimal(installation.contentID)}});
    if (last) {
        advanceSendSession(generation);
    } else {
        // The next machine starts from inside this handler, reusing the same shared list.
        startMDSTransfer(std::move(machines), machineNumber, item, itemNumber, generation);
    }
}

} // namespace q7
