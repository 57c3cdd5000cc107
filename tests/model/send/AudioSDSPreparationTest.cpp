/*
 * Tests how audio items become SDS envelopes and prepared transfers. It covers header fields and
 * the cleaning of sample names, the SPS-1UW name message, and the errors for missing audio and for
 * a slot out of range. It also checks that the envelope's wire-byte estimate matches the sender,
 * that samples are rounded toward zero, and how open-loop transfers render to a file. audioItem
 * builds ramp-shaped audio, and options turns three flags into SendOptions; each test passes both
 * to makeAudioSDSEnvelope, prepareSDSTransfer or encodeSDSFile.
 */
#include "core/sds/SDSCodec.hpp"
#include "core/sds/SDSDataPacket.hpp"
#include "core/sds/SDSDumpHeader.hpp"
#include "core/sds/SDSExtendedDumpHeader.hpp"
#include "model/send/AudioSDSPreparation.hpp"
#include "model/send/SDSFileRendering.hpp"
#include "model/state/AppModelError.hpp"
#include "support/ExpectError.hpp"

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

// An audio item of frames frames at bits (left-justified), with a loop from 2 to 5.
TransferItem audioItem(std::size_t channels, std::size_t frames, int bits, std::string name = "Kick.wav",
                       std::vector<std::int32_t> leftValues = {}) {
    std::vector<AudioSample::Channel> data(channels, AudioSample::Channel(frames));
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t i = 0; i < frames; ++i) {
            // Each sample is (i * 977 + c * 31) << 16, computed in 64 bits. For example, frame 3
            // of channel 1 gives 2962 << 16 = 194117632, so the two channels differ.
            data[c][i] = static_cast<std::int32_t>((static_cast<std::int64_t>(i) * 977 + static_cast<std::int64_t>(c) * 31) << 16);
        }
    }
    // The given values overwrite the first frames of the left channel, and never more values than
    // there are frames.
    for (std::size_t i = 0; i < leftValues.size() && i < frames; ++i) {
        data[0][i] = leftValues[i];
    }
    TransferItem item;
    item.kind = TransferItem::Kind::wav;
    item.displayName = std::move(name);
    // Only items with more than 6 frames carry the loop from 2 to 5; shorter items are unlooped.
    const std::optional<AudioLoop> loop = frames > 6 ? std::optional(AudioLoop{2, 5}) : std::nullopt;
    item.audioSample = std::make_shared<const AudioSample>(44'100, std::move(data), bits, false, loop);
    return item;
}

SendOptions options(bool extended = false, bool sps1UW = false, bool handshake = false) {
    // Only handshake, extended and sps1UW vary; the first and last fields stay at 0 in every test.
    return {0, handshake, extended, sps1UW, 0};
}

TEST(AudioSDSPreparation, AClassicDumpOfTheLeftChannelAtItsSlot) {
    TransferItem item = audioItem(2, 100, 16);
    item.stereoMode = TransferItem::StereoMode::left;
    // Slot 5 with SPS-1UW on and extended off, so the header is classic and the envelope has no
    // sample name.
    const AudioSDSEnvelope envelope = makeAudioSDSEnvelope(item, 5, options(false, true));
    const SDSDumpHeader header = SDSDumpHeader::decode(envelope.header.encode());
    EXPECT_EQ(header.sampleNumber(), 5);
    EXPECT_EQ(header.significantBits(), 16);
    EXPECT_EQ(header.loopType(), 0x00);
    EXPECT_EQ(header.loopStart(), 2u);
    EXPECT_EQ(header.loopEnd(), 5u);
    EXPECT_FALSE(envelope.sampleName);
    ASSERT_EQ(envelope.supplementalPreambleMessages.size(), 1u);
    const Bytes& name = envelope.supplementalPreambleMessages[0];
    EXPECT_EQ(name.size(), 13u);
    // The SPS-1UW message is 13 bytes long, and byte 7 holds the slot number.
    EXPECT_EQ(name[7], 5) << "the SPS-1UW name carries the slot";

    TransferItem unlooped = item;
    unlooped.loopMode = TransferItem::LoopMode::forceOff;
    // Forcing the loop off changes the header's loop type from 0x00 to 0x7F, even though the
    // sample still has a loop.
    EXPECT_EQ(SDSDumpHeader::decode(makeAudioSDSEnvelope(unlooped, 5, options()).header.encode()).loopType(), 0x7F);
}

TEST(AudioSDSPreparation, ExtendedHeadersCarryTheNameWithoutItsExtension) {
    const TransferItem item = audioItem(1, 50, 24, "Bass\u00E9 \u00FC\tdrop.aiff");
    const AudioSDSEnvelope envelope = makeAudioSDSEnvelope(item, 9, options(true));
    ASSERT_TRUE(envelope.sampleName);
    EXPECT_EQ(std::string(envelope.sampleName->nameBytes().begin(), envelope.sampleName->nameBytes().end()),
              "Bass_ __drop");
    EXPECT_EQ(SDSExtendedDumpHeader::decode(envelope.header.encode()).sampleNumber(), 9);
}

TEST(AudioSDSPreparation, SampleNamesAreCutAfterReplacingToAtMost127Bytes) {
    // The extension is removed first, then the 200 letters are cut to 127.
    EXPECT_EQ(sdsASCIIName(std::string(200, 'a') + ".wav"), std::string(127, 'a'));
    // 100 decomposed letters: each is a letter and a combining mark, two scalars.
    std::string decomposed;
    // Each combining mark becomes one "_", as the "e_e_" prefix shows. Replacement therefore
    // yields 200 characters, and the cut to 127 comes after it.
    for (int i = 0; i < 100; ++i) {
        decomposed += "e\u0301";
    }
    const std::string name = sdsASCIIName(decomposed + ".wav");
    EXPECT_EQ(name.size(), 127u);
    EXPECT_EQ(name.substr(0, 4), "e_e_");
    // The extended envelope accepts the 127-byte name without error.
    EXPECT_NO_THROW(makeAudioSDSEnvelope(audioItem(1, 10, 16, decomposed + ".wav"), 0, options(true)));
}

TEST(AudioSDSPreparation, OnlyASlashSeparatesPathComponentsOfSampleNames) {
    struct Case {
        const char* displayName;
        const char* name;
    };
    // Only the part after the last "/" is kept, and only the text after the last "." is dropped.
    // So "Kick.v2.wav" keeps "Kick.v2", and backslashes stay in the name.
    const Case cases[] = {
        {"Samples/Kick.v2.wav", "Kick.v2"},
        {"Kick\\Snare.wav", "Kick\\Snare"}, // a backslash is a character of a Linux file name
        {"Kits\\808/Kick\\Snare.wav", "Kick\\Snare"},
        {"C:\\Samples\\Snare01.aif", "C:\\Samples\\Snare01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.displayName);
        EXPECT_EQ(sdsASCIIName(c.displayName), c.name);
    }
}

TEST(AudioSDSPreparation, Failures) {
    TransferItem lost = audioItem(1, 10, 16);
    lost.audioSample.reset();
    // An item whose decoded audio has been dropped cannot be converted yet.
    EXPECT_THROWS_ERROR(makeAudioSDSEnvelope(lost, 0, options()),
                        AppModelError::of(AppModelError::Kind::audioConversionPending));
    // Slot 128 fails only when the SPS-1UW name is requested; the classic dump accepts the same
    // slot.
    EXPECT_THROWS_ERROR(makeAudioSDSEnvelope(audioItem(1, 10, 16), 128, options(false, true)),
                        AppModelError::sps1UWPositionOutOfRange(128));
    EXPECT_NO_THROW(makeAudioSDSEnvelope(audioItem(1, 10, 16), 128, options()));
}

TEST(AudioSDSPreparation, TheEstimateEqualsTheSendersWireBytes) {
    struct Case {
        std::size_t channels;
        std::size_t frames;
        int bits;
        bool extended;
        bool sps1UW;
    };
    const Case cases[] = {
        {1, 120, 16, false, false}, {1, 121, 16, true, false}, {2, 333, 24, false, true},
        {1, 61, 8, true, true},     {1, 1, 32, false, false},  {2, 0, 16, true, false},
    };
    for (const Case& c : cases) {
        const TransferItem item = audioItem(c.channels, c.frames, c.bits);
        const SendOptions sendOptions = options(c.extended, c.sps1UW);
        const auto envelope = makeAudioSDSEnvelope(item, 3, sendOptions);
        const auto prepared = prepareSDSTransfer(item, 3, sendOptions);
        EXPECT_EQ(envelope.estimatedWireBytes(sdsSenderConfiguration(sendOptions)), prepared.sender.totalWireBytes())
            << c.frames << " frames at " << c.bits << " bits";
    }
}

TEST(AudioSDSPreparation, SamplesAreDividedTowardZero) {
    // 24 significant bits from a 32-bit source: divide by 256.
    const TransferItem item = audioItem(1, 3, 32, "x.wav", {-256, -257, -1});
    TransferItem at24 = item;
    // The same channels are rebuilt with a source depth of 24 and no loop, so the dump carries 24
    // significant bits.
    at24.audioSample = std::make_shared<const AudioSample>(44'100, item.audioSample->channels(), 24, false, std::nullopt);
    const Bytes file = encodeSDSFile(prepareSDSTransfer(at24, 0, options()));
    // The first data packet follows the 21-byte header; its payload starts at byte 5.
    const SDSDataPacket packet = SDSDataPacket::decode(ByteSpan(file).subspan(21, 127));
    const std::vector<std::int32_t> words = SDSCodec::unpackSamples(packet.payload(), 24);
    const auto word = [&](std::size_t index) { return words.at(index); };
    EXPECT_EQ(word(0), -1);
    EXPECT_EQ(word(1), -1);
    EXPECT_EQ(word(2), 0);
}

TEST(SDSFileRendering, RendersTheOpenLoopWireBytes) {
    const TransferItem item = audioItem(1, 120, 16);
    const Bytes classic = encodeSDSFile(prepareSDSTransfer(item, 0, options()));
    // 120 frames at 16 bits fill three 127-byte packets after the 21-byte header: 402 bytes in
    // all.
    EXPECT_EQ(classic.size(), 21u + 3u * 127u);
    EXPECT_EQ(classic, encodeSDSFile(prepareSDSTransfer(item, 0, options()))) << "the same bytes every time";

    const auto extended = prepareSDSTransfer(item, 0, options(true, true));
    const Bytes withNames = encodeSDSFile(extended);
    const AudioSDSEnvelope envelope = makeAudioSDSEnvelope(item, 0, options(true, true));
    const Bytes header = envelope.header.encode();
    const Bytes name = envelope.sampleName->encode();
    // The order is a 34-byte extended header, then the sample-name message, then the 13-byte
    // SPS-1UW message, then the three packets.
    ASSERT_EQ(withNames.size(), 34u + name.size() + 13u + 3u * 127u);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), withNames.begin()));
    EXPECT_TRUE(std::equal(name.begin(), name.end(), withNames.begin() + 34));
    // Byte 6 of the message that follows the sample name is checked.
    EXPECT_EQ(withNames[34 + name.size() + 6], 0x73) << "the SPS-1UW name follows the sample name";
}

TEST(SDSFileRendering, RefusesAHandshakeSender) {
    const TransferItem item = audioItem(1, 120, 16);
    // A sender set up for handshake cannot be written to a file. Forcing open-loop mode on the
    // same options makes it writable.
    EXPECT_THROWS_ERROR(encodeSDSFile(prepareSDSTransfer(item, 0, options(false, false, true))),
                        AppModelError::of(AppModelError::Kind::sdsFileEncodingFailed));
    EXPECT_NO_THROW(encodeSDSFile(prepareSDSTransfer(item, 0, options(false, false, true), SDSTransferMode::openLoop)));
}

} // namespace
} // namespace q7::testing
