#pragma once

#include "core/sds/SDSDumpHeaderMessage.hpp"
#include "core/sds/SDSSampleNameMessage.hpp"
#include "core/sds/SDSSenderConfiguration.hpp"
#include "core/sds/SDSSenderStateMachine.hpp"
#include "model/send/SendOptions.hpp"
#include "model/state/TransferItem.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace q7 {

// Everything about one audio dump except its samples.
struct AudioSDSEnvelope {
    SDSDumpHeaderMessage header;
    std::optional<SDSSampleNameMessage> sampleName;     // extended headers only
    std::vector<Bytes> supplementalPreambleMessages;   // empty, or one SPS-1UW name message
    std::uint8_t significantBits = 16;                 // 8...28
    std::int64_t sampleWordCount = 0;

    // The wire bytes the dump takes: header, name, preamble, 127 per data
    // packet, and an end-of-file message when the configuration sends one.
    // Throws SDSError for significant bits outside 8...28.
    std::int64_t estimatedWireBytes(const SDSSenderConfiguration& configuration) const;
};

// One dump ready to send.
struct PreparedSDSTransfer {
    SDSSenderStateMachine sender;
};

// The sender configuration of every SDS send and rendering: handshake or open
// loop from the options unless modeOverride says otherwise.
SDSSenderConfiguration sdsSenderConfiguration(const SendOptions& options,
                                              std::optional<SDSTransferMode> modeOverride = std::nullopt);

// The envelope of an audio item's dump at slot position. Throws
// AppModelError (no decoded audio, too large for a classic header, an SPS-1UW
// name beyond slot 127) and the header and name messages' SDSError.
AudioSDSEnvelope makeAudioSDSEnvelope(const TransferItem& item, std::uint16_t position, const SendOptions& options);

// The item's dump as a loaded sender. Throws as makeAudioSDSEnvelope and the
// sender's SDSError.
PreparedSDSTransfer prepareSDSTransfer(const TransferItem& item, std::uint16_t position, const SendOptions& options,
                                       std::optional<SDSTransferMode> modeOverride = std::nullopt);

// The sample-name text of a display name: the last path component without
// its extension, every scalar outside printable ASCII replaced by "_", then
// cut to at most 127 bytes (the longest name the message carries).
std::string sdsASCIIName(std::string_view displayName);

} // namespace q7
