#include "model/receive/DigiPROFinalFragmentConsolidator.hpp"

#include "core/digipro/DigiPROWaveform.hpp"
#include "model/receive/DigiPROContinuationSearch.hpp"
#include "model/receive/DigiPROMessageClasses.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>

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

// Where each message of the list arrived, and where the first message with
// the same bytes arrived: a piece sent again is no piece of a run whose
// start arrived after its first copy.
struct Arrivals {
    std::vector<std::size_t> ofMessage; // by index in the list as it is rewritten
    std::vector<std::size_t> firstCopy; // by arrival

    explicit Arrivals(const std::vector<Bytes>& messages) : ofMessage(messages.size()), firstCopy(messages.size()) {
        std::unordered_map<std::string_view, std::size_t> firstWithBytes;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            ofMessage[i] = i;
            const std::string_view bytes(reinterpret_cast<const char*>(messages[i].data()), messages[i].size());
            firstCopy[i] = firstWithBytes.emplace(bytes, i).first->second;
        }
    }

    // Whether a continuation of the run (indices ascending, the partial
    // message last) is a copy of a message that arrived before the run.
    bool takesAPieceSentAgain(const std::vector<std::size_t>& run) const {
        const std::size_t start = ofMessage[run.front()];
        return std::any_of(run.begin(), run.end() - 1,
                           [&](std::size_t piece) { return firstCopy[ofMessage[piece]] < start; });
    }
};

// What a walk does with a message that passes between the pieces (see
// DigiPROMessageClasses::passesBetweenPieces).
enum class OtherTraffic {
    continues, // it can be a continuation like any framed message
    passes,    // it is passed over, as the live assembler does
};

// Walks back from the partial message one neighbour at a time until the
// payloads add up to exactly what it lacks. Pieces sent again stand where
// they arrived, not where they belong: a run that takes one does not count.
std::optional<Match> matchBefore(const std::vector<Bytes>& messages, std::size_t partial, OtherTraffic otherTraffic,
                                 const Arrivals& arrivals) {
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
            std::sort(pieces.begin(), pieces.end());
            if (arrivals.takesAPieceSentAgain(pieces)) {
                return std::nullopt;
            }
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
std::size_t replace(std::vector<Bytes>& messages, Match& match, Arrivals& arrivals) {
    const std::size_t first = match.pieces.front();
    const std::size_t last = match.pieces.back();
    std::vector<Bytes> replacement;
    std::vector<std::size_t> arrived;
    for (std::size_t i = first; i <= last; ++i) {
        if (!std::binary_search(match.pieces.begin(), match.pieces.end(), i)) {
            replacement.push_back(std::move(messages[i]));
            arrived.push_back(arrivals.ofMessage[i]);
        }
    }
    replacement.push_back(std::move(match.joined));
    arrived.push_back(arrivals.ofMessage[last]);
    const auto at = static_cast<std::ptrdiff_t>(first);
    const auto end = static_cast<std::ptrdiff_t>(last) + 1;
    messages.erase(messages.begin() + at, messages.begin() + end);
    messages.insert(messages.begin() + at, std::make_move_iterator(replacement.begin()),
                    std::make_move_iterator(replacement.end()));
    arrivals.ofMessage.erase(arrivals.ofMessage.begin() + at, arrivals.ofMessage.begin() + end);
    arrivals.ofMessage.insert(arrivals.ofMessage.begin() + at, arrived.begin(), arrived.end());
    return first + replacement.size() - 1;
}

} // namespace

Output consolidate(std::vector<Bytes> messages) {
    Output output;
    std::optional<Arrivals> arrivals; // worked out at the first partial message, which most captures lack
    std::size_t i = 0;
    while (i < messages.size()) {
        if (messages[i].size() >= completeByteCount || !isWaveform(messages[i])) {
            ++i;
            continue;
        }
        if (!arrivals) {
            arrivals.emplace(messages);
        }
        std::optional<Match> found = matchBefore(messages, i, OtherTraffic::continues, *arrivals);
        if (!found) {
            found = searchAfter(messages, i);
        }
        if (!found) {
            found = matchBefore(messages, i, OtherTraffic::passes, *arrivals);
        }
        if (!found) {
            ++i;
            continue;
        }
        output.joins.push_back(found->join);
        i = replace(messages, *found, *arrivals) + 1;
    }
    output.messages = std::move(messages);
    return output;
}

} // namespace q7::DigiPROFinalFragmentConsolidator
