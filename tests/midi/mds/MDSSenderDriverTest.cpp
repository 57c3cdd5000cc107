/*
 * Tests the MDS sender driver end to end in virtual time. A transfer's frames go out through a
 * fault-injecting transport to a simulated Machinedrum, whose scripted replies exercise the
 * driver's branches: resends, wait replies, ignored and ending replies, repair requests, cancels,
 * release and destruction of the driver, and transaction numbering. The fixture builds a clock,
 * three manual queues, the wire, the simulated device and a driver, in that member order, and
 * records every progress report and result. Each test calls start or cancel and then pumps the
 * queues with runUntil until a result arrives or the virtual time limit passes.
 */
#include "midi/mds/MDSSenderDriver.hpp"

#include "core/mds/MDSPackageBuilder.hpp"
#include "core/base/TextualForm.hpp"
#include "midi/transport/FaultInjectingTransport.hpp"
#include "midi/mds/MDSInstallationError.hpp"
#include "midi/mds/MDSTransactionIDs.hpp"
#include "midi/mds/SimulatedMachinedrum.hpp"
#include "platform/dispatch/MainQueue.hpp"
#include "support/ExpectError.hpp"

#include <gtest/gtest.h>

#include <array>

namespace q7 {
namespace {

using namespace q7::testing;
using namespace std::chrono_literals;
using Reply = SimulatedMachinedrum::Reply;

// Short aliases for the three frame commands a transfer is made of, used to pick which frame a
// script answers.
constexpr std::uint8_t header = MDSCommand::machineHeader;
constexpr std::uint8_t data = MDSCommand::dataPacket;
constexpr std::uint8_t endOfDump = MDSCommand::endOfDump;
// The transaction written into the package itself; the first test checks that the driver numbers
// frames with something else.
constexpr std::uint16_t storedTransaction = 0x1234;

// A machine of 392 bytes: a 67-byte header frame, one 467-byte data frame and
// a 19-byte End of Dump frame.
MDSTransfer smallTransfer(std::uint16_t transaction = storedTransaction) {
    // The frame sizes in the comment above give the totals the progress tests expect: 67 after the
    // header, 67 + 467 = 534 after the data frame, and 553 in all.
    return MDSTransfer::transfers(frameMDSPackage(makeMDSPackage(layoutForSize(392)), {.transaction = transaction}))
        ->front();
}

// A machine of 1,344 bytes in four data frames.
MDSTransfer fourPacketTransfer() { return MDSTransfer::transfers(frameMDSPackage(makeMDSPackage()))->front(); }

// The driver on manual queues: the worker, the Machinedrum's replies and the
// callbacks all run on the test thread in virtual time.
class MDSSenderDriverTest : public ::testing::Test {
protected:
    // One manual clock shared by every queue, so deadlines, scripted reply delays and completion
    // times are all measured against the same virtual time.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Taken before anything runs, so it is the base for every expected arrival and completion
    // instant.
    const MonotonicInstant start = clock->now();
    std::shared_ptr<MainQueue> worker = std::make_shared<MainQueue>("test.mds.sender", clock);
    std::shared_ptr<MainQueue> callbacks = std::make_shared<MainQueue>("test.callbacks", clock);
    std::shared_ptr<MainQueue> device = std::make_shared<MainQueue>("test.machinedrum", clock);
    std::shared_ptr<MockMIDITransport> wire = connectedWire();
    // The driver sends through this wrapper while the simulated Machinedrum hears the raw wire, so
    // an injected fault stops a message before the device can see it.
    std::shared_ptr<FaultInjectingTransport> transport = std::make_shared<FaultInjectingTransport>(wire);
    SimulatedMachinedrum machinedrum{wire, device};
    // Declared after the members makeDriver reads (transport, callbacks, worker, machinedrum),
    // because members are initialised in declaration order.
    std::shared_ptr<MDSSenderDriver> driver = makeDriver();
    std::vector<MDSSenderProgress> progress;
    std::vector<MDSInstallationResult> results;
    std::vector<MonotonicInstant> completedAt;
    // The default transfer; a test may replace it before start, as the four-packet repair test
    // does.
    MDSTransfer transfer = smallTransfer();

    static std::shared_ptr<MockMIDITransport> connectedWire() {
        // A snapshot with one output, id 1, which is then selected; the send-failure test clears
        // this selection to make every send fail.
        auto wire = std::make_shared<MockMIDITransport>(MIDIEndpointSnapshot{{}, {{.id = 1, .name = "Machinedrum"}}});
        wire->selectOutput(1);
        return wire;
    }

    std::shared_ptr<MDSSenderDriver> makeDriver() {
        // Builds a driver on the test's queues with the default timeout; the two-second resend
        // spacing the tests expect comes from this setting.
        auto made = MDSSenderDriver::create(transport, callbacks, std::make_shared<DispatchMonotonicScheduler>(),
                                            MDSSenderDriver::defaultTimeout, worker);
        // Every report is kept in order, so tests can compare the whole sequence or count repeats
        // of one report.
        made->setOnProgress([this](const MDSSenderProgress& p) { progress.push_back(p); });
        // Each result is stored together with the virtual instant it was delivered, which lets
        // tests check both what ended the transfer and when.
        made->setOnCompletion([this](const MDSInstallationResult& r) {
            results.push_back(r);
            completedAt.push_back(clock->now());
        });
        // Hands the new driver to the simulated Machinedrum; helpers that make extra drivers go
        // through here too.
        machinedrum.connect(made);
        return made;
    }

    // Pumps the worker, device and callback queues on the virtual clock until condition holds or
    // limit has passed since now, and reports whether the condition held.
    bool runUntil(const std::function<bool()>& condition, std::chrono::nanoseconds limit = 60s) {
        const std::array<MainQueue*, 3> queues{worker.get(), device.get(), callbacks.get()};
        return runQueuesUntil(*clock, queues, clock->now() + limit, condition);
    }
    // True once at least one result has been delivered; a limit of 60 s is far longer than any
    // timeout sequence in these tests.
    bool runUntilCompleted() {
        return runUntil([&] { return !results.empty(); });
    }
    // An empty condition never ends the run early, so this always advances the full duration;
    // tests use it to prove no late resend or second result appears.
    void runFor(std::chrono::nanoseconds duration) { runUntil({}, duration); }
    // Counts receipts across all frames and drivers, so callers pass the running total they are
    // waiting for, not a per-transfer count.
    void runUntilReceived(std::size_t frameCount) {
        ASSERT_TRUE(runUntil([&] { return machinedrum.receipts().size() >= frameCount; }));
    }

    // The results of one installation of transfer into slot U04.
    std::vector<MDSInstallationResult> installedAs(std::uint32_t generation) const {
        // Slot 3 and the transfer's own content ID, with the given generation, make up the single
        // success result tests compare against.
        return {MDSInstallation{3, transfer.contentID(), generation}};
    }

    // Cancel frames the device actually heard; frames dropped by an injected transport fault never
    // appear here.
    std::vector<Bytes> cancelFramesSent() const { return machinedrum.heard(MDSCommand::cancel); }

    // Every frame sent so far, each as the transfer's own frame under the transaction that the driver chose.
    void expectFramesOfTransferSent(std::size_t count) {
        // The first receipt's transaction is used to rebuild the expected frames, so the
        // comparison accepts whatever transaction the driver chose but checks every other byte;
        // count must be at least 1.
        const std::vector<SimulatedMachinedrum::Receipt> receipts = machinedrum.receipts();
        ASSERT_EQ(receipts.size(), count);
        const MDSTransfer sent = transfer.withTransaction(receipts.front().frame.transaction());
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(receipts[i].frame, sent.frames()[i]) << i;
        }
    }
};

// Progress traced for the small transfer: 0 before the header, 67 before data, 534 with the flag
// set while End of Dump waits for storing, then 553. Each healthy reply lets the next frame go 10
// ms later, so End of Dump arrives at 20 ms.
TEST_F(MDSSenderDriverTest, InstallsAMachineFrameByFrameAndReportsTheGenerationTheMachinedrumStored) {
    driver->start(transfer);
    ASSERT_TRUE(runUntilCompleted());

    EXPECT_EQ(results, installedAs(SimulatedMachinedrum::storedGeneration));
    EXPECT_EQ(progress,
              (std::vector<MDSSenderProgress>{{0, 553, false}, {67, 553, false}, {534, 553, true}, {553, 553, false}}));
    expectFramesOfTransferSent(3);
    EXPECT_NE(machinedrum.receipts().front().frame.transaction(), storedTransaction);
    EXPECT_EQ(machinedrum.arrivalsOf(endOfDump), std::vector<MonotonicInstant>{start + 20ms});
    EXPECT_EQ(completedAt, std::vector<MonotonicInstant>{start + 20ms + SimulatedMachinedrum::storingTime});

    // Thirty more virtual seconds after completion must add no frame and no second result.
    runFor(30s); // no deadline is left behind
    EXPECT_EQ(machinedrum.receipts().size(), 3u);
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(MDSSenderDriverTest, UsesAGivenTransactionForEveryFrame) {
    // The second argument fixes the transaction instead of letting the driver number the transfer.
    driver->start(transfer, 77);
    ASSERT_TRUE(runUntilCompleted());
    for (const auto& receipt : machinedrum.receipts()) {
        EXPECT_EQ(receipt.frame.transaction(), 77);
    }
}

// A table of cases, each run on a fresh driver and Machinedrum.
template <typename Case>
class MDSSenderDriverTable : public MDSSenderDriverTest, public ::testing::WithParamInterface<Case> {};

// Uses each case's name as the generated test's suffix, so names in a table must be unique and
// valid identifiers.
template <typename Case> std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// Answers frames with the given command by script and every other frame as a healthy Machinedrum.
SimulatedMachinedrum::Script onFramesOf(std::uint8_t command,
                                        std::function<std::vector<Reply>(const MDSFrame&, int receipt)> replies) {
    // Returning nullopt lets the simulator answer with its healthy replies; receipt counts, from
    // 1, the arrivals of that same frame, which later scripts use to answer only the first or
    // second copy.
    return [command, replies = std::move(replies)](const MDSFrame& frame,
                                                   int receipt) -> std::optional<std::vector<Reply>> {
        if (frame.command() != command) {
            return std::nullopt;
        }
        return replies(frame, receipt);
    };
}

// A frame without the reply it waits for is sent again every two seconds, three times, then the transfer fails.
struct UnansweredCase {
    // Prints only the name so gtest failure messages stay readable; the same pattern appears in
    // each case struct below.
    friend void PrintTo(const UnansweredCase& c, std::ostream* out) { *out << c.name; }

    std::string name;
    // The command whose frame goes unanswered; expected carries that frame's command and sequence,
    // 0x7F for the header and 1 for End of Dump here.
    std::uint8_t unanswered;
    MDSError expected;
    // Every command the device receives, in order: four copies of the unanswered frame after the
    // frames that went before it.
    std::vector<std::uint8_t> commands;
};

using UnansweredFrame = MDSSenderDriverTable<UnansweredCase>;

TEST_P(UnansweredFrame, IsResentThreeTimesTwoSecondsApartThenTimesOut) {
    const UnansweredCase& c = GetParam();
    // Header frames get no reply at all; End of Dump frames get only an uncommitted
    // acknowledgement, which still leaves the driver waiting for a commit.
    machinedrum.setScript(onFramesOf(c.unanswered, [](const MDSFrame& frame, int) {
        // At the End of Dump an uncommitted acknowledgement changes nothing.
        return frame.command() == endOfDump ? std::vector<Reply>{{uncommittedAcknowledgement(frame).encode()}}
                                            : std::vector<Reply>{};
    }));
    driver->start(transfer);
    ASSERT_TRUE(runUntilCompleted());

    EXPECT_EQ(results, std::vector<MDSInstallationResult>{c.expected});
    EXPECT_EQ(machinedrum.commandsReceived(), c.commands);
    // One send plus three resends make four arrivals, and the transfer fails at the fourth
    // deadline, 8 s after the first arrival (0, 2, 4 and 6 s, then 8 s).
    const std::vector<MonotonicInstant> arrivals = machinedrum.arrivalsOf(c.unanswered);
    ASSERT_EQ(arrivals.size(), 4u);
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        EXPECT_EQ(arrivals[i] - arrivals[i - 1], 2s);
    }
    EXPECT_EQ(completedAt, std::vector<MonotonicInstant>{arrivals.front() + 8s});
    // Resends report progress too, and nothing more is acknowledged.
    EXPECT_EQ(std::count(progress.begin(), progress.end(), progress.back()), 4);
}

// Both cases use the small transfer, so End of Dump follows exactly one data frame.
INSTANTIATE_TEST_SUITE_P(MDSSenderDriver, UnansweredFrame,
                         ::testing::Values(UnansweredCase{"SilentHeader",
                                                          header,
                                                          MDSError::timeout(header, 0x7F),
                                                          {header, header, header, header}},
                                           UnansweredCase{"NeverCommitted",
                                                          endOfDump,
                                                          MDSError::timeout(endOfDump, 1),
                                                          {header, data, endOfDump, endOfDump, endOfDump, endOfDump}}),
                         caseName<UnansweredCase>);

// Wait replies hold a frame: each one restarts its deadline without a resend; the sixteenth ends the transfer.
struct WaitCase {
    friend void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }

    std::string name;
    // The command whose frame receives the wait replies.
    std::uint8_t held;
    // With 15 the final acknowledgement lands at 16 × 1.5 s = 24 s; with 16 the sixteenth wait at
    // 24 s ends the transfer before the acknowledgement due at 25.5 s.
    int waits;
    bool succeeds;
};

using WaitReplies = MDSSenderDriverTable<WaitCase>;

TEST_P(WaitReplies, RestartTheDeadlineUpToFifteenTimes) {
    const WaitCase& c = GetParam();
    // Frames of other commands are answered healthily; the held frame gets its scripted waits and
    // then a final acknowledgement, which commits with generation 5 on End of Dump.
    machinedrum.setScript(onFramesOf(c.held, [&](const MDSFrame& frame, int) {
        std::vector<Reply> replies;
        if (frame.command() == endOfDump) {
            replies.push_back({uncommittedAcknowledgement(frame).encode()});
        }
        // 1.5 s apart: each wait comes before the deadline that the one before restarted.
        for (int i = 1; i <= c.waits; ++i) {
            // Each wait is delivered i × 1.5 s after the frame arrives, always before the 2 s
            // deadline the previous wait restarted.
            replies.push_back({waitReply(frame).encode(), i * 1500ms});
        }
        const Bytes done = frame.command() == endOfDump
                               ? committedAcknowledgement(frame, 5, machinedrum.contentID()).encode()
                               : uncommittedAcknowledgement(frame).encode();
        replies.push_back({done, (c.waits + 1) * 1500ms});
        return replies;
    }));
    driver->start(transfer);
    ASSERT_TRUE(runUntilCompleted());

    EXPECT_EQ(machinedrum.arrivalsOf(c.held).size(), 1u); // never resent
    // Index 1 is the data frame and index 2 End of Dump; the frame is needed only to build the
    // timeout expected in the failing cases.
    const MDSFrame& frame = transfer.frames()[c.held == data ? 1 : 2];
    if (c.succeeds) {
        EXPECT_EQ(results.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<MDSInstallation>(results.front()));
    } else {
        EXPECT_EQ(results, std::vector<MDSInstallationResult>{MDSError::timeout(frame.command(), frame.sequence())});
    }
    // One report before the frame is sent and one per wait that did not end the transfer.
    const MDSSenderProgress holding{c.held == data ? 67 : 534, 553, c.held == endOfDump};
    // The sixteenth wait ends the transfer instead of reporting, hence the cap of 15.
    EXPECT_EQ(std::count(progress.begin(), progress.end(), holding), std::min(c.waits, 15) + 1);
}

INSTANTIATE_TEST_SUITE_P(MDSSenderDriver, WaitReplies,
                         ::testing::Values(WaitCase{"FifteenOnData", data, 15, true},
                                           WaitCase{"SixteenOnData", data, 16, false},
                                           WaitCase{"FifteenWhileStoring", endOfDump, 15, true},
                                           WaitCase{"SixteenWhileStoring", endOfDump, 16, false}),
                         caseName<WaitCase>);

// Replies that do not fit the frame sent change nothing: the header is sent
// again at its deadline and the installation then goes on.
struct IgnoredCase {
    friend void PrintTo(const IgnoredCase& c, std::ostream* out) { *out << c.name; }

    std::string name;
    // Builds the single bad reply from the header frame that was just received.
    std::function<Bytes(const MDSFrame& header)> reply;
};

using IgnoredReply = MDSSenderDriverTable<IgnoredCase>;

// Takes the fields by value, applies the edit to that copy and encodes it, so one well-formed
// reply can be spoiled in exactly one way.
Bytes edited(MDSReplyFields fields, const std::function<void(MDSReplyFields&)>& edit) {
    edit(fields);
    return fields.encode();
}

// Each case is given only to the first header arrival; the resend arrives 2 s later, is answered
// healthily, and the installation must still succeed.
TEST_P(IgnoredReply, ChangesNothingAndTheDeadlineDecides) {
    machinedrum.setScript(onFramesOf(header, [&](const MDSFrame& frame, int receipt) {
        return receipt == 1 ? std::vector<Reply>{{GetParam().reply(frame)}} : machinedrum.healthyReplies(frame);
    }));
    driver->start(transfer);
    ASSERT_TRUE(runUntilCompleted());

    // Exactly two header arrivals show the bad reply neither advanced the transfer nor ended it.
    EXPECT_EQ(machinedrum.arrivalsOf(header), (std::vector<MonotonicInstant>{start, start + 2s}));
    EXPECT_TRUE(std::holds_alternative<MDSInstallation>(results.front()));
}

INSTANTIATE_TEST_SUITE_P(
    MDSSenderDriver, IgnoredReply,
    ::testing::Values(
        IgnoredCase{
            "OtherSequence",
            [](const MDSFrame& f) { return edited(uncommittedAcknowledgement(f), [](auto& r) { r.sequence = 0; }); }},
        IgnoredCase{
            "OtherEchoedCommand",
            [](const MDSFrame& f) { return edited(uncommittedAcknowledgement(f), [](auto& r) { r.body[0] = data; }); }},
        IgnoredCase{
            "OtherDevice",
            [](const MDSFrame& f) { return edited(uncommittedAcknowledgement(f), [](auto& r) { r.device = 1; }); }},
        IgnoredCase{
            "OtherTransaction",
            [](const MDSFrame& f) { return edited(uncommittedAcknowledgement(f), [](auto& r) { ++r.transaction; }); }},
        IgnoredCase{
            "OtherSlot",
            [](const MDSFrame& f) { return edited(uncommittedAcknowledgement(f), [](auto& r) { r.slot = 4; }); }},
        IgnoredCase{"ShortAcknowledgement",
                    [](const MDSFrame& f) {
                        // Dropping the last body byte leaves an acknowledgement one byte short.
                        return edited(uncommittedAcknowledgement(f), [](auto& r) { r.body.pop_back(); });
                    }},
        IgnoredCase{
            "EmptyBody",
            [](const MDSFrame& f) { return edited(uncommittedAcknowledgement(f), [](auto& r) { r.body.clear(); }); }},
        IgnoredCase{
            "LongReject",
            [](const MDSFrame& f) { return edited(rejectReply(f, 10, 0), [](auto& r) { r.body.push_back(0); }); }},
        IgnoredCase{"LongWait",
                    [](const MDSFrame& f) { return edited(waitReply(f), [](auto& r) { r.body.push_back(0); }); }},
        IgnoredCase{"UnknownCommand",
                    [](const MDSFrame& f) { return edited(waitReply(f), [](auto& r) { r.command = 0x7A; }); }},
        IgnoredCase{"DamagedChecksum",
                    [](const MDSFrame& f) {
                        Bytes bytes = uncommittedAcknowledgement(f).encode();
                        // Flips the low bit of the fourth byte from the end, leaving the rest of
                        // the encoded reply intact.
                        bytes[bytes.size() - 4] ^= 1;
                        return bytes;
                    }},
        IgnoredCase{"NotAnMDSFrame", [](const MDSFrame&) { return Bytes{0xF0, 0x7E, 0x00, 0x7F, 0x00, 0xF7}; }},
        IgnoredCase{"RepairOfAnUnknownFrame", [](const MDSFrame& f) { return repairRequest(f, data, 9).encode(); }},
        // Only a data frame may be skipped by a repair request for the frame after it.
        IgnoredCase{"RepairOfTheFrameAfterTheHeader",
                    [](const MDSFrame& f) { return repairRequest(f, data, 0).encode(); }},
        IgnoredCase{"RepairOfALaterFrame", [](const MDSFrame& f) { return repairRequest(f, endOfDump, 1).encode(); }}),
    caseName<IgnoredCase>);

// Replies that end the transfer at once, without a resend.
struct EndingCase {
    friend void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

    std::string name;
    // The command whose frame gets the ending reply; other frames are answered healthily.
    std::uint8_t answered;
    std::function<Bytes(const MDSFrame& frame, const Bytes& contentID)> reply;
    MDSError expected;
};

using EndingReply = MDSSenderDriverTable<EndingCase>;

// One arrival of the answered frame, no later frame, and a single result even after 30 more
// seconds show the transfer stopped at once with no deadline left behind.
TEST_P(EndingReply, EndsTheTransferWithItsError) {
    const EndingCase& c = GetParam();
    machinedrum.setScript(onFramesOf(c.answered, [&](const MDSFrame& frame, int) {
        return std::vector<Reply>{{c.reply(frame, machinedrum.contentID())}};
    }));
    driver->start(transfer);
    ASSERT_TRUE(runUntilCompleted());

    EXPECT_EQ(results, std::vector<MDSInstallationResult>{c.expected});
    EXPECT_EQ(machinedrum.arrivalsOf(c.answered).size(), 1u);
    EXPECT_EQ(machinedrum.receipts().back().frame.command(), c.answered);
    runFor(30s);
    EXPECT_EQ(results.size(), 1u);
}

Bytes withAcknowledgementByte(const MDSFrame& frame, std::size_t index, std::uint8_t value) {
    // at() throws if the acknowledgement body is shorter than index, so a wrong index fails the
    // case instead of writing past the body.
    return edited(uncommittedAcknowledgement(frame), [&](auto& r) { r.body.at(index) = value; });
}

INSTANTIATE_TEST_SUITE_P(
    MDSSenderDriver, EndingReply,
    ::testing::Values(
        EndingCase{"Reject", header,
                   [](const MDSFrame& f, const Bytes&) { return rejectReply(f, 10, 0x0102).encode(); },
                   MDSError::rejected(10, 258)},
        // Reason 6 names no frame to resend here, so it is a plain rejection.
        EndingCase{"CorruptDataWithoutAFrame", data,
                   [](const MDSFrame& f, const Bytes&) { return rejectReply(f, 6, 0).encode(); },
                   MDSError::rejected(6, 0)},
        EndingCase{"CancelledByTheMachinedrum", data,
                   [](const MDSFrame& f, const Bytes&) { return cancelReply(f).encode(); }, MDSError::cancelled()},
        EndingCase{"UncommittedWithAGeneration", header,
                   [](const MDSFrame& f, const Bytes&) { return withAcknowledgementByte(f, 5, 1); },
                   MDSInstallationError::uncommittedAcknowledgementWithIdentity()},
        EndingCase{"UncommittedWithAContentID", endOfDump,
                   [](const MDSFrame& f, const Bytes&) { return withAcknowledgementByte(f, 13, 0x80); },
                   MDSInstallationError::uncommittedAcknowledgementWithIdentity()},
        EndingCase{"CommittedBeforeEndOfDump", data,
                   [](const MDSFrame& f, const Bytes& id) { return committedAcknowledgement(f, 1, id).encode(); },
                   MDSInstallationError::committedBeforeEndOfDump()},
        EndingCase{"CommittedWithAnotherContentID", endOfDump,
                   [](const MDSFrame& f, const Bytes& id) {
                       // Inverts one byte of the device's content ID so the committed
                       // acknowledgement names a different machine.
                       Bytes other = id;
                       other[7] ^= 0xFF;
                       return committedAcknowledgement(f, 1, other).encode();
                   },
                   MDSInstallationError::committedWithDifferentContentID()},
        EndingCase{"UnknownStatus", header,
                   [](const MDSFrame& f, const Bytes&) { return withAcknowledgementByte(f, 1, 2); },
                   MDSInstallationError::unknownAcknowledgementStatus()}),
    caseName<EndingCase>);

TEST_F(MDSSenderDriverTest, AcknowledgementsArrivingInPiecesAreReassembled) {
    // Every healthy reply is split after its ninth byte, with the second part 1 ms later, so the
    // driver must buffer the first piece rather than discard it.
    machinedrum.setScript([&](const MDSFrame& frame, int) -> std::optional<std::vector<Reply>> {
        std::vector<Reply> replies;
        for (const Reply& whole : machinedrum.healthyReplies(frame)) {
            const auto middle = whole.bytes.begin() + 9;
            replies.push_back({Bytes(whole.bytes.begin(), middle), whole.after});
            replies.push_back({Bytes(middle, whole.bytes.end()), whole.after + 1ms});
        }
        return replies;
    });
    driver->start(transfer);
    ASSERT_TRUE(runUntilCompleted());
    EXPECT_TRUE(std::holds_alternative<MDSInstallation>(results.front()));
    // Three frames in total means no piece caused a resend.
    EXPECT_EQ(machinedrum.receipts().size(), 3u);
}

// A repair request for the current frame has it sent again, once per transfer.
struct RepairCase {
    friend void PrintTo(const RepairCase& c, std::ostream* out) { *out << c.name; }

    std::string name;
    std::uint8_t repaired;
    // When true, the second arrival of the frame is also answered with a repair request, which
    // must end the transfer.
    bool askedTwice;
    // Empty when the installation should succeed after one resend.
    std::optional<MDSError> expected;
};

using RepairRequest = MDSSenderDriverTable<RepairCase>;

TEST_P(RepairRequest, ResendsTheCurrentFrameOnce) {
    const RepairCase& c = GetParam();
    machinedrum.setScript(onFramesOf(c.repaired, [&](const MDSFrame& frame, int receipt) {
        // Requests a repair of the frame that was just sent, naming its own command and sequence.
        if (receipt == 1 || (receipt == 2 && c.askedTwice)) {
            return std::vector<Reply>{{repairRequest(frame, frame.command(), frame.sequence()).encode()}};
        }
        return machinedrum.healthyReplies(frame);
    }));
    driver->start(transfer);
    ASSERT_TRUE(runUntilCompleted());

    // The data frame first arrives 10 ms after the header; the repaired copy follows 10 ms after
    // the first copy.
    const MonotonicInstant first = c.repaired == data ? start + 10ms : start;
    EXPECT_EQ(machinedrum.arrivalsOf(c.repaired), (std::vector<MonotonicInstant>{first, first + 10ms}));
    if (c.expected) {
        EXPECT_EQ(results, std::vector<MDSInstallationResult>{*c.expected});
    } else {
        EXPECT_TRUE(std::holds_alternative<MDSInstallation>(results.front()));
    }
}

INSTANTIATE_TEST_SUITE_P(MDSSenderDriver, RepairRequest,
                         ::testing::Values(RepairCase{"HeaderOnce", header, false, std::nullopt},
                                           RepairCase{"DataOnce", data, false, std::nullopt},
                                           RepairCase{"HeaderTwice", header, true,
                                                      MDSError::rejected(6, 0x01 * 256 + 0x7F)},
                                           RepairCase{"DataTwice", data, true, MDSError::rejected(6, 0x02 * 256 + 0)}),
                         caseName<RepairCase>);

TEST_F(MDSSenderDriverTest, ARepairKeepsTheResendsAlreadySpentOnTheFrame) {
    // Two deadlines pass, then the Machinedrum asks for the header again and
    // falls silent: one more resend is left before the transfer times out.
    machinedrum.setScript(onFramesOf(header, [](const MDSFrame& frame, int receipt) {
        // Arrivals 1 and 2 get no reply, arrival 3 at 4 s gets a repair request, and the repaired
        // copy at 4.010 s gets none again.
        return receipt == 3 ? std::vector<Reply>{{repairRequest(frame, header, 0x7F).encode()}} : std::vector<Reply>{};
    }));
    driver->start(transfer);
    ASSERT_TRUE(runUntilCompleted());
    EXPECT_EQ(machinedrum.arrivalsOf(header),
              (std::vector<MonotonicInstant>{start, start + 2s, start + 4s, start + 4010ms, start + 6010ms}));
    EXPECT_EQ(results, std::vector<MDSInstallationResult>{MDSError::timeout(header, 0x7F)});
    EXPECT_EQ(completedAt, std::vector<MonotonicInstant>{start + 8010ms});
}

TEST_F(MDSSenderDriverTest, ARepairRequestForTheNextFrameCountsTheDataFrameAsTakenAndSpendsTheNextFramesRepair) {
    transfer = fourPacketTransfer();
    const auto& frames = transfer.frames();
    const std::int64_t headerBytes = static_cast<std::int64_t>(frames[0].bytes().size());
    const std::int64_t firstDataBytes = static_cast<std::int64_t>(frames[1].bytes().size());
    // The four-packet transfer goes through the raw script so individual data sequences can be
    // answered; header and End of Dump get healthy replies.
    machinedrum.setScript([&](const MDSFrame& frame, int receipt) -> std::optional<std::vector<Reply>> {
        if (frame.command() != data) {
            return std::nullopt;
        }
        if (frame.sequence() == 0) { // took packet 0, asks for packet 1 in its place
            return std::vector<Reply>{{repairRequest(frame, data, 1).encode()}};
        }
        if (frame.sequence() == 1 && receipt == 1) { // packet 1 arrived damaged
            return std::vector<Reply>{{repairRequest(frame, data, 1).encode()}};
        }
        return std::nullopt;
    });
    driver->start(transfer);
    ASSERT_TRUE(runUntilCompleted());

    // Packet 0 went once, packet 1 followed without an acknowledgement of packet 0...
    EXPECT_EQ(machinedrum.commandsReceived(), (std::vector<std::uint8_t>{header, data, data}));
    EXPECT_EQ(machinedrum.receipts()[2].frame.sequence(), 1);
    // Progress counts the header and packet 0 as sent, even though packet 0 was never
    // acknowledged.
    EXPECT_EQ(progress.back(), (MDSSenderProgress{headerBytes + firstDataBytes, transfer.wireByteCount(), false}));
    // ...but that request used up packet 1's one repair, so its first real
    // repair request ends the transfer instead of a resend.
    EXPECT_EQ(results, std::vector<MDSInstallationResult>{MDSError::rejected(6, 0x02 * 256 + 1)});
}

TEST_F(MDSSenderDriverTest, ARepairRequestForThePacketAfterTheLastGoesOnToTheEndOfDump) {
    // Every data frame is answered with a request for End of Dump sequence 1; for this transfer
    // that is the frame after the last data frame.
    machinedrum.setScript(onFramesOf(data, [](const MDSFrame& frame, int) {
        return std::vector<Reply>{{repairRequest(frame, endOfDump, 1).encode()}};
    }));
    driver->start(transfer);
    ASSERT_TRUE(runUntilCompleted());
    EXPECT_EQ(machinedrum.commandsReceived(), (std::vector<std::uint8_t>{header, data, endOfDump}));
    EXPECT_EQ(results, installedAs(SimulatedMachinedrum::storedGeneration));
    // Progress still reaches the full 553 bytes.
    EXPECT_EQ(progress.back(), (MDSSenderProgress{553, 553, false}));
}

MDSFrame cancelFrameFor(const MDSFrame& frame) {
    // The expected cancel frame keeps the frame's transaction, slot, sequence and device, and its
    // body is the cancelled frame's command followed by 0.
    return MDSFrame::encode(MDSCommand::cancel, frame.transaction(), frame.slot(), frame.sequence(),
                            Bytes{frame.command(), 0}, frame.device());
}

TEST_F(MDSSenderDriverTest, CancelBeforeTheFirstSendSendsNothing) {
    driver->start(transfer);
    // Called before any queue runs, so the worker never sends the header.
    driver->cancel(true);
    ASSERT_TRUE(runUntilCompleted());
    EXPECT_EQ(results, std::vector<MDSInstallationResult>{MDSError::cancelled()});
    // No frame left the driver, but the transport's own cancellation ran once.
    EXPECT_TRUE(wire->sentMessages().empty());
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(wire->cancellationCount(), 1);
}

class CancelAfterASend : public MDSSenderDriverTable<bool> {};

TEST_P(CancelAfterASend, TellsTheMachinedrumOnlyWhenAskedAndEndsOnce) {
    const bool notifyReceiver = GetParam();
    // Data frames go unanswered, so the transfer is waiting on the data frame's deadline when the
    // cancel arrives.
    machinedrum.setScript(onFramesOf(data, [](const MDSFrame&, int) { return std::vector<Reply>{}; }));
    driver->start(transfer);
    runUntilReceived(2);
    // The argument decides whether a cancel frame is sent to the Machinedrum.
    driver->cancel(notifyReceiver);
    driver->cancel(true); // a second cancel does nothing
    ASSERT_TRUE(runUntilCompleted());

    EXPECT_EQ(results, std::vector<MDSInstallationResult>{MDSError::cancelled()});
    EXPECT_EQ(wire->cancellationCount(), 1);
    const MDSFrame sentData = machinedrum.receipts()[1].frame;
    EXPECT_EQ(cancelFramesSent(),
              notifyReceiver ? std::vector<Bytes>{cancelFrameFor(sentData).bytes()} : std::vector<Bytes>{});
    runFor(30s); // the deadline of the data frame is gone
    // When notifying, the only third receipt is the cancel frame; no resend of the data frame
    // follows.
    EXPECT_EQ(machinedrum.receipts().size(), notifyReceiver ? 3u : 2u);
    EXPECT_EQ(results.size(), 1u);
    // The transport's cancellation count stays at 1 below, so a cancel after the end reaches
    // nothing.
    driver->cancel(true); // after the end: nothing
    runFor(1s);
    EXPECT_EQ(wire->cancellationCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(MDSSenderDriver, CancelAfterASend, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Notifying" : "Silent"; });

// While a cancel is pending only the news that the machine is stored counts:
// a reply queued before the cancel is handled after the cancel was requested.
struct PendingCancelCase {
    friend void PrintTo(const PendingCancelCase& c, std::ostream* out) { *out << c.name; }

    std::string name;
    std::function<Bytes(const MDSFrame& endOfDump, const Bytes& contentID)> reply;
    bool installed;
};

using ReplyBeforeCancel = MDSSenderDriverTable<PendingCancelCase>;

TEST_P(ReplyBeforeCancel, OnlyACommitOvertakesTheCancel) {
    // End of Dump goes unanswered, so only the reply injected below can end the wait.
    machinedrum.setScript(onFramesOf(endOfDump, [](const MDSFrame&, int) { return std::vector<Reply>{}; }));
    driver->start(transfer);
    runUntilReceived(3);
    const MDSFrame sentEndOfDump = machinedrum.receipts()[2].frame;
    // The reply is handed to the driver before cancel and before the queues run, so both are
    // pending when the worker next runs.
    driver->receive(GetParam().reply(sentEndOfDump, machinedrum.contentID()));
    driver->cancel(true);
    ASSERT_TRUE(runUntilCompleted());

    if (GetParam().installed) {
        // A commit wins over the pending cancel: the generation comes from the injected reply, 42,
        // and no cancel frame is sent.
        EXPECT_EQ(results, installedAs(42));
        EXPECT_TRUE(cancelFramesSent().empty());
    } else {
        EXPECT_EQ(results, std::vector<MDSInstallationResult>{MDSError::cancelled()});
        EXPECT_EQ(cancelFramesSent(), std::vector<Bytes>{cancelFrameFor(sentEndOfDump).bytes()});
    }
}

INSTANTIATE_TEST_SUITE_P(
    MDSSenderDriver, ReplyBeforeCancel,
    ::testing::Values(
        PendingCancelCase{
            "Commit", [](const MDSFrame& f, const Bytes& id) { return committedAcknowledgement(f, 42, id).encode(); },
            true},
        PendingCancelCase{"Reject", [](const MDSFrame& f, const Bytes&) { return rejectReply(f, 12, 0).encode(); },
                          false},
        PendingCancelCase{"CancelReply", [](const MDSFrame& f, const Bytes&) { return cancelReply(f).encode(); },
                          false},
        PendingCancelCase{"Wait", [](const MDSFrame& f, const Bytes&) { return waitReply(f).encode(); }, false}),
    caseName<PendingCancelCase>);

TEST_F(MDSSenderDriverTest, ACancelThatCannotReachTheTransportEndsWithItsFailure) {
    // Both cases run in one fixture, so results are cleared and the receipt target is the running
    // total plus one.
    struct Case {
        const char* name;
        bool cancelFails;
        bool cancelFrameFails;
    };
    // A transport error built from a CoreMIDI call name and status; its text becomes the expected
    // error.
    const MIDITransportError unplugged = MIDITransportError::coreMIDI("MIDIFlushOutput", -10830);
    for (const Case& c : {Case{"flush", true, false}, Case{"cancel frame", false, true}}) {
        SCOPED_TRACE(c.name);
        results.clear();
        // Either the transport's cancellation fails, or every frame whose command is cancel fails
        // to send; nothing else is faulted.
        transport->setCancelFailure(c.cancelFails ? std::optional(unplugged) : std::nullopt);
        transport->setSendFault([&](const Bytes& message) -> std::optional<MIDITransportError> {
            return c.cancelFrameFails && MDSFrame(message).command() == MDSCommand::cancel ? std::optional(unplugged)
                                                                                           : std::nullopt;
        });
        // The same driver starts again in the second pass, so a transfer ended by a transport
        // error leaves it able to start another.
        driver->start(transfer);
        runUntilReceived(machinedrum.receipts().size() + 1);
        driver->cancel(true);
        ASSERT_TRUE(runUntilCompleted());
        EXPECT_EQ(results, std::vector<MDSInstallationResult>{MDSError::transport(unplugged.what())});
        // A failed cancel frame never reaches the wire, so the device hears none.
        EXPECT_TRUE(cancelFramesSent().empty());
    }
}

TEST_F(MDSSenderDriverTest, ASendFailureEndsTheTransferWithTheTransportsText) {
    // With no output selected the header send fails at once.
    wire->selectOutput(std::nullopt);
    driver->start(transfer);
    ASSERT_TRUE(runUntilCompleted());
    EXPECT_EQ(results,
              std::vector<MDSInstallationResult>{MDSError::transport(MIDITransportError::noOutputSelected().what())});
    // Only the report made before the header; the failed send reports no progress.
    EXPECT_EQ(progress, (std::vector<MDSSenderProgress>{{0, 553, false}}));
}

// The Machinedrum waits for the rest of a machine it has begun to take, so
// letting go of the driver must not leave it waiting.
TEST_F(MDSSenderDriverTest, ADriverReleasedRightAfterCancelStillSendsTheCancelFrameAndReports) {
    // The header goes unanswered, so the driver is still waiting on it when released.
    machinedrum.setScript(onFramesOf(header, [](const MDSFrame&, int) { return std::vector<Reply>{}; }));
    driver->start(transfer);
    runUntilReceived(1);
    const MDSFrame sentHeader = machinedrum.receipts()[0].frame;
    driver->cancel(true);
    // The fixture's callbacks still record the result, since they capture the fixture rather than
    // the driver.
    driver.reset();
    ASSERT_TRUE(runUntilCompleted());
    EXPECT_EQ(results, std::vector<MDSInstallationResult>{MDSError::cancelled()});
    EXPECT_EQ(cancelFramesSent(), std::vector<Bytes>{cancelFrameFor(sentHeader).bytes()});
}

TEST_F(MDSSenderDriverTest, DestroyingARunningDriverSendsTheCancelFrameWithoutAReport) {
    // The data frame goes unanswered, so a deadline is pending when the driver is destroyed.
    machinedrum.setScript(onFramesOf(data, [](const MDSFrame&, int) { return std::vector<Reply>{}; }));
    driver->start(transfer);
    runUntilReceived(2);
    const MDSFrame sentData = machinedrum.receipts()[1].frame;
    driver.reset();
    // Thirty seconds pass the data frame's deadline; the third receipt must be the cancel frame,
    // not a resend.
    runFor(30s);
    EXPECT_EQ(cancelFramesSent(), std::vector<Bytes>{cancelFrameFor(sentData).bytes()});
    EXPECT_EQ(machinedrum.receipts().size(), 3u); // no resend after the deadline
    EXPECT_TRUE(results.empty());
}

TEST_F(MDSSenderDriverTest, DestroyingADriverThatSentNothingSendsNothing) {
    driver->start(transfer);
    driver.reset(); // before the worker sent the header
    runFor(30s);
    // A driver that never started is made and destroyed too, and must send nothing either.
    auto idle = makeDriver();
    idle.reset();
    runFor(1s);
    EXPECT_TRUE(wire->sentMessages().empty());
    EXPECT_TRUE(results.empty());
}

TEST_F(MDSSenderDriverTest, StartWhileATransferRunsFailsAndTheRunningOneGoesOn) {
    driver->start(transfer, 100);
    // The refused start throws, and the transfer already running keeps transaction 100 on every
    // frame.
    EXPECT_THROWS_ERROR(driver->start(transfer, 200), MDSInstallationError::anotherTransferActive());
    ASSERT_TRUE(runUntilCompleted());
    EXPECT_TRUE(std::holds_alternative<MDSInstallation>(results.front()));
    for (const auto& receipt : machinedrum.receipts()) {
        EXPECT_EQ(receipt.frame.transaction(), 100);
    }
}

TEST_F(MDSSenderDriverTest, StartWithATransactionOutOfRangeFailsAndLeavesTheDriverIdle) {
    // 16384 is one past the largest transaction; the refusal happens before any worker task is
    // queued.
    EXPECT_THROWS_ERROR(driver->start(transfer, 16'384), MDSError::invalid("transport field outside its range"));
    runFor(10s);
    EXPECT_TRUE(wire->sentMessages().empty());
    // With nothing running, cancel must not reach the transport.
    driver->cancel(true); // nothing runs
    EXPECT_EQ(wire->cancellationCount(), 0);

    // The largest transaction, 16383, is accepted.
    driver->start(transfer, 16'383);
    ASSERT_TRUE(runUntilCompleted());
    EXPECT_TRUE(std::holds_alternative<MDSInstallation>(results.front()));
}

TEST_F(MDSSenderDriverTest, ADriverRunsOneTransferAfterAnother) {
    driver->start(transfer);
    ASSERT_TRUE(runUntilCompleted());
    driver->start(transfer);
    // The second transfer is numbered by the driver again but installs the same content, so both
    // results are equal; three frames each make six receipts.
    ASSERT_TRUE(runUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(machinedrum.receipts().size(), 6u);
}

std::uint16_t plus(std::uint16_t transaction, int step) {
    // Adds step and wraps modulo the transaction limit, e.g. 16383 plus 1 gives 0 when the limit
    // is 16384.
    return static_cast<std::uint16_t>((transaction + step) % MDSFrame::transactionLimit);
}

TEST_F(MDSSenderDriverTest, DriversTakeConsecutiveTransactionsSkippingTheOneInTheFileAndFailedStartsTakeNone) {
    // Reads the transaction of the most recent frame the device received, whichever driver sent
    // it.
    const auto transactionSent = [&] { return machinedrum.receipts().back().frame.transaction(); };
    driver->start(transfer);
    runUntilReceived(1);
    const std::uint16_t first = transactionSent();

    // The next identifier is the one this file carries: it is skipped.
    auto second = makeDriver();
    // A file that already carries the next number, so the second driver must skip it and take
    // first + 2.
    const MDSTransfer carryingNext = smallTransfer(plus(first, 1));
    second->start(carryingNext);
    runUntilReceived(2);
    EXPECT_EQ(transactionSent(), plus(first, 2));

    // Refused starts leave the counter where it is.
    EXPECT_THROWS_ERROR(second->start(transfer), MDSInstallationError::anotherTransferActive());
    auto third = makeDriver();
    EXPECT_THROWS_ERROR(third->start(transfer, 16'384), MDSError::invalid("transport field outside its range"));
    // Only this start succeeds for the third driver, so the counter moves once past first + 2.
    third->start(smallTransfer(first));
    runUntilReceived(3);
    EXPECT_EQ(transactionSent(), plus(first, 3));
}

TEST(MDSTransactionIDs, FollowsTheLastIdentifierModulo16384AndSkipsTheStoredOne) {
    struct Case {
        std::uint16_t last;
        std::uint16_t stored;
        std::uint16_t expected;
    };
    // Each case traced: after 5 the next is 6, or 7 when 6 is the stored one; after 16383 it wraps
    // to 0, or to 1 when 0 is stored; after 16382 it is 16383, or 0 when 16383 is stored.
    const Case cases[] = {
        {5, 0x1234, 6}, {5, 6, 7}, {16'383, 100, 0}, {16'383, 0, 1}, {16'382, 16'383, 0}, {16'382, 0, 16'383},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MDSTransactionIDs::following(c.last, c.stored), c.expected) << c.last << " " << c.stored;
    }
}

TEST(MDSTransactionIDs, AssignsEncodedTransfersAndRemembersTheLastIdentifier) {
    // Starts from 16383, so the next number wraps to 0; the transfer stores 0, so the first
    // assignment skips to 1.
    MDSTransactionIDs ids(16'383);
    const MDSTransfer transfer = smallTransfer(0);
    EXPECT_EQ(ids.assign(transfer), transfer.withTransaction(1));
    EXPECT_EQ(ids.last(), 1);
    EXPECT_EQ(ids.assign(transfer), transfer.withTransaction(2));
    // The shared counter is only checked to stay within range, since other tests in the process
    // also advance it.
    EXPECT_LT(MDSTransactionIDs::shared().last(), MDSFrame::transactionLimit);
}

} // namespace
} // namespace q7
