#include "model/receive/DigiPROContinuationSearch.hpp"

#include "core/digipro/DigiPROEncoder.hpp"
#include "core/digipro/DigiPROWaveform.hpp"
#include "model/receive/DigiPROMessageClasses.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <string_view>

namespace q7 {

namespace {

using namespace DigiPROMessageClasses;

constexpr std::size_t bodyByteCount = completeByteCount - 1; // without the final F7

// The checksum adds up the bytes from the name to the checksum, which stands
// in the two bytes before the length field; the length field, in the last two
// bytes before F7, never varies.
constexpr std::size_t checksummedFrom = 10;
constexpr std::size_t checksumIndex = bodyByteCount - 4;
constexpr std::size_t lengthFieldIndex = bodyByteCount - 2;
constexpr std::uint8_t lengthField[2] = {static_cast<std::uint8_t>(DigiPROEncoder::encodedLength >> 7),
                                         static_cast<std::uint8_t>(DigiPROEncoder::encodedLength & 0x7F)};

// Up to this many candidates before the last piece, every set is tried.
constexpr std::size_t everySetUpTo = 12;

// The budget of one waveform: a start, and more with every message added.
constexpr std::int64_t initialSteps = 1 << 17;
constexpr std::int64_t stepsPerMessage = 64;
constexpr std::int64_t initialSets = 1 << 13;
constexpr std::int64_t setsPerMessage = 4;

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
      candidates_(need_),
      trafficLike_(need_),
      stepsLeft_(initialSteps),
      setsLeft_(initialSets) {}

std::optional<DigiPROContinuationSearch::Found> DigiPROContinuationSearch::add(ByteSpan message) {
    const std::size_t index = added_++;
    stepsLeft_ += stepsPerMessage;
    setsLeft_ += setsPerMessage;
    const std::optional<ByteSpan> payload = continuationPayload(message);
    if (!payload || payload->size() > need_) {
        return std::nullopt; // other traffic
    }
    const std::size_t last = payloads_.size();
    std::uint32_t byteSum = 0;
    for (const std::uint8_t byte : *payload) {
        byteSum += byte;
    }
    payloads_.push_back({index, *payload, byteSum});
    std::optional<Found> found;
    if (candidates_.reachable(need_ - payload->size(), last) && canEndTheWaveform(*payload)) {
        found = searchEndingWith(last);
    }
    candidates_.add(payload->size());
    classify(last);
    return found;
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

void DigiPROContinuationSearch::classify(std::size_t candidate) {
    const ByteSpan payload = payloads_[candidate].payload;
    const std::uint64_t content = contentKey(payload);
    const bool repeated = !seenContents_.insert(content).second;
    if (!repeated && !looksLikeTraffic(payload)) {
        pieceLike_.push_back(candidate);
        pieceLikeLength_ += payload.size();
        return;
    }
    // Equal messages with no piece-like message between them make the same join.
    const std::uint64_t group = content ^ (pieceLike_.size() * 0x9E3779B97F4A7C15ULL);
    if (seenGroups_.insert(group).second) {
        trafficLike_.add(payload.size());
        trafficLikeCandidates_.push_back(candidate);
    }
}

std::optional<DigiPROContinuationSearch::Found> DigiPROContinuationSearch::searchEndingWith(std::size_t last) {
    if (last > everySetUpTo) {
        return searchLikelySets(last);
    }
    std::optional<Found> found;
    std::vector<std::size_t> chosen{last};
    candidates_.forEachSet(
        last, need_ - payloads_[last].payload.size(), chosen,
        [&](const std::vector<std::size_t>& set) { return setsLeft_ > 0 && (found = tryJoin(set)).has_value(); },
        stepsLeft_);
    return found;
}

// The piece-like messages with one of them or none left out, and what the
// traffic-like messages must add to make the size.
std::optional<DigiPROContinuationSearch::Found> DigiPROContinuationSearch::searchLikelySets(std::size_t last) {
    const std::size_t base = pieceLikeLength_ + payloads_[last].payload.size();
    std::optional<Found> found;
    for (std::size_t leftOut = 0; leftOut <= pieceLike_.size() && setsLeft_ > 0 && stepsLeft_ > 0; ++leftOut) {
        // leftOut 0 leaves none out; k leaves out the k-th piece-like message from the last.
        const std::size_t omitted = leftOut == 0 ? payloads_.size() : pieceLike_[pieceLike_.size() - leftOut];
        const std::size_t length = base - (leftOut == 0 ? 0 : payloads_[omitted].payload.size());
        if (length > need_) {
            continue;
        }
        std::vector<std::size_t> chosen;
        trafficLike_.forEachSet(
            trafficLike_.size(), need_ - length, chosen,
            [&](const std::vector<std::size_t>& traffic) {
                std::vector<std::size_t> set{last};
                for (const std::size_t piece : pieceLike_) {
                    if (piece != omitted) {
                        set.push_back(piece);
                    }
                }
                for (const std::size_t item : traffic) {
                    set.push_back(trafficLikeCandidates_[item]);
                }
                return setsLeft_ > 0 && (found = tryJoin(std::move(set))).has_value();
            },
            stepsLeft_);
        if (found) {
            return found;
        }
    }
    return std::nullopt;
}

// The checksum of the set, from each piece's sum of bytes less the few bytes
// it holds outside the checksummed range, against the checksum it carries.
// chosen: candidate numbers, descending.
bool DigiPROContinuationSearch::checksumFits(const std::vector<std::size_t>& chosen) const {
    std::uint32_t sum = 0;
    std::uint32_t stored = 0;
    const auto add = [&](std::size_t at, std::uint8_t byte) {
        if (at >= checksummedFrom && at < checksumIndex) {
            sum += byte;
        } else if (at == checksumIndex || at == checksumIndex + 1) {
            stored = stored << 7 | byte;
        }
    };
    for (std::size_t at = 0; at < firstBody_.size(); ++at) {
        add(at, firstBody_[at]);
    }
    std::size_t start = firstBody_.size();
    for (auto candidate = chosen.rbegin(); candidate != chosen.rend(); ++candidate) {
        const Candidate& piece = payloads_[*candidate];
        const std::size_t end = start + piece.payload.size();
        if (start >= checksummedFrom && end <= checksumIndex) {
            sum += piece.byteSum;
        } else {
            for (std::size_t at = start; at < end; ++at) {
                add(at, piece.payload[at - start]);
            }
        }
        start = end;
    }
    return (sum & 0x3FFF) == stored;
}

std::optional<DigiPROContinuationSearch::Found> DigiPROContinuationSearch::tryJoin(std::vector<std::size_t> chosen) {
    --setsLeft_;
    std::sort(chosen.begin(), chosen.end(), std::greater<>());
    if (!checksumFits(chosen)) {
        return std::nullopt;
    }
    Bytes joined;
    joined.reserve(completeByteCount);
    joined.assign(firstBody_.begin(), firstBody_.end());
    Found found;
    for (auto candidate = chosen.rbegin(); candidate != chosen.rend(); ++candidate) {
        const Candidate& piece = payloads_[*candidate];
        joined.insert(joined.end(), piece.payload.begin(), piece.payload.end());
        found.pieces.push_back(piece.index);
    }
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
