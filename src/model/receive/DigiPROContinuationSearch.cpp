#include "model/receive/DigiPROContinuationSearch.hpp"

#include "core/digipro/DigiPROEncoder.hpp"
#include "core/digipro/DigiPROWaveform.hpp"
#include "model/receive/DigiPROMessageClasses.hpp"

#include <algorithm>
#include <exception>
#include <functional>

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

// A wrong set decodes only when its sum matches (see the class's comment);
// a waveform gets no more tries than this.
constexpr int triesPerWaveform = 24;

// The inner bytes of a universal (7E or 7F) or an Elektron (00 20 3C) message.
bool looksLikeTraffic(ByteSpan payload) {
    const bool universal = payload.size() >= 2 && (payload[0] == 0x7E || payload[0] == 0x7F);
    const bool elektron = payload.size() >= 3 && payload[0] == 0x00 && payload[1] == 0x20 && payload[2] == 0x3C;
    return universal || elektron;
}

// Silence: another piece that adds up alike must add up to nothing (see the class's comment).
bool isSilence(ByteSpan payload) {
    return std::all_of(payload.begin(), payload.end(), [](std::uint8_t byte) { return byte == 0; });
}

std::string_view contentOf(ByteSpan payload) {
    return {reinterpret_cast<const char*>(payload.data()), payload.size()};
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
    const std::size_t twins = twinGroupOf(*payload);
    const Candidate candidate{index, *payload, looksLikeTraffic(*payload), isSilence(*payload), twins};
    const bool arrivedBefore = twins < twinGroups_.size();
    lastLooksLikeAPiece_ = !candidate.looksLikeTraffic && (!arrivedBefore || candidate.silent);
    std::optional<Found> found;
    if (!arrivedBefore && triesLeft_ > 0 && canEndTheWaveform(*payload)) {
        found = tryReadings(candidate);
    }
    record(candidate);
    return found;
}

// The twin group of a message with these bytes: the next number when none arrived before.
std::size_t DigiPROContinuationSearch::twinGroupOf(ByteSpan payload) const {
    const auto found = twinGroupByContent_.find(contentOf(payload));
    return found == twinGroupByContent_.end() ? twinGroups_.size() : found->second;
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
    const std::size_t number = candidates_.size();
    candidates_.push_back(candidate);
    if (candidate.twins == twinGroups_.size()) {
        twinGroups_.push_back({number, 1});
        twinGroupByContent_.emplace(contentOf(candidate.payload), candidate.twins);
        if (!candidate.looksLikeTraffic) {
            untwinnedPieceLikeOfLength_[candidate.payload.size()].insert(number);
        }
        count(number, +1);
        return;
    }
    TwinGroup& group = twinGroups_[candidate.twins];
    if (++group.members == 2) { // its first member now has a twin
        untwinnedPieceLikeOfLength_[candidate.payload.size()].erase(group.first);
        if (!candidate.silent) {
            count(group.first, -1);
        }
    }
    if (candidate.silent) {
        count(number, +1);
    }
}

// Adds a candidate that a join may take to the lengths of the readings, or takes it away.
void DigiPROContinuationSearch::count(std::size_t number, int sign) {
    const Candidate& candidate = candidates_[number];
    const std::size_t length = candidate.payload.size();
    const auto add = [sign](std::size_t& total, std::size_t amount) {
        total = sign > 0 ? total + amount : total - amount;
    };
    add(allLength_, length);
    add(candidatesOfLength_[length], 1);
    if (candidate.looksLikeTraffic) {
        if (length < shortestCutPiece) {
            add(shortTrafficLength_, length);
        }
        return;
    }
    add(pieceLikeLength_, length);
    std::size_t& ofLength = pieceLikeCountOfLength_[length];
    pieceLikeLengthsByCount_.erase({ofLength, length});
    add(ofLength, 1);
    if (ofLength > 0) {
        pieceLikeLengthsByCount_.insert({ofLength, length});
    }
}

// The length most pieces that a join may take have; the longer on a tie.
std::size_t DigiPROContinuationSearch::pieceLength() const {
    return pieceLikeLengthsByCount_.empty() ? 0 : pieceLikeLengthsByCount_.rbegin()->second;
}

std::size_t DigiPROContinuationSearch::lengthOf(Reading reading, std::size_t commonLength) const {
    const auto ofLength = [this](std::size_t length) {
        const auto found = candidatesOfLength_.find(length);
        return found == candidatesOfLength_.end() ? 0 : found->second * length;
    };
    switch (reading) {
    case Reading::asTheyStand: return allLength_;
    case Reading::withoutTraffic: return pieceLikeLength_;
    case Reading::withoutShortTraffic: return allLength_ - shortTrafficLength_;
    case Reading::byLength: return ofLength(commonLength);
    case Reading::byFirstCut: return ofLength(firstBody_.size() - 1);
    }
    return 0;
}

bool DigiPROContinuationSearch::takes(Reading reading, const Candidate& candidate, std::size_t commonLength) const {
    const std::size_t length = candidate.payload.size();
    switch (reading) {
    case Reading::asTheyStand: return true;
    case Reading::withoutTraffic: return !candidate.looksLikeTraffic;
    case Reading::withoutShortTraffic: return !(candidate.looksLikeTraffic && length < shortestCutPiece);
    case Reading::byLength: return length == commonLength;
    case Reading::byFirstCut: return length == firstBody_.size() - 1;
    }
    return false;
}

// The candidates (numbers ascending) that a join may take and that are chosen.
DigiPROContinuationSearch::Set
DigiPROContinuationSearch::setOf(const std::function<bool(std::size_t)>& chosen) const {
    Set set;
    for (std::size_t number = 0; number < candidates_.size(); ++number) {
        if (mayBeTaken(candidates_[number]) && chosen(number)) {
            set.push_back(number);
        }
    }
    return set;
}

std::optional<DigiPROContinuationSearch::Found> DigiPROContinuationSearch::tryReadings(const Candidate& last) {
    std::vector<Set> tried;
    const std::size_t commonLength = pieceLength();
    for (const Reading reading : {Reading::asTheyStand, Reading::withoutTraffic, Reading::withoutShortTraffic,
                                  Reading::byLength, Reading::byFirstCut}) {
        if (lengthOf(reading, commonLength) + last.payload.size() != need_) {
            continue;
        }
        Set set = setOf([&](std::size_t number) { return takes(reading, candidates_[number], commonLength); });
        if (std::optional<Found> found = trySet(std::move(set), tried, last)) {
            return found;
        }
    }
    return tryAllButOne(last, tried);
}

// The messages that look like pieces but one without twins, whose length is their excess.
std::optional<DigiPROContinuationSearch::Found> DigiPROContinuationSearch::tryAllButOne(const Candidate& last,
                                                                                        std::vector<Set>& tried) {
    const std::size_t length = pieceLikeLength_ + last.payload.size();
    const auto ofExcess =
        length > need_ ? untwinnedPieceLikeOfLength_.find(length - need_) : untwinnedPieceLikeOfLength_.end();
    if (ofExcess == untwinnedPieceLikeOfLength_.end() || ofExcess->second.empty()) {
        return std::nullopt;
    }
    const std::set<std::size_t>& ofLength = ofExcess->second;
    for (const std::size_t leftOut : {*ofLength.begin(), *ofLength.rbegin()}) {
        Set set = setOf([&](std::size_t number) { return number != leftOut && !candidates_[number].looksLikeTraffic; });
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

// The first piece, the chosen candidates (numbers ascending) and the last piece.
std::optional<DigiPROContinuationSearch::Found>
DigiPROContinuationSearch::tryJoin(const Set& chosen, const Candidate& last) const {
    const auto isExcluded = [&](std::size_t candidate) { return excluded_.contains(candidates_[candidate].index); };
    if (excluded_.contains(last.index) || std::any_of(chosen.begin(), chosen.end(), isExcluded)) {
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
