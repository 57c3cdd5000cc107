/*
 * Checks the transport layer's value records. It covers the user-facing sentence and textual form
 * of every MIDITransportError case, grouping of a size limit by locale, and issue sentences that
 * count discarded bytes in singular or plural. It also covers clamping in drain results, the
 * byte-conservation rule of raw receive batches, and how endpoints are built from platform
 * properties and coded as JSON. A minimal MIDITransporting subclass then checks what the
 * interface's default members do for a transport that supplies only the required ones.
 */
#include "midi/transport/MIDITransporting.hpp"

#include "core/base/TextualForm.hpp"
#include "platform/midi/MIDIPlatformStatus.hpp"
#include "support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <limits>
#include <unordered_set>

namespace q7 {
namespace {

// Each case pairs an error with the exact sentence `what()` must return and the exact textual
// form.
TEST(MIDITransportError, EveryCaseHasItsSentenceAndTextualForm) {
    struct Case {
        MIDITransportError error;
        const char* sentence;
        const char* textualForm;
    };
    // For a negative errno status, the sentence gives the system's text for that errno and the
    // status itself, as in -ENOENT giving "No such file or directory (error -2)", prefixed by the
    // named call when one is given.
    const Case cases[] = {
        {MIDITransportError::coreMIDI("MIDIClientCreate", -ENOENT, "snd_seq_open"),
         "Linux could not complete the MIDI operation. Check that the MIDI device is connected, then try again. "
         "Technical details: snd_seq_open: No such file or directory (error -2).",
         "coreMIDI(operation: \"MIDIClientCreate\", status: -2, call: \"snd_seq_open\")"},
        // A failure that the platform layer finds itself reads as its reason.
        {MIDITransportError::coreMIDI("MIDIFlushOutput", MIDIPlatformStatus::unknownEndpoint),
         "Linux could not complete the MIDI operation. Check that the MIDI device is connected, then try again. "
         "Technical details: The MIDI device is no longer available.",
         "coreMIDI(operation: \"MIDIFlushOutput\", status: -10834)"},
        {MIDITransportError::coreMIDI("MIDISendSysex", MIDIPlatformStatus::timedOut),
         "Linux could not complete the MIDI operation. Check that the MIDI device is connected, then try again. "
         "Technical details: The MIDI device did not take the data in time.",
         "coreMIDI(operation: \"MIDISendSysex\", status: -110)"},
        // A system status without a named call still reads as the system's reason.
        {MIDITransportError::coreMIDI("MIDISendSysex", -ENOMEM),
         "Linux could not complete the MIDI operation. Check that the MIDI device is connected, then try again. "
         "Technical details: Cannot allocate memory (error -12).",
         "coreMIDI(operation: \"MIDISendSysex\", status: -12)"},
        {MIDITransportError::endpointUnavailable(42),
         "Q7Desk can\u2019t find a previously selected MIDI port. Reconnect the MIDI device or choose another input or "
         "output in Settings.",
         "endpointUnavailable(42)"},
        {MIDITransportError::invalidSysEx("missing F0/F7 framing"),
         "This SysEx message can\u2019t be sent because missing F0/F7 framing.", "invalidSysEx(\"missing F0/F7 framing\")"},
        {MIDITransportError::invalidMaximumSysExSpeed(0),
         "Q7Desk could not apply the requested Turbo MIDI speed (0 bytes per second).", "invalidMaximumSysExSpeed(0)"},
        {MIDITransportError::maximumSysExSpeedVerificationFailed(62500, 31250),
         "The MIDI driver did not retain the requested Turbo MIDI speed. Q7Desk requested 62500 bytes per second, but "
         "the driver reported 31250 bytes per second. Reconnect the TM-1 and negotiate Turbo again.",
         "maximumSysExSpeedVerificationFailed(requested: 62500, observed: 31250)"},
        {MIDITransportError::noOutputSelected(), "No MIDI output is selected. Choose one in Settings before sending.",
         "noOutputSelected"},
        {MIDITransportError::maximumSysExSpeedUnsupported(),
         "The selected MIDI output does not support the speed setting required for Turbo MIDI.",
         "maximumSysExSpeedUnsupported"},
        {MIDITransportError::receiveIngressAllocationFailed(),
         "Q7Desk could not reserve its bounded MIDI receive buffers. Close other memory-intensive apps and try again.",
         "receiveIngressAllocationFailed"},
        {MIDITransportError::cancelled(), "The MIDI send was cancelled.", "cancelled"},
        {MIDITransportError::eventListConstructionFailed(),
         "Q7Desk could not prepare the MIDI data for sending. Try again.", "eventListConstructionFailed"},
    };
    // `what()` is checked as a C string; `textualForm()` gives the case name with its fields,
    // quoting strings.
    for (const Case& c : cases) {
        EXPECT_STREQ(c.error.what(), c.sentence);
        EXPECT_EQ(c.error.textualForm(), c.textualForm);
    }
    // Equality includes the call name, so the same operation and status with and without a call
    // are different errors.
    EXPECT_FALSE(MIDITransportError::coreMIDI("MIDIClientCreate", -2, "snd_seq_open") ==
                 MIDITransportError::coreMIDI("MIDIClientCreate", -2));
    // Errors of the same case compare by their fields, so a different endpoint id or SysEx reason
    // makes them unequal.
    EXPECT_EQ(MIDITransportError::endpointUnavailable(1), MIDITransportError::endpointUnavailable(1));
    EXPECT_FALSE(MIDITransportError::endpointUnavailable(1) == MIDITransportError::endpointUnavailable(2));
    EXPECT_FALSE(MIDITransportError::invalidSysEx("a") == MIDITransportError::invalidSysEx("b"));
}

// The same limit is grouped with commas in one locale and with dots in the other, while the
// textual form stays ungrouped.
TEST(MIDITransportError, MessageTooLargeGroupsTheLimitForTheUsersLocale) {
    const auto inLocale = [](const char* name) {
        // The locale is set only while this object lives. The error is built inside its scope but
        // read after it ends, so the grouped text must be fixed when the error is made.
        const testing_support::UserLocale locale(name);
        return MIDITransportError::messageTooLarge(16'777'216);
    };
    const MIDITransportError english = inLocale("en_US.UTF-8");
    const MIDITransportError german = inLocale("de_DE.UTF-8");
    EXPECT_STREQ(english.what(), "This MIDI message is too large to send. The maximum size is 16,777,216 bytes.");
    EXPECT_STREQ(german.what(), "This MIDI message is too large to send. The maximum size is 16.777.216 bytes.");
    // The textual form ignores the locale and prints the raw number.
    EXPECT_EQ(english.textualForm(), "messageTooLarge(limit: 16777216)");
}

// Counts of 0 and 2 take "bytes" and only 1 takes "byte"; the rest of the sentence is identical in
// every case.
TEST(MIDITransportIssue, SentencesCountDiscardedBytesInTheRightNumber) {
    struct Case {
        std::int64_t discarded;
        const char* word;
    };
    for (const Case& c : {Case{0, "bytes"}, Case{1, "byte"}, Case{2, "bytes"}}) {
        // The arguments are the source endpoint id, the reason, the discarded byte count and the
        // occurrence count, which the sentence shows as "(occurrence 3)".
        const auto issue = MIDITransportIssue::malformedReceive(7, "unexpected MIDI status 0x90 inside SysEx", c.discarded, 3);
        EXPECT_EQ(issue.description(),
                  "Q7Desk received an incomplete or invalid SysEx message and discarded " + std::to_string(c.discarded) +
                      " " + c.word +
                      ". Try the transfer again; if this repeats, start Diagnostic Capture in Settings. Technical "
                      "reason: unexpected MIDI status 0x90 inside SysEx (occurrence 3).");
    }
    // A truncated receive has no byte count in its sentence, only its occurrence count.
    EXPECT_EQ(MIDITransportIssue::receiveTruncated(12).description(),
              "Incoming MIDI data arrived faster than Q7Desk could safely store it. The incomplete SysEx message was "
              "discarded. Try the transfer again; if this repeats, start Diagnostic Capture in Settings (occurrence 12).");
    // An absent source endpoint prints as nil in the textual form.
    EXPECT_EQ(MIDITransportIssue::malformedReceive(std::nullopt, "r", 2, 1).textualForm(),
              "malformedReceive(sourceEndpointID: nil, reason: \"r\", discardedByteCount: 2, totalCount: 1)");
    // Issues of the same case still differ when their occurrence counts differ.
    EXPECT_FALSE(MIDITransportIssue::receiveTruncated(1) == MIDITransportIssue::receiveTruncated(2));
}

// A negative incomplete-message count is stored as 0, and a non-negative one is kept as given.
TEST(MIDIReceiveDrainResult, NeverHoldsANegativeCount) {
    EXPECT_EQ(MIDIReceiveDrainResult(false, -5).incompleteMessageByteCount, 0);
    EXPECT_EQ(MIDIReceiveDrainResult(false, 5).incompleteMessageByteCount, 5);
}

// Counters that balance: 100 observed = 90 accepted + 4 filtered + 3 dropped + 2 cancelled + 1 pending.
MIDIRawReceiveBatch balanced() {
    // Drained equals accepted, and neither hash is set, so only the counters decide the result.
    return MIDIRawReceiveBatch{
        .pendingCallbackOwnedByteCount = 1,
        .cumulativeObservedByteCount = 100,
        .cumulativeAcceptedByteCount = 90,
        .cumulativeFilteredRealtimeByteCount = 4,
        .cumulativeDroppedByteCount = 3,
        .cumulativeCancelledPendingByteCount = 2,
        .cumulativeDrainedByteCount = 90,
    };
}

// Each case changes one field of the balanced batch and states whether conservation must still
// hold.
TEST(MIDIRawReceiveBatch, ConservationHoldsOnlyWhenEveryByteIsAccountedFor) {
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        MIDIRawReceiveBatch batch;
        bool exact;
    };
    std::vector<Case> cases;
    cases.push_back({"balanced, no hashes", balanced(), true});
    // Setting both hashes to the same value keeps the batch exact.
    auto bothHashes = balanced();
    bothHashes.acceptedFNV1a64 = 5;
    bothHashes.drainedFNV1a64 = 5;
    cases.push_back({"equal hashes", bothHashes, true});
    // Hashes that are both set but differ break conservation even though every counter balances.
    auto differentHashes = bothHashes;
    differentHashes.drainedFNV1a64 = 6;
    cases.push_back({"different hashes", differentHashes, false});
    // One hash without the other is not accepted as a match.
    auto oneHash = balanced();
    oneHash.acceptedFNV1a64 = 5;
    cases.push_back({"only one hash", oneHash, false});
    // Accepted bytes that were not all drained break the balance by one.
    auto undrained = balanced();
    undrained.cumulativeDrainedByteCount = 89;
    cases.push_back({"accepted but not drained", undrained, false});
    // One observed byte that is not accounted for by any other counter.
    auto lost = balanced();
    lost.cumulativeObservedByteCount = 101;
    cases.push_back({"a byte unaccounted for", lost, false});
    auto wrapped = balanced();
    wrapped.cumulativeAcceptedByteCount = top - 5; // the sum wraps past 2^64 like the counters
    wrapped.cumulativeDrainedByteCount = top - 5;
    // Worked sum: (top - 5) plus 4 + 3 + 2 + 1 wraps to 4, and the observed value (top - 5) + 10
    // wraps to the same 4 in unsigned arithmetic, so the balance holds.
    wrapped.cumulativeObservedByteCount = (top - 5) + 10;
    cases.push_back({"counters that wrapped", wrapped, true});
    // The sum still balances, because 98 equals 90 + 4 + 3 + 2 - 1, so a negative pending count
    // must be rejected in itself.
    auto negative = balanced();
    negative.pendingCallbackOwnedByteCount = -1;
    negative.cumulativeObservedByteCount = 98;
    cases.push_back({"negative pending count", negative, false});
    // A loss of unknown size in this batch makes exact conservation impossible to claim.
    auto uncounted = balanced();
    uncounted.uncountedLossCount = 1; // the platform lost input without a count
    uncounted.cumulativeUncountedLossCount = 1;
    cases.push_back({"a loss of unknown size in this batch", uncounted, false});
    // A loss recorded only in the cumulative count, from an earlier batch, does not stop this
    // batch from being exact.
    auto earlierUncounted = balanced();
    earlierUncounted.cumulativeUncountedLossCount = 1;
    cases.push_back({"a loss of unknown size in an earlier batch", earlierUncounted, true});
    for (const Case& c : cases) {
        EXPECT_EQ(c.batch.ringConservationIsExact(), c.exact) << c.name;
    }
}

// If acceptedByteCount is not given, it takes the number of bytes; a value that is given is kept
// even when it differs from that number. batchSequence starts at 1.
TEST(MIDIRawReceiveBatch, AcceptedCountDefaultsToTheLengthOfTheBytes) {
    EXPECT_EQ((MIDIRawReceiveBatch{.bytes = {1, 2, 3}}.acceptedByteCount), 3);
    EXPECT_EQ((MIDIRawReceiveBatch{.bytes = {1, 2, 3}, .acceptedByteCount = 9}.acceptedByteCount), 9);
    EXPECT_EQ(MIDIRawReceiveBatch{}.batchSequence, 1u);
}

// The second argument is the fallback name. In the cases, empty properties give id 0, the fallback
// name and online true. A display name wins over the plain name, and a nonzero offline value means
// not online.
TEST(MIDIEndpoint, TakesThePlatformsPropertiesWithFallbacks) {
    struct Case {
        MIDIEndpointProperties properties;
        MIDIEndpoint endpoint;
    };
    // The third case shows that an empty but present name is kept as "" and not replaced by the
    // fallback.
    const Case cases[] = {
        {{}, {.id = 0, .name = "MIDI Input 1", .manufacturer = {}, .model = {}, .isOnline = true}},
        {{.uniqueID = -7, .offline = 1, .displayName = "TM-1 Port 1", .name = "Port 1", .manufacturer = "Elektron",
          .model = "TM-1"},
         {.id = -7, .name = "TM-1 Port 1", .manufacturer = "Elektron", .model = "TM-1", .isOnline = false}},
        {{.uniqueID = 3, .offline = 0, .displayName = {}, .name = "", .manufacturer = {}, .model = {}},
         {.id = 3, .name = "", .manufacturer = {}, .model = {}, .isOnline = true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MIDIEndpoint::fromProperties(c.properties, "MIDI Input 1"), c.endpoint);
    }
}

// Covers JSON coding of endpoints, equality, and hashing.
TEST(MIDIEndpoint, EncodesOptionalKeysOnlyWhenPresentAndReadsThemBack) {
    const MIDIEndpoint full{.id = -3, .name = "Out", .manufacturer = "Elektron", .model = "TM-1", .isOnline = false};
    const MIDIEndpoint bare{.id = 9, .name = "In", .manufacturer = {}, .model = {}, .isOnline = true};
    // Absent manufacturer and model are left out, not written as null, and the keys come out in
    // alphabetical order.
    EXPECT_EQ(nlohmann::json(bare).dump(), R"({"id":9,"isOnline":true,"name":"In"})");
    EXPECT_EQ(nlohmann::json(full).get<MIDIEndpoint>(), full);
    // A key that is present with a null value reads back as absent.
    EXPECT_EQ(nlohmann::json::parse(R"({"id":9,"name":"In","isOnline":true,"model":null})").get<MIDIEndpoint>(), bare);
    // The rejected inputs are: missing id, missing name, id given as a string, id just outside the
    // 32-bit signed range on either side, a fractional id, and isOnline given as a number.
    for (const char* bad : {R"({"name":"In","isOnline":true})", R"({"id":9,"isOnline":true})",
                            R"({"id":"9","name":"In","isOnline":true})", R"({"id":2147483648,"name":"In","isOnline":true})",
                            R"({"id":-2147483649,"name":"In","isOnline":true})", R"({"id":1.5,"name":"In","isOnline":true})",
                            R"({"id":9,"name":"In","isOnline":1})"}) {
        EXPECT_THROW(nlohmann::json::parse(bad).get<MIDIEndpoint>(), nlohmann::json::exception) << bad;
    }
    // Hashing and equality agree, so the duplicate of `full` collapses and the set holds two
    // endpoints.
    const std::unordered_set<MIDIEndpoint> set{full, bare, full};
    EXPECT_EQ(set.size(), 2u);
}

// A transport that supplies only what the interface requires.
class MinimalTransport final : public MIDITransporting {
public:
    // The handlers are only stored and returned; this class never calls them.
    ReceiveBytesHandler onReceiveBytes() const override { return receive; }
    void setOnReceiveBytes(ReceiveBytesHandler handler) override { receive = std::move(handler); }
    EndpointsChangedHandler onEndpointsChanged() const override { return endpoints; }
    void setOnEndpointsChanged(EndpointsChangedHandler handler) override { endpoints = std::move(handler); }
    MIDIEndpointSnapshot endpointSnapshot() override { return {}; }
    void selectInput(std::optional<std::int32_t>) override {}
    void selectOutput(std::optional<std::int32_t>) override {}
    using MIDITransporting::send;
    // The using declaration above keeps the base overloads of send visible, since this override
    // would otherwise hide them. The progress overload used in the test comes from the base. Only
    // an empty message is refused here; any other bytes are copied into `sent`.
    void send(ByteSpan sysEx) override {
        if (sysEx.empty()) {
            throw MIDITransportError::invalidSysEx("missing F0/F7 framing");
        }
        sent.emplace_back(sysEx.begin(), sysEx.end());
    }

    ReceiveBytesHandler receive;
    EndpointsChangedHandler endpoints;
    std::vector<Bytes> sent;
};

// Each default member is checked against the behaviour the interface supplies for it.
TEST(MIDITransporting, DefaultsServeTransportsThatSupplyOnlyTheRequiredMembers) {
    MinimalTransport transport;
    // The default setters for these optional handlers drop them, so each getter returns an empty
    // handler afterwards.
    transport.setOnTransportIssue([](const MIDITransportIssue&) {});
    transport.setOnRawReceiveBatch([](const MIDIRawReceiveBatch&) {});
    transport.setOnTransportDiagnostic([](const MIDITransportDiagnosticEvent&) {});
    EXPECT_FALSE(transport.onTransportIssue());
    EXPECT_FALSE(transport.onRawReceiveBatch());
    EXPECT_FALSE(transport.onTransportDiagnostic());

    std::optional<MIDIReceiveDrainResult> drained;
    // The default drain finishes at once with a complete result and no incomplete bytes.
    transport.drainPendingReceives(0.5, 3.0, [&](const MIDIReceiveDrainResult& result) { drained = result; });
    EXPECT_EQ(drained, MIDIReceiveDrainResult(true, 0)); // synchronously, on this thread

    // Clearing the speed is accepted, but setting any speed throws maximumSysExSpeedUnsupported.
    transport.configureMaximumSysExSpeed(std::nullopt);
    try {
        transport.configureMaximumSysExSpeed(31'250);
        ADD_FAILURE() << "a speed was accepted";
    } catch (const MIDITransportError& error) {
        EXPECT_EQ(error, MIDITransportError::maximumSysExSpeedUnsupported());
    }

    std::vector<std::int64_t> progress;
    // The default progress send calls the plain send and then reports the whole length once, as
    // (3, 3).
    transport.send(Bytes{0xF0, 0x01, 0xF7}, [&](std::int64_t sent, std::int64_t total) {
        progress.push_back(sent);
        progress.push_back(total);
    });
    EXPECT_EQ(progress, (std::vector<std::int64_t>{3, 3}));
    // When the plain send throws, the progress callback is never reached, so the earlier reports
    // are left in place.
    EXPECT_THROW(transport.send(Bytes{}, [&](std::int64_t, std::int64_t) { progress.clear(); }), MIDITransportError);
    EXPECT_EQ(progress.size(), 2u);
    // The default cancellations do nothing visible, and `sent` holds only the one message that was
    // accepted.
    transport.cancelPendingSends();
    transport.cancelPendingReceives();
    EXPECT_EQ(transport.sent.size(), 1u);
}

} // namespace
} // namespace q7
