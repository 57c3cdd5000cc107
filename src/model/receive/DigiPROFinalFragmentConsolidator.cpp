#include "model/receive/DigiPROFinalFragmentConsolidator.hpp"

#include "core/digipro/DigiPROWaveform.hpp"
#include "model/receive/DigiPROContinuationSearch.hpp"
#include "model/receive/DigiPROMessageClasses.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace q7::DigiPROFinalFragmentConsolidator {

namespace {

using namespace DigiPROMessageClasses;

struct Match {
    std::vector<std::size_t> pieces; // the partial message and its continuations, in list order
    Bytes joined;
    Join join;
};

// pieces: the partial message and its continuations, in list order.
std::optional<Match> joinedAndValidated(const std::vector<Bytes>& messages, std::size_t partial,
                                        std::vector<std::size_t> pieces) {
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

// Where each message of the list arrived, and what arrived before it: a
// piece sent again stands where it arrived, not where it belongs, so a run
// of continuations before a first piece takes no copy of a message that
// still stands before the run, after the previous first piece.
class Arrivals {
public:
    explicit Arrivals(const std::vector<Bytes>& messages)
        : ofMessage_(messages.size()), previousCopy_(messages.size(), none), previousFirstPiece_(messages.size(), none),
          joined_(messages.size(), false) {
        std::unordered_map<std::string_view, std::size_t> latestWithBytes;
        std::size_t firstPiece = none;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            ofMessage_[i] = i;
            const std::string_view bytes(reinterpret_cast<const char*>(messages[i].data()), messages[i].size());
            const auto [latest, first] = latestWithBytes.try_emplace(bytes, i);
            if (!first) {
                previousCopy_[i] = std::exchange(latest->second, i);
            }
            previousFirstPiece_[i] = firstPiece;
            if (isWaveform(messages[i]) && messages[i].size() < completeByteCount) {
                firstPiece = i;
            }
        }
    }

    // Whether a continuation of the run (indices ascending, the partial
    // message last) is a piece sent again.
    bool takesAPieceSentAgain(const std::vector<std::size_t>& run) const {
        const std::size_t start = ofMessage_[run.front()];
        const std::size_t firstPiece = previousFirstPiece_[start];
        return std::any_of(run.begin(), run.end() - 1, [&](std::size_t piece) {
            const std::size_t copy = previousCopy_[ofMessage_[piece]];
            return copy < start && (firstPiece == none || copy > firstPiece) && !joined_[copy];
        });
    }

    // Keeps step with a replacement of the list's elements first...last by
    // the ones that stayed, then the joined message.
    void replace(std::size_t first, std::size_t last, const std::vector<std::size_t>& pieces) {
        std::vector<std::size_t> arrived;
        for (std::size_t i = first; i <= last; ++i) {
            if (std::binary_search(pieces.begin(), pieces.end(), i)) {
                joined_[ofMessage_[i]] = true;
            } else {
                arrived.push_back(ofMessage_[i]);
            }
        }
        arrived.push_back(ofMessage_[last]);
        const auto at = ofMessage_.begin() + static_cast<std::ptrdiff_t>(first);
        ofMessage_.erase(at, ofMessage_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
        ofMessage_.insert(ofMessage_.begin() + static_cast<std::ptrdiff_t>(first), arrived.begin(), arrived.end());
    }

private:
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

    std::vector<std::size_t> ofMessage_;          // by index in the list as it is rewritten
    std::vector<std::size_t> previousCopy_;       // by arrival: the latest earlier message with the same bytes
    std::vector<std::size_t> previousFirstPiece_; // by arrival: the latest partial waveform message before it
    std::vector<bool> joined_;                    // by arrival: taken into a joined waveform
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
    arrivals.replace(first, last, match.pieces);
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
