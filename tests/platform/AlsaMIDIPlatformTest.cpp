// What AlsaMIDIPlatform does without a sequencer to talk to; its work with
// one is tested against the kernel in tests/alsa-kernel.
#include "platform/midi/alsa/AlsaMIDIPlatform.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

namespace q7 {
namespace {

TEST(AlsaError, AFailedCallCarriesItsNameAndStatus) {
    const AlsaError error = AlsaError::callFailed("snd_seq_open", -ENOENT);
    // The textual form quotes the call name and gives the raw negative status.
    EXPECT_EQ(error.textualForm(), "callFailed(call: \"snd_seq_open\", status: -2)");
    EXPECT_STREQ(error.what(), "The ALSA call snd_seq_open failed: No such file or directory (-2).");
    // A non-negative result is returned unchanged.
    EXPECT_EQ(alsaCheck("snd_seq_client_id", 130), 130);
    // A negative status in the accepted list is returned instead of thrown.
    EXPECT_EQ(alsaCheck("snd_seq_event_input", -EAGAIN, {-EAGAIN}), -EAGAIN);
    try {
        // A negative status outside the list throws an AlsaError equal to callFailed with that
        // call and status.
        alsaCheck("snd_seq_connect_to", -EPERM, {-EAGAIN});
        FAIL() << "no error";
    } catch (const AlsaError& thrown) {
        EXPECT_EQ(thrown, AlsaError::callFailed("snd_seq_connect_to", -EPERM));
    }
}

TEST(AlsaMIDIPlatform, WithoutASequencerCreatingTheClientFailsSilentlyWithALSAsStatus) {
    AlsaMIDIPlatform::Options options;
    // A sequencer name that cannot exist makes snd_seq_open fail on any machine, sequencer device
    // or not.
    options.sequencerName = "q7-no-such-sequencer";
    AlsaMIDIPlatform platform(options);
    MIDIClientRef client = 0;
    ::testing::internal::CaptureStderr();
    const MIDIStatus status = platform.createClient("Q7", {}, client);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), ""); // alsa-lib would have printed its complaint
    EXPECT_LT(status, 0);
    // The out-parameter stays 0 when creation fails.
    EXPECT_EQ(client, 0U);
    EXPECT_EQ(platform.lastError(), AlsaError::callFailed("snd_seq_open", status));
    // -1 stands for no open client.
    EXPECT_EQ(platform.sequencerClient(), -1);
    EXPECT_EQ(platform.numberOfSources(), 0U);
    // An index past the end answers 0 instead of failing.
    EXPECT_EQ(platform.source(0), 0U);
    EXPECT_EQ(platform.numberOfDestinations(), 0U);
    MIDIPortRef port = 0;
    // Client 0 is never valid, so port creation is refused without reaching ALSA.
    EXPECT_EQ(platform.createOutputPort(client, "Output port", port), MIDIPlatformStatus::invalidClient);
}

TEST(AlsaMIDIPlatform, WithoutASequencerDeviceTheDefaultSequencerDoesNotOpen) {
    // With the device present the default sequencer could open, so this case cannot be checked
    // there.
    if (::access("/dev/snd/seq", F_OK) == 0) {
        GTEST_SKIP() << "this machine has a sequencer device";
    }
    AlsaMIDIPlatform platform;
    MIDIClientRef client = 0;
    ::testing::internal::CaptureStderr();
    // The open is expected to fail with -ENOENT, the status for a missing device node.
    EXPECT_EQ(platform.createClient("Q7", {}, client), -ENOENT);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(AlsaMIDIPlatform, AfterStopEveryCallAnswersServiceStopped) {
    AlsaMIDIPlatform platform;
    platform.stop();
    // A second stop is expected to be harmless.
    platform.stop();
    MIDIClientRef client = 0;
    EXPECT_EQ(platform.createClient("Q7", {}, client), MIDIPlatformStatus::serviceStopped);
    EXPECT_EQ(platform.flushOutput(0), MIDIPlatformStatus::serviceStopped);
    // The smallest SysEx, just the start and end bytes, with no completion callback.
    auto request = std::make_shared<MIDISysExSendRequest>(1, Bytes{0xF0, 0xF7}, nullptr);
    EXPECT_EQ(platform.sendSysEx(request), MIDIPlatformStatus::serviceStopped);
}

} // namespace
} // namespace q7
