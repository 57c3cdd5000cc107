#include "model/receive/DigiPROFramedFragmentAssembler.hpp"

#include "core/digipro/DigiPROWaveform.hpp"
#include "model/receive/DigiPROMessageClasses.hpp"

#include <algorithm>
#include <exception>

namespace q7 {

namespace {

using namespace DigiPROMessageClasses;
using Kind = DigiPROFramedFragmentAssembler::Transition::Kind;

constexpr std::size_t bodyByteCount = completeByteCount - 1; // without the final F7

bool isSevenBitPayload(ByteSpan inner) {
    return !inner.empty() && std::all_of(inner.begin(), inner.end(), [](std::uint8_t b) { return b < 0x80; });
}

} // namespace

std::vector<Bytes> DigiPROFramedFragmentAssembler::takePendingMessages() {
    std::vector<Bytes> messages;
    if (pending_) {
        messages = std::move(pending_->originalMessages);
        pending_.reset();
    }
    return messages;
}

DigiPROFramedFragmentAssembler::Output DigiPROFramedFragmentAssembler::consume(const Bytes& message) {
    if (isWaveform(message) && message.size() >= completeByteCount) {
        std::vector<Bytes> messages = takePendingMessages();
        messages.push_back(message);
        return {std::move(messages), {}};
    }
    if (isWaveform(message)) {
        std::vector<Bytes> messages = takePendingMessages();
        const auto length = static_cast<std::int64_t>(message.size());
        pending_ = Pending{position(message), Bytes(message.begin(), message.end() - 1), {message}, length};
        return {std::move(messages), {Kind::buffered, pending_->position, 1, length, length - 1, {}}};
    }
    if (!pending_ || passesBetweenPieces(message)) {
        return {{message}, {}};
    }
    const ByteSpan inner = innerBytes(message);
    if (!isSevenBitPayload(inner)) {
        return reject(message, "continuation was not a seven-bit framed payload");
    }
    const std::size_t room = bodyByteCount - pending_->assembledBody.size();
    if (room < 1 || inner.size() > room) {
        return reject(message, "continuation exceeded the fixed DigiPRO frame length");
    }
    pending_->assembledBody.insert(pending_->assembledBody.end(), inner.begin(), inner.end());
    pending_->originalMessages.push_back(message);
    pending_->rawByteCount += static_cast<std::int64_t>(message.size());
    const auto fragments = static_cast<std::int64_t>(pending_->originalMessages.size());
    if (pending_->assembledBody.size() < bodyByteCount) {
        return {{},
                {Kind::buffered, pending_->position, fragments, pending_->rawByteCount,
                 static_cast<std::int64_t>(pending_->assembledBody.size()), {}}};
    }
    Pending assembled = std::move(*pending_);
    pending_.reset();
    Bytes candidate = std::move(assembled.assembledBody);
    candidate.push_back(0xF7);
    try {
        const int decodedPosition = DigiPROWaveform::decode(candidate).position();
        return {{std::move(candidate)}, {Kind::joined, decodedPosition, fragments, assembled.rawByteCount, 0, {}}};
    } catch (const std::exception& error) {
        return {std::move(assembled.originalMessages),
                {Kind::rejected, assembled.position, fragments, assembled.rawByteCount, 0, error.what()}};
    }
}

DigiPROFramedFragmentAssembler::Output DigiPROFramedFragmentAssembler::reject(const Bytes& message,
                                                                               std::string reason) {
    const std::optional<int> openedAt = pending_->position;
    const auto fragments = static_cast<std::int64_t>(pending_->originalMessages.size()) + 1;
    const std::int64_t raw = pending_->rawByteCount + static_cast<std::int64_t>(message.size());
    std::vector<Bytes> messages = takePendingMessages();
    messages.push_back(message);
    return {std::move(messages), {Kind::rejected, openedAt, fragments, raw, 0, std::move(reason)}};
}

DigiPROFramedFragmentAssembler::Output DigiPROFramedFragmentAssembler::flush() {
    if (!pending_) {
        return {};
    }
    const Transition flushed{Kind::flushed, pending_->position,
                             static_cast<std::int64_t>(pending_->originalMessages.size()), pending_->rawByteCount, 0,
                             {}};
    return {takePendingMessages(), flushed};
}

} // namespace q7
