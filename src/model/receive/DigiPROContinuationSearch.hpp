#pragma once

#include "core/base/Bytes.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace q7 {

// Finds, among the messages that follow the first piece of a cut DigiPRO
// waveform, the continuations that complete it. Any framed seven-bit message
// may be a continuation, whatever its first bytes (7E and 7F are common bytes
// of a waveform): a set of such messages is the waveform's rest when their
// inner bytes, in arrival order, are exactly the bytes the first piece lacks
// and the joined message decodes.
//
// The decoding checks little of the bytes: a length field and a 14-bit sum
// of the bytes. A sum says nothing of their order, so the right pieces in
// another order always pass. A set that differs from the right one by a
// message as long as the piece it stands for passes whenever the two add up
// alike: two pieces of 126 bytes of one waveform do about once in 2,400, and
// another maker's message in a lost piece's place about once in 2,500 at
// pieces of 128 bytes and once in 5,300 at 1,000 where the waveform is
// noise (a ramp or a square once in 8,600 to 71,000: their pieces add up
// far from what bytes at random do). So only a few readings are tried,
// and none that a twin (an equal message) could mislead: a twin may be a
// piece sent again, a piece of another copy of the same content or a piece
// of a silent waveform, and nothing tells which, nor where it goes. A join
// takes no message that has a twin among the messages after the first piece,
// save silence (a piece whose bytes are all zero): the join then takes every
// twin, and a lost piece that one of them could stand in for would have to
// add up to nothing, or to a multiple of 16,384 (which only a piece longer
// than 129 bytes can), so would most likely be silence too. Where the first
// piece itself arrives again, the callers end the search (see
// DigiPROFramedFragmentAssembler).
//
// The readings, each one set of the messages that a join may take:
// - every message as it stands;
// - without the messages that look like other traffic: universal and
//   Elektron messages;
// - without the short universal and Elektron messages only (identity
//   requests, time codes, status), shorter than any piece an interface cuts;
// - without those that look like other traffic and one other message
//   without twins, the first or the last whose length is just what the
//   others have too much (another maker's message);
// - the messages as long as most of those that look like pieces (an
//   interface cuts a long message into pieces of one size), whatever they
//   look like; and those of the size that the first piece shows (an
//   interface that cuts at N bytes sends a first piece of N - 1 waveform
//   bytes and continuations of N - 2).
// They are tried when a message arrives that could end the waveform (its
// length field, the last two bytes before F7, never varies), has no twin,
// and completes a reading's size exactly; a waveform gets a fixed number of
// tries. The work per message is a few lookups, and a try costs a walk
// through the messages.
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
        bool silent;           // all its bytes are zero
        std::size_t twins;     // the number of its twin group
    };
    struct TwinGroup {
        std::size_t first;   // the candidate number of its first member
        std::size_t members; // 1 for a message without twins
    };
    enum class Reading { asTheyStand, withoutTraffic, withoutShortTraffic, byLength, byFirstCut };
    using Set = std::vector<std::size_t>; // candidate numbers, ascending

    bool canEndTheWaveform(ByteSpan payload) const noexcept;
    bool hasTwins(const Candidate& candidate) const noexcept { return twinGroups_[candidate.twins].members > 1; }
    bool mayBeTaken(const Candidate& candidate) const noexcept { return candidate.silent || !hasTwins(candidate); }
    std::size_t twinGroupOf(ByteSpan payload) const;
    std::size_t pieceLength() const;
    // commonLength: the length most pieces that a join may take have.
    std::size_t lengthOf(Reading reading, std::size_t commonLength) const;
    bool takes(Reading reading, const Candidate& candidate, std::size_t commonLength) const;
    Set setOf(const std::function<bool(std::size_t)>& chosen) const;
    std::optional<Found> tryReadings(const Candidate& last);
    std::optional<Found> tryAllButOne(const Candidate& last, std::vector<Set>& tried);
    std::optional<Found> trySet(Set set, std::vector<Set>& tried, const Candidate& last);
    std::optional<Found> tryJoin(const Set& chosen, const Candidate& last) const;
    void record(const Candidate& candidate);
    void count(std::size_t number, int sign);

    Bytes firstBody_; // the first piece without its F7
    std::size_t need_; // inner bytes the first piece lacks
    std::vector<Candidate> candidates_;
    std::vector<TwinGroup> twinGroups_;
    std::unordered_map<std::string_view, std::size_t> twinGroupByContent_;
    std::unordered_set<std::size_t> excluded_;

    // The inner bytes of the candidates that a join may take, by reading, kept as they are added.
    std::size_t allLength_ = 0;
    std::size_t pieceLikeLength_ = 0;    // not traffic-like
    std::size_t shortTrafficLength_ = 0; // traffic-like, shorter than any cut piece
    std::unordered_map<std::size_t, std::size_t> candidatesOfLength_;
    std::unordered_map<std::size_t, std::size_t> pieceLikeCountOfLength_;
    std::set<std::pair<std::size_t, std::size_t>> pieceLikeLengthsByCount_; // (count, length), counts above 0
    // The candidates that look like pieces and have no twin, by length.
    std::unordered_map<std::size_t, std::set<std::size_t>> untwinnedPieceLikeOfLength_;

    bool lastLooksLikeAPiece_ = false;
    std::size_t added_ = 0;
    int triesLeft_;
};

} // namespace q7
