/*
 * Plays an Elektron instrument for the model tests. The constructor puts answer behind a
 * destination of the simulated platform. answer, guarded by the mutex in a shared State, logs each
 * record request and replies with a generated record, a damaged one or nothing, as setReply chose.
 * On a Monomachine, messages that decode as DigiPRO waveforms are kept by position instead of
 * being answered. send and sendInFragments push messages the other way, into the source.
 */
#include "model/support/SimulatedElektronInstrument.hpp"

#include "core/digipro/DigiPROWaveform.hpp"

namespace q7::testing {

namespace {

// Builds the record held for a key from a three-byte payload: the dump identifier's low nibble,
// the position's low seven bits and a fixed byte. The fixtures' dump record wraps it for the
// product, so the same key always gives the same bytes.
Bytes recordOf(std::uint8_t product, std::uint8_t dumpID, std::uint8_t position) {
    return fixtures::dumpRecord(product, 0, dumpID, position,
                                {static_cast<std::uint8_t>(dumpID & 0x0F), static_cast<std::uint8_t>(position & 0x7F),
                                 0x2A});
}

} // namespace

SimulatedElektronInstrument::SimulatedElektronInstrument(SimulatedMIDIPlatform& platform, MIDIEndpointRef destination,
                                                         MIDIEndpointRef source, std::uint8_t product)
    : platform_(platform), source_(source) {
    state_->product = product;
    platform_.setAnswerHook(destination, source_, hook());
}

SimulatedMIDIPlatform::AnswerHook SimulatedElektronInstrument::hook() const {
    // Captures the shared State rather than this, so every hook taken from one instrument sees the
    // same settings and log.
    return [state = state_](const Bytes& message) { return answer(*state, message); };
}

std::vector<Bytes> SimulatedElektronInstrument::answer(State& state, const Bytes& message) {
    const std::lock_guard lock(state.mutex);
    if (state.product == monomachine) {
        // Only a Monomachine takes waveforms. A message that decodes replaces any earlier one at
        // its position and gets no reply; one that fails to decode falls through to the request
        // check.
        try {
            const DigiPROWaveform waveform = DigiPROWaveform::decode(message);
            state.waveforms[waveform.position()] = message;
            return {};
        } catch (const DigiPRODecodingError&) {
        }
    }
    // F0 00 20 3C <product> <device> <request identifier> <position> F7
    if (message.size() != 9 || message[1] != 0x00 || message[2] != 0x20 || message[3] != 0x3C ||
        message[4] != state.product) {
        return {};
    }
    // The request identifier is one above the dump identifier of the record asked for: a request
    // byte of 5 asks for dump 4.
    const std::uint8_t dumpID = static_cast<std::uint8_t>(message[6] - 1);
    const std::uint8_t position = message[7];
    state.requests.emplace_back(dumpID, position);
    std::vector<Bytes> replies;
    // Only the very first request brings the queued extra messages, and they go out even when that
    // record is answered with silence.
    if (state.requests.size() == 1) {
        replies = state.alongWithFirst; // ahead of the record asked for: out of turn
    }
    const auto found = state.replies.find({dumpID, position});
    // A key with no setReply entry gets the whole record.
    switch (found == state.replies.end() ? Reply::record : found->second) {
    case Reply::record: replies.push_back(recordOf(state.product, dumpID, position)); break;
    case Reply::damaged: replies.push_back(fixtures::damaged(recordOf(state.product, dumpID, position))); break;
    case Reply::silence: break;
    }
    return replies;
}

void SimulatedElektronInstrument::send(const std::vector<Bytes>& messages) {
    for (const Bytes& message : messages) {
        platform_.injectInput(source_, message);
    }
}

void SimulatedElektronInstrument::sendInFragments(const Bytes& waveform, std::size_t firstBytes,
                                                  const std::vector<std::size_t>& innerSizes) {
    // With firstBytes 10, the first piece is the waveform's first 9 bytes and an F7. Each
    // continuation then wraps the next size bytes in F0 and F7, starting at offset 9.
    Bytes first(waveform.begin(), waveform.begin() + static_cast<std::ptrdiff_t>(firstBytes - 1));
    first.push_back(0xF7);
    platform_.injectInput(source_, first);
    std::size_t offset = firstBytes - 1;
    for (const std::size_t size : innerSizes) {
        Bytes continuation{0xF0};
        continuation.insert(continuation.end(), waveform.begin() + static_cast<std::ptrdiff_t>(offset),
                            waveform.begin() + static_cast<std::ptrdiff_t>(offset + size));
        continuation.push_back(0xF7);
        platform_.injectInput(source_, continuation);
        offset += size;
    }
}

void SimulatedElektronInstrument::setReply(std::uint8_t dumpID, std::uint8_t position, Reply reply) {
    const std::lock_guard lock(state_->mutex);
    state_->replies[{dumpID, position}] = reply;
}

void SimulatedElektronInstrument::sendAlongWithFirstReply(Bytes message) {
    const std::lock_guard lock(state_->mutex);
    state_->alongWithFirst.push_back(std::move(message));
}

std::vector<std::pair<std::uint8_t, std::uint8_t>> SimulatedElektronInstrument::requests() const {
    const std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::map<int, Bytes> SimulatedElektronInstrument::waveforms() const {
    const std::lock_guard lock(state_->mutex);
    return state_->waveforms;
}

Bytes SimulatedElektronInstrument::record(std::uint8_t dumpID, std::uint8_t position) const {
    return recordOf(state_->product, dumpID, position);
}

} // namespace q7::testing
