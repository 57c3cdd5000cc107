#include "model/receive/DigiPROFinalFragmentConsolidator.hpp"

#include "core/digipro/DigiPROWaveform.hpp"
#include "model/receive/DigiPROContinuationSearch.hpp"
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

// Walks back from the partial message one neighbour at a time until the
// payloads add up to exactly what it lacks.
std::optional<Match> matchBefore(const std::vector<Bytes>& messages, std::size_t partial, OtherTraffic otherTraffic) {
    const std::size_t need = completeByteCount - messages[partial].size();
    std::size_t sum = 0;
    std::vector<std::size_t> pieces{partial};
    for (std::size_t index = partial; index-- > 0;) {
        if (otherTraffic == OtherTraffic::passes && passesBetweenPieces(messages[index])) {
            continue;
        }
        const auto payload = continuationPayload(messages[index]);
        if (!payload) {
            return std::nullopt;
        }
        sum += payload->size();
        pieces.push_back(index);
        if (sum > need) {
            return std::nullopt;
        }
        if (sum == need) {
            return joinedAndValidated(messages, partial, std::move(pieces));
        }
    }
    return std::nullopt;
}

// The continuations among the messages after the partial one, up to the next
// partial waveform message, found as the live assembler finds them.
std::optional<Match> searchAfter(const std::vector<Bytes>& messages, std::size_t partial) {
    DigiPROContinuationSearch search(messages[partial]);
    for (std::size_t i = partial + 1; i < messages.size(); ++i) {
        const Bytes& message = messages[i];
        if (isWaveform(message) && message.size() < completeByteCount) {
            break;
        }
        if (std::optional<DigiPROContinuationSearch::Found> found = search.add(message)) {
            Match match{{partial}, std::move(found->joined), {found->position, 1, 0}};
            for (const std::size_t piece : found->pieces) {
                match.pieces.push_back(partial + 1 + piece);
            }
            match.join.fragmentCount = static_cast<std::int64_t>(match.pieces.size());
            for (const std::size_t piece : match.pieces) {
                match.join.rawByteCount += static_cast<std::int64_t>(messages[piece].size());
            }
            return match;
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
    std::size_t i = 0;
    while (i < messages.size()) {
        if (messages[i].size() >= completeByteCount || !isWaveform(messages[i])) {
            ++i;
            continue;
        }
        std::optional<Match> found = matchBefore(messages, i, OtherTraffic::continues);
        if (!found) {
            found = searchAfter(messages, i);
        }
        if (!found) {
            found = matchBefore(messages, i, OtherTraffic::passes);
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
