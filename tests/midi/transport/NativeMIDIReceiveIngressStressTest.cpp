// Seeded random traffic through the receive ingress, with the read callback
// on one thread and the worker on another. Whatever the interleaving, every
// batch must balance its counters and hashes, every message that reaches the
// transport must be whole, and the final counters must add up to the input.
// With storage too large to ever fill, the delivered bytes are fixed exactly.

#include "core/base/FNV1a64.hpp"
#include "ingress/Q7MIDIIngress.hpp"
#include "midi/transport/NativeMIDIReceiveIngress.hpp"
#include "platform/midi/MIDIPacketListBuilder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace q7 {
namespace {

// The byte that follows F0 in every generated message; the identifier starts right after it, at
// offset 2.
constexpr std::uint8_t manufacturer = 0x7D;
// The identifier is spread over five 7-bit bytes, 35 bits in all, so any uint32 fits, and none of
// its bytes can be taken for a status byte.
constexpr std::size_t idBytes = 5;

// These two real-time bytes are the ones Traffic scatters anywhere. The reference producer skips
// them, and the test's filtered count, compared with the ingress's cumulative filtered count, is
// built with this same test.
bool isFiltered(std::uint8_t byte) { return byte == 0xF8 || byte == 0xFE; }

// The message with this identifier and payload length.
Bytes message(std::uint32_t id, std::size_t payloadLength) {
    // The layout is F0, manufacturer, five identifier bytes with the low 7 bits first, the
    // payload, then F7. For example, id 3 with payload 2 gives F0 7D 03 00 00 00 00, then
    // (93+0)&0x7F = 0x5D, (93+7)&0x7F = 0x64, then F7.
    Bytes bytes{0xF0, manufacturer};
    for (std::size_t i = 0; i < idBytes; ++i) {
        bytes.push_back(static_cast<std::uint8_t>((id >> (7 * i)) & 0x7F));
    }
    for (std::size_t i = 0; i < payloadLength; ++i) {
        // Payload bytes come only from the identifier and their position, so checkMessages can
        // rebuild the exact expected message from the id and its recorded length.
        bytes.push_back(static_cast<std::uint8_t>((id * 31 + i * 7) & 0x7F));
    }
    bytes.push_back(0xF7);
    return bytes;
}

// Inverts the identifier encoding by reading bytes 2 through 6, so the caller must pass at least
// seven bytes; checkMessages checks the size before calling.
std::uint32_t messageID(const Bytes& bytes) {
    std::uint32_t id = 0;
    for (std::size_t i = 0; i < idBytes; ++i) {
        id |= static_cast<std::uint32_t>(bytes[2 + i]) << (7 * i);
    }
    return id;
}

// An endless stream of messages, notes and other real-time bytes, with timing
// clock and active sensing sprinkled anywhere, even inside messages.
class Traffic {
public:
    explicit Traffic(std::uint64_t seed) : random_(seed) {}

    // Whole items are appended until at least count bytes are queued, so a take can end in the
    // middle of a message. The rest waits for the next take, which is how messages get split
    // across packets and callbacks.
    Bytes take(std::size_t count) {
        while (queued_.size() < count) {
            appendItem();
        }
        Bytes taken(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(count));
        queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(count));
        return taken;
    }

    // Plain modulo of the 64-bit generator, so bound must be nonzero.
    std::uint64_t draw(std::uint64_t bound) { return random_() % bound; }

    // Payload length of each message, by identifier (from 1).
    const std::vector<std::size_t>& payloadLengths() const { return payloadLengths_; }

private:
    void appendItem() {
        // Out of 10 draws, 6 give a message, 3 give a three-byte note-on and 1 gives a single
        // 0xFA.
        const std::uint64_t kind = draw(10);
        Bytes item;
        if (kind < 6) {
            // One message in 8 gets a payload of up to 1199 bytes and the rest stay under 120. The
            // long ones go past the reference's 256-byte runs.
            const std::size_t length = static_cast<std::size_t>(draw(8) == 0 ? draw(1200) : draw(120));
            // The identifier is the current size of payloadLengths_, which starts at 1 because of
            // the placeholder. Identifiers therefore rise by one in stream order, which the
            // increasing-id check in checkMessages relies on.
            item = message(static_cast<std::uint32_t>(payloadLengths_.size()), length);
            payloadLengths_.push_back(length);
        } else if (kind < 9) {
            item = {0x90, static_cast<std::uint8_t>(draw(128)), 0x7F};
        } else {
            item = {0xFA};
        }
        for (const std::uint8_t byte : item) {
            // Before each byte of the item, a 1-in-32 draw inserts 0xF8 or 0xFE, so a real-time
            // byte can land between F0 and F7.
            if (draw(32) == 0) {
                queued_.push_back(draw(2) == 0 ? 0xF8 : 0xFE);
            }
            queued_.push_back(byte);
        }
    }

    std::mt19937_64 random_;
    std::deque<std::uint8_t> queued_;
    std::vector<std::size_t> payloadLengths_{0}; // identifier 0 is unused
};

// What the producer must publish when nothing ever runs short of room: bytes
// in whole messages or runs of 256, an open message held back, cancelled by a
// generation change and dropped by an overflow of unknown size.
class ReferenceProducer {
public:
    using Stamped = std::pair<std::uint64_t, std::uint8_t>; // generation, byte

    // The order of steps decides which counter a held byte lands in. A generation change first
    // moves the held bytes to cancelled, and only then does an overflow flag move what is left to
    // dropped.
    void callback(const MIDIPacketList& list, std::uint64_t generation) {
        if (generation != generation_) {
            cancelled += pending_.size();
            pending_.clear();
            inside_ = false;
            generation_ = generation;
        }
        // An overflow loses the message held over from earlier callbacks, even though the bytes
        // lost before this list were never fed at all.
        if (list.inputOverflowed) {
            dropped += pending_.size();
            pending_.clear();
            inside_ = false;
        }
        for (const MIDIPacket& packet : list.packets) {
            for (const std::uint8_t byte : packet.bytes()) {
                if (isFiltered(byte)) {
                    continue;
                }
                pending_.push_back(byte);
                // Only F0 opens a message here. Other status bytes inside a message leave inside_
                // set; only F7, an overflow or a generation change clears it.
                inside_ = inside_ || byte == 0xF0;
                // A run is published at F7 or once 256 bytes are held. For example, a 1206-byte
                // message starting on an empty run is published as four runs of 256 and one of
                // 182.
                if (byte == 0xF7 || pending_.size() >= 256) {
                    publish();
                    // A cut at 256 inside a message keeps inside_ set, so the rest of that message
                    // is held across later callbacks.
                    inside_ = inside_ && byte != 0xF7;
                }
            }
        }
        // At the end of a callback, bytes outside any message are published at once; the bytes of
        // an open message stay held.
        if (!inside_ && !pending_.empty()) {
            publish();
        }
    }

    // Whatever is still held when feeding ends counts as cancelled, matching the ingress's own
    // stop.
    void stop() {
        cancelled += pending_.size();
        pending_.clear();
    }

    std::vector<Stamped> published;
    std::uint64_t dataDescriptorCount = 0;
    std::uint64_t cancelled = 0;
    std::uint64_t dropped = 0;

private:
    void publish() {
        for (const std::uint8_t byte : pending_) {
            published.emplace_back(generation_, byte);
        }
        pending_.clear();
        // One descriptor per published run. The roomy plan asserts that these, plus three per
        // callback, stay below its descriptor capacity.
        ++dataDescriptorCount;
    }

    Bytes pending_;
    bool inside_ = false;
    std::uint64_t generation_ = 1;
};

struct StressPlan {
    const char* name;
    std::uint64_t seed;
    int callbacks;
    NativeMIDIReceiveIngress::Capacities capacities;
    // Only a roomy plan compares the delivered bytes one for one with the reference.
    bool roomy; // storage that can never fill
};

struct FedTotals {
    std::uint64_t callbacks = 0;
    std::uint64_t bytes = 0;
    std::uint64_t filtered = 0;
    std::uint64_t overflows = 0;
    std::uint64_t largestCallback = 0; // in bytes that are not filtered
};

// Feeds the planned callbacks through the connection cell, as the platform's
// read thread would, changing generation and diagnostics between callbacks.
FedTotals feed(const StressPlan& plan, NativeMIDIReceiveIngress& owner, Traffic& traffic,
               ReferenceProducer& reference) {
    FedTotals fed;
    MIDIPacketListBuilder builder(4);
    std::uint64_t generation = 1;
    bool diagnostics = true;
    for (int i = 0; i < plan.callbacks; ++i) {
        // A generation bump happens on 1 draw in 200, before the callback it applies to. The
        // reference receives that same generation with the same list.
        if (traffic.draw(200) == 0) {
            owner.setGeneration(++generation);
        }
        if (traffic.draw(300) == 0) {
            diagnostics = !diagnostics;
            owner.setDiagnosticsEnabled(diagnostics);
        }
        builder.clear();
        // On 1 draw in 500, between 1 and 64 traffic bytes are discarded unseen and the list is
        // flagged. These bytes never enter fed.bytes, and fed.overflows must equal the ingress's
        // cumulative uncounted losses.
        if (traffic.draw(500) == 0) {
            traffic.take(static_cast<std::size_t>(1 + traffic.draw(64))); // lost before it reached us
            builder.markInputOverflow();
            ++fed.overflows;
        }
        std::uint64_t kept = 0;
        // Zero to three packets; a callback with no packets still counts as a callback.
        const std::uint64_t packets = traffic.draw(4);
        for (std::uint64_t p = 0; p < packets; ++p) {
            // One packet in three holds up to 256 bytes and the rest hold up to 24, so three large
            // packets can give a callback of 768 bytes.
            const std::size_t length = static_cast<std::size_t>(traffic.draw(3) == 0 ? 1 + traffic.draw(256)
                                                                                     : 1 + traffic.draw(24));
            const Bytes bytes = traffic.take(length);
            builder.add(bytes);
            fed.bytes += bytes.size();
            for (const std::uint8_t byte : bytes) {
                fed.filtered += isFiltered(byte) ? 1U : 0U;
                kept += isFiltered(byte) ? 0U : 1U;
            }
        }
        // A callback whose kept bytes exceed the ring capacity must cause a drop; the test checks
        // this against the largest one seen.
        fed.largestCallback = std::max(fed.largestCallback, kept);
        const MIDIPacketList list = builder.list();
        // The list goes through the same read entry point the platform would call, with the
        // connection cell as the context.
        Q7MIDIIngressReadProc(&list, nullptr, owner.sourceConnection());
        reference.callback(list, generation);
        ++fed.callbacks;
    }
    // The held message is cancelled here, matching the stop() the test calls after this thread
    // ends.
    reference.stop();
    return fed;
}

// Reassembles messages as the transport does: per generation, discarding the
// open message and the batch's bytes when the batch reports a loss. Returns
// how many whole messages it checked.
std::size_t checkMessages(const std::vector<NativeMIDIReceiveBatch>& batches, const Traffic& traffic) {
    std::size_t checked = 0;
    std::uint32_t lastID = 0;
    std::uint64_t generation = 0;
    bool open = false;
    Bytes current;
    for (const NativeMIDIReceiveBatch& batch : batches) {
        // A new generation abandons the open message, since the ingress cancels held bytes on a
        // generation change.
        if (batch.generation != generation) {
            generation = batch.generation;
            open = false;
        }
        // A batch that reports any loss is skipped whole, including any message it would complete,
        // and the open message is abandoned.
        if (batch.droppedByteCount != 0 || batch.uncountedLossCount != 0) {
            open = false;
            continue;
        }
        for (const std::uint8_t byte : batch.bytes) {
            // A new F0 restarts reassembly and discards any partial message.
            if (byte == 0xF0) {
                open = true;
                current = {byte};
            } else if (open && byte == 0xF7) {
                current.push_back(byte);
                open = false;
                // A message too short to hold all five identifier bytes gets id 0, so it fails as
                // broken rather than being read out of range.
                const std::uint32_t id = current.size() > 2 + idBytes ? messageID(current) : 0;
                if (id == 0 || id >= traffic.payloadLengths().size()) {
                    ADD_FAILURE() << "a broken message in batch " << batch.batchSequence;
                    continue;
                }
                // Identifiers rise in traffic order, so an equal or smaller id means a repeat or a
                // reordering.
                EXPECT_GT(id, lastID) << "a message delivered twice or out of order";
                EXPECT_EQ(current, message(id, traffic.payloadLengths()[id])) << "message " << id;
                lastID = id;
                ++checked;
            } else if (open && byte >= 0x80 && byte < 0xF8) {
                open = false;
            } else if (open && byte < 0x80) {
                current.push_back(byte);
            }
        }
    }
    return checked;
}

class NativeMIDIReceiveIngressStress : public ::testing::TestWithParam<StressPlan> {};

TEST_P(NativeMIDIReceiveIngressStress, EveryBatchBalancesAndEveryMessageArrivesWhole) {
    const StressPlan& plan = GetParam();
    // The vector has no lock; the worker's writes are ordered before the reads below by the join
    // inside stop().
    std::vector<NativeMIDIReceiveBatch> batches; // written on the worker thread until stop() joins it
    // Source 1 and generation 1, the same starting generation that feed and the reference assume;
    // true turns on diagnostics, which makes hashes available.
    auto owner = NativeMIDIReceiveIngress::open(
        1, 1, [&batches](NativeMIDIReceiveBatch batch) { batches.push_back(std::move(batch)); }, true,
        plan.capacities);

    Traffic traffic(plan.seed);
    ReferenceProducer reference;
    FedTotals fed;
    // feed runs on its own thread, standing in for the platform's read thread, while the ingress
    // worker drains at the same time.
    std::thread readThread([&] { fed = feed(plan, *owner, traffic, reference); });
    readThread.join();
    owner->stop();

    ASSERT_FALSE(batches.empty());
    std::uint64_t drained = 0;
    std::uint64_t epoch = 0;
    std::uint64_t hash = FNV1a64::offsetBasis;
    for (std::size_t i = 0; i < batches.size(); ++i) {
        const NativeMIDIReceiveBatch& batch = batches[i];
        // Batch sequences start at 1 and none are skipped.
        ASSERT_EQ(batch.batchSequence, i + 1);
        const MIDIRawReceiveBatch raw = batch.rawReceiveBatch(std::nullopt, std::nullopt);
        // Conservation must be exact exactly when the batch reports no uncounted loss.
        ASSERT_EQ(raw.ringConservationIsExact(), batch.uncountedLossCount == 0) << "batch " << i + 1;
        // The expected hash is a running FNV-1a over every delivered byte of the current
        // diagnostics epoch, restarted whenever the epoch changes.
        if (batch.diagnosticsEpoch != epoch) {
            epoch = batch.diagnosticsEpoch;
            hash = FNV1a64::offsetBasis;
        }
        hash = FNV1a64::fold(hash, batch.bytes.data(), batch.bytes.size());
        if (batch.hashesAvailable) {
            ASSERT_EQ(batch.acceptedFNV1a64, hash) << "batch " << i + 1;
            ASSERT_EQ(batch.drainedFNV1a64, hash) << "batch " << i + 1;
        }
        drained += batch.bytes.size();
    }

    const NativeMIDIReceiveBatch& last = batches.back();
    EXPECT_EQ(last.cumulativeCallbackCount, fed.callbacks);
    EXPECT_EQ(last.cumulativeObservedByteCount, fed.bytes);
    EXPECT_EQ(last.cumulativeFilteredRealtimeByteCount, fed.filtered);
    EXPECT_EQ(last.cumulativeUncountedLossCount, fed.overflows);
    // Accepted, drained and delivered bytes all match, so nothing is left in the ring after stop.
    EXPECT_EQ(last.cumulativeAcceptedByteCount, drained);
    EXPECT_EQ(last.cumulativeDrainedByteCount, drained);
    EXPECT_EQ(last.pendingCallbackOwnedByteCount, 0);
    EXPECT_GT(checkMessages(batches, traffic), 0u);
    if (fed.largestCallback > plan.capacities.ringBytes) {
        EXPECT_GT(last.cumulativeDroppedByteCount, 0u); // such a callback cannot fit, whatever the worker does
    }

    // These asserts prove the roomy plan's storage never fills, which is what makes the exact
    // comparison below valid.
    if (plan.roomy) {
        ASSERT_LT(reference.dataDescriptorCount + 3 * fed.callbacks, plan.capacities.descriptors);
        ASSERT_LT(fed.bytes, plan.capacities.ringBytes);
        std::vector<ReferenceProducer::Stamped> delivered;
        for (const NativeMIDIReceiveBatch& batch : batches) {
            for (const std::uint8_t byte : batch.bytes) {
                delivered.emplace_back(batch.generation, byte);
            }
        }
        // Generation and byte are compared pair for pair, so both the splitting into runs and the
        // generation of each byte must match.
        EXPECT_TRUE(delivered == reference.published) << "the delivered bytes differ from the expected ones";
        EXPECT_EQ(last.cumulativeDroppedByteCount, reference.dropped);
        EXPECT_EQ(last.cumulativeCancelledPendingByteCount, reference.cancelled);
        // These require the seeded run to have actually hit both a cancellation and an overflow.
        EXPECT_GT(reference.cancelled, 0u);
        EXPECT_GT(reference.dropped, 0u);
    }
}

// The tight plan's 512-byte ring and 8 descriptors force drops, while the roomy plan's 4 MiB ring
// is never filled by its 4000 callbacks.
INSTANTIATE_TEST_SUITE_P(
    Seeded, NativeMIDIReceiveIngressStress,
    ::testing::Values(
        StressPlan{"roomy", 0x5EED0001, 4000, {.ringBytes = 4 << 20, .descriptors = 32768, .deliveryBytes = 4096}, true},
        StressPlan{"tight", 0x5EED0002, 20000, {.ringBytes = 512, .descriptors = 8, .deliveryBytes = 512}, false},
        StressPlan{"tiny batches", 0x5EED0003, 20000, {.ringBytes = 4096, .descriptors = 64, .deliveryBytes = 256},
                   false}),
    [](const ::testing::TestParamInfo<StressPlan>& info) {
        // Spaces become underscores, so "tiny batches" is named tiny_batches, because googletest
        // parameter names may not contain spaces.
        std::string name = info.param.name;
        for (char& c : name) {
            c = c == ' ' ? '_' : c;
        }
        return name;
    });

} // namespace
} // namespace q7
