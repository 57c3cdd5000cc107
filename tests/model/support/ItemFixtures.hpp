#pragma once

// Small SysEx files of each kind the model tells apart, built from the
// protocol code: DigiPRO waveforms, Machinedrum and Monomachine backups, an
// MDS machine, an SDS dump, TurboMIDI and SPS-1UW messages.

#include "core/backup/ElektronDumpFixtures.hpp"
#include "core/digipro/DigiPROEncoder.hpp"
#include "core/mds/MDSPackageBuilder.hpp"
#include "core/sds/SDSDataPacket.hpp"
#include "core/sds/SDSDumpHeader.hpp"
#include "core/sysex/SPS1UWFileNameMessage.hpp"
#include "core/turbo/TurboFrame.hpp"
#include "model/send/TransferSendAnalyzer.hpp"
#include "model/state/TransferItem.hpp"
#include "model/support/DigiPROShapes.hpp"

#include <algorithm>
#include <vector>

namespace q7::testing {

inline Bytes joined(const std::vector<Bytes>& messages) {
    Bytes file;
    for (const Bytes& message : messages) {
        file.insert(file.end(), message.begin(), message.end());
    }
    return file;
}

// The messages before index at, the given ones, then the messages from at on.
inline std::vector<Bytes> insertedAt(std::vector<Bytes> messages, std::size_t at, const std::vector<Bytes>& inserted) {
    messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
    return messages;
}

inline std::vector<Bytes> appended(std::vector<Bytes> messages, const std::vector<Bytes>& more) {
    messages.insert(messages.end(), more.begin(), more.end());
    return messages;
}

inline Bytes digiPROMessage(int position, const char* name = "SAW1") {
    return DigiPROEncoder::encode(DigiPROShapes::ramp(), position, SPS1UWFileName(Bytes(name, name + 4)));
}

// The index of the first byte of that value from index from on; the size
// when there is none.
inline std::size_t firstIndexOf(const Bytes& message, std::uint8_t value, std::size_t from) {
    const auto found = std::find(message.begin() + static_cast<std::ptrdiff_t>(std::min(from, message.size())),
                                 message.end(), value);
    return static_cast<std::size_t>(found - message.begin());
}

// A waveform message cut as an interface cuts a long message: the first
// piece is the bytes before cuts[0] closed by F7, each next piece the bytes
// from one cut to the next (the last up to the final F7) framed F0 ... F7.
inline std::vector<Bytes> digiPROPieces(const Bytes& waveform, const std::vector<std::size_t>& cuts) {
    std::vector<Bytes> pieces{Bytes(waveform.begin(), waveform.begin() + static_cast<std::ptrdiff_t>(cuts.front()))};
    pieces.front().push_back(0xF7);
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const std::size_t end = i + 1 < cuts.size() ? cuts[i + 1] : waveform.size() - 1;
        Bytes piece{0xF0};
        piece.insert(piece.end(), waveform.begin() + static_cast<std::ptrdiff_t>(cuts[i]),
                     waveform.begin() + static_cast<std::ptrdiff_t>(end));
        piece.push_back(0xF7);
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// Cuts every step bytes from first on, up to the final F7.
inline std::vector<std::size_t> cutsEvery(std::size_t first, std::size_t step, std::size_t messageSize) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = first; at < messageSize - 1; at += step) {
        cuts.push_back(at);
    }
    return cuts;
}

// A classic 16-bit SDS dump of words samples, header to end of file.
inline std::vector<Bytes> sdsDump(std::uint32_t words = 100, std::uint16_t sampleNumber = 0) {
    std::vector<Bytes> messages{SDSDumpHeader::fromSampleRate(0, sampleNumber, 16, 44'100, words, 0, 0, 0x7F).encode()};
    const std::vector<std::int32_t> samples(words, 0x123);
    std::uint8_t packet = 0;
    for (std::size_t start = 0; start < samples.size(); start += 40, packet = (packet + 1) & 0x7F) {
        const auto count = std::min<std::size_t>(40, samples.size() - start);
        messages.push_back(
            SDSDataPacket::make(0, packet, std::span(samples).subspan(start, count), 16).encode());
    }
    return messages;
}

inline std::vector<Bytes> mdsMachine() { return frameMDSPackage(makeMDSPackage()); }

inline Bytes turboQuery() { return TurboFrame::query(); }

inline Bytes sps1UWName() { return SPS1UWFileNameMessage(0, 1, SPS1UWFileName(Bytes{'K', 'I', 'C', 'K'})).encode(); }

// A short mono sample, as an imported audio file holds.
inline std::shared_ptr<const AudioSample> shortAudio() {
    return std::make_shared<const AudioSample>(44'100, std::vector<AudioSample::Channel>{AudioSample::Channel(16, 0)},
                                               16, false, std::nullopt);
}

// A list item analysed as import does it.
inline TransferItem analysedItem(std::string name, TransferItem::Kind kind, Bytes data,
                                 std::shared_ptr<const AudioSample> audio = {}) {
    TransferItem item;
    item.displayName = std::move(name);
    item.kind = kind;
    item.byteCount = static_cast<std::int64_t>(data.size());
    item.data = std::make_shared<const Bytes>(std::move(data));
    item.audioSample = std::move(audio);
    const TransferSendAnalysis analysis = TransferSendAnalyzer::analyze(kind, *item.data, item.audioSample != nullptr);
    item.sendMethod = analysis.sendMethod;
    item.wireWorkload = analysis.wireWorkload;
    item.digiPROFrames = analysis.digiPROFrames;
    item.messageCount = analysis.messageCount;
    return item;
}

inline TransferItem audioItem(std::string name, TransferItem::Kind kind = TransferItem::Kind::wav) {
    return analysedItem(std::move(name), kind, Bytes(64, 0), shortAudio());
}

inline TransferItem sysExItem(std::string name, const std::vector<Bytes>& messages) {
    return analysedItem(std::move(name), TransferItem::Kind::sysEx, joined(messages));
}

} // namespace q7::testing
