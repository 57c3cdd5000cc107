// Feeds arbitrary bytes to the MIDI 1 SysEx stream decoder: no crash, no
// sanitizer report, every delivered message well formed and within the limit,
// and the same events whether the bytes come at once or split anywhere.
#include "midi/transport/MIDI1SysExStreamDecoder.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using q7::MIDI1SysExStreamDecoder;
using Event = MIDI1SysExStreamDecoder::Event;
using Transition = MIDI1SysExStreamDecoder::Transition;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Merges each run of adjacent Continuation transitions into one by summing payloadByteCount. The
// split run may report a continuation per chunk, for example 3 then 3 bytes, where the whole run
// reports one of 6. Merging lets the two event lists compare equal.
std::vector<Event> coalesced(const std::vector<Event>& events) {
    std::vector<Event> joined;
    for (const Event& event : events) {
        const auto* transition = std::get_if<Transition>(&event.value);
        const auto* next = transition ? std::get_if<Transition::Continuation>(&transition->value) : nullptr;
        // Only merges when the last joined event is itself a continuation. Any other event in
        // between keeps the two continuations apart.
        if (next && !joined.empty()) {
            auto* previous = std::get_if<Transition>(&joined.back().value);
            if (auto* last = previous ? std::get_if<Transition::Continuation>(&previous->value) : nullptr) {
                last->payloadByteCount += next->payloadByteCount;
                continue;
            }
        }
        joined.push_back(event);
    }
    return joined;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // First byte: the limit (small limits reach the oversized path); second: the split stride.
    const std::int64_t limit = data[0] == 0xFF ? 16'777'216 : data[0];
    // The stride lies in 1..16. For example, data[1] = 35 gives 35 % 16 = 3, so the stride is 4.
    const std::size_t stride = 1 + data[1] % 16;
    const q7::ByteSpan stream(data + 2, size - 2);

    MIDI1SysExStreamDecoder whole(limit);
    const std::vector<Event> events = whole.consume(stream);
    for (const Event& event : events) {
        if (const auto* message = std::get_if<Event::Message>(&event.value)) {
            const q7::Bytes& bytes = message->bytes;
            require(bytes.size() >= 2 && bytes.front() == 0xF0 && bytes.back() == 0xF7);
            // The bound is the decoder's maximumMessageBytes, not the raw limit byte.
            require(static_cast<std::int64_t>(bytes.size()) <= whole.maximumMessageBytes());
            for (std::size_t i = 1; i + 1 < bytes.size(); ++i) {
                require(bytes[i] < 0x80);
            }
        } else if (const auto* malformed = std::get_if<MIDI1SysExStreamDecoder::Malformed>(&event.value)) {
            require(malformed->discardedByteCount >= 0);
        }
    }

    MIDI1SysExStreamDecoder split(limit);
    std::vector<Event> pieces;
    for (std::size_t offset = 0; offset < stream.size(); offset += stride) {
        // The last chunk takes whatever is left, so 10 bytes at stride 4 go in as 4, 4 and 2.
        const std::vector<Event> step = split.consume(stream.subspan(offset, std::min(stride, stream.size() - offset)));
        pieces.insert(pieces.end(), step.begin(), step.end());
    }
    require(coalesced(pieces) == events);
    // Both runs must end with the same partial message buffered.
    require(split.activeByteCount() == whole.activeByteCount());
    const auto discarded = split.discardActiveMessage("end");
    // Discarding yields a value only when a message is in progress. Afterwards the decoder is no
    // longer receiving.
    require(discarded.has_value() == whole.isReceiving());
    require(!split.isReceiving());
    return 0;
}
