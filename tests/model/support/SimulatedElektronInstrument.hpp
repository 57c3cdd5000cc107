#pragma once

// A Machinedrum or Monomachine on the simulated MIDI service: it sends
// backups and DigiPRO waveforms through one source and answers record
// requests that reach its destination. Each record can be answered whole,
// damaged, or not at all, and a reply can bring another record along out of
// turn. A Monomachine keeps the DigiPRO waveforms it is sent, slot by slot.

#include "core/backup/ElektronDumpFixtures.hpp"
#include "platform/midi/simulated/SimulatedMIDIPlatform.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace q7::testing {

class SimulatedElektronInstrument final {
public:
    enum class Reply { record, damaged, silence };
    static constexpr std::uint8_t machinedrum = 0x02;
    static constexpr std::uint8_t monomachine = 0x03;

    SimulatedElektronInstrument(SimulatedMIDIPlatform& platform, MIDIEndpointRef destination, MIDIEndpointRef source,
                                std::uint8_t product);

    // Its answers, for a device reached through another (a TM-1) behind one destination.
    SimulatedMIDIPlatform::AnswerHook hook() const;

    void send(const std::vector<Bytes>& messages);
    // A DigiPRO waveform cut into a first piece of firstBytes ending in F7,
    // then continuation messages of the given inner sizes.
    void sendInFragments(const Bytes& waveform, std::size_t firstBytes, const std::vector<std::size_t>& innerSizes);

    // How the record of dump identifier and position is answered; whole by default.
    void setReply(std::uint8_t dumpID, std::uint8_t position, Reply reply);
    // Just before the reply to the first request, this message, out of turn.
    void sendAlongWithFirstReply(Bytes message);

    // Every request it was sent: (dump identifier, position).
    std::vector<std::pair<std::uint8_t, std::uint8_t>> requests() const;

    // The DigiPRO waveform messages it was sent and kept, by position.
    std::map<int, Bytes> waveforms() const;

    // The record the instrument holds for that key.
    Bytes record(std::uint8_t dumpID, std::uint8_t position) const;

private:
    struct State {
        std::mutex mutex;
        std::uint8_t product = 0;
        std::map<std::pair<std::uint8_t, std::uint8_t>, Reply> replies;
        std::vector<Bytes> alongWithFirst;
        std::vector<std::pair<std::uint8_t, std::uint8_t>> requests;
        std::map<int, Bytes> waveforms;
    };
    static std::vector<Bytes> answer(State& state, const Bytes& message);

    SimulatedMIDIPlatform& platform_;
    const MIDIEndpointRef source_;
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace q7::testing
