#include "model/receive/DigiPROFinalFragmentConsolidator.hpp"

#include "core/digipro/DigiPROWaveform.hpp"
#include "model/receive/DigiPROMessageClasses.hpp"

#include <algorithm>
#include <exception>
#include <optional>

namespace q7::DigiPROFinalFragmentConsolidator {

namespace {

using namespace DigiPROMessageClasses;

struct Match {
    std::size_t first = 0; // the range the joined message replaces, both ends included
    std::size_t last = 0;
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

std::optional<Match> joinedAndValidated(const std::vector<Bytes>& messages, std::size_t partial, std::size_t first,
                                        std::size_t last) {
    Bytes joined(messages[partial].begin(), messages[partial].end() - 1);
    std::int64_t raw = static_cast<std::int64_t>(messages[partial].size());
    for (std::size_t i = first; i <= last; ++i) {
        if (i == partial) {
            continue;
        }
        const ByteSpan payload = *continuationPayload(messages[i]);
        joined.insert(joined.end(), payload.begin(), payload.end());
        raw += static_cast<std::int64_t>(messages[i].size());
    }
    joined.push_back(0xF7);
    if (joined.size() != completeByteCount) {
        return std::nullopt;
    }
    try {
        const int decoded = DigiPROWaveform::decode(joined).position();
        const auto fragments = static_cast<std::int64_t>(last - first + 1);
        return Match{first, last, std::move(joined), {decoded, fragments, raw}};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Walks outward from the partial message one neighbour at a time until the
// payloads add up to exactly what it lacks.
template <typename Step>
std::optional<Match> match(const std::vector<Bytes>& messages, std::size_t partial, Step step) {
    const std::size_t need = completeByteCount - messages[partial].size();
    std::size_t sum = 0;
    for (std::optional<std::size_t> index = step(partial); index; index = step(*index)) {
        const auto payload = continuationPayload(messages[*index]);
        if (!payload) {
            return std::nullopt;
        }
        sum += payload->size();
        if (sum > need) {
            return std::nullopt;
        }
        if (sum == need) {
            return joinedAndValidated(messages, partial, std::min(*index, partial), std::max(*index, partial));
        }
    }
    return std::nullopt;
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
        std::optional<Match> found = match(messages, i, before);
        if (!found) {
            found = match(messages, i, after);
        }
        if (!found) {
            ++i;
            continue;
        }
        const auto first = static_cast<std::ptrdiff_t>(found->first);
        messages.erase(messages.begin() + first + 1, messages.begin() + static_cast<std::ptrdiff_t>(found->last) + 1);
        messages[found->first] = std::move(found->joined);
        output.joins.push_back(found->join);
        i = found->first + 1;
    }
    output.messages = std::move(messages);
    return output;
}

} // namespace q7::DigiPROFinalFragmentConsolidator
