#pragma once

#include "core/base/Bytes.hpp"
#include "model/receive/DigiPROContinuationSearch.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace q7 {

// Joins a DigiPRO waveform message that arrives cut into framed pieces while
// receiving: a short first piece ending in F7, then continuation messages
// (F0, 7-bit bytes, F7) whose inner bytes are the rest, with other traffic
// possibly between them. Which messages are continuations is decided by the
// join alone (see DigiPROContinuationSearch), so the assembler holds every
// message after the first piece until the waveform is joined, another
// waveform message arrives or the receive stops. It holds at most one
// incomplete waveform, and no more messages than a receive capture keeps. It
// passes on the messages the join did not take, in arrival order, then the
// joined 7,027-byte message; or, when no join is found, every message it
// held, in arrival order. No message is ever lost: each leaves through some
// output, or inside the joined message.
//
// A first piece that arrived before and was passed on unjoined begins no
// join when it arrives again: the pieces that followed its earlier copy are
// twins of those that follow it, and a sum cannot tell which go where.
class DigiPROFramedFragmentAssembler final {
public:
    static constexpr std::size_t maximumHeldMessages = 100'000;
    static constexpr std::int64_t maximumHeldBytes = 67'108'864;

    struct Transition {
        enum class Kind { buffered, joined, rejected, flushed, none };

        Kind kind = Kind::none;
        std::optional<int> position;
        std::int64_t fragmentCount = 0;      // joined: the pieces; otherwise the messages held
        std::int64_t rawByteCount = 0;       // the bytes of those messages
        std::int64_t assembledByteCount = 0; // buffered: the first piece and what looks like its pieces, without F7
        std::string reason;                  // rejected

        friend bool operator==(const Transition&, const Transition&) = default;
    };

    struct Output {
        // To pass on, in order; after a join, the joined message is the last.
        std::vector<Bytes> messages;
        Transition transition;
    };

    DigiPROFramedFragmentAssembler();
    ~DigiPROFramedFragmentAssembler();
    DigiPROFramedFragmentAssembler(DigiPROFramedFragmentAssembler&&) noexcept;
    DigiPROFramedFragmentAssembler& operator=(DigiPROFramedFragmentAssembler&&) noexcept;

    Output consume(const Bytes& message);
    // Takes, for each given message, one equal message held, matched as one
    // run from the newest end (as a capture's claim is): those are no longer
    // passed on. The older messages of the run that it does not hold, in order.
    std::vector<Bytes> claim(const std::vector<Bytes>& messages);
    // Ends an incomplete assembly when a receive stops, passing its messages on.
    Output flush();

    bool isAssembling() const noexcept { return pending_ != nullptr; }

private:
    struct Pending;

    Output hold(const Bytes& message);
    Output join(DigiPROContinuationSearch::Found found);
    Transition heldTransition(Transition::Kind kind) const;
    std::vector<Bytes> takePendingMessages();

    // On the heap, so that the search's views of the held bytes never move.
    std::unique_ptr<Pending> pending_;
    std::set<Bytes> unjoinedFirstPieces_;
};

} // namespace q7
