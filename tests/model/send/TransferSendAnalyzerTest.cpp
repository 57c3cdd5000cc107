/*
 * Checks how TransferSendAnalyzer classifies an item from its kind and bytes. It looks at the
 * chosen send method, the wire workload used for progress, the message count and any DigiPRO frame
 * metadata. SysEx inputs are built by joining whole messages, so the expected workload can be
 * computed from the same joined bytes. Cases cover audio with and without conversion data,
 * unsupported kinds, raw families, parse failures, machine files, SDS dumps and an incomplete
 * backup.
 */
#include "model/send/TransferSendAnalyzer.hpp"
#include "model/support/ItemFixtures.hpp"

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

using Kind = TransferSendMethod::Kind;

// Analyzes the joined messages as a SysEx item, with the final flag false as in every SysEx case
// here.
TransferSendAnalysis sysEx(const std::vector<Bytes>& messages) {
    return TransferSendAnalyzer::analyze(TransferItem::Kind::sysEx, joined(messages), false);
}

// Builds a nine-byte SysEx message with the product byte at index 4 and the marker byte at index
// 6; the firmware cases vary only these two.
Bytes firmwareMessage(std::uint8_t product, std::uint8_t marker) {
    return {0xF0, 0x00, 0x20, 0x3C, product, 0x00, marker, 0x01, 0xF7};
}

TEST(TransferSendAnalyzer, AudioAndOtherKinds) {
    // An empty buffer is enough for a wav: with the flag true the method is audioSDS and no
    // messages are counted, while an aiff with the flag false is invalid and names the missing
    // conversion data.
    const auto audio = TransferSendAnalyzer::analyze(TransferItem::Kind::wav, {}, true);
    EXPECT_EQ(audio.sendMethod.kind, Kind::audioSDS);
    EXPECT_EQ(audio.wireWorkload, TransferWireWorkload::audioSDS());
    EXPECT_EQ(audio.messageCount, 0);

    const auto lost = TransferSendAnalyzer::analyze(TransferItem::Kind::aiff, {}, false);
    EXPECT_EQ(lost.sendMethod, TransferSendMethod::invalid("the audio conversion data is unavailable; re-import the file"));
    EXPECT_EQ(lost.wireWorkload, TransferWireWorkload::unavailable());

    // Even a valid DigiPRO message is not sent for project or unknown kinds, and no messages are
    // counted.
    const Bytes anything = joined({digiPROMessage(1)});
    for (const auto kind : {TransferItem::Kind::project, TransferItem::Kind::unknown}) {
        const auto analysis = TransferSendAnalyzer::analyze(kind, anything, false);
        EXPECT_EQ(analysis.sendMethod.kind, Kind::unsupported);
        EXPECT_EQ(analysis.wireWorkload, TransferWireWorkload::unavailable());
        EXPECT_EQ(analysis.messageCount, 0);
    }
}

TEST(TransferSendAnalyzer, RawMethodsByFamily) {
    const Bytes monomachineRecord = fixtures::record(MonomachineRecordKey{MonomachineDumpCommand::kit, 3});
    struct Case {
        std::string name;
        std::vector<Bytes> messages;
        Kind method;
        std::size_t frames;
    };
    // Firmware is chosen here only for two messages of one product that end with the 0x7F marker;
    // a single such message, a reversed pair or mixed products fall back to rawElektronData. Only
    // an all-DigiPRO file yields rawDigiPRO with frame metadata, and mixing in a dump message
    // makes it generic with no frames.
    const Case cases[] = {
        {"three waveforms", {digiPROMessage(3), digiPROMessage(9), digiPROMessage(4)}, Kind::rawDigiPRO, 3},
        {"a waveform and a dump message", {digiPROMessage(3), monomachineRecord}, Kind::rawGenericSysEx, 0},
        {"firmware", {firmwareMessage(2, 0x7E), firmwareMessage(2, 0x7F)}, Kind::rawFirmware, 0},
        {"one firmware-like message", {firmwareMessage(2, 0x7F)}, Kind::rawElektronData, 0},
        {"end marker not last", {firmwareMessage(2, 0x7F), firmwareMessage(2, 0x7E)}, Kind::rawElektronData, 0},
        {"two products", {firmwareMessage(2, 0x7E), firmwareMessage(3, 0x7F)}, Kind::rawElektronData, 0},
        {"unknown product byte", {firmwareMessage(4, 0x01)}, Kind::rawGenericSysEx, 0},
        {"universal messages", {fixtures::noteOnLikeSysEx}, Kind::rawGenericSysEx, 0},
        {"a TurboMIDI frame", {turboQuery()}, Kind::rawGenericSysEx, 0},
    };
    for (const Case& c : cases) {
        const auto analysis = sysEx(c.messages);
        EXPECT_EQ(analysis.sendMethod.kind, c.method) << c.name;
        EXPECT_EQ(analysis.digiPROFrames.size(), c.frames) << c.name;
        EXPECT_EQ(analysis.messageCount, static_cast<std::int64_t>(c.messages.size())) << c.name;
        // Every raw method reports its workload as the plain byte length of the joined messages.
        EXPECT_EQ(analysis.wireWorkload, TransferWireWorkload::rawSysEx(static_cast<std::int64_t>(joined(c.messages).size())))
            << c.name;
    }
    const auto waveforms = sysEx({digiPROMessage(3, "SAW1"), digiPROMessage(9, "SQR2")});
    // Frame metadata keeps each waveform's slot number and name in file order.
    EXPECT_EQ(waveforms.digiPROFrames, (std::vector<DigiPROFrameMetadata>{{3, "SAW1"}, {9, "SQR2"}}));
}

TEST(TransferSendAnalyzer, AFileWithoutMessagesCannotBeSent) {
    // The file parser refuses a file that holds no complete message.
    const auto analysis = TransferSendAnalyzer::analyze(TransferItem::Kind::sysEx, Bytes{' ', '\n'}, false);
    EXPECT_EQ(analysis.sendMethod, TransferSendMethod::invalid("Input ended before the SysEx message was terminated."));
    EXPECT_EQ(analysis.wireWorkload, TransferWireWorkload::unavailable());
    EXPECT_EQ(analysis.messageCount, 0);
}

// Flipping one bit inside the third message breaks it. The reason counts every message in the
// file, not only DigiPRO ones, so it names message 3. The count still reflects all three messages,
// unlike the parse failures, where it is zero.
TEST(TransferSendAnalyzer, ABrokenDigiPROMessageIsNamedByItsPositionInTheFile) {
    Bytes broken = digiPROMessage(5);
    broken[20] ^= 0x01;
    const auto analysis = sysEx({fixtures::noteOnLikeSysEx, fixtures::noteOnLikeSysEx, broken});
    ASSERT_EQ(analysis.sendMethod.kind, Kind::invalid);
    EXPECT_EQ(analysis.sendMethod.reason.rfind("DigiPRO message 3 failed validation: ", 0), 0u)
        << analysis.sendMethod.reason;
    EXPECT_TRUE(analysis.sendMethod.reason.ends_with(" Replace or re-export the file"));
    EXPECT_EQ(analysis.wireWorkload, TransferWireWorkload::unavailable());
    EXPECT_EQ(analysis.messageCount, 3);
}

TEST(TransferSendAnalyzer, UnparseableFilesAreInvalidWithNoMessages) {
    const auto analysis = TransferSendAnalyzer::analyze(TransferItem::Kind::sysEx, Bytes{0xF0, 0x01, 0x02}, false);
    EXPECT_EQ(analysis.sendMethod.kind, Kind::invalid);
    EXPECT_FALSE(analysis.sendMethod.reason.empty());
    EXPECT_EQ(analysis.messageCount, 0);
}

// A machine file decided by the MDS rule gets the default framing's slot and a workload of its
// total byte length. Appending an SDS dump makes the whole file invalid, with no messages counted.
TEST(TransferSendAnalyzer, MachinesAreDecidedByTheMDSRuleAlone) {
    std::vector<Bytes> messages = mdsMachine();
    const auto machine = sysEx(messages);
    ASSERT_EQ(machine.sendMethod.kind, Kind::mdsFile) << machine.sendMethod.textualForm();
    EXPECT_EQ(machine.sendMethod.slots, std::vector<std::uint8_t>{MDSFraming{}.slot});
    EXPECT_EQ(machine.wireWorkload, TransferWireWorkload::mdsFile({static_cast<std::int64_t>(joined(messages).size())}));

    const std::vector<Bytes> sds = sdsDump();
    messages.insert(messages.end(), sds.begin(), sds.end());
    const auto mixed = sysEx(messages);
    EXPECT_EQ(mixed.sendMethod.kind, Kind::invalid) << "a machine file holds nothing else";
    EXPECT_EQ(mixed.messageCount, 0);
}

// The SDS workload pairs the 100 passed to sdsDump with the dump's byte length. Removing the
// fourth message of a standard Machinedrum bank makes the backup invalid with the fixed reason
// prefix, while every remaining message is still counted.
TEST(TransferSendAnalyzer, SDSDumpsAndBrokenBackups) {
    const std::vector<Bytes> dump = sdsDump(100);
    const auto sds = sysEx(dump);
    ASSERT_EQ(sds.sendMethod, TransferSendMethod::sdsFile(1));
    EXPECT_EQ(sds.wireWorkload,
              TransferWireWorkload::sdsFile({{100, static_cast<std::int64_t>(joined(dump).size())}}));

    auto backup = fixtures::bank(MachinedrumBankProfile::standard);
    backup.erase(backup.begin() + 3);
    const auto incomplete = sysEx(backup);
    ASSERT_EQ(incomplete.sendMethod.kind, Kind::invalid);
    EXPECT_EQ(incomplete.sendMethod.reason.rfind("Machinedrum backup incomplete: ", 0), 0u);
    EXPECT_EQ(incomplete.messageCount, static_cast<std::int64_t>(backup.size()));
}

} // namespace
} // namespace q7::testing
