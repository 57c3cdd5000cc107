/*
 * Turns an audio transfer item into MIDI Sample Dump Standard messages. It takes the bit depth,
 * loop and channel from the item, builds a classic or extended dump header, adds a name message
 * for extended dumps, and can prepend an SPS-1UW file-name message. makeAudioSDSEnvelope feeds
 * both prepareSDSTransfer, which scales the samples into words for a sender state machine, and
 * estimatedWireBytes, so sending and size estimates see the same header and preamble.
 * sdsSenderConfiguration turns the send options into the sender's mode and timing.
 */
#include "model/send/AudioSDSPreparation.hpp"

#include "core/base/FileName.hpp"
#include "core/base/Unicode.hpp"
#include "core/sds/SDSDumpHeader.hpp"
#include "core/sds/SDSError.hpp"
#include "core/sds/SDSExtendedDumpHeader.hpp"
#include "core/sysex/SPS1UWFileNameMessage.hpp"
#include "model/state/AppModelError.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace q7 {

namespace {

// Each kept scalar becomes one byte, because only printable ASCII is kept, so this caps both
// characters and bytes.
constexpr std::size_t longestSampleName = 127;

std::uint8_t significantBitsOf(const AudioSample& sample) {
    // Holds the depth to 8...28, the range estimatedWireBytes accepts; for example a 32-bit source
    // gives 28 and a 4-bit source gives 8.
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(sample.sourceBitDepth(), 8, 28));
}

AudioLoopSelection loopSelection(TransferItem::LoopMode mode) {
    switch (mode) {
    case TransferItem::LoopMode::file: return AudioLoopSelection::sourceFile;
    case TransferItem::LoopMode::forceOn: return AudioLoopSelection::forceOn;
    case TransferItem::LoopMode::forceOff: return AudioLoopSelection::forceOff;
    }
    // Reached only for a value outside the enumerators; it falls back to the source file's loop.
    return AudioLoopSelection::sourceFile;
}

AudioChannelSelection channelSelection(TransferItem::StereoMode mode) {
    switch (mode) {
    case TransferItem::StereoMode::mix: return AudioChannelSelection::mix;
    case TransferItem::StereoMode::left: return AudioChannelSelection::left;
    case TransferItem::StereoMode::right: return AudioChannelSelection::right;
    }
    // Reached only for a value outside the enumerators; it falls back to mixing.
    return AudioChannelSelection::mix;
}

// An item whose audio has not been decoded yet cannot be dumped, so every builder here stops with
// audioConversionPending.
const AudioSample& requireSample(const TransferItem& item) {
    if (!item.audioSample) {
        throw AppModelError::of(AppModelError::Kind::audioConversionPending);
    }
    return *item.audioSample;
}

} // namespace

std::string sdsASCIIName(std::string_view displayName) {
    std::string name;
    // Only the stem of the last slash-separated component is used: "drums/Snare é.wav" gives
    // "Snare _".
    for (const char32_t scalar : Unicode::scalars(FileName::stem(displayName, FileName::Separators::slash))) {
        name += scalar >= 0x20 && scalar <= 0x7E ? static_cast<char>(scalar) : '_';
        // The check follows the append, so the name stops at exactly 127 characters.
        if (name.size() == longestSampleName) {
            break;
        }
    }
    return name;
}

SDSSenderConfiguration sdsSenderConfiguration(const SendOptions& options, std::optional<SDSTransferMode> modeOverride) {
    using namespace std::chrono_literals;
    // An explicit override wins over options.useHandshake.
    const SDSTransferMode mode =
        modeOverride.value_or(options.useHandshake ? SDSTransferMode::handshake : SDSTransferMode::openLoop);
    const bool handshake = mode == SDSTransferMode::handshake;
    // The two durations are set only in handshake mode and open loop passes none;
    // options.delayNanoseconds is passed in both modes.
    return SDSSenderConfiguration(mode, 2, handshake ? std::optional(std::chrono::nanoseconds(500ms)) : std::nullopt,
                                  handshake ? std::optional(std::chrono::nanoseconds(5s)) : std::nullopt,
                                  std::chrono::nanoseconds(options.delayNanoseconds), false,
                                  SDSDeviceMatchPolicy::exactOrBroadcastOrDeviceZero);
}

AudioSDSEnvelope makeAudioSDSEnvelope(const TransferItem& item, std::uint16_t position, const SendOptions& options) {
    const AudioSample& sample = requireSample(item);
    const std::uint8_t bits = significantBitsOf(sample);
    const std::optional<AudioLoop> loop = sample.resolvedLoop(loopSelection(item.loopMode));
    // In the SDS header, loop type 0x00 is a forward loop and 0x7F means no loop.
    const std::uint8_t loopType = loop ? 0x00 : 0x7F;
    // Without a loop, both loop points are sent as 0.
    const auto loopStart = static_cast<std::uint64_t>(loop ? loop->start : 0);
    const auto loopEnd = static_cast<std::uint64_t>(loop ? loop->end : 0);
    const auto frames = static_cast<std::uint64_t>(sample.frameCount());
    const auto rate = static_cast<double>(sample.sampleRate());

    std::optional<SDSDumpHeaderMessage> header;
    std::optional<SDSSampleNameMessage> sampleName;
    // The extended header takes 64-bit frame and loop counts and is followed by a separate
    // sample-name message.
    if (options.useExtendedSDS) {
        header = SDSDumpHeaderMessage::extended(SDSExtendedDumpHeader::fromSampleRate(
            options.deviceNumber, position, bits, rate, frames, loopStart, loopEnd, loopType, 1));
        sampleName = SDSSampleNameMessage(options.deviceNumber, position, sdsASCIIName(item.displayName));
    } else {
        // The classic header is built from 32-bit counts here, so a longer sample cannot be
        // described and is refused.
        if (frames > std::numeric_limits<std::uint32_t>::max()) {
            throw AppModelError::of(AppModelError::Kind::audioTooLarge);
        }
        header = SDSDumpHeaderMessage::classic(
            SDSDumpHeader::fromSampleRate(options.deviceNumber, position, bits, rate, static_cast<std::uint32_t>(frames),
                                          static_cast<std::uint32_t>(loopStart), static_cast<std::uint32_t>(loopEnd),
                                          loopType));
    }
    std::vector<Bytes> preamble;
    // The SPS-1UW message carries the position as one byte and is refused beyond 127.
    if (options.sendSPS1UWName) {
        if (position > 127) {
            throw AppModelError::sps1UWPositionOutOfRange(position);
        }
        const SPS1UWFileName name = SPS1UWFileName::normalizing(item.displayName, FileName::Separators::slash);
        preamble.push_back(SPS1UWFileNameMessage(0, static_cast<std::uint8_t>(position), name).encode());
    }
    // The bit depth and frame count travel with the envelope, so estimatedWireBytes and
    // prepareSDSTransfer use the same values.
    return {*header, std::move(sampleName), std::move(preamble), bits, static_cast<std::int64_t>(frames)};
}

std::int64_t AudioSDSEnvelope::estimatedWireBytes(const SDSSenderConfiguration& configuration) const {
    // Rechecked here because an envelope can be built without makeAudioSDSEnvelope.
    if (significantBits < 8 || significantBits > 28) {
        throw SDSError::valueOutOfRange("significantBits", significantBits, 28);
    }
    // Each MIDI data byte carries 7 bits, so a word takes ceil(bits / 7) bytes: 8 bits need 2, 16
    // bits need 3, 28 bits need 4.
    const std::int64_t bytesPerWord = (significantBits + 6) / 7;
    // A packet holds 120 data bytes: 60 words at 8 bits, 40 at 16 bits, 30 at 28 bits.
    const std::int64_t wordsPerPacket = 120 / bytesPerWord;
    // Rounds up, so a partly filled last packet still counts: 100 words at 16 bits take 3 packets.
    const std::int64_t packets = (sampleWordCount + wordsPerPacket - 1) / wordsPerPacket;
    std::int64_t bytes = static_cast<std::int64_t>(header.encode().size());
    if (sampleName) {
        bytes += static_cast<std::int64_t>(sampleName->encode().size());
    }
    for (const Bytes& message : supplementalPreambleMessages) {
        bytes += static_cast<std::int64_t>(message.size());
    }
    // Every data packet is 127 bytes on the wire, padding included; 3 packets add 381.
    bytes += 127 * packets;
    // The end-of-file message adds 6 bytes, but only when the configuration sends one.
    if (configuration.emitEndOfFile()) {
        bytes += 6;
    }
    return bytes;
}

PreparedSDSTransfer prepareSDSTransfer(const TransferItem& item, std::uint16_t position, const SendOptions& options,
                                       std::optional<SDSTransferMode> modeOverride) {
    // The envelope is built first, so missing audio or header errors are thrown before any samples
    // are converted.
    AudioSDSEnvelope envelope = makeAudioSDSEnvelope(item, position, options);
    const AudioSample& sample = requireSample(item);
    // A stereo source is reduced to one channel by the item's stereo mode: mix, left or right.
    const AudioSample::Channel channel = sample.mono(channelSelection(item.stereoMode));
    // A division, not a shift: it rounds toward zero, so -1 at 24 bits becomes 0.
    const std::int64_t divisor = std::int64_t{1} << (32 - envelope.significantBits);
    std::vector<std::int32_t> words;
    words.reserve(channel.size());
    for (const std::int32_t value : channel) {
        words.push_back(static_cast<std::int32_t>(value / divisor));
    }
    // The header and name are moved out of the envelope, so it must not be used after this; the
    // preamble is copied.
    return {SDSSenderStateMachine(std::move(envelope.header), words, std::move(envelope.sampleName),
                                  envelope.supplementalPreambleMessages,
                                  sdsSenderConfiguration(options, modeOverride))};
}

} // namespace q7
