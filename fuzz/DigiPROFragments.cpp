// Cuts a valid DigiPRO waveform message into pieces, at fuzzed places or
// into pieces of one size, and puts fuzzed traffic before, between and after
// them: universal, Elektron, other makers', unframed and whole waveform
// messages, and pieces sent again. A piece may be left out. The messages go
// through the live assembler and then the consolidation of the capture, as a
// receive does, and through the consolidation alone, as for a waveform cut at
// Stop. Either way:
// - every message received ends in the result once, itself or inside a
//   joined waveform, and the messages not joined keep their order;
// - every joined message is a 7,027-byte waveform that decodes;
// - a waveform whose pieces all arrived ends whole as it was when no message
//   between them (or just before them) could continue it, or when what could
//   is told apart: by its look (universal and Elektron messages, pieces sent
//   again) or by the pieces' one size. (Another set of messages can decode
//   only by chance, about one in 16,384 for a set of the right size.)
#include "FuzzInput.hpp"

#include "core/digipro/DigiPROEncoder.hpp"
#include "core/digipro/DigiPROWaveform.hpp"
#include "model/receive/DigiPROFinalFragmentConsolidator.hpp"
#include "model/receive/DigiPROFramedFragmentAssembler.hpp"
#include "model/receive/DigiPROMessageClasses.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <set>
#include <vector>

namespace {

using namespace q7;
using fuzz::require;

constexpr std::size_t maximumRandomCuts = 7;
constexpr std::size_t pieceSizes[] = {64, 126, 128, 256, 512};

// Four waveforms of different shapes (one silent, whose pieces repeat); whole
// ones among the traffic stand at other positions.
const Bytes& waveform(std::size_t shape, int position) {
    static const std::vector<std::vector<Bytes>> waveforms = [] {
        std::vector<std::vector<Bytes>> all(4);
        for (int p = 0; p < 3; ++p) {
            std::vector<std::int32_t> ramp(256), square(256), noise(256), silence(256, 0);
            std::uint32_t state = 12345;
            for (std::size_t i = 0; i < 256; ++i) {
                ramp[i] = static_cast<std::int32_t>((static_cast<std::int64_t>(i) - 128) << 24);
                square[i] = i < 128 ? 0x40000000 : -0x40000000;
                state = state * 1'103'515'245u + 12'345u;
                noise[i] = static_cast<std::int32_t>(state);
            }
            const SPS1UWFileName name(Bytes{'F', 'U', 'Z', 'Z'});
            all[0].push_back(DigiPROEncoder::encode(ramp, p, name));
            all[1].push_back(DigiPROEncoder::encode(square, p, name));
            all[2].push_back(DigiPROEncoder::encode(noise, p, name));
            all[3].push_back(DigiPROEncoder::encode(silence, p, name));
        }
        return all;
    }();
    return waveforms[shape % 4][static_cast<std::size_t>(position)];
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

struct Received {
    std::vector<Bytes> messages;
    bool allPiecesArrived = true;
    bool nothingBetween = true; // no message between the pieces (or before) could continue the waveform
    bool toldApart = true;      // what could is told apart by its look or by the pieces' size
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

Received received(fuzz::Input& input, const Bytes& whole) {
    const std::vector<std::size_t> at = cuts(input, whole.size());
    const std::size_t leftOut = input.byte();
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

    Received result;
    // What the search reads between the first piece and the last.
    std::set<Bytes> seen;
    std::size_t pieceLikeTraffic = 0;
    std::size_t pieceLikePiecesOfOneSize = 0;
    std::set<std::size_t> trafficSizes;
    const auto couldContinue = [&](const Bytes& message) {
        const auto payload = DigiPROMessageClasses::continuationPayload(message);
        return payload && payload->size() <= DigiPROMessageClasses::completeByteCount - pieces[0].size();
    };
    // Traffic that could end the waveform (it ends as the length field does) may use up the search's tries.
    const auto couldEnd = [](const Bytes& message) {
        const std::size_t n = message.size();
        return message[n - 2] == 0x69 && (n == 3 || message[n - 3] == 0x36);
    };
    const auto note = [&](const Bytes& message, bool isPiece) {
        if (!couldContinue(message)) {
            return;
        }
        const auto payload = DigiPROMessageClasses::continuationPayload(message);
        const bool pieceLike = !looksLikeTraffic(*payload) && seen.insert(message).second;
        if (isPiece) {
            result.toldApart = result.toldApart && pieceLike;
            pieceLikePiecesOfOneSize += pieceLike && pieces.size() > 2 && message.size() == pieces[1].size();
        } else {
            result.nothingBetween = false;
            result.toldApart = result.toldApart && !pieceLike && !couldEnd(message);
            pieceLikeTraffic += pieceLike;
            trafficSizes.insert(message.size());
        }
    };
    enum class Where { before, between, after };
    const auto addTraffic = [&](Where where) {
        for (std::size_t n = input.byte() % 4; n > 0; --n) {
            Bytes message;
            switch (input.byte() % 7) {
            case 0: message = framed({0xF0, static_cast<std::uint8_t>(0x7E | (input.byte() & 1))}, input); break;
            case 1: message = framed({0xF0, 0x00, 0x20, 0x3C}, input); break;
            case 2: message = framed({0xF0, static_cast<std::uint8_t>(1 + input.byte() % 0x7D)}, input); break;
            case 3: message = waveform(input.byte(), 1 + input.byte() % 2); break;
            case 4: message = {0x90, input.low7(), input.low7()}; break;
            case 5: message = pieces[1 + input.byte() % (pieces.size() - 1)]; break; // sent again
            default: message = input.bytes(1 + input.byte() % 16); break;
            }
            // The first piece of another cut waveform would end the search for this one.
            const bool anotherFirstPiece = DigiPROMessageClasses::isWaveform(message) &&
                                           message.size() < DigiPROMessageClasses::completeByteCount;
            if (message.empty() || anotherFirstPiece) {
                continue;
            }
            if (where == Where::between) {
                note(message, false);
            } else if (where == Where::before && couldContinue(message)) {
                result.nothingBetween = false; // it could be taken as standing before the first piece
            }
            result.messages.push_back(std::move(message));
        }
    };
    addTraffic(Where::before);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0 && i == leftOut % pieces.size()) {
            result.allPiecesArrived = false;
        } else {
            if (i > 0 && i + 1 < pieces.size()) {
                note(pieces[i], true);
            }
            result.messages.push_back(pieces[i]);
        }
        addTraffic(i + 1 < pieces.size() ? Where::between : Where::after);
    }
    // Pieces of one size, most of those that look like pieces, and no traffic of that size.
    const bool oneSize = pieces.size() > 2 &&
                         std::all_of(pieces.begin() + 1, pieces.end() - 1,
                                     [&](const Bytes& piece) { return piece.size() == pieces[1].size(); }) &&
                         !trafficSizes.contains(pieces[1].size()) && pieceLikePiecesOfOneSize > pieceLikeTraffic;
    result.toldApart = result.toldApart || oneSize;
    return result;
}

// Each message of the result is the next unused received message in order,
// or a joined waveform; the joined ones and the messages they took add up to
// what was received.
void requireNothingLostOrCopied(const std::vector<Bytes>& receivedMessages, const std::vector<Bytes>& result,
                                       std::int64_t joinedFragments, std::int64_t joinedBytes) {
    std::size_t next = 0;
    std::int64_t keptMessages = 0;
    std::int64_t keptBytes = 0;
    for (const Bytes& message : result) {
        const auto found = std::find(receivedMessages.begin() + static_cast<std::ptrdiff_t>(next),
                                     receivedMessages.end(), message);
        if (found != receivedMessages.end()) {
            next = static_cast<std::size_t>(found - receivedMessages.begin()) + 1;
            ++keptMessages;
            keptBytes += static_cast<std::int64_t>(message.size());
            continue;
        }
        require(message.size() == DigiPROMessageClasses::completeByteCount && decodes(message));
    }
    std::int64_t receivedBytes = 0;
    for (const Bytes& message : receivedMessages) {
        receivedBytes += static_cast<std::int64_t>(message.size());
    }
    require(keptMessages + joinedFragments == static_cast<std::int64_t>(receivedMessages.size()));
    require(keptBytes + joinedBytes == receivedBytes);
}

void check(const Received& input, const Bytes& whole, const std::vector<Bytes>& result, std::int64_t fragments,
           std::int64_t bytes) {
    requireNothingLostOrCopied(input.messages, result, fragments, bytes);
    if (input.allPiecesArrived && (input.nothingBetween || input.toldApart)) {
        require(std::count(result.begin(), result.end(), whole) == 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const Bytes& whole = waveform(input.byte(), 0);
    const Received receivedInput = received(input, whole);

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
    check(receivedInput, whole, consolidated.messages, fragments, bytes);

    // As a waveform cut at Stop: the consolidation alone.
    const auto alone = DigiPROFinalFragmentConsolidator::consolidate(receivedInput.messages);
    fragments = 0;
    bytes = 0;
    for (const auto& join : alone.joins) {
        fragments += join.fragmentCount;
        bytes += join.rawByteCount;
    }
    check(receivedInput, whole, alone.messages, fragments, bytes);
    return 0;
}
