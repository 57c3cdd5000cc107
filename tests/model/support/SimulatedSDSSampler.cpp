#include "model/support/SimulatedSDSSampler.hpp"

#include "core/sds/SDSControlMessage.hpp"
#include "core/sds/SDSDumpHeaderMessage.hpp"

#include <algorithm>

namespace q7::testing {

namespace {

bool isUniversalSDS(const Bytes& message) { return message.size() >= 6 && message[0] == 0xF0 && message[1] == 0x7E; }
bool isDumpHeader(const Bytes& message) {
    return isUniversalSDS(message) && (message[3] == 0x01 || (message[3] == 0x05 && message[4] == 0x05));
}
bool isDataPacket(const Bytes& message) { return isUniversalSDS(message) && message[3] == 0x02; }

Bytes control(SDSControlKind kind, std::uint8_t device, std::uint8_t packet) {
    return SDSControlMessage(device, kind, packet).encode();
}

} // namespace

SimulatedSDSSampler::SimulatedSDSSampler(SimulatedMIDIPlatform& platform, MIDIEndpointRef destination,
                                         MIDIEndpointRef source) {
    platform.setAnswerHook(destination, source, hook());
}

SimulatedMIDIPlatform::AnswerHook SimulatedSDSSampler::hook() const {
    return [state = state_](const Bytes& message) { return answer(*state, message); };
}

std::vector<Bytes> SimulatedSDSSampler::answer(State& state, const Bytes& message) {
    const std::lock_guard lock(state.mutex);
    state.heard.push_back(message);
    std::uint8_t packet = 0;
    if (isDumpHeader(message)) {
        state.frame = 0;
        state.lastPacket.reset();
        state.receipts.clear();
    } else if (isDataPacket(message)) {
        packet = message[4];
        // A packet heard again is the same frame; a new one is the next.
        if (state.lastPacket != packet) {
            ++state.frame;
        }
        state.lastPacket = packet;
    } else {
        return {};
    }
    if (state.receipts.size() <= state.frame) {
        state.receipts.resize(state.frame + 1, 0);
    }
    const int receipt = ++state.receipts[state.frame];
    const Reply reply = state.script ? state.script(state.frame, receipt) : Reply::acknowledge;
    const std::uint8_t device = message[2];
    switch (reply) {
    case Reply::acknowledge: return {control(SDSControlKind::acknowledgement, device, packet)};
    case Reply::negativeAcknowledge: return {control(SDSControlKind::negativeAcknowledgement, device, packet)};
    case Reply::waitThenAcknowledge:
        return {control(SDSControlKind::wait, device, packet), control(SDSControlKind::acknowledgement, device, packet)};
    case Reply::cancel: return {control(SDSControlKind::cancel, device, packet)};
    case Reply::silence: return {};
    }
    return {};
}

void SimulatedSDSSampler::setScript(Script script) {
    const std::lock_guard lock(state_->mutex);
    state_->script = std::move(script);
}

std::vector<Bytes> SimulatedSDSSampler::heard() const {
    const std::lock_guard lock(state_->mutex);
    return state_->heard;
}

std::vector<std::uint16_t> SimulatedSDSSampler::headerSampleNumbers() const {
    std::vector<std::uint16_t> numbers;
    for (const Bytes& message : heard()) {
        if (isDumpHeader(message)) {
            numbers.push_back(SDSDumpHeaderMessage::decode(message).sampleNumber());
        }
    }
    return numbers;
}

std::size_t SimulatedSDSSampler::dataPacketCount() const {
    const auto all = heard();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), isDataPacket));
}

} // namespace q7::testing
