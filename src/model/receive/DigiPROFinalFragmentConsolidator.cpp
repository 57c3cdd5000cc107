#include "model/receive/DigiPROFinalFragmentConsolidator.hpp"

#include "model/receive/DigiPROContinuationSearch.hpp"
#include "model/receive/DigiPROMessageClasses.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

namespace q7::DigiPROFinalFragmentConsolidator {

namespace {

using namespace DigiPROMessageClasses;

struct Match {
    std::vector<std::size_t> pieces; // the partial message and its continuations, in list order
    Bytes joined;
    Join join;
};

// What the search after a partial message found, and where the messages
// that could be its continuations end: at the next waveform message, or at
// the end of the list.
struct Span {
    std::optional<Match> match;
    std::size_t end = 0;
};

Match matchOf(const std::vector<Bytes>& messages, std::size_t partial, DigiPROContinuationSearch::Found found) {
    Match match{{partial}, std::move(found.joined), {found.position, 0, 0}};
    for (const std::size_t piece : found.pieces) {
        match.pieces.push_back(partial + 1 + piece);
    }
    match.join.fragmentCount = static_cast<std::int64_t>(match.pieces.size());
    for (const std::size_t piece : match.pieces) {
        match.join.rawByteCount += static_cast<std::int64_t>(messages[piece].size());
    }
    return match;
}

Span searchAfter(const std::vector<Bytes>& messages, std::size_t partial) {
    DigiPROContinuationSearch search(messages[partial]);
    for (std::size_t i = partial + 1; i < messages.size(); ++i) {
        if (isWaveform(messages[i])) {
            return {std::nullopt, i};
        }
        if (std::optional<DigiPROContinuationSearch::Found> found = search.add(messages[i])) {
            return {matchOf(messages, partial, std::move(*found)), i + 1};
        }
    }
    return {std::nullopt, messages.size()};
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
    std::set<Bytes> unjoinedFirstPieces;
    std::size_t i = 0;
    while (i < messages.size()) {
        if (!isPartialWaveform(messages[i]) || unjoinedFirstPieces.contains(messages[i])) {
            ++i;
            continue;
        }
        Span span = searchAfter(messages, i);
        if (!span.match) {
            unjoinedFirstPieces.insert(messages[i]);
            i = span.end;
            continue;
        }
        output.joins.push_back(span.match->join);
        i = replace(messages, *span.match) + 1;
    }
    output.messages = std::move(messages);
    return output;
}

} // namespace q7::DigiPROFinalFragmentConsolidator
