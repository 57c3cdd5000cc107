#pragma once

#include "core/base/Bytes.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace q7 {

// Finds, among the messages that follow the first piece of a cut DigiPRO
// waveform, the continuations that complete it. Any framed seven-bit message
// may be a continuation, whatever its first bytes (7E and 7F are common bytes
// of a waveform): a set of such messages is the waveform's rest when their
// inner bytes, in arrival order, are exactly the bytes the first piece lacks
// and the joined message decodes.
//
// The decoding checks little of the order of the bytes (a sum and a length
// field), so a search through many sets would sooner or later join a wrong
// one. Only a few readings of the messages are tried, each one set:
// - every message as it stands;
// - without the messages that look like other traffic: universal and
//   Elektron messages, and repeats of an earlier message (a piece sent twice
//   counts once);
// - without the universal and Elektron messages only, or the repeats only;
// - without the repeats and the short universal and Elektron messages
//   (identity requests, time codes, status), shorter than any piece an
//   interface cuts;
// - without those and one other message, the first or the last whose
//   length is just what the others have too much (another maker's message);
// - the messages as long as most of those that look like pieces (an
//   interface cuts a long message into pieces of one size), whatever they
//   look like, with or without the repeats; and those of the size that the
//   first piece shows (an interface that cuts at N bytes sends a first piece
//   of N - 1 waveform bytes and continuations of N - 2), with or without;
// They are tried when a message arrives that could end the waveform (its
// length field, the last two bytes before F7, never varies) and completes a
// reading's size exactly; a waveform gets a fixed number of tries. The work
// per message is constant, and a try costs a walk through the messages.
//
// A join is the waveform as it was sent, or there is none: it never takes a
// message that arrived after the traffic showed the waveform had ended or
// another copy had begun (an interface that cuts messages also loses
// pieces, and a waveform of the same name and content in another slot has
// the same continuations). So a join
// - never ends with a message that repeats an earlier one: that end arrived
//   before and completed nothing, and what followed it belongs to another
//   copy;
// - never leaves out two repeats of its pieces, one after the other, that
//   repeat them in their order after both had arrived: another copy began,
//   whose first piece was lost. Pieces sent again straight after
//   themselves are not that; pieces sent again later, in their order, read
//   as that, and the waveform then waits to be received again.
class DigiPROContinuationSearch final {
public:
    struct Found {
        std::vector<std::size_t> pieces; // indices among the added messages, ascending
        Bytes joined;                    // the whole 7,027-byte waveform message
        int position = 0;
    };

    // firstPiece: a partial waveform message, 7,026 bytes or fewer.
    explicit DigiPROContinuationSearch(ByteSpan firstPiece);

    // Adds the next message after the first piece (its index is the number of
    // messages added before it). The caller keeps its bytes unchanged while
    // the search lives. The join, when this message completes one.
    std::optional<Found> add(ByteSpan message);

    // Leaves the message of that index out of every join (the sample session
    // made it its own).
    void exclude(std::size_t index) { excluded_.insert(index); }

    // Whether the message added last looks like a piece of the waveform.
    bool lastLooksLikeAPiece() const noexcept { return lastLooksLikeAPiece_; }
    // The first piece without its F7 and the inner bytes of the messages
    // that look like its pieces, at most a whole waveform's.
    std::size_t assembledLength() const noexcept;

private:
    struct Candidate {
        std::size_t index;
        ByteSpan payload;
        bool looksLikeTraffic; // a universal or an Elektron message
        bool repeated;         // equal to an earlier candidate
        std::size_t original;  // the number of the first candidate equal to it: its own unless repeated
    };
    enum class Reading {
        asTheyStand,
        withoutTraffic,
        withoutLookalikes,
        withoutRepeats,
        withoutShortTraffic,
        byLength,
        byLengthWithoutRepeats,
        byFirstCut,
        byFirstCutWithoutRepeats
    };
    using Set = std::vector<std::size_t>; // candidate numbers, ascending

    bool canEndTheWaveform(ByteSpan payload) const noexcept;
    std::size_t originalOf(ByteSpan payload) const;
    bool keepsArrivalOrder(const Set& chosen) const;
    std::size_t lengthOf(Reading reading) const;
    std::size_t lengthOf(const std::unordered_map<std::size_t, std::size_t>& counts, std::size_t length) const;
    bool takes(Reading reading, const Candidate& candidate) const;
    std::optional<Found> tryReadings(const Candidate& last);
    std::optional<Found> trySet(Set set, std::vector<Set>& tried, const Candidate& last);
    std::optional<Found> tryJoin(const Set& chosen, const Candidate& last) const;
    void record(const Candidate& candidate);

    Bytes firstBody_; // the first piece without its F7
    std::size_t need_; // inner bytes the first piece lacks
    std::vector<Candidate> candidates_;
    std::unordered_map<std::uint64_t, std::size_t> firstWithContent_; // a candidate number by content
    std::unordered_set<std::size_t> excluded_;

    // The inner bytes of the candidates by reading, kept as they are added.
    std::size_t allLength_ = 0;
    std::size_t pieceLikeLength_ = 0;   // neither traffic-like nor repeated
    std::size_t notLookalikeLength_ = 0; // not traffic-like
    std::size_t notRepeatedLength_ = 0;
    std::size_t shortTrafficLength_ = 0; // traffic-like, not repeated, shorter than any cut piece
    std::unordered_map<std::size_t, std::size_t> candidatesOfLength_;
    std::unordered_map<std::size_t, std::size_t> notRepeatedOfLength_;
    std::unordered_map<std::size_t, std::vector<std::size_t>> pieceLikeOfLength_;
    std::size_t pieceLength_ = 0; // the length most piece-like candidates have; the longer on a tie
    std::size_t piecesOfThatLength_ = 0;

    bool lastLooksLikeAPiece_ = false;
    std::size_t added_ = 0;
    int triesLeft_;
};

} // namespace q7
