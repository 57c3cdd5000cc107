// Checks the ground the backend's kernel tests stand on, with alsa-lib alone:
// the guest's sequencer opens, lists the Midi Through loopback, and hands a
// SysEx message sent to it back unchanged.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The deleter closes the handle, so every return and failed ASSERT in a test closes the sequencer.
struct SequencerCloser {
    void operator()(snd_seq_t* sequencer) const { snd_seq_close(sequencer); }
};
using Sequencer = std::unique_ptr<snd_seq_t, SequencerCloser>;

// On failure this reports the error and returns an empty handle, which the caller's ASSERT_TRUE
// rejects.
Sequencer openSequencer() {
    snd_seq_t* sequencer = nullptr;
    const int status = snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_DUPLEX, 0);
    EXPECT_GE(status, 0) << "snd_seq_open: " << snd_strerror(status);
    return Sequencer(status < 0 ? nullptr : sequencer);
}

// Returns the first port of the first client whose name matches exactly; if such a client has no
// port, the search goes on to later clients with the same name.
std::optional<snd_seq_addr_t> findPort(snd_seq_t* sequencer, const std::string& clientName) {
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(sequencer, client) >= 0) {
        if (clientName != snd_seq_client_info_get_name(client)) {
            continue;
        }
        snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
        snd_seq_port_info_set_port(port, -1);
        if (snd_seq_query_next_port(sequencer, port) >= 0) {
            return *snd_seq_port_info_get_addr(port);
        }
    }
    return std::nullopt;
}

std::vector<std::uint8_t> sysEx(std::size_t length) {
    std::vector<std::uint8_t> message(length);
    for (std::size_t i = 0; i < length; ++i) {
        // A counting payload of i % 128 stays below 0x80; the first and last bytes are then
        // replaced by the SysEx start and end.
        message[i] = static_cast<std::uint8_t>(i % 128);
    }
    message.front() = 0xF0;
    message.back() = 0xF7;
    return message;
}

TEST(KernelSequencer, MidiThroughHandsASysExMessageBackUnchanged) {
    const Sequencer sequencer = openSequencer();
    ASSERT_TRUE(sequencer);
    const std::optional<snd_seq_addr_t> through = findPort(sequencer.get(), "Midi Through");
    ASSERT_TRUE(through) << "no Midi Through client: is snd-seq-dummy loaded?";

    // One port that is readable, writable and open to subscription both ways, so it sends to Midi
    // Through and also receives its echo.
    const int port = snd_seq_create_simple_port(sequencer.get(), "probe",
                                                SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ |
                                                    SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(port, 0);
    // connect_to routes probe to Midi Through; connect_from routes Midi Through's output back to
    // probe.
    ASSERT_GE(snd_seq_connect_to(sequencer.get(), port, through->client, through->port), 0);
    ASSERT_GE(snd_seq_connect_from(sequencer.get(), port, through->client, through->port), 0);

    std::vector<std::uint8_t> message = sysEx(4000);
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_source(&event, static_cast<unsigned char>(port));
    // Sends to every subscriber, which here means Midi Through, directly instead of through a
    // scheduling queue.
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    // snd_seq_ev_set_sysex's flag arithmetic does not pass -Wsign-conversion.
    event.type = SND_SEQ_EVENT_SYSEX;
    event.flags = SND_SEQ_EVENT_LENGTH_VARIABLE;
    // A variable-length event points into message, which must stay alive until the direct output
    // returns.
    event.data.ext.len = static_cast<unsigned int>(message.size());
    event.data.ext.ptr = message.data();
    ASSERT_GE(snd_seq_event_output_direct(sequencer.get(), &event), 0);

    std::vector<std::uint8_t> received;
    // Accumulates SysEx events until all 4,000 bytes are back, so an echo delivered in several
    // pieces still compares whole; other event types are skipped, and the input call waits for the
    // next event.
    while (received.size() < message.size()) {
        snd_seq_event_t* in = nullptr;
        ASSERT_GE(snd_seq_event_input(sequencer.get(), &in), 0);
        if (in->type != SND_SEQ_EVENT_SYSEX) {
            continue;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(in->data.ext.ptr);
        received.insert(received.end(), bytes, bytes + in->data.ext.len);
    }
    EXPECT_EQ(received, message);
}

} // namespace
