#include "model/receive/DigiPROFinalFragmentConsolidator.hpp"

#include "core/digipro/DigiPROWaveform.hpp"
#include "model/receive/DigiPROMessageClasses.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>

namespace q7::DigiPROFinalFragmentConsolidator {

namespace {

using namespace DigiPROMessageClasses;

struct Match {
    std::vector<std::size_t> pieces; // the partial message and its continuations, in list order
    Bytes joined;
    Join join;
};

// The inner bytes of a message that can continue a waveform: framed, not a
// waveform itself, non-empty and 7-bit.
std::optional<ByteSpan> continuationPayload(const Bytes& message) {
    if (message.size() < 3 || message.front() != 0xF0 || message.back() != 0xF7 || isWaveform(message)) {
        return std::nullopt;
    }
    const ByteSpan inner = innerBytes(message);
    if (inner.empty() || std::any_of(inner.begin(), inner.end(), [](std::uint8_t b) { return b >= 0x80; })) {
        return std::nullopt;
    }
    return inner;
}

std::optional<Match> joinedAndValidated(const std::vector<Bytes>& messages, std::size_t partial,
                                        std::vector<std::size_t> pieces) {
    std::sort(pieces.begin(), pieces.end());
    Bytes joined(messages[partial].begin(), messages[partial].end() - 1);
    std::int64_t raw = 0;
    for (const std::size_t i : pieces) {
        raw += static_cast<std::int64_t>(messages[i].size());
        if (i != partial) {
            const ByteSpan payload = *continuationPayload(messages[i]);
            joined.insert(joined.end(), payload.begin(), payload.end());
        }
    }
    joined.push_back(0xF7);
    if (joined.size() != completeByteCount) {
        return std::nullopt;
    }
    try {
        const int decoded = DigiPROWaveform::decode(joined).position();
        const auto fragments = static_cast<std::int64_t>(pieces.size());
        return Match{std::move(pieces), std::move(joined), {decoded, fragments, raw}};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// What a walk does with a message that passes between the pieces (see
// DigiPROMessageClasses::passesBetweenPieces).
enum class OtherTraffic {
    continues, // it can be a continuation like any framed message
    passes,    // it is passed over, as the live assembler does
};

// Walks outward from the partial message one neighbour at a time until the
// payloads add up to exactly what it lacks.
template <typename Step>
std::optional<Match> match(const std::vector<Bytes>& messages, std::size_t partial, Step step,
                           OtherTraffic otherTraffic) {
    const std::size_t need = completeByteCount - messages[partial].size();
    std::size_t sum = 0;
    std::vector<std::size_t> pieces{partial};
    for (std::optional<std::size_t> index = step(partial); index; index = step(*index)) {
        if (otherTraffic == OtherTraffic::passes && passesBetweenPieces(messages[*index])) {
            continue;
        }
        const auto payload = continuationPayload(messages[*index]);
        if (!payload) {
            return std::nullopt;
        }
        sum += payload->size();
        pieces.push_back(*index);
        if (sum > need) {
            return std::nullopt;
        }
        if (sum == need) {
            return joinedAndValidated(messages, partial, std::move(pieces));
        }
    }
    return std::nullopt;
}

// Replaces the pieces by the joined message, which takes the last piece's
// place; messages passed over between the pieces keep their order before
// it. The index of the joined message.
std::size_t replace(std::vector<Bytes>& messages, Match& match) {
    const std::size_t first = match.pieces.front();
    const std::size_t last = match.pieces.back();
    std::vector<Bytes> replacement;
    for (std::size_t i = first; i <= last; ++i) {
        if (!std::binary_search(match.pieces.begin(), match.pieces.end(), i)) {
            replacement.push_back(std::move(messages[i]));
        }
    }
    replacement.push_back(std::move(match.joined));
    const auto begin = messages.begin() + static_cast<std::ptrdiff_t>(first);
    messages.erase(begin, messages.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(first), std::make_move_iterator(replacement.begin()),
                    std::make_move_iterator(replacement.end()));
    return first + replacement.size() - 1;
}

} // namespace

Output consolidate(std::vector<Bytes> messages) {
    Output output;
    const auto before = [](std::size_t i) { return i == 0 ? std::nullopt : std::optional(i - 1); };
    std::size_t i = 0;
    while (i < messages.size()) {
        if (messages[i].size() >= completeByteCount || !isWaveform(messages[i])) {
            ++i;
            continue;
        }
        const auto after = [&](std::size_t k) { return k + 1 < messages.size() ? std::optional(k + 1) : std::nullopt; };
        // Neighbours taken as they stand first; then, as the live assembler
        // does, with other traffic between the pieces passed over.
        std::optional<Match> found;
        for (const OtherTraffic otherTraffic : {OtherTraffic::continues, OtherTraffic::passes}) {
            if (!found) {
                found = match(messages, i, before, otherTraffic);
            }
            if (!found) {
                found = match(messages, i, after, otherTraffic);
            }
        }
        if (!found) {
            ++i;
            continue;
        }
        output.joins.push_back(found->join);
        i = replace(messages, *found) + 1;
    }
    output.messages = std::move(messages);
    return output;
}

} // namespace q7::DigiPROFinalFragmentConsolidator
