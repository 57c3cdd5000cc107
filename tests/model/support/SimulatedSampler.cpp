/*
 * Plays an SDS sampler that only sends. It injects dumps through the source. The hook the
 * constructor installs logs each decodable control message and, on an ACK, hands back the next
 * packet queued by sendWithHandshake. Both sides share one mutex-guarded State.
 */
#include "model/support/SimulatedSampler.hpp"

#include "core/sds/SDSControlMessage.hpp"
#include "core/sds/SDSDataPacket.hpp"
#include "core/sds/SDSDumpHeader.hpp"
#include "core/sds/SDSSampleNameMessage.hpp"

#include <algorithm>

namespace q7::testing {

namespace {

// Only the 7E and the byte-3 value are checked, so this finds the first header-shaped message of a
// dump.
bool isHeader(const Bytes& message) { return message.size() > 3 && message[1] == 0x7E && message[3] == 0x01; }

} // namespace

SimulatedSampler::SimulatedSampler(SimulatedMIDIPlatform& platform, MIDIEndpointRef destination,
                                   MIDIEndpointRef source)
    : platform_(platform), source_(source) {
    platform_.setAnswerHook(destination, source_,
                            [state = state_](const Bytes& message) { return answer(*state, message); });
}

std::vector<Bytes> SimulatedSampler::answer(State& state, const Bytes& message) {
    const std::lock_guard lock(state.mutex);
    try {
        const SDSControlMessage control = SDSControlMessage::decode(message);
        // Only messages that decode as control are logged; anything else is ignored and gets no
        // reply.
        state.controls.push_back(message);
        // NAK, WAIT and CANCEL leave the queue untouched.
        if (control.kind() == SDSControlKind::acknowledgement && !state.waiting.empty()) {
            Bytes next = std::move(state.waiting.front());
            state.waiting.pop_front();
            return {std::move(next)};
        }
    } catch (const std::exception&) {
    }
    return {};
}

void SimulatedSampler::sendOpenLoop(const std::vector<Bytes>& dump) {
    for (const Bytes& message : dump) {
        platform_.injectInput(source_, message);
    }
}

void SimulatedSampler::sendWithHandshake(const std::vector<Bytes>& dump) {
    const auto header = std::find_if(dump.begin(), dump.end(), isHeader);
    {
        const std::lock_guard lock(state_->mutex);
        // The queue is filled before the header goes out, so an ACK to it finds the first packet.
        // If no header is found, the queue is empty.
        state_->waiting.assign(header == dump.end() ? header : header + 1, dump.end());
    }
    // Sends everything up to and including the header. When no header is found, header is the end
    // iterator and the whole dump goes out.
    for (auto it = dump.begin(); it != dump.end() && it <= header; ++it) {
        platform_.injectInput(source_, *it);
    }
}

std::vector<Bytes> SimulatedSampler::controlMessagesReceived() const {
    const std::lock_guard lock(state_->mutex);
    return state_->controls;
}

bool SimulatedSampler::finishedSending() const {
    const std::lock_guard lock(state_->mutex);
    return state_->waiting.empty();
}

// Adds a name message only for a non-empty name. Samples are (i·37) mod 2^(bits−1), packed 60 per
// packet up to 14 bits and 40 above, with packet numbers wrapping after 127.
std::vector<Bytes> sdsDumpNamed(const std::string& name, std::uint16_t sampleNumber, std::uint32_t words,
                                std::uint8_t bits) {
    std::vector<Bytes> messages;
    if (!name.empty()) {
        messages.push_back(SDSSampleNameMessage(0, sampleNumber, name).encode());
    }
    messages.push_back(SDSDumpHeader::fromSampleRate(0, sampleNumber, bits, 44'100, words, 0, 0, 0x7F).encode());
    std::vector<std::int32_t> samples(words);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int32_t>((i * 37) % (1u << (bits - 1)));
    }
    std::uint8_t packet = 0;
    const std::size_t perPacket = bits <= 14 ? 60 : 40;
    for (std::size_t start = 0; start < samples.size(); start += perPacket, packet = (packet + 1) & 0x7F) {
        const auto count = std::min(perPacket, samples.size() - start);
        messages.push_back(SDSDataPacket::make(0, packet, std::span(samples).subspan(start, count), bits).encode());
    }
    return messages;
}

} // namespace q7::testing
