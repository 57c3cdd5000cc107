// Whatever parse accepts, serialize writes back byte for byte minus the
// separators, and the stream parser finds the same messages.
#include "core/sysex/SysExFileCodec.hpp"
#include "core/sysex/SysExStreamParser.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace q7;
    if (size < 1) {
        return 0;
    }
    // The first byte picks a small size limit so that oversized paths run too.
    const std::int64_t limit = data[0] < 0x80 ? data[0] : SysExStreamParser::defaultMaximumMessageBytes;
    const ByteSpan input(data + 1, size - 1);

    SysExFileCodec::ParseResult result;
    try {
        result = SysExFileCodec::parse(input, limit, 64);
    } catch (const SysExParseError&) {
        return 0;
    }

    const Bytes written = SysExFileCodec::serialize(result.messages);
    // Separator bytes are 7-bit and may also stand inside messages, so compare
    // through a second parse instead of stripping them from the input.
    if (SysExFileCodec::parse(written, limit, 64).messages != result.messages) {
        std::abort();
    }
    if (static_cast<std::int64_t>(written.size()) + result.containerSeparatorByteCount !=
        static_cast<std::int64_t>(input.size())) {
        std::abort();
    }

    SysExStreamParser parser(limit);
    std::size_t index = 0;
    for (const SysExParseEvent& event : parser.consume(input)) {
        const auto* message = std::get_if<SysExParseEvent::Message>(&event.value);
        if (message == nullptr || index >= result.messages.size() || message->bytes != result.messages[index]) {
            std::abort();
        }
        ++index;
    }
    if (index != result.messages.size()) {
        std::abort();
    }
    return 0;
}
