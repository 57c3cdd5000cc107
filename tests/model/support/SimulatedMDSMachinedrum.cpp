/*
 * Plays a Machinedrum receiving MDS frames. answer, reached through the platform hook and guarded
 * by the State mutex, logs each frame's command and counts machine headers. It acknowledges
 * headers, data packets and End of Dump, adding a committed acknowledgement on End of Dump.
 * rejectMachine and fallSilentFromMachine change later answers, while commandsHeard and
 * storedCount report what happened.
 */
#include "model/support/SimulatedMDSMachinedrum.hpp"

#include "midi/mds/SimulatedMachinedrum.hpp"

namespace q7::testing {

SimulatedMDSMachinedrum::SimulatedMDSMachinedrum(SimulatedMIDIPlatform& platform, MIDIEndpointRef destination,
                                                 MIDIEndpointRef source) {
    platform.setAnswerHook(destination, source, hook());
}

SimulatedMIDIPlatform::AnswerHook SimulatedMDSMachinedrum::hook() const {
    return [state = state_](const Bytes& message) { return answer(*state, message); };
}

std::vector<Bytes> SimulatedMDSMachinedrum::answer(State& state, const Bytes& message) {
    // Messages that are not MDS frames are neither logged nor answered.
    if (!MDSFrame::recognizes(message)) {
        return {};
    }
    const MDSFrame frame(message);
    const std::lock_guard lock(state.mutex);
    state.commands.push_back(frame.command());
    if (frame.command() == MDSCommand::machineHeader) {
        ++state.headers;
    }
    // headers already counts this header, so silentFrom 1 lets the first machine through and
    // silences everything from the second header on, data packets included; commands are still
    // logged.
    if (state.silentFrom && state.headers > *state.silentFrom) {
        return {};
    }
    switch (frame.command()) {
    case MDSCommand::machineHeader: {
        const std::size_t machine = state.headers - 1;
        // A rejected header leaves contentID as it was, and that machine's later frames are still
        // acknowledged.
        if (state.rejected == machine) {
            return {rejectReply(frame, state.reason, state.detail).encode()};
        }
        state.contentID.assign(frame.body().begin() + 10, frame.body().end());
        return {uncommittedAcknowledgement(frame).encode()};
    }
    case MDSCommand::dataPacket: return {uncommittedAcknowledgement(frame).encode()};
    case MDSCommand::endOfDump:
        ++state.stored;
        // The committed acknowledgement carries the content taken from the last accepted header.
        return {uncommittedAcknowledgement(frame).encode(),
                committedAcknowledgement(frame, storedGeneration, state.contentID).encode()};
    default: return {};
    }
}

void SimulatedMDSMachinedrum::rejectMachine(std::size_t machine, std::uint8_t reason, std::uint16_t detail) {
    const std::lock_guard lock(state_->mutex);
    state_->rejected = machine;
    state_->reason = reason;
    state_->detail = detail;
}

void SimulatedMDSMachinedrum::fallSilentFromMachine(std::size_t machine) {
    const std::lock_guard lock(state_->mutex);
    state_->silentFrom = machine;
}

std::vector<std::uint8_t> SimulatedMDSMachinedrum::commandsHeard() const {
    const std::lock_guard lock(state_->mutex);
    return state_->commands;
}

std::size_t SimulatedMDSMachinedrum::storedCount() const {
    const std::lock_guard lock(state_->mutex);
    return state_->stored;
}

} // namespace q7::testing
