// Cuts valid DigiPRO waveform messages into pieces as an interface that cuts
// long messages does, at fuzzed places or into pieces of one size, and sends
// one waveform, or two one after the other cut the same way: the second in
// the next slot, of the same name and content, of the same name and other
// content, or of another name. Any piece may be lost, the first included, and
// a first piece may arrive after some of its continuations. Fuzzed traffic
// stands before, between and after the pieces: universal, Elektron, other
// makers', unframed and whole waveform messages, and pieces sent again, the
// first piece among them. The messages go through the live assembler and
// then the consolidation of the capture, as a receive does, and through the
// consolidation alone, as for a waveform cut at Stop. Either way:
// - every message received ends in the result once, itself or inside a
//   joined waveform, and the messages not joined keep their order;
// - every joined message is, byte for byte, the waveform sent for its slot,
//   but for two kinds of join that the bytes received cannot tell from a
//   right one:
//   - a chance join: it took traffic that is no piece sent, which decoded
//     because its bytes added up like the piece it stands for;
//   - a join of sent pieces that each arrived once after an arrival of its
//     first piece, none with a twin among the messages from there on: they
//     are the pieces of a waveform of those bytes sent whole. Two copies of
//     one content make one, whose pieces arrived each once in another order
//     (the first's last piece and the second's first lost); so does a first
//     piece that holds no more than another waveform's own first piece does
//     (the slot aside), followed by that waveform's continuations; and so do
//     pieces in another order after a first piece, with copies of them
//     before it or after the last.
//   Any other join fails: one of messages that do not follow its first piece
//   in their order, or one that took a piece with a twin;
// - the first waveform, when each of its pieces arrived once, in order, with
//   neither another waveform message nor a twin of one of its pieces among
//   them (its own pieces of silence aside), ends whole (at least once) when
//   no message between them could continue it, or when what could is told
//   apart: by its look (universal and Elektron messages), by having a twin,
//   or by the pieces' one size.
// The wrong joins of the two kinds are counted, for measurement runs.
#include "FuzzInput.hpp"
#include "model/support/DigiPROReceiving.hpp"
#include "model/support/DigiPROShapes.hpp"

#include "core/digipro/DigiPROEncoder.hpp"
#include "core/digipro/DigiPROWaveform.hpp"
#include "model/receive/DigiPROMessageClasses.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <iterator>
#include <optional>
#include <set>
#include <vector>

namespace {

using namespace q7;
using fuzz::require;

constexpr std::size_t maximumRandomCuts = 7;
constexpr std::size_t pieceSizes[] = {64, 126, 128, 256, 512};
constexpr std::size_t shapeCount = 4;
// The cut waveforms stand in slots 0 and 1, whole ones among the traffic in 2 and 3.
constexpr int slotCount = 4;

// The wrong joins that the bytes received cannot tell, counted for measurement runs of the target.
struct {
    std::size_t chanceJoins = 0;
    std::size_t untellableJoins = 0;
} tally;

// A waveform of one of four shapes (one silent, whose pieces repeat) in a
// slot, named FUZZ or OTHR.
const Bytes& waveform(std::size_t shape, int position, bool otherName = false) {
    static const std::vector<Bytes> waveforms = [] {
        const auto shapes = q7::testing::DigiPROShapes::all(12345);
        std::vector<Bytes> all;
        for (const char* name : {"FUZZ", "OTHR"}) {
            for (int p = 0; p < slotCount; ++p) {
                for (const auto& samples : shapes) {
                    all.push_back(DigiPROEncoder::encode(samples, p, SPS1UWFileName(Bytes(name, name + 4))));
                }
            }
        }
        return all;
    }();
    const auto slot = static_cast<std::size_t>((otherName ? slotCount : 0) + position);
    return waveforms[slot * shapeCount + shape % shapeCount];
}

bool decodes(const Bytes& message) {
    try {
        DigiPROWaveform::decode(message);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

Bytes framed(std::initializer_list<std::uint8_t> head, fuzz::Input& input) {
    Bytes message(head);
    const std::size_t length = input.byte() % 24;
    for (std::size_t i = 0; i < length; ++i) {
        message.push_back(input.low7());
    }
    message.push_back(0xF7);
    return message;
}

// The inner bytes of a universal or an Elektron message.
bool looksLikeTraffic(ByteSpan payload) {
    return (payload.size() >= 2 && (payload[0] == 0x7E || payload[0] == 0x7F)) ||
           (payload.size() >= 3 && payload[0] == 0x00 && payload[1] == 0x20 && payload[2] == 0x3C);
}

bool isSilence(ByteSpan payload) {
    return std::all_of(payload.begin(), payload.end(), [](std::uint8_t byte) { return byte == 0; });
}

// Traffic that could end the waveform (it ends as the length field does).
bool couldEnd(const Bytes& message) {
    const std::size_t n = message.size();
    return message[n - 2] == 0x69 && (n == 3 || message[n - 3] == 0x36);
}

// The waveform messages that were cut, by slot, and their pieces.
struct Sent {
    std::array<std::optional<Bytes>, 2> waveforms;
    std::array<std::vector<Bytes>, 2> pieces;
};

struct Received {
    std::vector<Bytes> messages;
    bool firstArrivedWhole = true; // each piece of the first waveform once, in order, nothing to end it between
    bool nothingBetween = true;    // no message between its pieces could continue it
    bool toldApart = true;         // what could is told apart by its look, its twin or the pieces' size
};

std::vector<std::size_t> cuts(fuzz::Input& input, std::size_t messageSize) {
    std::vector<std::size_t> cuts;
    const std::uint8_t mode = input.byte();
    if (mode % 2 == 0) {
        for (std::size_t n = 1 + mode / 2 % maximumRandomCuts; n > 0; --n) {
            cuts.push_back(10 + input.word() % (messageSize - 11));
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        return cuts;
    }
    const std::size_t size = pieceSizes[mode / 2 % std::size(pieceSizes)];
    for (std::size_t at = 10 + input.word() % (messageSize - 11); at < messageSize - 1; at += size) {
        cuts.push_back(at);
    }
    return cuts;
}

std::vector<Bytes> piecesOf(const Bytes& whole, const std::vector<std::size_t>& at) {
    std::vector<Bytes> pieces;
    for (std::size_t i = 0; i <= at.size(); ++i) {
        Bytes piece;
        if (i > 0) {
            piece.push_back(0xF0);
        }
        piece.insert(piece.end(), whole.begin() + static_cast<std::ptrdiff_t>(i == 0 ? 0 : at[i - 1]),
                     whole.begin() + static_cast<std::ptrdiff_t>(i == at.size() ? whole.size() - 1 : at[i]));
        piece.push_back(0xF7);
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// None (half the time), one or two of the pieces, any of them.
std::set<std::size_t> lostPieces(fuzz::Input& input, std::size_t pieceCount) {
    std::set<std::size_t> lost;
    for (std::size_t n = input.byte() % 4 % 3; n > 0; --n) {
        lost.insert(input.byte() % pieceCount);
    }
    return lost;
}

// Builds what the receive gets: the first waveform's pieces, then the
// second's, with traffic around them, and notes what the search can tell
// apart between the first waveform's pieces.
class Receiving final {
public:
    Receiving(fuzz::Input& input, Received& result) : input_(input), result_(result) {}

    // The first piece arrives after firstPieceLate of its continuations.
    void send(const std::vector<Bytes>& pieces, const std::set<std::size_t>& lost, std::size_t firstPieceLate,
              bool first) {
        pieces_ = &pieces;
        first_ = first;
        arrived_.clear();
        if (first) {
            need_ = DigiPROMessageClasses::completeByteCount - pieces[0].size();
            result_.firstArrivedWhole = lost.empty() && firstPieceLate == 0;
        }
        addTraffic(Where::before);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const std::size_t piece = i < firstPieceLate ? i + 1 : i == firstPieceLate ? 0 : i;
            if (!lost.contains(piece)) {
                if (first && piece > 0 && piece + 1 < pieces.size()) {
                    notePiece(pieces[piece]);
                }
                arrived_.push_back(piece);
                result_.messages.push_back(pieces[piece]);
            }
            addTraffic(piece + 1 < pieces.size() ? Where::between : Where::after);
        }
        if (first) {
            finishFirst();
        }
    }

private:
    enum class Where { before, between, after };

    bool couldContinue(const Bytes& message) const {
        const auto payload = DigiPROMessageClasses::continuationPayload(message);
        return payload && payload->size() <= need_;
    }

    void notePiece(const Bytes& piece) {
        const auto payload = DigiPROMessageClasses::continuationPayload(piece);
        const bool twin = std::count(pieces_->begin(), pieces_->end(), piece) > 1;
        if (twin && !isSilence(*payload)) {
            result_.firstArrivedWhole = false; // pieces of the same bytes, which no join takes
        }
        const bool pieceLike = !looksLikeTraffic(*payload);
        result_.toldApart = result_.toldApart && pieceLike;
        pieceLikePiecesOfOneSize_ += pieceLike && pieces_->size() > 2 && piece.size() == (*pieces_)[1].size();
    }

    // A message between the first waveform's pieces.
    void noteTrafficBetween(const Bytes& message) {
        const bool twin = std::find(pieces_->begin(), pieces_->end(), message) != pieces_->end();
        if (twin || DigiPROMessageClasses::isWaveform(message)) {
            result_.firstArrivedWhole = false; // a twin of one of its pieces, or another waveform
            return;
        }
        if (couldContinue(message)) {
            result_.nothingBetween = false;
            between_.push_back(message);
        }
    }

    // A piece of the waveform being sent that arrived, sent again: the first piece among them.
    std::optional<Bytes> pieceSentAgain() {
        const std::uint8_t which = input_.byte();
        if (arrived_.empty()) {
            return std::nullopt;
        }
        return (*pieces_)[arrived_[which % arrived_.size()]];
    }

    void addTraffic(Where where) {
        for (std::size_t n = input_.byte() % 4; n > 0; --n) {
            std::optional<Bytes> message;
            switch (input_.byte() % 7) {
            case 0: message = framed({0xF0, static_cast<std::uint8_t>(0x7E | (input_.byte() & 1))}, input_); break;
            case 1: message = framed({0xF0, 0x00, 0x20, 0x3C}, input_); break;
            case 2: message = framed({0xF0, static_cast<std::uint8_t>(1 + input_.byte() % 0x7D)}, input_); break;
            case 3: message = waveform(input_.byte(), 2 + input_.byte() % 2, input_.byte() & 1); break;
            case 4: message = Bytes{0x90, input_.low7(), input_.low7()}; break;
            case 5: message = pieceSentAgain(); break;
            default: message = input_.bytes(1 + input_.byte() % 16); break;
            }
            if (!message || message->empty()) {
                continue;
            }
            if (first_ && where == Where::between) {
                noteTrafficBetween(*message);
            }
            result_.messages.push_back(std::move(*message));
        }
    }

    // Whether the traffic between the pieces that could continue the
    // waveform is told apart: by its look, by having a twin there (which no
    // join takes), or by the pieces' one size, most of those that look like
    // pieces, where no such traffic has that size. Traffic that could end the
    // waveform spends its tries.
    void finishFirst() {
        std::size_t pieceLikeTraffic = 0;
        std::set<std::size_t> trafficSizes;
        for (const Bytes& message : between_) {
            const bool twin = std::count(between_.begin(), between_.end(), message) > 1;
            const bool pieceLike = !twin && !looksLikeTraffic(*DigiPROMessageClasses::continuationPayload(message));
            result_.toldApart = result_.toldApart && !pieceLike && !couldEnd(message);
            pieceLikeTraffic += pieceLike;
            if (!twin) {
                trafficSizes.insert(message.size());
            }
        }
        const auto& pieces = *pieces_;
        const bool oneSize = pieces.size() > 2 &&
                             std::all_of(pieces.begin() + 1, pieces.end() - 1,
                                         [&](const Bytes& piece) { return piece.size() == pieces[1].size(); }) &&
                             !trafficSizes.contains(pieces[1].size()) &&
                             pieceLikePiecesOfOneSize_ > pieceLikeTraffic;
        result_.toldApart = result_.toldApart || oneSize;
    }

    fuzz::Input& input_;
    Received& result_;
    const std::vector<Bytes>* pieces_ = nullptr;
    bool first_ = false;
    std::size_t need_ = 0;
    std::vector<std::size_t> arrived_; // of the waveform being sent
    std::vector<Bytes> between_;       // traffic between the first waveform's pieces that could continue it
    std::size_t pieceLikePiecesOfOneSize_ = 0;
};

// A first piece arrives after none (most of the time) or some of its continuations.
std::size_t firstPieceLate(fuzz::Input& input, std::size_t pieceCount) {
    const std::uint8_t late = input.byte();
    return late % 4 == 3 ? 1 + late / 4 % (pieceCount - 1) : 0;
}

Received received(fuzz::Input& input, Sent& sent) {
    const std::size_t shape = input.byte();
    const Bytes& first = waveform(shape, 0);
    sent.waveforms[0] = first;
    const std::uint8_t second = input.byte() % 4;
    if (second == 1) {
        sent.waveforms[1] = waveform(shape, 1); // the same name and content
    } else if (second == 2) {
        sent.waveforms[1] = waveform(shape + 1 + input.byte() % (shapeCount - 1), 1); // the same name, other content
    } else if (second == 3) {
        sent.waveforms[1] = waveform(input.byte(), 1, true); // another name
    }
    const std::vector<std::size_t> at = cuts(input, first.size());
    sent.pieces[0] = piecesOf(first, at);
    if (sent.waveforms[1]) {
        sent.pieces[1] = piecesOf(*sent.waveforms[1], at);
    }
    Received result;
    Receiving receiving(input, result);
    for (std::size_t slot = 0; slot < 2 && sent.waveforms[slot]; ++slot) {
        const std::set<std::size_t> lost = lostPieces(input, sent.pieces[slot].size());
        receiving.send(sent.pieces[slot], lost, firstPieceLate(input, sent.pieces[slot].size()), slot == 0);
    }
    return result;
}

// The messages (indices ascending, from the given one on, of those that
// qualify) whose inner bytes, in their order, are the joined message's bytes
// after its first piece; none when no such messages arrived.
template <typename Qualifies>
std::optional<std::vector<std::size_t>> messagesJoined(const Bytes& joined, std::size_t firstPieceLength,
                                                       const std::vector<Bytes>& messages, std::size_t from,
                                                       Qualifies qualifies) {
    const std::size_t start = firstPieceLength - 1;
    const std::size_t end = joined.size() - 1;
    struct Step {
        std::size_t message;
        std::size_t from;
    };
    std::vector<std::optional<Step>> reachedBy(end + 1);
    std::vector<std::size_t> reached{start};
    for (std::size_t k = from; k < messages.size(); ++k) {
        const auto payload = DigiPROMessageClasses::continuationPayload(messages[k]);
        if (!payload || !qualifies(k)) {
            continue;
        }
        const std::vector<std::size_t> before = reached;
        for (const std::size_t at : before) {
            const std::size_t next = at + payload->size();
            if (next <= end && !reachedBy[next] && next != start &&
                std::equal(payload->begin(), payload->end(), joined.begin() + static_cast<std::ptrdiff_t>(at))) {
                reachedBy[next] = Step{k, at};
                reached.push_back(next);
            }
        }
    }
    if (!reachedBy[end]) {
        return std::nullopt;
    }
    std::vector<std::size_t> taken;
    for (std::size_t at = end; at != start; at = reachedBy[at]->from) {
        taken.push_back(reachedBy[at]->message);
    }
    std::reverse(taken.begin(), taken.end());
    return taken;
}

// What a joined message that differs from the waveform sent for its slot was
// made of, as far as the bytes received can tell.
enum class WrongJoin {
    byChance,     // it took traffic that is no piece sent, whose bytes added up like the piece it stands for
    untellable,   // sent pieces that arrived each once after its first piece: a waveform of those bytes sent whole
    misreadTwins, // a piece that has a twin among the messages after its first piece: a fault
    outOfOrder,   // no messages after its first piece make it: a fault
};

// pieces: those of the joined message's slot.
WrongJoin wrongJoin(const Bytes& joined, const std::vector<Bytes>& pieces, const Sent& sent,
                    const std::vector<Bytes>& messages, const std::vector<Bytes>& result) {
    const Bytes& firstPiece = pieces[0];
    if (!std::equal(firstPiece.begin(), firstPiece.end() - 1, joined.begin())) {
        return WrongJoin::outOfOrder;
    }
    std::vector<std::size_t> arrivals; // of the first piece
    for (std::size_t k = 0; k < messages.size(); ++k) {
        if (messages[k] == firstPiece) {
            arrivals.push_back(k);
        }
    }
    const auto isSentPiece = [&](std::size_t k) {
        return std::any_of(sent.pieces.begin(), sent.pieces.end(), [&](const std::vector<Bytes>& ofSlot) {
            return !ofSlot.empty() && std::find(ofSlot.begin() + 1, ofSlot.end(), messages[k]) != ofSlot.end();
        });
    };
    // Twins count from the first piece that began it, or from its first copy
    // when a copy stayed unjoined (such a first piece begins no join again).
    const bool aCopyStayed = std::find(result.begin(), result.end(), firstPiece) != result.end();
    const auto kindOf = [&](const std::vector<std::size_t>& taken, std::size_t startedAt) {
        const std::size_t from = aCopyStayed ? arrivals.front() : startedAt;
        for (const std::size_t piece : taken) {
            const auto payload = DigiPROMessageClasses::continuationPayload(messages[piece]);
            for (std::size_t k = from + 1; k <= taken.back(); ++k) {
                const bool alsoTaken = std::find(taken.begin(), taken.end(), k) != taken.end();
                if (k != piece && messages[k] == messages[piece] && (!alsoTaken || !isSilence(*payload))) {
                    return WrongJoin::misreadTwins;
                }
            }
        }
        return std::all_of(taken.begin(), taken.end(), isSentPiece) ? WrongJoin::untellable : WrongJoin::byChance;
    };
    // The messages it took, after any arrival of its first piece: sent pieces
    // where they can make it, else any. When the first piece and the pieces
    // after it arrived more than once, the bytes cannot tell which arrivals
    // it took: it is a fault only when no reading of them allows it.
    std::optional<WrongJoin> kind;
    for (const bool onlySentPieces : {true, false}) {
        for (const std::size_t arrival : arrivals) {
            const auto taken = messagesJoined(joined, firstPiece.size(), messages, arrival + 1,
                                              [&](std::size_t k) { return !onlySentPieces || isSentPiece(k); });
            if (!taken) {
                continue;
            }
            kind = kindOf(*taken, arrival);
            if (kind != WrongJoin::misreadTwins) {
                return *kind;
            }
        }
    }
    return kind.value_or(WrongJoin::outOfOrder);
}

// How often each byte value stands in the bytes that a join keeps of a
// message: a first piece without its F7, a continuation without F0 and F7, a
// joined message without its F7.
using ByteCounts = std::array<std::int64_t, 256>;

void countJoinedBytes(ByteCounts& counts, const Bytes& message, int sign) {
    const bool continuation = !DigiPROMessageClasses::isWaveform(message);
    for (std::size_t i = continuation ? 1 : 0; i + 1 < message.size(); ++i) {
        counts[message[i]] += sign;
    }
}

// Each message of the result is the next unused received message in order,
// or a joined waveform; the joined ones hold exactly the bytes of the
// messages they took, and with them add up to what was received. Every
// joined waveform is the one sent for its slot, unless the bytes received
// cannot tell it from that one.
void requireNothingLostOrCopied(const Received& input, const Sent& sent, const testing::ReceivedPieces& output) {
    const std::vector<Bytes>& result = output.messages;
    std::vector<bool> kept(input.messages.size(), false);
    ByteCounts inJoins{};
    std::size_t next = 0;
    for (const Bytes& message : result) {
        const auto found = std::find(input.messages.begin() + static_cast<std::ptrdiff_t>(next),
                                     input.messages.end(), message);
        if (found != input.messages.end()) {
            next = static_cast<std::size_t>(found - input.messages.begin()) + 1;
            kept[next - 1] = true;
            continue;
        }
        require(message.size() == DigiPROMessageClasses::completeByteCount && decodes(message));
        countJoinedBytes(inJoins, message, +1);
        const std::uint8_t slot = message[9];
        require(slot < sent.waveforms.size() && sent.waveforms[slot]);
        if (message == *sent.waveforms[slot]) {
            continue;
        }
        const WrongJoin kind = wrongJoin(message, sent.pieces[slot], sent, input.messages, result);
        require(kind == WrongJoin::byChance || kind == WrongJoin::untellable);
        ++(kind == WrongJoin::byChance ? tally.chanceJoins : tally.untellableJoins);
    }
    std::int64_t takenMessages = 0;
    std::int64_t takenBytes = 0;
    for (std::size_t k = 0; k < input.messages.size(); ++k) {
        if (!kept[k]) {
            ++takenMessages;
            takenBytes += static_cast<std::int64_t>(input.messages[k].size());
            countJoinedBytes(inJoins, input.messages[k], -1);
        }
    }
    require(takenMessages == output.joinedMessages && takenBytes == output.joinedBytes);
    require(std::all_of(inJoins.begin(), inJoins.end(), [](std::int64_t count) { return count == 0; }));
}

void check(const Received& input, const Sent& sent, const testing::ReceivedPieces& result) {
    requireNothingLostOrCopied(input, sent, result);
    if (input.firstArrivedWhole && (input.nothingBetween || input.toldApart)) {
        require(std::count(result.messages.begin(), result.messages.end(), *sent.waveforms[0]) >= 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    Sent sent;
    const Received receivedInput = received(input, sent);
    // As a receive, and as a waveform cut at Stop.
    check(receivedInput, sent, testing::receivedLive(receivedInput.messages));
    check(receivedInput, sent, testing::consolidatedAlone(receivedInput.messages));
    return 0;
}
