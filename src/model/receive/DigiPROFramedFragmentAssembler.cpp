/*
 * Keeps at most one cut waveform in a Pending record. consume starts one at a partial waveform
 * message, and hold appends each later message and feeds it to the search. join, or
 * takePendingMessages, empties the record again. A new waveform message, the limits or flush end
 * an unfinished record, passing on the first piece and every unclaimed held message in arrival
 * order, and remembering that first piece so its later copies pass straight through. claim marks
 * held messages the sample session took, so they are neither passed on nor joined.
 */
#include "model/receive/DigiPROFramedFragmentAssembler.hpp"

#include "model/receive/DigiPROMessageClasses.hpp"

#include <algorithm>
#include <iterator>

namespace q7 {

namespace {

using namespace DigiPROMessageClasses;
using Kind = DigiPROFramedFragmentAssembler::Transition::Kind;

} // namespace

struct DigiPROFramedFragmentAssembler::Pending {
    explicit Pending(const Bytes& firstPiece)
        : position(DigiPROMessageClasses::position(firstPiece)),
          firstPiece(firstPiece),
          search(firstPiece),
          rawByteCount(static_cast<std::int64_t>(firstPiece.size())) {}

    // Read from the first piece once; nullopt when its byte 9 is 64 or more.
    std::optional<int> position;
    Bytes firstPiece;
    std::vector<Bytes> following; // every message after the first piece, in arrival order
    // Always as long as following, one flag per held message: claim and join index both by the
    // same number, which is also the search's index of that message.
    std::vector<bool> claimed;    // by the sample session, which made them its item
    DigiPROContinuationSearch search;
    std::int64_t rawByteCount; // of the first piece and the messages following it
};

DigiPROFramedFragmentAssembler::DigiPROFramedFragmentAssembler() = default;
DigiPROFramedFragmentAssembler::~DigiPROFramedFragmentAssembler() = default;
DigiPROFramedFragmentAssembler::DigiPROFramedFragmentAssembler(DigiPROFramedFragmentAssembler&&) noexcept = default;
DigiPROFramedFragmentAssembler&
DigiPROFramedFragmentAssembler::operator=(DigiPROFramedFragmentAssembler&&) noexcept = default;

std::vector<Bytes> DigiPROFramedFragmentAssembler::takePendingMessages() {
    std::vector<Bytes> messages;
    if (pending_) {
        // Remembered before it is moved out, so that consume lets later copies of it through
        // without starting a join.
        unjoinedFirstPieces_.insert(pending_->firstPiece);
        messages.reserve(pending_->following.size() + 1);
        messages.push_back(std::move(pending_->firstPiece));
        for (std::size_t i = 0; i < pending_->following.size(); ++i) {
            if (!pending_->claimed[i]) {
                messages.push_back(std::move(pending_->following[i]));
            }
        }
        pending_.reset();
    }
    return messages;
}

std::vector<Bytes> DigiPROFramedFragmentAssembler::claim(const std::vector<Bytes>& messages) {
    if (!pending_) {
        return messages;
    }
    std::size_t index = pending_->following.size();
    // Matches from the newest wanted message back, each match strictly below the previous one, so
    // the claimed messages form one run in order. Held A, B, C and a claim of B, C takes indices 2
    // then 1 and returns nothing; a claim of X, C takes C and returns X. Matches made before a
    // miss stay claimed.
    for (std::size_t wanted = messages.size(); wanted > 0; --wanted) {
        std::size_t candidate = index;
        while (candidate > 0 &&
               (pending_->claimed[candidate - 1] || pending_->following[candidate - 1] != messages[wanted - 1])) {
            --candidate;
        }
        if (candidate == 0) {
            return std::vector<Bytes>(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(wanted));
        }
        index = candidate - 1;
        pending_->claimed[index] = true;
        // Excluded as well, so no later join takes a message the session made its own.
        pending_->search.exclude(index);
    }
    return {};
}

DigiPROFramedFragmentAssembler::Transition DigiPROFramedFragmentAssembler::heldTransition(Kind kind) const {
    // The count adds one for the first piece; only a buffered report carries the assembled length.
    Transition transition{kind, pending_->position, static_cast<std::int64_t>(pending_->following.size()) + 1,
                          pending_->rawByteCount, 0, {}};
    if (kind == Kind::buffered) {
        transition.assembledByteCount = static_cast<std::int64_t>(pending_->search.assembledLength());
    }
    return transition;
}

DigiPROFramedFragmentAssembler::Output DigiPROFramedFragmentAssembler::consume(const Bytes& message) {
    if (isWaveform(message)) {
        // Any waveform message ends the held assembly first, so the held messages leave before it.
        std::vector<Bytes> messages = takePendingMessages();
        // A complete message, or a first piece already passed on unjoined, goes straight through.
        if (!isPartialWaveform(message) || unjoinedFirstPieces_.contains(message)) {
            messages.push_back(message);
            return {std::move(messages), {}};
        }
        pending_ = std::make_unique<Pending>(message);
        return {std::move(messages), heldTransition(Kind::buffered)};
    }
    if (!pending_) {
        return {{message}, {}};
    }
    return hold(message);
}

DigiPROFramedFragmentAssembler::Output DigiPROFramedFragmentAssembler::hold(const Bytes& message) {
    const auto size = static_cast<std::int64_t>(message.size());
    // Checked before the message is held: a rejection still counts this message in its figures,
    // then passes it on after everything held.
    if (pending_->following.size() >= maximumHeldMessages || pending_->rawByteCount + size > maximumHeldBytes) {
        Transition rejected = heldTransition(Kind::rejected);
        rejected.fragmentCount += 1;
        rejected.rawByteCount += size;
        rejected.reason = "continuations did not complete the waveform within the limits of a receive";
        std::vector<Bytes> messages = takePendingMessages();
        messages.push_back(message);
        return {std::move(messages), std::move(rejected)};
    }
    pending_->following.push_back(message);
    // Pushed together with following, so the index the search gives this message is its place in
    // following and in claimed.
    pending_->claimed.push_back(false);
    pending_->rawByteCount += size;
    if (std::optional<DigiPROContinuationSearch::Found> found = pending_->search.add(pending_->following.back())) {
        return join(std::move(*found));
    }
    // What looks like other traffic reports nothing, as when nothing is held.
    return {{}, pending_->search.lastLooksLikeAPiece() ? heldTransition(Kind::buffered) : Transition{}};
}

// The messages the join did not take keep their order, before the joined one.
DigiPROFramedFragmentAssembler::Output DigiPROFramedFragmentAssembler::join(DigiPROContinuationSearch::Found found) {
    Transition joined{Kind::joined, found.position, static_cast<std::int64_t>(found.pieces.size()) + 1,
                      static_cast<std::int64_t>(pending_->firstPiece.size()), 0, {}};
    std::vector<Bytes> messages;
    std::vector<Bytes>& following = pending_->following;
    // found.pieces is ascending, so one pointer walks it alongside following; a claimed message is
    // not among the pieces, since claim excluded it from the search.
    for (std::size_t i = 0, piece = 0; i < following.size(); ++i) {
        if (piece < found.pieces.size() && found.pieces[piece] == i) {
            joined.rawByteCount += static_cast<std::int64_t>(following[i].size());
            ++piece;
        } else if (!pending_->claimed[i]) {
            messages.push_back(std::move(following[i]));
        }
    }
    pending_.reset();
    messages.push_back(std::move(found.joined));
    return {std::move(messages), std::move(joined)};
}

DigiPROFramedFragmentAssembler::Output DigiPROFramedFragmentAssembler::flush() {
    if (!pending_) {
        return {};
    }
    // Built before takePendingMessages, which resets the pending_ that heldTransition reads.
    const Transition flushed = heldTransition(Kind::flushed);
    return {takePendingMessages(), flushed};
}

} // namespace q7
