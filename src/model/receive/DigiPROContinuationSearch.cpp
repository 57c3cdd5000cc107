#include "model/receive/DigiPROContinuationSearch.hpp"

#include "core/digipro/DigiPROEncoder.hpp"
#include "core/digipro/DigiPROWaveform.hpp"
#include "model/receive/DigiPROMessageClasses.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <string_view>

namespace q7 {

namespace {

using namespace DigiPROMessageClasses;

constexpr std::size_t bodyByteCount = completeByteCount - 1; // without the final F7

// The length field stands in the last two bytes before F7, and never varies.
constexpr std::size_t lengthFieldIndex = bodyByteCount - 2;
constexpr std::uint8_t lengthField[2] = {static_cast<std::uint8_t>(DigiPROEncoder::encodedLength >> 7),
                                         static_cast<std::uint8_t>(DigiPROEncoder::encodedLength & 0x7F)};

// The shortest inner bytes of a piece that an interface cuts (at 64 bytes).
constexpr std::size_t shortestCutPiece = 62;

// Each try that reaches the decoding passes a wrong set with a chance of
// about one in 16,384; a waveform gets no more than this many.
constexpr int triesPerWaveform = 24;

// The inner bytes of a universal (7E or 7F) or an Elektron (00 20 3C) message.
bool looksLikeTraffic(ByteSpan payload) {
    const bool universal = payload.size() >= 2 && (payload[0] == 0x7E || payload[0] == 0x7F);
    const bool elektron = payload.size() >= 3 && payload[0] == 0x00 && payload[1] == 0x20 && payload[2] == 0x3C;
    return universal || elektron;
}

std::uint64_t contentKey(ByteSpan payload) {
    const std::string_view bytes(reinterpret_cast<const char*>(payload.data()), payload.size());
    return std::hash<std::string_view>{}(bytes);
}

} // namespace

DigiPROContinuationSearch::DigiPROContinuationSearch(ByteSpan firstPiece)
    : firstBody_(firstPiece.begin(), firstPiece.end() - 1),
      need_(bodyByteCount - firstBody_.size()),
      triesLeft_(triesPerWaveform) {}

std::size_t DigiPROContinuationSearch::assembledLength() const noexcept {
    return std::min(firstBody_.size() + pieceLikeLength_, bodyByteCount);
}

std::optional<DigiPROContinuationSearch::Found> DigiPROContinuationSearch::add(ByteSpan message) {
    const std::size_t index = added_++;
    lastLooksLikeAPiece_ = false;
    const std::optional<ByteSpan> payload = continuationPayload(message);
    if (!payload || payload->size() > need_) {
        return std::nullopt; // other traffic
    }
    const std::size_t number = candidates_.size();
    const std::size_t original = originalOf(*payload);
    const Candidate candidate{index, *payload, looksLikeTraffic(*payload), original != number, original};
    lastLooksLikeAPiece_ = !candidate.looksLikeTraffic && !candidate.repeated;
    std::optional<Found> found;
    // A message that repeats an earlier one never ends a join: that end
    // arrived before and completed nothing, so what followed it belongs to
    // another copy of the waveform.
    if (triesLeft_ > 0 && !candidate.repeated && canEndTheWaveform(*payload)) {
        found = tryReadings(candidate);
    }
    record(candidate);
    return found;
}

// The first candidate with these bytes; the next number when there is none.
std::size_t DigiPROContinuationSearch::originalOf(ByteSpan payload) const {
    const auto found = firstWithContent_.find(contentKey(payload));
    if (found != firstWithContent_.end() && std::ranges::equal(candidates_[found->second].payload, payload)) {
        return found->second;
    }
    return candidates_.size();
}

// The last piece carries the end of the waveform, whose length field is fixed.
bool DigiPROContinuationSearch::canEndTheWaveform(ByteSpan payload) const noexcept {
    const std::size_t start = bodyByteCount - payload.size();
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t at = lengthFieldIndex + i;
        if (at >= start && payload[at - start] != lengthField[i]) {
            return false;
        }
    }
    return true;
}

void DigiPROContinuationSearch::record(const Candidate& candidate) {
    const std::size_t length = candidate.payload.size();
    if (!candidate.repeated) {
        // Of two different messages that share a key, the later one is never found as a repeat.
        firstWithContent_.emplace(contentKey(candidate.payload), candidates_.size());
    }
    candidates_.push_back(candidate);
    allLength_ += length;
    ++candidatesOfLength_[length];
    if (!candidate.looksLikeTraffic) {
        notLookalikeLength_ += length;
    }
    if (!candidate.repeated) {
        notRepeatedLength_ += length;
        ++notRepeatedOfLength_[length];
        if (candidate.looksLikeTraffic && length < shortestCutPiece) {
            shortTrafficLength_ += length;
        }
    }
    if (candidate.looksLikeTraffic || candidate.repeated) {
        return;
    }
    pieceLikeLength_ += length;
    std::vector<std::size_t>& ofLength = pieceLikeOfLength_[length];
    ofLength.push_back(candidates_.size() - 1);
    const std::size_t count = ofLength.size();
    if (count > piecesOfThatLength_ || (count == piecesOfThatLength_ && length > pieceLength_)) {
        pieceLength_ = length;
        piecesOfThatLength_ = count;
    }
}

std::size_t DigiPROContinuationSearch::lengthOf(const std::unordered_map<std::size_t, std::size_t>& counts,
                                                std::size_t length) const {
    const auto found = counts.find(length);
    return found == counts.end() ? 0 : found->second * length;
}

std::size_t DigiPROContinuationSearch::lengthOf(Reading reading) const {
    const std::size_t firstCut = firstBody_.size() - 1;
    switch (reading) {
    case Reading::asTheyStand: return allLength_;
    case Reading::withoutTraffic: return pieceLikeLength_;
    case Reading::withoutLookalikes: return notLookalikeLength_;
    case Reading::withoutRepeats: return notRepeatedLength_;
    case Reading::withoutShortTraffic: return notRepeatedLength_ - shortTrafficLength_;
    case Reading::byLength: return lengthOf(candidatesOfLength_, pieceLength_);
    case Reading::byLengthWithoutRepeats: return lengthOf(notRepeatedOfLength_, pieceLength_);
    case Reading::byFirstCut: return lengthOf(candidatesOfLength_, firstCut);
    case Reading::byFirstCutWithoutRepeats: return lengthOf(notRepeatedOfLength_, firstCut);
    }
    return 0;
}

bool DigiPROContinuationSearch::takes(Reading reading, const Candidate& candidate) const {
    const std::size_t length = candidate.payload.size();
    switch (reading) {
    case Reading::asTheyStand: return true;
    case Reading::withoutTraffic: return !candidate.looksLikeTraffic && !candidate.repeated;
    case Reading::withoutLookalikes: return !candidate.looksLikeTraffic;
    case Reading::withoutRepeats: return !candidate.repeated;
    case Reading::withoutShortTraffic:
        return !candidate.repeated && !(candidate.looksLikeTraffic && length < shortestCutPiece);
    case Reading::byLength: return length == pieceLength_;
    case Reading::byLengthWithoutRepeats: return length == pieceLength_ && !candidate.repeated;
    case Reading::byFirstCut: return length == firstBody_.size() - 1;
    case Reading::byFirstCutWithoutRepeats: return length == firstBody_.size() - 1 && !candidate.repeated;
    }
    return false;
}

std::optional<DigiPROContinuationSearch::Found> DigiPROContinuationSearch::tryReadings(const Candidate& last) {
    std::vector<Set> tried;
    for (const Reading reading :
         {Reading::asTheyStand, Reading::withoutTraffic, Reading::withoutLookalikes, Reading::withoutRepeats,
          Reading::withoutShortTraffic, Reading::byLength, Reading::byLengthWithoutRepeats, Reading::byFirstCut,
          Reading::byFirstCutWithoutRepeats}) {
        if (lengthOf(reading) + last.payload.size() != need_) {
            continue;
        }
        Set set;
        for (std::size_t i = 0; i < candidates_.size(); ++i) {
            if (takes(reading, candidates_[i])) {
                set.push_back(i);
            }
        }
        if (std::optional<Found> found = trySet(std::move(set), tried, last)) {
            return found;
        }
    }
    // The messages that look like pieces but one, whose length is their excess.
    const std::size_t length = pieceLikeLength_ + last.payload.size();
    const auto ofExcess = length > need_ ? pieceLikeOfLength_.find(length - need_) : pieceLikeOfLength_.end();
    if (ofExcess == pieceLikeOfLength_.end()) {
        return std::nullopt;
    }
    for (const std::size_t leftOut : {ofExcess->second.front(), ofExcess->second.back()}) {
        Set set;
        for (std::size_t i = 0; i < candidates_.size(); ++i) {
            if (i != leftOut && takes(Reading::withoutTraffic, candidates_[i])) {
                set.push_back(i);
            }
        }
        if (std::optional<Found> found = trySet(std::move(set), tried, last)) {
            return found;
        }
    }
    return std::nullopt;
}

// Each set is tried once, while the waveform has tries left.
std::optional<DigiPROContinuationSearch::Found> DigiPROContinuationSearch::trySet(Set set, std::vector<Set>& tried,
                                                                                  const Candidate& last) {
    if (triesLeft_ <= 0 || std::find(tried.begin(), tried.end(), set) != tried.end()) {
        return std::nullopt;
    }
    --triesLeft_;
    tried.push_back(std::move(set));
    return tryJoin(tried.back(), last);
}

// Whether a join of the chosen candidates (numbers ascending) leaves out no
// two repeats of its pieces, one after the other, that repeat them in their
// order after both had arrived: another copy of the waveform began there.
// (Pieces sent again straight after themselves are not that.)
bool DigiPROContinuationSearch::keepsArrivalOrder(const Set& chosen) const {
    std::vector<bool> joined(candidates_.size(), false);
    for (const std::size_t candidate : chosen) {
        joined[candidate] = true;
    }
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::size_t previousRepeat = none; // the last repeat of the join's pieces that the join left out
    for (std::size_t number = 0; number < candidates_.size(); ++number) {
        const Candidate& candidate = candidates_[number];
        if (joined[number] || !candidate.repeated || !joined[candidate.original] ||
            excluded_.contains(candidate.index)) {
            continue;
        }
        if (previousRepeat != none) {
            const std::size_t earlierPiece = candidates_[previousRepeat].original;
            if (earlierPiece < candidate.original && candidate.original < previousRepeat) {
                return false;
            }
        }
        previousRepeat = number;
    }
    return true;
}

// The first piece, the chosen candidates (numbers ascending) and the last piece.
std::optional<DigiPROContinuationSearch::Found>
DigiPROContinuationSearch::tryJoin(const Set& chosen, const Candidate& last) const {
    const auto isExcluded = [&](std::size_t candidate) { return excluded_.contains(candidates_[candidate].index); };
    if (excluded_.contains(last.index) || std::any_of(chosen.begin(), chosen.end(), isExcluded) ||
        !keepsArrivalOrder(chosen)) {
        return std::nullopt;
    }
    Bytes joined;
    joined.reserve(completeByteCount);
    joined.assign(firstBody_.begin(), firstBody_.end());
    Found found;
    for (const std::size_t candidate : chosen) {
        const Candidate& piece = candidates_[candidate];
        joined.insert(joined.end(), piece.payload.begin(), piece.payload.end());
        found.pieces.push_back(piece.index);
    }
    joined.insert(joined.end(), last.payload.begin(), last.payload.end());
    found.pieces.push_back(last.index);
    joined.push_back(0xF7);
    try {
        found.position = DigiPROWaveform::decode(joined).position();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    found.joined = std::move(joined);
    return found;
}

} // namespace q7
