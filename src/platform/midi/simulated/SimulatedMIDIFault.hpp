#pragma once

#include "platform/midi/MIDIPlatform.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace q7 {

// The calls of the simulated MIDI service, for faults and call counts.
enum class SimulatedMIDIOperation {
    createClient,
    disposeClient,
    createInputPort,
    createOutputPort,
    disposePort,
    connectSource,
    disconnectSource,
    getIntegerProperty,
    setIntegerProperty,
    getStringProperty,
    sendSysEx,
    sendEventList,
    flushOutput,
};

// A call that fails with status instead of doing its work. The optional
// fields narrow it to calls about one object or one property.
struct SimulatedMIDIFault {
    SimulatedMIDIOperation operation = SimulatedMIDIOperation::createClient;
    MIDIStatus status = MIDIPlatformStatus::unknownError;
    std::optional<MIDIObjectRef> object{};
    std::optional<MIDIIntegerProperty> integerProperty{};
    std::optional<MIDIStringProperty> stringProperty{};
    // How many matching calls fail; 0 means every one until the faults are cleared.
    std::uint32_t count = 1;
    // The backend call that the fault stands for ("snd_seq_open"), noted as
    // the failing call (MIDIPlatformFailure) unless empty.
    std::string call{};
};

} // namespace q7
