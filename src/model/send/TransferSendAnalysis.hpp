#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace q7 {

// How a send will transmit an item.
struct TransferSendMethod {
    enum class Kind {
        sdsFile,         // complete SDS dumps, sent by the SDS sender
        mdsFile,         // Machinedrum machines, one slot per machine
        invalid,         // cannot be sent; reason says why
        audioSDS,        // decoded audio, converted to SDS when sent
        rawDigiPRO,      // DigiPRO waveforms only, sent raw
        rawFirmware,     // an Elektron firmware upload, sent raw
        rawElektronData, // Elektron product messages only, sent raw
        rawGenericSysEx, // any other SysEx, sent raw
        unsupported,     // a kind that is never sent
    };

    Kind kind = Kind::unsupported;
    std::int64_t dumpCount = 0;       // sdsFile
    std::vector<std::uint8_t> slots;  // mdsFile, in file order
    std::string reason;               // invalid

    static TransferSendMethod sdsFile(std::int64_t dumpCount) { return {Kind::sdsFile, dumpCount, {}, {}}; }
    static TransferSendMethod mdsFile(std::vector<std::uint8_t> slots) { return {Kind::mdsFile, 0, std::move(slots), {}}; }
    static TransferSendMethod invalid(std::string reason) { return {Kind::invalid, 0, {}, std::move(reason)}; }
    static TransferSendMethod of(Kind kind) { return {kind, 0, {}, {}}; }

    // One of the four ways that send the file's messages unchanged, open loop.
    bool isRaw() const noexcept;

    std::string textualForm() const;
    friend bool operator==(const TransferSendMethod&, const TransferSendMethod&) = default;
};

// One SDS dump of a file, as it crosses the wire.
struct SDSDumpWireWorkload {
    std::int64_t sampleWords = 0;
    std::int64_t wireBytes = 0; // header, packets and closing messages as the file holds them

    friend bool operator==(const SDSDumpWireWorkload&, const SDSDumpWireWorkload&) = default;
};

// The bytes a send will put on the wire, for time and progress estimates.
struct TransferWireWorkload {
    enum class Kind {
        sdsFile,     // one entry per dump
        mdsFile,     // the wire bytes of each machine
        rawSysEx,    // all messages, separators not counted
        audioSDS,    // known only when the send's options are
        unavailable, // nothing can be sent
    };

    Kind kind = Kind::unavailable;
    std::vector<SDSDumpWireWorkload> dumps; // sdsFile
    std::vector<std::int64_t> machineWireBytes; // mdsFile
    std::int64_t rawWireBytes = 0;          // rawSysEx

    static TransferWireWorkload sdsFile(std::vector<SDSDumpWireWorkload> dumps) {
        return {Kind::sdsFile, std::move(dumps), {}, 0};
    }
    static TransferWireWorkload mdsFile(std::vector<std::int64_t> wireBytes) {
        return {Kind::mdsFile, {}, std::move(wireBytes), 0};
    }
    static TransferWireWorkload rawSysEx(std::int64_t wireBytes) { return {Kind::rawSysEx, {}, {}, wireBytes}; }
    static TransferWireWorkload audioSDS() { return {Kind::audioSDS, {}, {}, 0}; }
    static TransferWireWorkload unavailable() { return {}; }

    std::string textualForm() const;
    friend bool operator==(const TransferWireWorkload&, const TransferWireWorkload&) = default;
};

// One DigiPRO waveform found in an item.
struct DigiPROFrameMetadata {
    int position = 0;  // the waveform slot 0...63
    std::string name;  // the four-character SPS-1UW name as text

    friend bool operator==(const DigiPROFrameMetadata&, const DigiPROFrameMetadata&) = default;
};

struct TransferSendAnalysis {
    TransferSendMethod sendMethod;
    TransferWireWorkload wireWorkload;
    std::vector<DigiPROFrameMetadata> digiPROFrames; // only for rawDigiPRO
    std::int64_t messageCount = 0;

    friend bool operator==(const TransferSendAnalysis&, const TransferSendAnalysis&) = default;
};

} // namespace q7
