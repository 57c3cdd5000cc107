#include "core/digipro/DigiPROEncoder.hpp"
#include "model/receive/DigiPROMessageClasses.hpp"
#include "model/support/DigiPROReceiving.hpp"
#include "model/support/DigiPROShapes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <utility>
#include <set>

namespace q7::testing {
namespace {

constexpr int slotCount = 12;

// Waveforms of four shapes (one silent, whose pieces are all equal), of one name, in slot 0.
const std::vector<Bytes>& shapes() {
    static const std::vector<Bytes> all = [] {
        std::vector<Bytes> waveforms;
        for (const auto& samples : DigiPROShapes::all(99)) {
            waveforms.push_back(DigiPROEncoder::encode(samples, 0, SPS1UWFileName(Bytes{'W', 'A', 'V', 'E'})));
        }
        return waveforms;
    }();
    return all;
}

// The slot is no part of the checksum: a waveform of the same name and
// content in another slot differs in its first piece only.
Bytes inSlot(Bytes waveform, int slot) {
    waveform[9] = static_cast<std::uint8_t>(slot);
    return waveform;
}

struct Arrival {
    int slot;
    std::size_t piece;
};

// What a Monomachine sent of its waveforms and what arrived through an
// interface that cuts long messages and loses pieces, and sends some twice.
struct FlakyDump {
    std::vector<Bytes> sent;                 // by slot
    std::vector<std::vector<Bytes>> pieces;  // by slot
    std::vector<Bytes> received;
    std::vector<Arrival> arrivals;           // of each received message

    void arrive(int slot, std::size_t piece) {
        received.push_back(pieces[static_cast<std::size_t>(slot)][piece]);
        arrivals.push_back({slot, piece});
    }
};

// A number in [0, 1) from the engine's own numbers, which every standard library gives alike.
double unit(std::mt19937& random) {
    return static_cast<double>(random()) / 4'294'967'296.0;
}

FlakyDump flakyDump(std::mt19937& random) {
    const auto chance = [&random](double p) { return unit(random) < p; };
    std::vector<std::size_t> shapesUsed{0, 1, 2, 3};
    for (std::size_t i = shapesUsed.size() - 1; i > 0; --i) {
        std::swap(shapesUsed[i], shapesUsed[random() % (i + 1)]);
    }
    shapesUsed.resize(1 + random() % 4);
    const std::size_t cutBytes = 126 + random() % (1760 - 126 + 1);
    const double loss = 0.3 * unit(random);
    FlakyDump dump;
    for (int slot = 0; slot < slotCount; ++slot) {
        dump.sent.push_back(inSlot(shapes()[shapesUsed[random() % shapesUsed.size()]], slot));
        dump.pieces.push_back(cutByAnInterface(dump.sent.back(), cutBytes));
        // A piece that arrived may come again, straight after itself or after the next piece.
        std::optional<std::size_t> sendAgainAfterTheNext;
        for (std::size_t piece = 0; piece < dump.pieces.back().size(); ++piece) {
            const bool arrived = !chance(loss);
            if (arrived) {
                dump.arrive(slot, piece);
            }
            if (sendAgainAfterTheNext && *sendAgainAfterTheNext + 1 == piece) {
                dump.arrive(slot, *std::exchange(sendAgainAfterTheNext, std::nullopt));
            }
            if (arrived && chance(0.02)) {
                dump.arrive(slot, piece);
            } else if (arrived && chance(0.02)) {
                sendAgainAfterTheNext = piece;
            }
        }
    }
    return dump;
}

// What the receive may make of each slot: the waveform sent, or, where the
// messages after its first piece are each of its pieces once but in another
// order (the pieces of two copies of one content, the second's first piece
// and the first's last lost), the waveform those messages make, which a
// waveform sent whole in that order would be; and whether it must be whole.
struct Expected {
    std::map<int, std::set<Bytes>> allowed; // by slot
    std::set<int> whole;
};

Expected expected(const FlakyDump& dump) {
    Expected expected;
    std::optional<int> previousFirstPiece; // the slot of the last first piece that arrived
    for (std::size_t at = 0; at < dump.arrivals.size(); ++at) {
        const Arrival first = dump.arrivals[at];
        // A first piece sent again belongs to the span of the first that arrived.
        if (first.piece != 0 || std::exchange(previousFirstPiece, first.slot) == first.slot) {
            continue;
        }
        const std::vector<Bytes>& pieces = dump.pieces[static_cast<std::size_t>(first.slot)];
        expected.allowed[first.slot].insert(dump.sent[static_cast<std::size_t>(first.slot)]);
        // Up to the first message that holds the waveform's end, within the first piece's span.
        std::vector<Bytes> following;
        std::vector<Arrival> arrivals;
        for (std::size_t next = at + 1; next < dump.arrivals.size(); ++next) {
            if (dump.arrivals[next].piece == 0 && dump.arrivals[next].slot != first.slot) {
                break;
            }
            following.push_back(dump.received[next]);
            arrivals.push_back(dump.arrivals[next]);
            if (following.back() == pieces.back()) {
                break;
            }
        }
        std::vector<Bytes> contents = following;
        std::vector<Bytes> eachOnce(pieces.begin() + 1, pieces.end());
        std::sort(contents.begin(), contents.end());
        std::sort(eachOnce.begin(), eachOnce.end());
        if (contents != eachOnce) {
            continue;
        }
        Bytes joined(pieces[0].begin(), pieces[0].end() - 1);
        for (const Bytes& piece : following) {
            joined.insert(joined.end(), piece.begin() + 1, piece.end() - 1);
        }
        joined.push_back(0xF7);
        expected.allowed[first.slot].insert(joined);
        std::size_t piece = 0;
        const bool inItsOrder = std::all_of(arrivals.begin(), arrivals.end(), [&](const Arrival& arrival) {
            return arrival.slot == first.slot && arrival.piece == ++piece;
        });
        // Pieces of the same bytes are taken only when they are silence.
        const bool twinsOnlyOfSilence = std::all_of(pieces.begin() + 1, pieces.end(), [&](const Bytes& ofSlot) {
            return std::count(pieces.begin(), pieces.end(), ofSlot) == 1 ||
                   std::all_of(ofSlot.begin() + 1, ofSlot.end() - 1, [](std::uint8_t byte) { return byte == 0; });
        });
        if (inItsOrder && twinsOnlyOfSilence) {
            expected.whole.insert(first.slot);
        }
    }
    return expected;
}

// Every received message ends in the result once, itself (in its order) or
// inside a joined waveform; every joined waveform is one the slot allows;
// every waveform whose pieces all arrived once, in order, is whole.
void check(const FlakyDump& dump, const Expected& expected, const ReceivedPieces& result) {
    std::size_t next = 0;
    std::int64_t keptMessages = 0;
    std::int64_t keptBytes = 0;
    std::map<int, int> joinedOfSlot;
    for (const Bytes& message : result.messages) {
        const auto found = std::find(dump.received.begin() + static_cast<std::ptrdiff_t>(next), dump.received.end(),
                                     message);
        if (found != dump.received.end()) {
            next = static_cast<std::size_t>(found - dump.received.begin()) + 1;
            ++keptMessages;
            keptBytes += static_cast<std::int64_t>(message.size());
            continue;
        }
        ASSERT_EQ(message.size(), DigiPROMessageClasses::completeByteCount) << "a message that was never received";
        const int slot = message[9];
        ASSERT_TRUE(expected.allowed.contains(slot)) << "a waveform joined for slot " << slot << " without its first piece";
        EXPECT_TRUE(expected.allowed.at(slot).contains(message)) << "slot " << slot << " joined unlike the one sent";
        ++joinedOfSlot[slot];
    }
    std::int64_t receivedBytes = 0;
    for (const Bytes& message : dump.received) {
        receivedBytes += static_cast<std::int64_t>(message.size());
    }
    EXPECT_EQ(keptMessages + result.joinedMessages, static_cast<std::int64_t>(dump.received.size()));
    EXPECT_EQ(keptBytes + result.joinedBytes, receivedBytes);
    for (const int slot : expected.whole) {
        EXPECT_EQ(joinedOfSlot[slot], 1) << "slot " << slot << " arrived whole";
    }
}

// Dumps of twelve slots drawn from one to four shapes of one name, cut at
// 126 to 1,760 bytes, each piece lost with a chance of up to 30 % and some
// pieces sent twice, straight after themselves or after the next piece.
TEST(DigiPROFragments, FlakyDumpsJoinNoWaveformButTheOneTheirPiecesMake) {
    std::mt19937 random(20261217);
    int wholeSlots = 0;
    for (int dumpNumber = 0; dumpNumber < 200; ++dumpNumber) {
        SCOPED_TRACE(::testing::Message() << "dump " << dumpNumber);
        const FlakyDump dump = flakyDump(random);
        const Expected expectedOfDump = expected(dump);
        wholeSlots += static_cast<int>(expectedOfDump.whole.size());
        {
            SCOPED_TRACE("live");
            check(dump, expectedOfDump, receivedLive(dump.received));
        }
        {
            SCOPED_TRACE("at the end");
            check(dump, expectedOfDump, consolidatedAlone(dump.received));
        }
    }
    EXPECT_GT(wholeSlots, 400) << "most dumps have slots that arrived whole";
}

} // namespace
} // namespace q7::testing
