/*
 * Runs a 400-word SDS dump of sample 3 from a simulated sampler into the model with handshake,
 * once for each receive format: WAV, AIFF and raw SDS. Each case then checks the received item,
 * the sampler's ACK count and the status line. It then saves the item and imports the saved file
 * again. Every case builds its own bench and starts the model before receiving, because save and
 * import act on the item that receive created.
 */
#include "model/scenarios/ScenarioBench.hpp"
#include "model/support/SimulatedSDSSampler.hpp"

#include "core/audio/AudioFileDecoder.hpp"

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

using Format = AppPreferences::ReceiveFormat;

// The sample words sdsDumpNamed sends, left-justified as decoded audio holds them.
AudioSample::Channel dumpSamples(std::uint32_t words) {
    // Each word is (i * 37) % 32768 moved into the top 16 bits, so every value is non-negative and
    // fits an int32. For example, i = 1000 gives 37000 % 32768 = 4232, and 4232 << 16 = 277348352.
    AudioSample::Channel samples(words);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int32_t>(((i * 37) % 32'768) << 16);
    }
    return samples;
}

TEST(SDSReceiveScenario, DumpsReceivedWithHandshakeAreSavedAndImportedAgainUnchanged) {
    struct Case {
        Format format;
        std::string name;
        std::string detail;
    };
    const Case cases[] = {
        {Format::wav, "Sample 3.wav",
         "SDS sample 3: 400 frames, 1 channel, 44100 Hz. Export was decoded again successfully."},
        {Format::aiff, "Sample 3.aiff",
         "SDS sample 3: 400 frames, 1 channel, 44100 Hz. Export was decoded again successfully."},
        {Format::rawSDS, "Sample 3.syx", "Complete raw SDS sample 3, 400 sample words."},
    };
    // Built once and sent unchanged in every case, so the raw format can be compared with these
    // exact bytes.
    const std::vector<Bytes> dump = sdsDumpNamed("", 3, 400);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bench per case keeps the item list empty, so names() holds only the item this
        // receive creates.
        ScenarioBench bench("Sampler");
        SimulatedSDSSampler sampler(bench.harness.platform(), bench.ports.destination, bench.ports.source);
        bench.start({.useHandshake = true, .receiveFormat = c.format});

        // The byte count is every message of the dump joined, so Stop is pressed only after the
        // model has counted the whole dump.
        bench.receive([&] { sampler.sendWithHandshake(dump); }, static_cast<std::int64_t>(joined(dump).size()));
        EXPECT_TRUE(sampler.finishedSending());
        // One ACK for the header and one for each of the ten packets.
        EXPECT_EQ(sampler.controlMessagesReceived().size(), dump.size());
        ASSERT_EQ(bench.names(), std::vector<std::string>{c.name});
        const TransferItem received = bench.item(c.name);
        EXPECT_EQ(received.detail, c.detail);
        EXPECT_EQ(bench.model->statusText(), "Received 1 item, " + std::to_string(joined(dump).size()) + " bytes");
        // Raw SDS keeps the dump's bytes as they came; the audio formats are checked through their
        // decoded samples instead.
        if (c.format == Format::rawSDS) {
            EXPECT_EQ(*received.data, joined(dump));
        } else {
            ASSERT_TRUE(received.audioSample);
            EXPECT_EQ(received.audioSample->channels(), std::vector<AudioSample::Channel>{dumpSamples(400)});
            EXPECT_EQ(received.audioSample->sourceBitDepth(), 16);
            EXPECT_EQ(received.audioSample->sampleRate(), 44'100);
        }

        const auto saved = bench.folder.path() / c.name;
        bench.saveSelection(saved);
        EXPECT_EQ(bench.model->statusText(), "Saved " + c.name);
        // The saved file equals the item's data, so for WAV and AIFF the item's data is already
        // the encoded file.
        EXPECT_EQ(fileBytes(saved), *received.data);
        EXPECT_EQ(bench.item(c.name).sourceURL, saved);

        bench.importFiles({saved});
        // The import appends rather than replaces, so the reimported file is the second item.
        ASSERT_EQ(bench.model->items().size(), 2u);
        const TransferItem& again = bench.model->items()[1];
        EXPECT_EQ(again.displayName, c.name);
        EXPECT_EQ(*again.data, *received.data);
        EXPECT_EQ(again.kind, received.kind);
        EXPECT_EQ(again.sendMethod, received.sendMethod);
        EXPECT_EQ(again.messageCount, received.messageCount);
        if (received.audioSample) {
            ASSERT_TRUE(again.audioSample);
            EXPECT_EQ(*again.audioSample, *received.audioSample);
        }
    }
}

} // namespace
} // namespace q7::testing
