#include "model/receive/ReceiveState.hpp"

#include <algorithm>

namespace q7 {

bool ReceiveCapture::append(Bytes message) {
    const auto size = static_cast<std::int64_t>(message.size());
    if (static_cast<std::int64_t>(messages_.size()) >= maximumMessages || byteCount_ + size > maximumBytes) {
        return false;
    }
    byteCount_ += size;
    messages_.push_back(std::move(message));
    return true;
}

void ReceiveCapture::claim(const std::vector<Bytes>& messages) {
    std::vector<bool> taken(messages_.size(), false);
    std::size_t index = messages_.size();
    for (auto wanted = messages.rbegin(); wanted != messages.rend(); ++wanted) {
        std::size_t candidate = index;
        while (candidate > 0 && messages_[candidate - 1] != *wanted) {
            --candidate;
        }
        if (candidate == 0) {
            continue; // not in the capture: skipped
        }
        index = candidate - 1;
        taken[index] = true;
    }
    std::vector<Bytes> kept;
    kept.reserve(messages_.size());
    for (std::size_t i = 0; i < messages_.size(); ++i) {
        if (!taken[i]) {
            kept.push_back(std::move(messages_[i]));
        }
    }
    replace(std::move(kept));
}

void ReceiveCapture::replace(std::vector<Bytes> messages) {
    messages_ = std::move(messages);
    byteCount_ = 0;
    for (const Bytes& message : messages_) {
        byteCount_ += static_cast<std::int64_t>(message.size());
    }
}

void ReceiveCapture::clear() { replace({}); }

bool ReceiveState::keep(Bytes message, std::int64_t receivedBytes) {
    if (!captureLimitReached && capture.append(std::move(message))) {
        return true;
    }
    captureLimitReached = true;
    bytesNotKept += receivedBytes;
    return false;
}

void ReceiveState::clearCapture() {
    capture.clear();
    captureLimitReached = false;
    bytesNotKept = 0;
    repairRecordsAfterCapture = 0;
}

bool ReceiveState::keep(Bytes message) {
    const auto size = static_cast<std::int64_t>(message.size());
    return keep(std::move(message), size);
}

} // namespace q7
