// Cuts a valid DigiPRO waveform message at fuzzed places and puts fuzzed
// traffic before, between and after the pieces: universal, Elektron, other
// makers' and unframed messages, and whole waveform messages. A piece may be
// left out. The messages go through the live assembler and then the
// consolidation of the capture, as a receive does, and through the
// consolidation alone, as for a waveform cut at Stop. Either way:
// - every message received ends in the result once, itself or inside a
//   joined waveform, and the messages not joined keep their order;
// - every joined message is a 7,027-byte waveform that decodes;
// - a waveform whose pieces all arrived ends whole, while at most ten
//   messages that could continue it come between its first piece and its last.
#include "FuzzInput.hpp"

#include "core/digipro/DigiPROEncoder.hpp"
#include "core/digipro/DigiPROWaveform.hpp"
#include "model/receive/DigiPROFinalFragmentConsolidator.hpp"
#include "model/receive/DigiPROFramedFragmentAssembler.hpp"
#include "model/receive/DigiPROMessageClasses.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

namespace {

using namespace q7;
using fuzz::require;

constexpr std::size_t maximumPieces = 8;
constexpr std::size_t maximumCandidatesBetween = 3; // traffic that could be a continuation

// Three waveforms of different shapes; whole ones among the traffic stand at other positions.
const Bytes& waveform(std::size_t shape, int position) {
    static const std::vector<std::vector<Bytes>> waveforms = [] {
        std::vector<std::vector<Bytes>> all(3);
        for (int p = 0; p < 3; ++p) {
            std::vector<std::int32_t> ramp(256), square(256), noise(256);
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
        }
        return all;
    }();
    return waveforms[shape % 3][static_cast<std::size_t>(position)];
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

Bytes traffic(fuzz::Input& input) {
    switch (input.byte() % 6) {
    case 0: return framed({0xF0, static_cast<std::uint8_t>(0x7E | (input.byte() & 1))}, input);
    case 1: return framed({0xF0, 0x00, 0x20, 0x3C}, input);
    case 2: return framed({0xF0, static_cast<std::uint8_t>(1 + input.byte() % 0x7D)}, input);
    case 3: return waveform(input.byte(), 1 + input.byte() % 2);
    case 4: return {0x90, input.low7(), input.low7()};
    default: return input.bytes(1 + input.byte() % 16);
    }
}

// The first piece of another cut waveform would end the search for this one.
bool isAnotherFirstPiece(const Bytes& message) {
    return DigiPROMessageClasses::isWaveform(message) && message.size() < DigiPROMessageClasses::completeByteCount;
}

struct Received {
    std::vector<Bytes> messages;
    bool allPiecesArrived = true;
    bool withinTheSearchBudget = true;
};

Received received(fuzz::Input& input, const Bytes& whole) {
    std::vector<std::size_t> cuts;
    const std::size_t pieces = 1 + input.byte() % (maximumPieces - 1);
    for (std::size_t i = 0; i < pieces; ++i) {
        cuts.push_back(10 + input.word() % (whole.size() - 11));
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    const std::size_t leftOut = input.byte();

    Received result;
    std::size_t candidatesBetween = 0;
    const auto addTraffic = [&](bool between) {
        for (std::size_t n = input.byte() % 4; n > 0; --n) {
            Bytes message = traffic(input);
            if (message.empty() || isAnotherFirstPiece(message)) {
                continue;
            }
            candidatesBetween += between && DigiPROMessageClasses::continuationPayload(message).has_value();
            result.messages.push_back(std::move(message));
        }
    };
    addTraffic(false);
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t from = i == 0 ? 0 : cuts[i - 1];
        const std::size_t to = i == cuts.size() ? whole.size() - 1 : cuts[i];
        Bytes piece;
        if (i > 0) {
            piece.push_back(0xF0);
        }
        piece.insert(piece.end(), whole.begin() + static_cast<std::ptrdiff_t>(from),
                     whole.begin() + static_cast<std::ptrdiff_t>(to));
        piece.push_back(0xF7);
        if (i > 0 && i == leftOut % (cuts.size() + 1)) {
            result.allPiecesArrived = false;
        } else {
            result.messages.push_back(std::move(piece));
        }
        addTraffic(i < cuts.size());
    }
    result.withinTheSearchBudget = candidatesBetween <= maximumCandidatesBetween;
    return result;
}

// Each message of the result is the next unused received message in order,
// or a joined waveform; the joined ones and the messages they took add up to
// what was received.
void requireNothingLostOrCopied(const std::vector<Bytes>& receivedMessages, const std::vector<Bytes>& result,
                                std::int64_t joinedFragments, std::int64_t joinedBytes, std::size_t& joins) {
    std::size_t next = 0;
    std::int64_t keptMessages = 0;
    std::int64_t keptBytes = 0;
    joins = 0;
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
        ++joins;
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
    std::size_t joins = 0;
    requireNothingLostOrCopied(input.messages, result, fragments, bytes, joins);
    if (input.allPiecesArrived && input.withinTheSearchBudget) {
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
    DigiPROFinalFragmentConsolidator::Output consolidated = DigiPROFinalFragmentConsolidator::consolidate(capture);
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
