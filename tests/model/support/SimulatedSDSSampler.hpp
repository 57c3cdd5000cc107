#pragma once

// A sampler that speaks the Sample Dump Standard behind one destination of
// the simulated MIDI service and talks through one source, in both
// directions.
//
// Receiving our dumps it acknowledges each dump header and data packet by
// default; a script can make it refuse a packet, hold it with a wait, cancel
// the dump or stay silent.
//
// Sending its own dumps it either sends a whole dump at once (open loop) or,
// with handshake, the header and then each data packet only after the
// receiver's ACK of the one before, as a real sampler does.

#include "platform/midi/simulated/SimulatedMIDIPlatform.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace q7::testing {

class SimulatedSDSSampler final {
public:
    enum class Reply {
        acknowledge,
        negativeAcknowledge, // asks for the frame again
        waitThenAcknowledge,
        cancel,
        silence,
    };
    // The reply to one frame of the dump now arriving: frame 0 is the dump
    // header, frame n its n-th data packet; receipt counts arrivals of that
    // frame, from 1.
    using Script = std::function<Reply(std::size_t frame, int receipt)>;

    // Not yet behind any destination; it can answer but not send.
    SimulatedSDSSampler() = default;
    SimulatedSDSSampler(SimulatedMIDIPlatform& platform, MIDIEndpointRef destination, MIDIEndpointRef source);
    // Its answers, for a device that speaks more than one protocol behind one destination.
    SimulatedMIDIPlatform::AnswerHook hook() const;

    // ---- Receiving our dumps ----
    void setScript(Script script);
    // Every message that reached the sampler, in order.
    std::vector<Bytes> heard() const;
    // The sample numbers of the dump headers heard, in order.
    std::vector<std::uint16_t> headerSampleNumbers() const;
    std::size_t dataPacketCount() const;

    // ---- Sending its dumps ----
    // A dump as messages: sample-name message (optional), header, data packets.
    void sendOpenLoop(const std::vector<Bytes>& dump);
    // Sends the messages up to and including the header; the packets follow ACK by ACK.
    void sendWithHandshake(const std::vector<Bytes>& dump);
    // Every ACK, NAK, WAIT or CANCEL the sampler was sent.
    std::vector<Bytes> controlMessagesReceived() const;
    bool finishedSending() const;

private:
    struct State {
        std::mutex mutex;
        std::vector<Bytes> heard;
        // Receiving.
        Script script;
        std::size_t frame = 0;
        std::optional<std::uint8_t> lastPacket;
        std::vector<int> receipts;
        // Sending: packets that wait for an ACK.
        std::deque<Bytes> waiting;
    };
    static std::vector<Bytes> answer(State& state, const Bytes& message);
    static std::vector<Bytes> answerFrame(State& state, const Bytes& message);
    static std::vector<Bytes> answerControl(State& state, const Bytes& message);

    SimulatedMIDIPlatform* platform_ = nullptr;
    MIDIEndpointRef source_ = 0;
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A dump of words 16-bit (or bits-bit) sample words, with a name message when
// a name is given.
std::vector<Bytes> sdsDumpNamed(const std::string& name, std::uint16_t sampleNumber, std::uint32_t words = 100,
                                std::uint8_t bits = 16);

} // namespace q7::testing
