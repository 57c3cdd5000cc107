// The stream parser gives the same events whether the bytes come whole or
// split anywhere.
#include "core/sysex/SysExStreamParser.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace q7;
    if (size < 2) {
        return 0;
    }
    // The limit is 0 to 255, so small limits come up often and the oversized-message paths run.
    const std::int64_t limit = data[0];
    const std::uint8_t splitSeed = data[1];
    const ByteSpan input(data + 2, size - 2);

    // The whole input goes in one consume call. Its finish events are appended, so both sides
    // flush a trailing unfinished message in the same way.
    SysExStreamParser whole(limit);
    std::vector<SysExParseEvent> expected = whole.consume(input);
    const std::vector<SysExParseEvent> wholeFinish = whole.finish();
    expected.insert(expected.end(), wholeFinish.begin(), wholeFinish.end());

    SysExStreamParser pieces(limit);
    std::vector<SysExParseEvent> actual;
    std::size_t offset = 0;
    // The first chunk is 1 to 7 bytes and each later one is 1 to 13. With splitSeed 3 the chunks
    // run 4, then 1 + (20 + 3) % 13 = 11, then 1 + (55 + 3) % 13 = 7.
    std::size_t step = 1 + splitSeed % 7;
    while (offset < input.size()) {
        const std::size_t count = std::min(step, input.size() - offset);
        const auto events = pieces.consume(input.subspan(offset, count));
        actual.insert(actual.end(), events.begin(), events.end());
        offset += count;
        step = 1 + (step * 5 + splitSeed) % 13;
    }
    const std::vector<SysExParseEvent> piecesFinish = pieces.finish();
    actual.insert(actual.end(), piecesFinish.begin(), piecesFinish.end());

    if (actual != expected) {
        std::abort();
    }
    for (const SysExParseEvent& event : expected) {
        if (const auto* message = std::get_if<SysExParseEvent::Message>(&event.value)) {
            // No delivered message may be longer than the parser's own maximum.
            if (static_cast<std::int64_t>(message->bytes.size()) > pieces.maximumMessageBytes()) {
                std::abort();
            }
        }
    }
    return 0;
}
