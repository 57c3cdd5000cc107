/*
 * Reassembles SysEx7 packets into framed SysEx messages. Each group has its own optional open
 * payload in payloadsByGroup_. consume() decodes one packet's header and data bytes, and its
 * status decides whether to deliver, open, extend or finish that group's message. enforceLimit()
 * checks the framed size after each growth and discards the group's message once it is too large.
 */
#include "midi/transport/SysEx7UMPDecoder.hpp"

#include "core/base/TextualForm.hpp"
#include "midi/transport/ByteListForm.hpp"

#include <algorithm>

namespace q7 {
namespace {

// This caps the up-front reserve: a limit of 1,000,000 reserves 65,536 bytes per started message,
// while a limit of 100 reserves 100.
constexpr std::int64_t reservedBytesLimit = 65'536;

Bytes framed(const Bytes& payload) {
    Bytes message;
    message.reserve(payload.size() + 2);
    message.push_back(0xF0);
    message.insert(message.end(), payload.begin(), payload.end());
    message.push_back(0xF7);
    return message;
}

} // namespace

std::string SysEx7UMPDecoder::Event::textualForm() const {
    if (const auto* message = std::get_if<Message>(&value)) {
        // A message is shown as its byte list, and a malformed event as its reason.
        return TextualForm("message").rendered({}, byteListForm(message->bytes)).str();
    }
    return TextualForm("malformed").value(std::get<Malformed>(value).reason).str();
}

SysEx7UMPDecoder::SysEx7UMPDecoder(std::int64_t maximumMessageBytes)
    : maximumMessageBytes_(maximumMessageBytes < 3 ? 2 : maximumMessageBytes) {}

std::vector<SysEx7UMPDecoder::Event> SysEx7UMPDecoder::consume(std::span<const std::uint32_t> words) {
    if (words.size() != 2 || (words[0] >> 28) != 0x3) {
        // The group field is never read here, so no group's open message is touched.
        return {Event::malformed("not a 64-bit SysEx7 UMP message")};
    }
    const auto group = static_cast<std::uint8_t>((words[0] >> 24) & 0xF);
    const std::uint32_t status = (words[0] >> 20) & 0xF;
    const std::uint32_t count = (words[0] >> 16) & 0xF;
    std::optional<Bytes>& open = payloadsByGroup_[group];
    // The count field has four bits, giving 0 to 15, but only 0 to 6 fit in a packet. On any bad
    // header the group's open message is dropped.
    if (status > 3 || count > 6) {
        open.reset();
        return {Event::malformed("invalid SysEx7 status or byte count")};
    }
    // The data bytes are taken in wire order. Only the first count of them are used, so trailing
    // positions are ignored even if they are nonzero.
    const std::array<std::uint8_t, 6> data = {
        static_cast<std::uint8_t>(words[0] >> 8), static_cast<std::uint8_t>(words[0]),
        static_cast<std::uint8_t>(words[1] >> 24), static_cast<std::uint8_t>(words[1] >> 16),
        static_cast<std::uint8_t>(words[1] >> 8), static_cast<std::uint8_t>(words[1]),
    };
    const auto payload = std::span(data).first(count);
    if (std::any_of(payload.begin(), payload.end(), [](std::uint8_t byte) { return byte >= 0x80; })) {
        open.reset();
        return {Event::malformed("SysEx7 UMP payload contains a status byte")};
    }
    const std::string groupText = std::to_string(group);

    std::vector<Event> events;
    switch (status) {
    case 0: { // complete
        // An interrupted message is reported as malformed, but the complete packet itself is still
        // judged on its own.
        if (open) {
            events.push_back(Event::malformed("complete packet interrupted an active message in group " + groupText));
        }
        open.reset();
        // The +2 accounts for F0 and F7. With a limit of 8, six data bytes are delivered; with a
        // limit of 7, they are malformed.
        if (static_cast<std::int64_t>(count) + 2 > maximumMessageBytes_) {
            events.push_back(Event::malformed("message exceeds configured limit"));
        } else {
            events.push_back(Event::message(framed(Bytes(payload.begin(), payload.end()))));
        }
        return events;
    }
    case 1: { // start
        if (open) {
            events.push_back(Event::malformed("start packet interrupted an active message in group " + groupText));
        }
        // Any earlier payload is discarded, and the new message begins with this packet's bytes.
        open.emplace();
        open->reserve(static_cast<std::size_t>(std::min(maximumMessageBytes_, reservedBytesLimit)));
        open->assign(payload.begin(), payload.end());
        // Even a start packet can break a small limit: with a limit of 7, six data bytes already
        // make 8 framed bytes.
        std::vector<Event> limit = enforceLimit(group);
        events.insert(events.end(), limit.begin(), limit.end());
        return events;
    }
    case 2: // continue
        if (!open) {
            // The group has no open message, so the bytes are dropped and the group stays closed.
            return {Event::malformed("continue packet arrived without a start in group " + groupText)};
        }
        open->insert(open->end(), payload.begin(), payload.end());
        return enforceLimit(group);
    default: { // end
        if (!open) {
            return {Event::malformed("end packet arrived without a start in group " + groupText)};
        }
        open->insert(open->end(), payload.begin(), payload.end());
        if (std::vector<Event> limit = enforceLimit(group); !limit.empty()) {
            // enforceLimit has already cleared the group, so only the malformed event is returned.
            return limit;
        }
        Bytes message = framed(*open);
        open.reset();
        return {Event::message(std::move(message))};
    }
    }
}

std::vector<SysEx7UMPDecoder::Event> SysEx7UMPDecoder::enforceLimit(std::uint8_t group) {
    std::optional<Bytes>& open = payloadsByGroup_[group];
    // For example, with a limit of 10 and 9 payload bytes, 9 + 2 = 11 exceeds the limit. The group
    // is cleared, so its later continue and end packets report a missing start.
    if (!open || static_cast<std::int64_t>(open->size()) + 2 <= maximumMessageBytes_) {
        return {};
    }
    open.reset();
    return {Event::malformed("message exceeds configured limit")};
}

} // namespace q7
