#pragma once

// A Machinedrum behind one destination of the simulated MIDI service,
// answering through one source: it acknowledges every MDS frame and, after
// the End of Dump frame, confirms that the machine is stored. It can reject
// one machine's header or stay silent.

#include "platform/midi/simulated/SimulatedMIDIPlatform.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace q7::testing {

class SimulatedMDSMachinedrum final {
public:
    static constexpr std::uint32_t storedGeneration = 0x00ABCDEF;

    // Not yet behind any destination.
    SimulatedMDSMachinedrum() = default;
    SimulatedMDSMachinedrum(SimulatedMIDIPlatform& platform, MIDIEndpointRef destination, MIDIEndpointRef source);
    // Its answers, for a device that speaks more than one protocol behind one destination.
    SimulatedMIDIPlatform::AnswerHook hook() const;

    // Rejects the header of the machine at this position (0 for the first
    // machine heard) with reason and detail.
    void rejectMachine(std::size_t machine, std::uint8_t reason, std::uint16_t detail);
    // Answers nothing from the machine at this position on.
    void fallSilentFromMachine(std::size_t machine);
    // The commands of the MDS frames that reached it, in order.
    std::vector<std::uint8_t> commandsHeard() const;
    std::size_t storedCount() const;

private:
    struct State {
        std::mutex mutex;
        std::optional<std::size_t> rejected;
        std::uint8_t reason = 0;
        std::uint16_t detail = 0;
        std::optional<std::size_t> silentFrom;
        std::size_t headers = 0;
        std::size_t stored = 0;
        Bytes contentID;
        std::vector<std::uint8_t> commands;
    };
    static std::vector<Bytes> answer(State& state, const Bytes& message);

    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace q7::testing
