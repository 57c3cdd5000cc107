// Cuts valid DigiPRO waveform messages into pieces as an interface that cuts
// long messages does, at fuzzed places or into pieces of one size, and sends
// one waveform, or two one after the other cut the same way: the second in
// the next slot, of the same name and content, of the same name and other
// content, or of another name. Any piece may be lost, the first included.
// Fuzzed traffic stands before, between and after the pieces: universal,
// Elektron, other makers', unframed and whole waveform messages, and pieces
// sent again. The messages go through the live assembler and then the
// consolidation of the capture, as a receive does, and through the
// consolidation alone, as for a waveform cut at Stop. Either way:
// - every message received ends in the result once, itself or inside a
//   joined waveform, and the messages not joined keep their order;
// - every joined message is, byte for byte, the waveform sent for its slot,
//   unless traffic could pass for a piece: another maker's message of a
//   piece's exact size; any message of the size of a piece that looks like
//   traffic or repeats another; while a piece was lost, any message that
//   could continue a waveform (a piece sent again among them) or the pieces
//   of a second waveform of other content; or a second waveform of the same
//   content that completes the first in another order with nothing in the
//   traffic to show it. A wrong set of messages then decodes only by chance
//   (about one in 16,384 for a set of the right size), as the same bytes in
//   another order, or, where the two waveforms share their name and first
//   pieces' bytes, as one's first piece with the other's continuations
//   (which the rejoin at the end of a receive also makes of continuations
//   that stand before a first piece, accepted below whatever was lost);
// - the first waveform, when all its pieces arrived, ends whole as it was
//   when no message between them (or just before them) could continue it,
//   or when what could is told apart: by its look (universal and Elektron
//   messages, pieces sent again, but not two of them one after the other in
//   their order after both had arrived) or by the pieces' one size; and
//   never when a copy of its final piece (traffic, or a piece of the same
//   bytes) arrived before it.
#include "FuzzInput.hpp"

#include "core/digipro/DigiPROEncoder.hpp"
#include "core/digipro/DigiPROWaveform.hpp"
#include "model/receive/DigiPROFinalFragmentConsolidator.hpp"
#include "model/receive/DigiPROFramedFragmentAssembler.hpp"
#include "model/receive/DigiPROMessageClasses.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <iterator>
#include <limits>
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

// A waveform of one of four shapes (one silent, whose pieces repeat) in a
// slot, named FUZZ or OTHR.
const Bytes& waveform(std::size_t shape, int position, bool otherName = false) {
    static const std::vector<Bytes> waveforms = [] {
        std::vector<std::int32_t> ramp(256), square(256), noise(256), silence(256, 0);
        std::uint32_t state = 12345;
        for (std::size_t i = 0; i < 256; ++i) {
            ramp[i] = static_cast<std::int32_t>((static_cast<std::int64_t>(i) - 128) << 24);
            square[i] = i < 128 ? 0x40000000 : -0x40000000;
            state = state * 1'103'515'245u + 12'345u;
            noise[i] = static_cast<std::int32_t>(state);
        }
        std::vector<Bytes> all;
        for (const char* name : {"FUZZ", "OTHR"}) {
            for (int p = 0; p < slotCount; ++p) {
                for (const auto* samples : {&ramp, &square, &noise, &silence}) {
                    all.push_back(DigiPROEncoder::encode(*samples, p, SPS1UWFileName(Bytes(name, name + 4))));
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

// The waveform messages that were cut, by slot.
struct Sent {
    std::array<std::optional<Bytes>, 2> waveforms;
    // The second waveform's first piece joined with the first one's
    // continuations: the rejoin at the end of a receive prefers
    // continuations that stand before a first piece, and where the first
    // waveform stayed incomplete and lost its first piece, this decodes when
    // the two have the same name and the first piece holds no more than the
    // name (or the same content).
    std::optional<Bytes> rejoinedBefore;
};

struct Received {
    std::vector<Bytes> messages;
    bool firstArrivedWhole = true; // every piece of the first waveform arrived
    bool nothingBetween = true;    // no message between its pieces (or before) could continue it
    bool toldApart = true;         // what could is told apart by its look or by the pieces' size
    bool canPassForAPiece = false; // traffic could pass for a piece of either waveform
    bool endArrivedEarly = false;  // a copy of its final piece arrived between its pieces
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
    // The pieces of every waveform that will be sent.
    Receiving(fuzz::Input& input, Received& result, std::vector<const std::vector<Bytes>*> cutWaveforms)
        : input_(input), result_(result), cutWaveforms_(std::move(cutWaveforms)) {}

    void send(const std::vector<Bytes>& pieces, const std::set<std::size_t>& lost, bool first) {
        pieces_ = &pieces;
        arrivedAt_.assign(pieces.size(), std::numeric_limits<std::size_t>::max());
        if (first) {
            need_ = DigiPROMessageClasses::completeByteCount - pieces[0].size();
            addTraffic(Where::before);
        }
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (lost.contains(i)) {
                result_.firstArrivedWhole = result_.firstArrivedWhole && !first;
            } else {
                if (first && i > 0 && i + 1 < pieces.size()) {
                    notePiece(pieces[i]);
                }
                arrived_.push_back(i);
                arrivedAt_[i] = result_.messages.size();
                result_.messages.push_back(pieces[i]);
            }
            addTraffic(first && i + 1 < pieces.size() ? Where::between : Where::after);
        }
        if (first) {
            finishFirst();
        }
        arrived_.clear();
    }

    // Whether traffic that could continue a waveform arrived after the first piece.
    bool mayFillALostPiece() const { return mayFillALostPiece_; }

private:
    enum class Where { before, between, after };

    bool couldContinue(const Bytes& message) const {
        const auto payload = DigiPROMessageClasses::continuationPayload(message);
        return payload && payload->size() <= need_;
    }

    // Traffic that could end the waveform (it ends as the length field does).
    static bool couldEnd(const Bytes& message) {
        const std::size_t n = message.size();
        return message[n - 2] == 0x69 && (n == 3 || message[n - 3] == 0x36);
    }

    void notePiece(const Bytes& piece) {
        result_.endArrivedEarly = result_.endArrivedEarly || piece == pieces_->back();
        const auto payload = DigiPROMessageClasses::continuationPayload(piece);
        const bool pieceLike = !looksLikeTraffic(*payload) && seen_.insert(piece).second;
        result_.toldApart = result_.toldApart && pieceLike;
        pieceLikePiecesOfOneSize_ += pieceLike && pieces_->size() > 2 && piece.size() == (*pieces_)[1].size();
    }

    void noteTrafficBetween(const Bytes& message, std::optional<std::size_t> resent) {
        if (!couldContinue(message)) {
            return;
        }
        const auto payload = DigiPROMessageClasses::continuationPayload(message);
        const bool pieceLike = !looksLikeTraffic(*payload) && seen_.insert(message).second;
        result_.nothingBetween = false;
        result_.toldApart = result_.toldApart && !pieceLike && !couldEnd(message);
        pieceLikeTraffic_ += pieceLike;
        trafficSizes_.insert(message.size());
        // The waveform's end, arriving before it: what follows reads as another copy's.
        result_.endArrivedEarly = result_.endArrivedEarly || message == pieces_->back();
        if (resent) {
            // Two pieces sent again one after the other, in their order, after
            // both had arrived, are another copy beginning.
            const std::size_t original = firstWithContent(*resent);
            const std::size_t at = result_.messages.size();
            if (lastResent_ && lastResent_->piece < original && arrivedAt_[original] < lastResent_->at) {
                result_.toldApart = false;
            }
            lastResent_ = Resent{original, at};
        }
    }

    std::size_t firstWithContent(std::size_t piece) const {
        const auto& pieces = *pieces_;
        return static_cast<std::size_t>(std::find(pieces.begin(), pieces.end(), pieces[piece]) - pieces.begin());
    }

    // Traffic that could take a piece's place in a set of the right size:
    // another maker's message as long as a piece of either waveform, or any
    // message as long as a piece that the search sets aside (one that looks
    // like other traffic or repeats an earlier piece).
    void notePassingForAPiece(const Bytes& message, bool resent) {
        const auto payload = DigiPROMessageClasses::continuationPayload(message);
        if (!payload) {
            return;
        }
        mayFillALostPiece_ = true;
        for (const std::vector<Bytes>* pieces : cutWaveforms_) {
            for (std::size_t i = 1; i < pieces->size(); ++i) {
                const Bytes& piece = (*pieces)[i];
                if (piece.size() != message.size()) {
                    continue;
                }
                const auto piecePayload = DigiPROMessageClasses::continuationPayload(piece);
                const bool setAside = !piecePayload || looksLikeTraffic(*piecePayload) ||
                                      std::find(pieces->begin(), pieces->end(), piece) - pieces->begin() <
                                          static_cast<std::ptrdiff_t>(i);
                if (setAside || (!resent && !looksLikeTraffic(*payload))) {
                    result_.canPassForAPiece = true;
                    return;
                }
            }
        }
    }

    void addTraffic(Where where) {
        for (std::size_t n = input_.byte() % 4; n > 0; --n) {
            Bytes message;
            std::optional<std::size_t> resent;
            switch (input_.byte() % 7) {
            case 0: message = framed({0xF0, static_cast<std::uint8_t>(0x7E | (input_.byte() & 1))}, input_); break;
            case 1: message = framed({0xF0, 0x00, 0x20, 0x3C}, input_); break;
            case 2: message = framed({0xF0, static_cast<std::uint8_t>(1 + input_.byte() % 0x7D)}, input_); break;
            case 3: message = waveform(input_.byte(), 2 + input_.byte() % 2, input_.byte() & 1); break;
            case 4: message = {0x90, input_.low7(), input_.low7()}; break;
            case 5: {
                // A continuation that arrived, sent again.
                const std::uint8_t which = input_.byte();
                std::vector<std::size_t> continuations;
                std::copy_if(arrived_.begin(), arrived_.end(), std::back_inserter(continuations),
                             [](std::size_t i) { return i > 0; });
                if (!continuations.empty()) {
                    resent = continuations[which % continuations.size()];
                    message = (*pieces_)[*resent];
                }
                break;
            }
            default: message = input_.bytes(1 + input_.byte() % 16); break;
            }
            // The first piece of another cut waveform would end the search for this one.
            const bool anotherFirstPiece = DigiPROMessageClasses::isWaveform(message) &&
                                           message.size() < DigiPROMessageClasses::completeByteCount;
            if (message.empty() || anotherFirstPiece) {
                continue;
            }
            if (where == Where::between) {
                noteTrafficBetween(message, resent);
            } else if (where == Where::before && couldContinue(message)) {
                result_.nothingBetween = false; // it could be taken as standing before the first piece
            }
            if (where != Where::before) {
                notePassingForAPiece(message, resent.has_value());
            }
            result_.messages.push_back(std::move(message));
        }
    }

    // Pieces of one size, most of those that look like pieces, and no traffic of that size.
    void finishFirst() {
        const auto& pieces = *pieces_;
        const bool oneSize = pieces.size() > 2 &&
                             std::all_of(pieces.begin() + 1, pieces.end() - 1,
                                         [&](const Bytes& piece) { return piece.size() == pieces[1].size(); }) &&
                             !trafficSizes_.contains(pieces[1].size()) &&
                             pieceLikePiecesOfOneSize_ > pieceLikeTraffic_;
        result_.toldApart = result_.toldApart || oneSize;
    }

    fuzz::Input& input_;
    Received& result_;
    std::vector<const std::vector<Bytes>*> cutWaveforms_;
    const std::vector<Bytes>* pieces_ = nullptr;
    std::size_t need_ = 0;
    std::vector<std::size_t> arrived_; // of the waveform being sent
    std::set<Bytes> seen_;
    std::size_t pieceLikeTraffic_ = 0;
    std::size_t pieceLikePiecesOfOneSize_ = 0;
    std::set<std::size_t> trafficSizes_;
    std::vector<std::size_t> arrivedAt_; // by piece, its place among the messages received
    struct Resent {
        std::size_t piece; // the first piece with its content
        std::size_t at;    // its place among the messages received
    };
    std::optional<Resent> lastResent_;
    bool mayFillALostPiece_ = false; // traffic that could continue a waveform, after a first piece
};

// Whether the second waveform, of the same content, can complete the first
// in another order with nothing in the traffic to show it: the first lost its
// final piece, the second its first, and at most one piece arrived from both
// (two would be pieces sent again in their order).
bool fillsTheGapsUnseen(std::size_t pieceCount, const std::set<std::size_t>& firstLost,
                        const std::set<std::size_t>& secondLost) {
    std::size_t arrivedTwice = 0;
    for (std::size_t i = 1; i + 1 < pieceCount; ++i) {
        arrivedTwice += !firstLost.contains(i) && !secondLost.contains(i);
    }
    return firstLost.contains(pieceCount - 1) && secondLost.contains(0) && arrivedTwice <= 1;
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
    const std::vector<Bytes> firstPieces = piecesOf(first, at);
    const std::vector<Bytes> secondPieces = sent.waveforms[1] ? piecesOf(*sent.waveforms[1], at) : std::vector<Bytes>();
    const std::set<std::size_t> firstLost = lostPieces(input, firstPieces.size());
    Received result;
    Receiving receiving(input, result, {&firstPieces, &secondPieces});
    receiving.send(firstPieces, firstLost, true);
    bool lost = !firstLost.empty();
    bool secondDiffers = false;
    if (sent.waveforms[1]) {
        const std::set<std::size_t> secondLost = lostPieces(input, secondPieces.size());
        receiving.send(secondPieces, secondLost, false);
        lost = lost || !secondLost.empty();
        secondDiffers = !std::equal(firstPieces.begin() + 1, firstPieces.end(), secondPieces.begin() + 1);
        result.canPassForAPiece = result.canPassForAPiece ||
                                  (!secondDiffers && fillsTheGapsUnseen(firstPieces.size(), firstLost, secondLost));
        sent.rejoinedBefore =
            Bytes(sent.waveforms[1]->begin(), sent.waveforms[1]->begin() + static_cast<std::ptrdiff_t>(at[0]));
        sent.rejoinedBefore->insert(sent.rejoinedBefore->end(), first.begin() + static_cast<std::ptrdiff_t>(at[0]),
                                    first.end());
    }
    // While a piece is lost, whatever could continue a waveform may fill its place.
    result.canPassForAPiece = result.canPassForAPiece || (lost && (receiving.mayFillALostPiece() || secondDiffers));
    return result;
}

// Each message of the result is the next unused received message in order,
// or a joined waveform; the joined ones and the messages they took add up to
// what was received. Every joined waveform is the one sent for its slot,
// unless traffic could pass for a piece.
void requireNothingLostOrCopied(const Received& input, const Sent& sent, const std::vector<Bytes>& result,
                                std::int64_t joinedFragments, std::int64_t joinedBytes) {
    std::size_t next = 0;
    std::int64_t keptMessages = 0;
    std::int64_t keptBytes = 0;
    for (const Bytes& message : result) {
        const auto found = std::find(input.messages.begin() + static_cast<std::ptrdiff_t>(next),
                                     input.messages.end(), message);
        if (found != input.messages.end()) {
            next = static_cast<std::size_t>(found - input.messages.begin()) + 1;
            ++keptMessages;
            keptBytes += static_cast<std::int64_t>(message.size());
            continue;
        }
        require(message.size() == DigiPROMessageClasses::completeByteCount && decodes(message));
        const std::uint8_t slot = message[9];
        require(slot < sent.waveforms.size() && sent.waveforms[slot]);
        require(input.canPassForAPiece || message == *sent.waveforms[slot] || message == sent.rejoinedBefore);
    }
    std::int64_t receivedBytes = 0;
    for (const Bytes& message : input.messages) {
        receivedBytes += static_cast<std::int64_t>(message.size());
    }
    require(keptMessages + joinedFragments == static_cast<std::int64_t>(input.messages.size()));
    require(keptBytes + joinedBytes == receivedBytes);
}

void check(const Received& input, const Sent& sent, const std::vector<Bytes>& result, std::int64_t fragments,
           std::int64_t bytes) {
    requireNothingLostOrCopied(input, sent, result, fragments, bytes);
    if (input.firstArrivedWhole && !input.endArrivedEarly && (input.nothingBetween || input.toldApart)) {
        require(std::count(result.begin(), result.end(), *sent.waveforms[0]) == 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    Sent sent;
    const Received receivedInput = received(input, sent);

    // As a receive: the live assembler, then the consolidation of the capture.
    DigiPROFramedFragmentAssembler assembler;
    std::vector<Bytes> capture;
    std::int64_t fragments = 0;
    std::int64_t bytes = 0;
    const auto pass = [&](DigiPROFramedFragmentAssembler::Output output) {
        if (output.transition.kind == DigiPROFramedFragmentAssembler::Transition::Kind::joined) {
            fragments += output.transition.fragmentCount;
            bytes += output.transition.rawByteCount;
        }
        capture.insert(capture.end(), output.messages.begin(), output.messages.end());
    };
    for (const Bytes& message : receivedInput.messages) {
        pass(assembler.consume(message));
    }
    pass(assembler.flush());
    const auto consolidated = DigiPROFinalFragmentConsolidator::consolidate(capture);
    for (const auto& join : consolidated.joins) {
        fragments += join.fragmentCount;
        bytes += join.rawByteCount;
    }
    check(receivedInput, sent, consolidated.messages, fragments, bytes);

    // As a waveform cut at Stop: the consolidation alone.
    const auto alone = DigiPROFinalFragmentConsolidator::consolidate(receivedInput.messages);
    fragments = 0;
    bytes = 0;
    for (const auto& join : alone.joins) {
        fragments += join.fragmentCount;
        bytes += join.rawByteCount;
    }
    check(receivedInput, sent, alone.messages, fragments, bytes);
    return 0;
}
