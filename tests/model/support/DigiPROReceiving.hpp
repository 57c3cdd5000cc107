#pragma once

// What a receive makes of DigiPRO waveforms that arrive cut into pieces:
// the pieces an interface sends, and the messages the live assembler and the
// consolidation at the end leave.

#include "model/receive/DigiPROFinalFragmentConsolidator.hpp"
#include "model/receive/DigiPROFramedFragmentAssembler.hpp"
#include "model/support/ItemFixtures.hpp"

#include <cstdint>
#include <vector>

namespace q7::testing {

// A waveform message as an interface that cuts long messages at that many
// bytes sends it: a first piece of that many bytes less one, closed by F7,
// then pieces of F0, that many bytes less two, F7.
inline std::vector<Bytes> cutByAnInterface(const Bytes& waveform, std::size_t cutBytes) {
    return digiPROPieces(waveform, cutsEvery(cutBytes - 2, cutBytes - 2, waveform.size()));
}

// The pieces of the given numbers, in that order.
inline std::vector<Bytes> numbered(const std::vector<Bytes>& pieces, const std::vector<std::size_t>& numbers) {
    std::vector<Bytes> chosen;
    for (const std::size_t number : numbers) {
        chosen.push_back(pieces.at(number));
    }
    return chosen;
}

// The pieces but the one of that number.
inline std::vector<Bytes> withoutPiece(std::vector<Bytes> pieces, std::size_t lost) {
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(lost));
    return pieces;
}

// The messages a receive ends with, and the received messages and bytes that its joins took.
struct ReceivedPieces {
    std::vector<Bytes> messages;
    std::int64_t joinedMessages = 0;
    std::int64_t joinedBytes = 0;

    void add(const DigiPROFinalFragmentConsolidator::Output& consolidated) {
        messages = consolidated.messages;
        for (const auto& join : consolidated.joins) {
            joinedMessages += join.fragmentCount;
            joinedBytes += join.rawByteCount;
        }
    }
};

// As a receive: the live assembler, then the consolidation of the capture.
inline ReceivedPieces receivedLive(const std::vector<Bytes>& messages) {
    ReceivedPieces received;
    DigiPROFramedFragmentAssembler assembler;
    std::vector<Bytes> capture;
    const auto pass = [&](const DigiPROFramedFragmentAssembler::Output& output) {
        if (output.transition.kind == DigiPROFramedFragmentAssembler::Transition::Kind::joined) {
            received.joinedMessages += output.transition.fragmentCount;
            received.joinedBytes += output.transition.rawByteCount;
        }
        capture.insert(capture.end(), output.messages.begin(), output.messages.end());
    };
    for (const Bytes& message : messages) {
        pass(assembler.consume(message));
    }
    pass(assembler.flush());
    received.add(DigiPROFinalFragmentConsolidator::consolidate(std::move(capture)));
    return received;
}

// As a waveform cut at Stop: the consolidation alone.
inline ReceivedPieces consolidatedAlone(const std::vector<Bytes>& messages) {
    ReceivedPieces received;
    received.add(DigiPROFinalFragmentConsolidator::consolidate(messages));
    return received;
}

} // namespace q7::testing
