/*
 * Splits a list of SysEx messages into SDS dumps and checks each one strictly, keeping every
 * message byte for byte. DumpReader walks the list with a single cursor k_: readAll calls readDump
 * until the list ends, and readDump reads an optional leading SPS-1UW name and the header, then
 * runs readNames, readPackets and readCompletion in that order. Each of these advances k_ past
 * what it accepts and stops at the first message it does not. The Names flags are shared between
 * readNames and readCompletion so that each dump takes at most one name of each kind.
 */
#include "core/sds/SDSFileTransferCodec.hpp"

#include "core/sysex/ElektronSysEx.hpp"
#include "core/sds/SDSCodec.hpp"
#include "core/sds/SDSControlMessage.hpp"
#include "core/sds/SDSDataPacket.hpp"
#include "core/sds/SDSError.hpp"
#include "core/sds/SDSFileTransferError.hpp"
#include "core/sds/SDSSampleNameMessage.hpp"
#include "core/sds/SDSWire.hpp"
#include "core/sysex/SPS1UWFileNameMessage.hpp"
#include "core/sysex/SysExFileCodec.hpp"

#include <algorithm>
#include <limits>

namespace q7::SDSFileTransferCodec {
namespace {

// Reasons handed to malformed together with the index of the message at fault.
constexpr const char* headerExpected = "an SDS dump header was expected";
constexpr const char* packetExpected = "an SDS data packet was expected";
constexpr const char* secondSDSName = "the dump contains more than one SDS sample-name message";
constexpr const char* secondSPS1UWName = "the dump contains more than one SPS-1UW sample-name message";
constexpr const char* nameMismatch = "the SPS-1UW name does not match the SDS sample number";
constexpr const char* secondEndOfFile = "the dump contains more than one end-of-file message";
constexpr const char* sampleTooLarge = "the declared sample is too large for this computer";
constexpr const char* unrelatedSysEx = "a complete SDS dump was followed by unrelated SysEx";

// Only a cheap shape test: the length test keeps m[3] readable for the callers below, and full
// validation is left to the decoders.
bool isUniversal(const Bytes& m) {
    return m.size() > 3 && m[0] == SDSWire::sysExStart && m[1] == SDSWire::universalNonRealTime;
}

// Sub-identifier 01 is the plain header and 05 05 the extended one; m.size() is tested before m[4]
// is read.
bool isHeader(const Bytes& m) {
    return isUniversal(m) && (m[3] == 0x01 || (m[3] == 0x05 && m.size() > 4 && m[4] == 0x05));
}

bool isSampleName(const Bytes& m) {
    return isUniversal(m) && m.size() > 4 && m[3] == 0x05 && m[4] == 0x03;
}

// A message that passes this test but fails SDSDataPacket::decode is reported as malformed rather
// than skipped.
bool isDataPacket(const Bytes& m) {
    return isUniversal(m) && m[3] == 0x02;
}

bool isSPS1UWName(const Bytes& m) {
    const auto family = ElektronSysEx::family(m);
    return family && family->kind == ElektronSysExFamily::Kind::sps1UWFileName;
}

// A message that does not decode as a control message, or decodes as another control kind, yields
// nothing, so readCompletion treats it as the end of the dump rather than as an error.
std::optional<SDSControlMessage> endOfFile(const Bytes& m) {
    try {
        const auto control = SDSControlMessage::decode(m);
        if (control.kind() == SDSControlKind::endOfFile) {
            return control;
        }
    } catch (const SDSError&) {
    }
    return std::nullopt;
}

// An SPS-1UW name belongs to a dump only when both name the same slot; its
// sample number has 7 bits, so a header above 127 never matches.
bool namesSameSample(const SDSDumpHeaderMessage& header, const SPS1UWFileNameMessage& name) {
    return header.sampleNumber() < 0x80 && header.sampleNumber() == name.sampleNumber();
}

SDSFileTransferError malformed(std::size_t index, std::string reason) {
    return SDSFileTransferError::malformed(static_cast<std::int64_t>(index), std::move(reason));
}

// Reads the dumps one after another; k is the index of the message being read.
class DumpReader final {
public:
    // Only a view: the messages must outlive the reader, which transfers ensures by keeping them
    // for the whole call.
    explicit DumpReader(std::span<const Bytes> messages) : messages_(messages) {}

    // A dump starts at a header, or at an SPS-1UW name directly followed by a header; a name that
    // is the last message does not count.
    bool isDumpStart(std::size_t k) const {
        return k < messages_.size() &&
               (isHeader(messages_[k]) ||
                (isSPS1UWName(messages_[k]) && k + 1 < messages_.size() && isHeader(messages_[k + 1])));
    }

    // The caller has already checked isDumpStart(0), so the first readDump begins at a dump; after
    // each dump the list must either end or begin another, otherwise the first leftover message is
    // reported as unrelated SysEx.
    std::vector<SDSFileTransfer> readAll() {
        std::vector<SDSFileTransfer> dumps;
        for (;;) {
            dumps.push_back(readDump());
            if (atEnd()) {
                return dumps;
            }
            if (!isDumpStart(k_)) {
                throw malformed(k_, unrelatedSysEx);
            }
        }
    }

private:
    // What the dump being read has collected beyond the record itself.
    struct Names {
        bool hasSDSName = false;
        bool hasSPS1UWName = false;
    };

    bool atEnd() const { return k_ >= messages_.size(); }
    // Only valid while !atEnd().
    const Bytes& current() const { return messages_[k_]; }

    // Decodes message k, turning a decoder's error into malformed(k, its text).
    template <typename Decode>
    auto decodedAt(std::size_t k, Decode&& decode) const {
        try {
            return decode(messages_[k]);
        } catch (const SDSError& error) {
            throw malformed(k, error.textualForm());
        } catch (const SPS1UWFileNameMessageError& error) {
            throw malformed(k, error.textualForm());
        }
    }

    SDSFileTransfer readDump() {
        // Kept so that a name mismatch or an oversize sample is blamed on the dump's first
        // message, e.g. the leading name at index 4 rather than the header at 5.
        const std::size_t start = k_;
        std::vector<Bytes> preamble;
        std::optional<SPS1UWFileNameMessage> leadingName;
        if (isSPS1UWName(current())) {
            leadingName = decodedAt(k_, SPS1UWFileNameMessage::decode);
            preamble.push_back(current());
            ++k_;
        }
        // Reports the position where the header should be, which equals the list size when the
        // list has run out.
        if (atEnd() || !isHeader(current())) {
            throw malformed(k_, headerExpected);
        }
        SDSFileTransfer dump{decodedAt(k_, SDSDumpHeaderMessage::decode), {}, {}, {}, {}};
        preamble.push_back(current());
        ++k_;
        // Checked only after the header is decoded, since the match needs its sample number.
        if (leadingName && !namesSameSample(dump.header, *leadingName)) {
            throw malformed(start, nameMismatch);
        }
        dump.preambleMessages = std::move(preamble);

        // A leading name uses up the dump's one SPS-1UW name, so readNames refuses any further one
        // and readCompletion leaves it unread.
        Names names{false, leadingName.has_value()};
        readNames(dump, names);
        readPackets(dump, start);
        readCompletion(dump, names);
        return dump;
    }

    // Takes an SDS sample name and an SPS-1UW name in either order, at most one of each, and
    // returns without consuming the first message that is neither.
    void readNames(SDSFileTransfer& dump, Names& names) {
        const SDSDumpHeaderMessage& header = dump.header;
        while (!atEnd()) {
            if (isSampleName(current())) {
                if (names.hasSDSName) {
                    throw malformed(k_, secondSDSName);
                }
                const auto name = decodedAt(k_, SDSSampleNameMessage::decode);
                // The name must agree with the header on device and sample number; the malformed
                // reason carries SDSError's textual form.
                if (name.deviceID() != header.deviceID()) {
                    throw malformed(k_, SDSError::inconsistentDeviceID(header.deviceID(), name.deviceID()).textualForm());
                }
                if (name.sampleNumber() != header.sampleNumber()) {
                    throw malformed(
                        k_, SDSError::inconsistentSampleNumber(header.sampleNumber(), name.sampleNumber()).textualForm());
                }
                names.hasSDSName = true;
            } else if (isSPS1UWName(current())) {
                if (names.hasSPS1UWName) {
                    throw malformed(k_, secondSPS1UWName);
                }
                if (!namesSameSample(header, decodedAt(k_, SPS1UWFileNameMessage::decode))) {
                    throw malformed(k_, nameMismatch);
                }
                names.hasSPS1UWName = true;
            } else {
                return;
            }
            dump.preambleMessages.push_back(current());
            ++k_;
        }
    }

    void readPackets(SDSFileTransfer& dump, std::size_t start) {
        const SDSDumpHeaderMessage& header = dump.header;
        // Refused above the int64_t maximum because each packet's word count is kept as int64_t;
        // the error is reported at the dump's start.
        const std::uint64_t expected = header.expectedSampleWordCount();
        if (expected > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw malformed(start, sampleTooLarge);
        }
        const std::uint8_t bits = header.significantBits();
        const std::uint64_t perPacket = SDSCodec::samplesPerPacket(bits);
        // Ceiling division: with, say, 120 words per packet and 250 expected, needed is 2 + 1 = 3
        // and the packets carry 120, 120 and 10 words. A header declaring zero words needs no
        // packets.
        const std::uint64_t needed = expected / perPacket + (expected % perPacket != 0 ? 1 : 0);
        // A header can declare some 10^11 packets: reserve only what the file can still hold.
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(needed, messages_.size() - k_));
        dump.packetMessages.reserve(room);
        dump.packetSampleWordCounts.reserve(room);

        std::uint64_t remaining = expected;
        // Packet numbers start at 0 and advance through SDSCodec::nextPacketNumber; each packet
        // must carry the number expected at its place.
        std::uint8_t number = 0;
        for (std::uint64_t p = 0; p < needed; ++p) {
            if (atEnd() || !isDataPacket(current())) {
                throw malformed(k_, packetExpected);
            }
            const auto packet = decodedAt(k_, SDSDataPacket::decode);
            if (packet.deviceID() != header.deviceID()) {
                throw malformed(k_, SDSError::inconsistentDeviceID(header.deviceID(), packet.deviceID()).textualForm());
            }
            if (packet.packetNumber() != number) {
                throw malformed(k_, SDSError::unexpectedPacketNumber(number, packet.packetNumber()).textualForm());
            }
            const auto words = static_cast<std::int64_t>(std::min(remaining, perPacket));
            // Decodes the samples only to validate them at this packet's word count; the result is
            // discarded, and a failure becomes malformed at k_.
            decodedAt(k_, [&](const Bytes&) { return packet.decodedSamples(bits, words); });
            dump.packetMessages.push_back(current());
            dump.packetSampleWordCounts.push_back(words);
            remaining -= static_cast<std::uint64_t>(words);
            number = SDSCodec::nextPacketNumber(number);
            ++k_;
        }
    }

    void readCompletion(SDSFileTransfer& dump, Names& names) {
        const SDSDumpHeaderMessage& header = dump.header;
        const std::size_t packets = dump.packetMessages.size();
        // The end-of-file message must repeat the last packet's number modulo 128: 130 packets
        // give 129 % 128 = 1, and a dump with no packets expects 0.
        const auto lastPacketNumber = static_cast<std::uint8_t>(packets == 0 ? 0 : (packets - 1) % 128);
        bool hasEndOfFile = false;
        while (!atEnd()) {
            // End-of-file and a trailing name may come in either order, at most one of each.
            if (const auto eof = endOfFile(current())) {
                if (hasEndOfFile) {
                    throw malformed(k_, secondEndOfFile);
                }
                if (eof->deviceID() != header.deviceID()) {
                    throw malformed(k_, SDSError::inconsistentDeviceID(header.deviceID(), eof->deviceID()).textualForm());
                }
                if (eof->packetNumber() != lastPacketNumber) {
                    throw malformed(k_,
                                    SDSError::unexpectedPacketNumber(lastPacketNumber, eof->packetNumber()).textualForm());
                }
                hasEndOfFile = true;
            } else if (isSPS1UWName(current()) && !names.hasSPS1UWName) {
                // A name for another sample opens the next dump instead.
                if (!namesSameSample(header, decodedAt(k_, SPS1UWFileNameMessage::decode))) {
                    // The message is left unread; readAll then accepts it only if a header follows
                    // it.
                    return;
                }
                names.hasSPS1UWName = true;
            } else {
                // Any other message, including a second SPS-1UW name, ends the dump unread, and
                // readAll decides whether it starts the next dump.
                return;
            }
            // push_back copies the message, so the returned dumps never refer to the list being
            // read.
            dump.completionMessages.push_back(current());
            ++k_;
        }
    }

    std::span<const Bytes> messages_;
    std::size_t k_ = 0;
};

} // namespace

std::optional<std::vector<SDSFileTransfer>> transfers(std::span<const Bytes> messages) {
    DumpReader reader(messages);
    // A list that does not open with a dump is simply not an SDS file, so nothing is returned
    // rather than an error; isDumpStart also bounds-checks the empty list.
    if (!reader.isDumpStart(0)) {
        return std::nullopt;
    }
    return reader.readAll();
}

std::optional<std::vector<SDSFileTransfer>> transfers(ByteSpan file) {
    // The messages live only for this call; the reader borrows them, and the dumps it returns hold
    // copies.
    const std::vector<Bytes> messages = SysExFileCodec::messages(file, maximumMessageBytes, maximumMessages);
    return transfers(std::span<const Bytes>(messages));
}

} // namespace q7::SDSFileTransferCodec
