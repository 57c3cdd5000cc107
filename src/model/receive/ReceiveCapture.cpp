/*
 * Holds a receive's raw messages under two fixed limits, a message count and a byte total, and
 * keeps byteCount_ equal to the sum of the held sizes: append checks both limits before storing,
 * and claim, replaceWithin and clear all go through replace, which recounts the bytes from
 * scratch. ReceiveState adds a latch on top of it. Once the capture refuses a message, or messages
 * give way to fit, captureLimitReached is set and the bytes not kept are tallied; in this file
 * only clearCapture resets them.
 */
#include "model/receive/ReceiveState.hpp"

#include <algorithm>

namespace q7 {

bool ReceiveCapture::append(Bytes message) {
    const auto size = static_cast<std::int64_t>(message.size());
    // A single message larger than maximumBytes is refused even by an empty capture. The count
    // check uses >=, so a capture of 99,999 messages still takes one more and one of 100,000 takes
    // none.
    if (static_cast<std::int64_t>(messages_.size()) >= maximumMessages || byteCount_ + size > maximumBytes) {
        return false;
    }
    byteCount_ += size;
    messages_.push_back(std::move(message));
    return true;
}

void ReceiveCapture::claim(const std::vector<Bytes>& messages) {
    // The search walks backwards and each match lowers index, so later wanted messages match
    // strictly earlier entries. With a capture of [A, B, A] and messages [A, A], the last wanted A
    // takes entry 2, the first skips B and takes entry 0, and [B] is left.
    std::vector<bool> taken(messages_.size(), false);
    std::size_t index = messages_.size();
    for (auto wanted = messages.rbegin(); wanted != messages.rend(); ++wanted) {
        std::size_t candidate = index;
        while (candidate > 0 && messages_[candidate - 1] != *wanted) {
            --candidate;
        }
        if (candidate == 0) {
            // A message that is not found leaves index where it was, so the next wanted message is
            // searched over the same range.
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

// held is read at every index of messages, so it must be at least as long. Example: 100,002
// messages whose last two are held. The first pass skips those two, drops the two unheld messages
// just before them and stops at 100,000; the held pass then drops nothing.
std::int64_t ReceiveCapture::replaceWithin(std::vector<Bytes> messages, const std::vector<bool>& held) {
    auto count = static_cast<std::int64_t>(messages.size());
    std::int64_t bytes = 0;
    for (const Bytes& message : messages) {
        bytes += static_cast<std::int64_t>(message.size());
    }
    std::vector<bool> givenWay(messages.size(), false);
    std::int64_t bytesGivenWay = 0;
    // The messages not held first, then the held ones, each from the newest.
    for (const bool ofHeld : {false, true}) {
        for (std::size_t i = messages.size(); i > 0 && (count > maximumMessages || bytes > maximumBytes); --i) {
            if (held[i - 1] == ofHeld) {
                const auto size = static_cast<std::int64_t>(messages[i - 1].size());
                givenWay[i - 1] = true;
                --count;
                bytes -= size;
                bytesGivenWay += size;
            }
        }
    }
    // Survivors keep their original order; only the flagged entries are left out.
    std::vector<Bytes> kept;
    kept.reserve(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (!givenWay[i]) {
            kept.push_back(std::move(messages[i]));
        }
    }
    replace(std::move(kept));
    return bytesGivenWay;
}

void ReceiveCapture::clear() { replace({}); }

bool ReceiveState::keep(Bytes message, std::int64_t receivedBytes) {
    // The latch is tested first, so once set, append is not even tried. A message that would fit
    // is still refused, which leaves no gap in the capture.
    if (!captureLimitReached && capture.append(std::move(message))) {
        return true;
    }
    captureLimitReached = true;
    bytesNotKept += receivedBytes;
    return false;
}

void ReceiveState::replaceCapture(std::vector<Bytes> messages, const std::vector<bool>& held) {
    // The latch and the tally change only when something gave way; a replacement that fits leaves
    // both as they were.
    if (const std::int64_t givenWay = capture.replaceWithin(std::move(messages), held); givenWay > 0) {
        captureLimitReached = true;
        bytesNotKept += givenWay;
    }
}

void ReceiveState::clearCapture() {
    capture.clear();
    captureLimitReached = false;
    bytesNotKept = 0;
    repairRecordsAfterCapture = 0;
}

bool ReceiveState::keep(Bytes message) {
    // The size is read before message is moved, so the bytes counted are this message's own.
    const auto size = static_cast<std::int64_t>(message.size());
    return keep(std::move(message), size);
}

} // namespace q7
