#pragma once

#include "core/base/Bytes.hpp"
#include "model/receive/ExactSumSets.hpp"

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

namespace q7 {

// Finds, among the messages that follow the first piece of a cut DigiPRO
// waveform, the continuations that complete it. Any framed seven-bit message
// may be a continuation, whatever its first bytes (7E and 7F are common bytes
// of a waveform): a set of such messages is the waveform's rest when their
// inner bytes, in arrival order, are exactly the bytes the first piece lacks
// and the joined message decodes. Every message the join does not take is
// other traffic.
//
// Messages are added one at a time. When one can end a set of exactly the
// right size, the sets that end with it are tried; a set is decoded only when
// its length field and checksum fit. While at most twelve messages that could
// continue the waveform follow its first piece, every set is tried, the
// nearest pieces first. Past that, the sets tried are the likely ones: the
// messages that look like pieces, with one of them left out or none, and
// any of those that look like traffic (universal or Elektron messages, and
// repeats of an earlier message; of several equal ones between the same
// pieces, one stands for all). The work per message is bounded by the
// waveform's size, and the walks of one waveform by a budget that grows with
// the messages.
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

    // The longest part of the waveform that the messages so far can make
    // with the first piece, without its final F7.
    std::size_t longestBody() const noexcept { return firstBody_.size() + candidates_.longestReachable(); }

private:
    struct Candidate {
        std::size_t index;
        ByteSpan payload;
        std::uint32_t byteSum;
    };

    bool canEndTheWaveform(ByteSpan payload) const noexcept;
    void classify(std::size_t candidate);
    std::optional<Found> searchEndingWith(std::size_t last);
    std::optional<Found> searchLikelySets(std::size_t last);
    bool checksumFits(const std::vector<std::size_t>& chosen) const;
    std::optional<Found> tryJoin(std::vector<std::size_t> chosen);

    Bytes firstBody_; // the first piece without its F7
    std::size_t need_; // inner bytes the first piece lacks
    std::vector<Candidate> payloads_;
    ExactSumSets candidates_; // every message that could continue the waveform, numbered as payloads_

    // The candidates by their look, for the likely sets.
    std::vector<std::size_t> pieceLike_;
    std::size_t pieceLikeLength_ = 0;
    ExactSumSets trafficLike_;                 // one for each group of equal messages between the same pieces
    std::vector<std::size_t> trafficLikeCandidates_; // the candidate each stands for
    std::unordered_set<std::uint64_t> seenContents_;
    std::unordered_set<std::uint64_t> seenGroups_;

    std::size_t added_ = 0;
    std::int64_t stepsLeft_;
    std::int64_t setsLeft_;
};

} // namespace q7
