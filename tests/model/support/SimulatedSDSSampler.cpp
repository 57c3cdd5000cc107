/*
 * Plays an SDS sampler in both directions. Everything reaching the destination goes through
 * answer, which logs it. Dump headers and data packets go on to answerFrame, which numbers frames
 * and asks the script for a reply. Control messages go to answerControl, which releases the next
 * packet of a handshaken send on each ACK. All State sits behind one mutex shared with the hook.
 */
#include "model/support/SimulatedSDSSampler.hpp"

#include "core/sds/SDSControlMessage.hpp"
#include "core/sds/SDSDataPacket.hpp"
#include "core/sds/SDSDumpHeader.hpp"
#include "core/sds/SDSDumpHeaderMessage.hpp"
#include "core/sds/SDSSampleNameMessage.hpp"

#include <algorithm>
#include <stdexcept>

namespace q7::testing {

namespace {

bool isUniversalSDS(const Bytes& message) { return message.size() >= 6 && message[0] == 0xF0 && message[1] == 0x7E; }
bool isDumpHeader(const Bytes& message) {
    // Accepts a message with byte 3 equal to 01, or with bytes 3 and 4 both 05; either one resets
    // the frame count.
    return isUniversalSDS(message) && (message[3] == 0x01 || (message[3] == 0x05 && message[4] == 0x05));
}
bool isDataPacket(const Bytes& message) { return isUniversalSDS(message) && message[3] == 0x02; }
// A message counts as control exactly when SDSControlMessage can decode it.
bool isControl(const Bytes& message) {
    try {
        SDSControlMessage::decode(message);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

Bytes control(SDSControlKind kind, std::uint8_t device, std::uint8_t packet) {
    return SDSControlMessage(device, kind, packet).encode();
}

} // namespace

SimulatedSDSSampler::SimulatedSDSSampler(SimulatedMIDIPlatform& platform, MIDIEndpointRef destination,
                                         MIDIEndpointRef source)
    : platform_(&platform), source_(source) {
    platform.setAnswerHook(destination, source, hook());
}

SimulatedMIDIPlatform::AnswerHook SimulatedSDSSampler::hook() const {
    return [state = state_](const Bytes& message) { return answer(*state, message); };
}

std::vector<Bytes> SimulatedSDSSampler::answer(State& state, const Bytes& message) {
    const std::lock_guard lock(state.mutex);
    // Every message is logged, including ones that get no reply; frames are checked before control
    // messages.
    state.heard.push_back(message);
    if (isDumpHeader(message) || isDataPacket(message)) {
        return answerFrame(state, message);
    }
    if (isControl(message)) {
        return answerControl(state, message);
    }
    return {};
}

std::vector<Bytes> SimulatedSDSSampler::answerFrame(State& state, const Bytes& message) {
    std::uint8_t packet = 0;
    if (isDumpHeader(message)) {
        // A header starts a new dump at frame 0 and clears the receipt counts, so a header's
        // receipt is always 1.
        state.frame = 0;
        state.lastPacket.reset();
        state.receipts.clear();
    } else {
        packet = message[4];
        // A packet heard again is the same frame; a new one is the next.
        if (state.lastPacket != packet) {
            // Only a change from the last packet number counts. After header, packet 0, packet 0
            // again and packet 1, the frames are 0, 1, 1 (receipt 2) and 2. A wrap from 127 to 0
            // still counts as a new frame.
            ++state.frame;
        }
        state.lastPacket = packet;
    }
    if (state.receipts.size() <= state.frame) {
        state.receipts.resize(state.frame + 1, 0);
    }
    // Receipts grow with the frame index, so the script sees how often this frame has arrived in
    // the current dump.
    const int receipt = ++state.receipts[state.frame];
    const Reply reply = state.script ? state.script(state.frame, receipt) : Reply::acknowledge;
    // Replies echo the frame's device byte and carry its packet number, which is 0 for a header.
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

std::vector<Bytes> SimulatedSDSSampler::answerControl(State& state, const Bytes& message) {
    // Only an ACK releases a packet; NAK, WAIT and CANCEL are logged but leave the queue as it is.
    if (SDSControlMessage::decode(message).kind() == SDSControlKind::acknowledgement && !state.waiting.empty()) {
        Bytes next = std::move(state.waiting.front());
        state.waiting.pop_front();
        return {std::move(next)};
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
    // Copies the log through heard(), which takes the mutex itself, so this method must not lock
    // it too.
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

void SimulatedSDSSampler::sendOpenLoop(const std::vector<Bytes>& dump) {
    if (!platform_) {
        // A sampler built without a platform has no source to send through.
        throw std::logic_error("the sampler is behind no destination");
    }
    for (const Bytes& message : dump) {
        platform_->injectInput(source_, message);
    }
}

void SimulatedSDSSampler::sendWithHandshake(const std::vector<Bytes>& dump) {
    const auto header = std::find_if(dump.begin(), dump.end(), isDumpHeader);
    {
        const std::lock_guard lock(state_->mutex);
        // The packets are queued before the header goes out, and the lock is dropped first. That
        // way an ACK coming back through answer can take the mutex and find them. With no header
        // the queue stays empty and the whole dump goes out at once.
        state_->waiting.assign(header == dump.end() ? header : header + 1, dump.end());
    }
    sendOpenLoop({dump.begin(), header == dump.end() ? header : header + 1});
}

std::vector<Bytes> SimulatedSDSSampler::controlMessagesReceived() const {
    std::vector<Bytes> controls = heard();
    std::erase_if(controls, [](const Bytes& message) { return !isControl(message); });
    return controls;
}

// Also true before any handshaken send.
bool SimulatedSDSSampler::finishedSending() const {
    const std::lock_guard lock(state_->mutex);
    return state_->waiting.empty();
}

// Builds a test dump with device 0 and a 44,100 Hz header. Its samples are (i·37) mod 2^(bits−1).
// With 100 words of 16 bits, the dump has packets of 40, 40 and 20 samples, numbered 0, 1 and 2.
// Packet numbers wrap after 127.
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
