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

#include <vector>

namespace q7::testing {

inline Bytes joined(const std::vector<Bytes>& messages) {
    Bytes file;
    for (const Bytes& message : messages) {
        file.insert(file.end(), message.begin(), message.end());
    }
    return file;
}

inline Bytes digiPROMessage(int position, const char* name = "SAW1") {
    std::vector<std::int32_t> ramp(256);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<std::int32_t>((static_cast<std::int64_t>(i) - 128) << 24);
    }
    return DigiPROEncoder::encode(ramp, position, SPS1UWFileName(Bytes(name, name + 4)));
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

} // namespace q7::testing
