#include "core/sysex/SysExFileCodec.hpp"

#include <algorithm>
#include <cstring>

namespace q7::SysExFileCodec {
namespace {

constexpr std::int64_t reservedMessages = 1'024;

// Index of the first byte at or above 0x80 in [from, end), or end. Looks at
// eight bytes at a time: message bodies are long runs of data bytes.
std::size_t firstStatusByte(const std::uint8_t* data, std::size_t from, std::size_t end) {
    constexpr std::uint64_t highBits = 0x8080'8080'8080'8080ULL;
    std::size_t i = from;
    while (end - i >= 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        if ((word & highBits) != 0) {
            break;
        }
        i += 8;
    }
    while (i < end && data[i] < 0x80) {
        ++i;
    }
    return i;
}

bool isSeparatorRun(const std::uint8_t* data, std::size_t from, std::size_t end) {
    return std::all_of(data + from, data + end, isSeparatorByte);
}

} // namespace

bool isSeparatorByte(std::uint8_t byte) noexcept {
    return (byte >= 0x09 && byte <= 0x0D) || byte == 0x20;
}

std::int64_t ParseResult::wireByteCount() const noexcept {
    std::int64_t total = 0;
    for (const Bytes& message : messages) {
        total += static_cast<std::int64_t>(message.size());
    }
    return total;
}

ParseResult parse(ByteSpan bytes, std::int64_t maximumMessageBytes, std::int64_t maximumMessages) {
    const std::int64_t limit = std::max<std::int64_t>(maximumMessageBytes, 2);
    const std::uint8_t* data = bytes.data();
    const std::size_t size = bytes.size();

    ParseResult result;
    result.messages.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(maximumMessages, 0, reservedMessages)));

    std::size_t gapStart = 0;
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t byte = data[i];
        if (byte >= 0xF8) {
            throw SysExParseError::unpreservableByteStream();
        }
        if (byte == 0xF7) {
            throw SysExParseError::unexpectedEnd();
        }
        if (byte != 0xF0) {
            ++i; // judged with its gap when the next message completes
            continue;
        }

        // Inside a message: find the byte that ends the run of data bytes.
        const std::size_t start = i;
        const std::size_t end = firstStatusByte(data, start + 1, size);
        // A data byte fails once the message length including it reaches the
        // limit; the longest run here makes the message end - start bytes long.
        if (static_cast<std::int64_t>(end - start) >= limit) {
            throw SysExParseError::oversized(limit);
        }
        if (end == size) {
            throw SysExParseError::unterminated();
        }
        const std::uint8_t status = data[end];
        if (status >= 0xF8) {
            throw SysExParseError::unpreservableByteStream();
        }
        if (status == 0xF0) {
            throw SysExParseError::nestedStart();
        }
        if (status != 0xF7) {
            throw SysExParseError::unexpectedStatus(status);
        }

        if (static_cast<std::int64_t>(result.messages.size()) >= maximumMessages) {
            throw SysExParseError::tooManyMessages(maximumMessages);
        }
        if (!isSeparatorRun(data, gapStart, start)) {
            throw SysExParseError::unpreservableByteStream();
        }
        result.containerSeparatorByteCount += static_cast<std::int64_t>(start - gapStart);
        result.messages.emplace_back(data + start, data + end + 1);
        i = end + 1;
        gapStart = i;
    }

    if (result.messages.empty()) {
        throw SysExParseError::unterminated();
    }
    if (!isSeparatorRun(data, gapStart, size)) {
        throw SysExParseError::unpreservableByteStream();
    }
    result.containerSeparatorByteCount += static_cast<std::int64_t>(size - gapStart);
    return result;
}

std::vector<Bytes> messages(ByteSpan bytes, std::int64_t maximumMessageBytes, std::int64_t maximumMessages) {
    return parse(bytes, maximumMessageBytes, maximumMessages).messages;
}

namespace {

// Throws the error that parse would raise for a message whose body holds
// this status byte, so an entry is written only when it reads back unchanged.
void checkBodyByte(std::uint8_t byte) {
    if (byte >= 0xF8) {
        throw SysExParseError::unpreservableByteStream();
    }
    if (byte == 0xF0) {
        throw SysExParseError::nestedStart();
    }
    if (byte == 0xF7) {
        // The message would end here and what follows would read as stray bytes.
        throw SysExParseError::unexpectedEnd();
    }
    throw SysExParseError::unexpectedStatus(byte);
}

// Throws the error that parse, at its default limits, would raise for this
// entry read as one message.
void checkEntry(const Bytes& message) {
    if (message.size() < 2 || message.front() != 0xF0 || message.back() != 0xF7) {
        throw SysExParseError::unterminated();
    }
    const std::size_t end = message.size() - 1;
    // As in parse: the run of data bytes is measured before the byte that ends it is judged.
    const std::size_t status = firstStatusByte(message.data(), 1, end);
    if (static_cast<std::int64_t>(status) >= SysExStreamParser::defaultMaximumMessageBytes) {
        throw SysExParseError::oversized(SysExStreamParser::defaultMaximumMessageBytes);
    }
    if (status != end) {
        checkBodyByte(message[status]);
    }
}

} // namespace

Bytes serialize(const std::vector<Bytes>& messages) {
    std::size_t total = 0;
    for (std::size_t index = 0; index < messages.size(); ++index) {
        checkEntry(messages[index]);
        if (static_cast<std::int64_t>(index) >= defaultMaximumMessages) {
            throw SysExParseError::tooManyMessages(defaultMaximumMessages);
        }
        total += messages[index].size();
    }
    Bytes out;
    out.reserve(total);
    for (const Bytes& message : messages) {
        out.insert(out.end(), message.begin(), message.end());
    }
    return out;
}

} // namespace q7::SysExFileCodec
