// Drives the transport's receive path with arbitrary batches: current and
// stale generations, lossy batches and cancellations. No crash, no sanitizer
// report; every delivered message is one whole SysEx message; issues count up
// from 1 and match the transport's count; a drain reports no negative bytes.
#include "midi/transport/CoreMIDITransport.hpp"
#include "platform/midi/simulated/SimulatedMIDIPlatform.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <mutex>
#include <vector>

namespace {

using namespace q7;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

MIDIReceiveDrainResult drain(CoreMIDITransport& transport) {
    // The callback fulfils this promise, and waiting on its future blocks until the drain has
    // reported, so the by-reference capture never outlives done.
    std::promise<MIDIReceiveDrainResult> done;
    transport.drainPendingReceives(0, 0, [&](const MIDIReceiveDrainResult& result) { done.set_value(result); });
    return done.get_future().get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto platform = std::make_shared<SimulatedMIDIPlatform>(std::make_shared<ManualClock>());
    const MIDIEndpointRef source = platform->addSource({.name = "Fuzz", .uniqueID = 1});
    auto transport = CoreMIDITransport::create(platform, {.clock = std::make_shared<ManualClock>()});
    std::mutex mutex;
    std::vector<Bytes> messages;
    std::vector<MIDITransportIssue::MalformedReceive> issues;
    // Callbacks fill these vectors under the mutex, and the final checks lock it too, so both
    // sides see the same contents.
    transport->setOnReceiveBytes([&](const Bytes& message) {
        const std::lock_guard lock(mutex);
        messages.push_back(message);
    });
    transport->setOnTransportIssue([&](const MIDITransportIssue& issue) {
        const std::lock_guard lock(mutex);
        // std::get throws if an issue holds any other alternative, so any issue that is not a
        // malformed receive ends the run with an uncaught exception.
        issues.push_back(std::get<MIDITransportIssue::MalformedReceive>(issue.value));
    });
    transport->setOnTransportDiagnostic([](const MIDITransportDiagnosticEvent&) {});

    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t op = data[at++];
        // Op values 0 and 1 enqueue a batch (1 is one generation behind the current one), 2
        // cancels and 3 drains. For op 0x1D: 0x1D % 4 is 1, a stale batch, with (0x1D >> 2) & 3 =
        // 3 dropped bytes and (0x1D >> 4) & 1 = 1 uncounted loss.
        switch (op % 4) {
        case 0:
        case 1: {
            std::size_t length = 0;
            if (at < size) {
                const std::size_t wanted = data[at++];
                // The length byte is clamped to what remains, and with no byte left the batch is
                // empty.
                length = std::min(wanted, size - at);
            }
            NativeMIDIReceiveBatch batch;
            batch.bytes.assign(data + at, data + at + length);
            at += length;
            batch.source = source;
            batch.generation = transport->receiveGeneration() - (op % 4 == 1 ? 1 : 0);
            batch.droppedByteCount = (op >> 2) & 0x3;
            batch.uncountedLossCount = (op >> 4) & 0x1;
            transport->enqueueDecode(std::move(batch));
            break;
        }
        case 2:
            transport->cancelPendingReceives();
            break;
        default:
            require(drain(*transport).incompleteMessageByteCount >= 0);
            break;
        }
    }
    // A last drain flushes whatever the loop left queued before the delivered messages are
    // checked.
    require(drain(*transport).incompleteMessageByteCount >= 0);

    const std::lock_guard lock(mutex);
    for (const Bytes& message : messages) {
        // Each delivered message is one whole SysEx message: F0 first, F7 last and only 7-bit data
        // bytes between them.
        require(message.size() >= 2 && message.front() == 0xF0 && message.back() == 0xF7);
        for (std::size_t i = 1; i + 1 < message.size(); ++i) {
            require(message[i] < 0x80);
        }
    }
    for (std::size_t i = 0; i < issues.size(); ++i) {
        // totalCount runs 1, 2, 3 in delivery order, so issue i must report i + 1.
        require(issues[i].totalCount == i + 1 && issues[i].discardedByteCount >= 0);
    }
    require(transport->receiveMalformedEventCount() == issues.size());
    transport->stop();
    platform->stop();
    return 0;
}
