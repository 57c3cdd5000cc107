/*
 * Sends an item's SysEx messages with no confirmation from the device, paced to a modelled wire
 * rate. startRawSysExSend gathers into a RawSendJob what the send queue needs, including three
 * report callbacks, and paceRawSysEx runs on that queue. Each report is posted to the main queue,
 * where applyRawSysExStart, applyRawSysExCompletion or applyRawSysExFailure first checks that the
 * send generation is still current. A job that parses reports started and then exactly one of
 * completed or stopped; a parse failure reports only stopped. Polling of the shared
 * RawSysExProgressClock begins at start and ends itself once the generation, item index or
 * cancellation no longer match.
 */
#include "model/state/AppModel.hpp"

#include "core/sysex/SysExFileCodec.hpp"
#include "midi/transport/MIDITransportError.hpp"
#include "model/send/DiagnosticNumbers.hpp"
#include "model/send/RawSysExWireEstimate.hpp"
#include "model/turbo/TurboTexts.hpp"

#include <chrono>

// Raw SysEx send: the item's messages go to the transport one by one on the
// send queue, each followed by its modelled wire time and the inter-message
// delay, both waited on the session's cancellation flag. The main thread
// polls a progress clock and applies the outcome.

namespace q7 {

namespace {

// These bounds go to the parser, which rejects files past them before anything is sent.
constexpr std::int64_t maximumMessageBytes = 16'777'216;
constexpr std::int64_t maximumMessages = 100'000;
// The main thread publishes progress at this interval while an item is pacing.
constexpr auto progressPollInterval = std::chrono::milliseconds(50);

// Why the loop stopped early: a cancel, or a failure with its sentence.
struct RawSendStop {
    bool cancelled = false;
    // Left empty for a cancel; a failure carries the sentence the item is failed with.
    std::string description;
};

// What the pacing loop takes from the main thread when the item starts.
struct RawSendJob {
    std::shared_ptr<MonotonicClock> clock;
    std::shared_ptr<MIDITransporting> transport;
    std::shared_ptr<CancellationFlag> cancellation;
    // The job shares the item's bytes through this pointer and parses them on the send queue.
    std::shared_ptr<const Bytes> data;
    UUID itemID;
    std::int64_t itemNumber = 0;
    std::uint64_t generation = 0;
    TurboSpeed turboSpeed = TurboSpeed::x1;
    double interMessageDelay = 0;
    // When set, the inter-message delay is also waited after the last message.
    bool hasFollowingItem = false;

    // The reports; each posts to the main thread and holds the model weakly.
    std::function<void(std::shared_ptr<RawSysExProgressClock>, MIDIDiagnosticFields)> started;
    std::function<void(double elapsedSeconds, double estimatedDuration, std::int64_t totalWireBytes)> completed;
    std::function<void(RawSendStop)> stopped;

    // Seconds since the clock's epoch; only differences between two calls are used.
    double now() const { return std::chrono::duration<double>(clock->now().time_since_epoch()).count(); }
};

MIDIDiagnosticFields estimateFields(const SysExFileCodec::ParseResult& parsed, const RawSysExWireEstimate& estimate,
                                    std::int64_t clockTotal) {
    const auto nominal = static_cast<double>(nominalBytesPerSecond(estimate.turboSpeed));
    const std::int64_t messageCount = static_cast<std::int64_t>(parsed.messages.size());
    // Example: 3 messages with a following item give 2 + 1 = 3 gaps. A single message with no
    // follower gives max(0, 0) = 0, and an empty item is floored at 0.
    const std::int64_t gaps = std::max<std::int64_t>(messageCount - 1, 0) + (estimate.hasFollowingItem ? 1 : 0);
    // With no modelled duration the rate falls back to nominal. Otherwise, 3125 bytes over 2.5 s
    // gives 1250 bytes per second.
    const double effective = estimate.modeledDuration > 0
                                 ? static_cast<double>(estimate.totalBytes) / estimate.modeledDuration
                                 : nominal;
    return {
        {"messageCount", std::to_string(messageCount)},
        {"totalWireBytes", std::to_string(clockTotal)},
        {"containerSeparatorBytes", std::to_string(parsed.containerSeparatorByteCount)},
        {"turboMultiplier", turboMultiplierRecordText(estimate.turboSpeed)},
        {"nominalBytesPerSecond", std::to_string(nominalBytesPerSecond(estimate.turboSpeed))},
        {"effectiveBytesPerSecond", diagnosticNumber(effective)},
        {"interMessageGapCount", std::to_string(gaps)},
        {"estimatedWireSeconds", diagnosticNumber(static_cast<double>(estimate.totalBytes) / nominal)},
        {"estimatedDelaySeconds", diagnosticNumber(static_cast<double>(gaps) * estimate.interMessageDelay)},
        {"estimatedDurationSeconds", diagnosticNumber(estimate.modeledDuration)},
        {"interMessageDelaySeconds", diagnosticNumber(estimate.interMessageDelay)},
        {"deviceReceipt", "unverified"},
    };
}

void reportRawFailure(const RawSendJob& job, RawSendStop stop) { job.stopped(std::move(stop)); }

// The pacing loop, on the send queue.
void paceRawSysEx(const RawSendJob& job) {
    SysExFileCodec::ParseResult parsed;
    try {
        // A file that fails to parse is reported as a failure before started, so no polling ever
        // begins.
        parsed = SysExFileCodec::parse(*job.data, maximumMessageBytes, maximumMessages);
    } catch (const std::exception& error) {
        reportRawFailure(job, {.cancelled = false, .description = error.what()});
        return;
    }
    std::vector<std::int64_t> counts;
    counts.reserve(parsed.messages.size());
    std::int64_t total = 0;
    for (const Bytes& message : parsed.messages) {
        counts.push_back(static_cast<std::int64_t>(message.size()));
        total += static_cast<std::int64_t>(message.size());
    }
    const RawSysExWireEstimate estimate(std::move(counts), job.turboSpeed, job.interMessageDelay,
                                        job.hasFollowingItem);
    const double startedAt = job.now();
    const auto rate = static_cast<double>(nominalBytesPerSecond(estimate.turboSpeed));
    // The clock's total is at least 1, even when the messages hold no bytes, and that floored
    // total is what gets reported.
    const std::int64_t clockTotal = std::max<std::int64_t>(total, 1);
    auto progress = std::make_shared<RawSysExProgressClock>(clockTotal, rate);
    // This is reported before the first send, so polling can start while the messages go out.
    job.started(progress, estimateFields(parsed, estimate, clockTotal));

    const RawSendStop cancelled{.cancelled = true, .description = {}};
    for (std::size_t j = 0; j < parsed.messages.size(); ++j) {
        const Bytes& message = parsed.messages[j];
        // Cancellation is checked before each message, so a cancel takes effect between sends.
        if (job.cancellation->isCancelled()) {
            reportRawFailure(job, cancelled);
            return;
        }
        const double t0 = job.now();
        progress->beginMessage(static_cast<std::int64_t>(message.size()), t0);
        try {
            job.transport->send(message);
        } catch (const MIDITransportError& error) {
            // A transport error of the cancelled kind counts as a cancel; any other error fails
            // the item.
            reportRawFailure(job, {.cancelled = error.kind() == MIDITransportError::Kind::cancelled,
                                   .description = error.what()});
            return;
        } catch (const std::exception& error) {
            reportRawFailure(job, {.cancelled = false, .description = error.what()});
            return;
        }
        // The send call's own time counts towards the wire time.
        const double remaining =
            std::max(static_cast<double>(message.size()) / rate - (job.now() - t0), 0.0);
        // A true return from wait is handled as a cancel, which ends the loop mid-item.
        if (job.cancellation->wait(remaining)) {
            reportRawFailure(job, cancelled);
            return;
        }
        progress->completeActiveMessage();
        // The delay follows every message but the last, and the last too when another item
        // follows. The count of delays thus equals the gap count in estimateFields.
        if (j + 1 < parsed.messages.size() || job.hasFollowingItem) {
            if (job.cancellation->wait(job.interMessageDelay)) {
                reportRawFailure(job, cancelled);
                return;
            }
        }
    }
    // Elapsed time is measured from after parsing, so it compares with the modelled duration and
    // not with parse time.
    job.completed(job.now() - startedAt, estimate.modeledDuration, clockTotal);
}

} // namespace

void AppModel::startRawSysExSend(const TransferItem& item, std::uint64_t generation) {
    const std::weak_ptr<AppModel> weak = weak_from_this();
    const std::shared_ptr<DispatchQueue> main = environment_.mainQueue;
    // The model is never held on the send queue: each report locks it on the main thread.
    const auto onMain = [weak, main](std::function<void(AppModel&)> report) {
        main->async([weak, report = std::move(report)] {
            if (const std::shared_ptr<AppModel> model = weak.lock()) {
                report(*model);
            }
        });
    };
    const UUID itemID = item.id;
    // The index is captured now; the poller later compares it with send_.index to notice that the
    // session has moved on.
    const std::int64_t itemNumber = send_.index;
    const std::shared_ptr<CancellationFlag> cancellation = sendCancellation_;
    RawSendJob job{
        .clock = environment_.clock,
        .transport = transport_,
        .cancellation = cancellation,
        .data = item.data,
        .itemID = itemID,
        .itemNumber = itemNumber,
        .generation = generation,
        .turboSpeed = sendTurboSpeed(),
        .interMessageDelay = send_.options ? static_cast<double>(send_.options->delayNanoseconds) / 1e9 : 0.0,
        .hasFollowingItem = itemNumber + 1 < static_cast<std::int64_t>(send_.itemSnapshots.size()),
        .started =
            [=](std::shared_ptr<RawSysExProgressClock> clock, MIDIDiagnosticFields fields) {
                onMain([=](AppModel& model) {
                    model.applyRawSysExStart(itemID, itemNumber, generation, cancellation, clock, fields);
                });
            },
        .completed =
            [=](double elapsed, double duration, std::int64_t total) {
                onMain([=](AppModel& model) {
                    model.applyRawSysExCompletion(itemID, generation, cancellation, elapsed, duration, total);
                });
            },
        .stopped =
            [=](RawSendStop stop) {
                onMain([=](AppModel& model) {
                    model.applyRawSysExFailure(itemID, generation, cancellation, stop.cancelled, stop.description);
                });
            },
    };
    // The job is moved into the queued closure, which alone owns it while pacing.
    sendQueue_->async([job = std::move(job)] { paceRawSysEx(job); });
}

void AppModel::applyRawSysExStart(const UUID& itemID, std::int64_t itemNumber, std::uint64_t generation,
                                  const std::shared_ptr<CancellationFlag>& cancellation,
                                  std::shared_ptr<RawSysExProgressClock> clock, const MIDIDiagnosticFields& fields) {
    // A stale or cancelled start schedules no polling; completion or failure still arrive and are
    // judged on their own.
    if (!isCurrentSend(generation) || cancellation->isCancelled()) {
        return;
    }
    recordDiagnostic("raw.send.estimate.started", fields);
    scheduleRawSysExProgress(std::move(clock), itemID, itemNumber, generation, cancellation);
}

void AppModel::scheduleRawSysExProgress(std::shared_ptr<RawSysExProgressClock> clock, const UUID& itemID,
                                        std::int64_t itemNumber, std::uint64_t generation,
                                        std::shared_ptr<CancellationFlag> cancellation) {
    // Each poll schedules the next, forming one chain per started item that ends at the first
    // failed check.
    environment_.mainQueue->asyncAfter(progressPollInterval, [weak = weak_from_this(), clock, itemID, itemNumber,
                                                              generation, cancellation] {
        const std::shared_ptr<AppModel> model = weak.lock();
        if (!model || !model->isCurrentSend(generation) || model->send_.index != itemNumber ||
            cancellation->isCancelled()) {
            return;
        }
        const std::int64_t completed = clock->completedBytes(model->uptime());
        const std::optional<TransferProgressPlan>& plan = model->send_.progressPlan;
        if (plan && itemNumber < static_cast<std::int64_t>(plan->items.size()) &&
            plan->items[static_cast<std::size_t>(itemNumber)].id == itemID) {
            // Unit 0 is used because a raw item is tracked as a single unit.
            if (const auto snapshot = plan->snapshot(itemNumber, 0, completed)) {
                model->publishSendProgress(*snapshot, itemID, false);
            }
        }
        model->scheduleRawSysExProgress(clock, itemID, itemNumber, generation, cancellation);
    });
}

void AppModel::applyRawSysExCompletion(const UUID& itemID, std::uint64_t generation,
                                       const std::shared_ptr<CancellationFlag>& cancellation, double elapsedSeconds,
                                       double estimatedDuration, std::int64_t totalWireBytes) {
    if (!isCurrentSend(generation)) {
        return;
    }
    // A cancel seen now wins even if every message went out.
    if (cancellation->isCancelled()) {
        cancelCurrentSendItem(itemID);
        return;
    }
    if (const std::optional<std::size_t> index = sendItemIndex(itemID)) {
        items.modify([&](std::vector<TransferItem>& list) {
            // Submitted, not installed: nothing came back from the device, as the unverified
            // receipt in the estimate fields records.
            list[*index].state = TransferItem::State::of(TransferItem::State::Kind::submitted);
        });
    }
    recordDiagnostic("raw.send.completed", {{"elapsedSeconds", diagnosticNumber(elapsedSeconds)},
                                            {"estimatedDurationSeconds", diagnosticNumber(estimatedDuration)},
                                            {"totalWireBytes", std::to_string(totalWireBytes)}});
    ++send_.submittedCount;
    advanceSendSession(generation);
}

void AppModel::applyRawSysExFailure(const UUID& itemID, std::uint64_t generation,
                                    const std::shared_ptr<CancellationFlag>& cancellation, bool cancelled,
                                    const std::string& description) {
    if (!isCurrentSend(generation)) {
        return;
    }
    // A cancel reported by the loop and a flag set after a plain failure are both treated as a
    // cancel.
    if (cancelled || cancellation->isCancelled()) {
        cancelCurrentSendItem(itemID);
    } else {
        failSendItem(itemID, description);
    }
}

} // namespace q7
