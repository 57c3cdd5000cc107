/*
 * Checks how transfer items are classified and shown through AppModel and TransferItem: which
 * device family a list of SysEx messages points to, the file-info text built from a send method or
 * from DigiPRO frames, the display strings and parsers for kinds, devices, loop and stereo modes,
 * and the TurboMIDI status texts under several user locales. The tests share no state, and each
 * table row is checked on its own.
 */
#include "model/state/AppModel.hpp"
#include "model/support/ItemFixtures.hpp"
#include "support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

namespace q7::testing {
namespace {

using Device = TransferItem::Device;

// The rows cover the rules device() keeps. An empty list, or only a message that is not Elektron,
// gives unknown. A non-Elektron message among Machinedrum ones is ignored. A sample-name message
// does not change a Machinedrum result. Messages of two families give multiple.
TEST(TransferItemDevice, ClassifiesMessagesByElektronFamily) {
    // Both records use the kit command with the same number 3, so their rows differ only by
    // family.
    const Bytes machinedrumRecord = fixtures::record(MachinedrumRecordKey{MachinedrumDumpCommand::kit, 3});
    const Bytes monomachineRecord = fixtures::record(MonomachineRecordKey{MonomachineDumpCommand::kit, 3});
    struct Case {
        std::string name;
        std::vector<Bytes> messages;
        Device expected;
    };
    const Case cases[] = {
        {"nothing", {}, Device::unknown},
        {"not Elektron", {fixtures::noteOnLikeSysEx}, Device::unknown},
        {"Machinedrum with a sample name", {machinedrumRecord, sps1UWName()}, Device::machinedrum},
        {"Machinedrum, name and a Monomachine message", {machinedrumRecord, sps1UWName(), monomachineRecord},
         Device::multiple},
        {"a TurboMIDI frame", {turboQuery()}, Device::tm1},
        {"a DigiPRO waveform", {digiPROMessage(3)}, Device::monomachine},
        {"a non-Elektron message among Machinedrum ones", {fixtures::noteOnLikeSysEx, machinedrumRecord},
         Device::machinedrum},
        {"other products", {{0xF0, 0x00, 0x20, 0x3C, 0x07, 0x00, 0x01, 0xF7}}, Device::analogRytm},
    };
    // Each row's name is streamed into the failure message, so a failing row can be told apart
    // inside the loop.
    for (const Case& c : cases) {
        EXPECT_EQ(AppModel::device(c.messages), c.expected) << c.name;
    }
}

// fileInfoDetail puts a description of the method or frames before the item's detail. An item with
// neither gives the detail alone.
TEST(TransferItemDetail, FileInfoByMethodAndFrames) {
    TransferItem mds;
    // Slots 0 and 5 show as U01 and U06: wire slots are written one-based with two digits.
    mds.sendMethod = TransferSendMethod::mdsFile({0, 5});
    mds.detail = "2 messages";
    EXPECT_EQ(mds.fileInfoDetail(),
              "MDS v1 machine \u2022 Wire slots: U01, U06 \u2022 Sent sequentially using the MDS handshake setting. "
              "Prepare MACHINE MGR to receive; batches require X.20 B or later. The receiver chooses storage slots. "
              "2 messages");

    TransferItem digiPRO;
    digiPRO.digiPROFrames = {{12, "SAW1"}};
    digiPRO.detail = "1 message";
    EXPECT_EQ(digiPRO.fileInfoDetail(),
              "DigiPRO waveform \u2022 Position 12 \u2022 Name SAW1 \u2022 Valid checksum. 1 message");

    // An invalid method's reason goes before the detail, joined by a space. It is left out when
    // the detail already contains it.
    TransferItem invalid;
    invalid.sendMethod = TransferSendMethod::invalid("broken");
    invalid.detail = "3 messages";
    EXPECT_EQ(invalid.fileInfoDetail(), "broken 3 messages");
    invalid.detail = "3 messages; broken";
    EXPECT_EQ(invalid.fileInfoDetail(), "3 messages; broken") << "a reason already in the detail is not repeated";

    TransferItem plain;
    plain.detail = "48,000 Hz";
    EXPECT_EQ(plain.fileInfoDetail(), "48,000 Hz");
}

// The parsers accept only the exact display strings, so lower-case "right" does not parse, while
// "Right" gives the right channel.
TEST(TransferItemKinds, RawValuesAndAudio) {
    EXPECT_EQ(rawValue(TransferItem::Kind::project), "Q7");
    EXPECT_EQ(rawValue(TransferItem::Kind::unknown), "-");
    EXPECT_EQ(rawValue(Device::notApplicable), "\u2014");
    EXPECT_EQ(rawValue(Device::analogFour), "Analog Four");
    EXPECT_EQ(rawValue(TransferItem::LoopMode::file), "Loop:File");
    EXPECT_EQ(rawValue(TransferItem::StereoMode::mix), "L + R");
    EXPECT_EQ(transferItemLoopMode("Loop Off"), TransferItem::LoopMode::forceOff);
    EXPECT_EQ(transferItemStereoMode("Right"), TransferItem::StereoMode::right);
    EXPECT_FALSE(transferItemStereoMode("right"));
    // Project, unknown and SysEx items are not audio kinds; aiff is.
    for (const auto kind : {TransferItem::Kind::project, TransferItem::Kind::unknown, TransferItem::Kind::sysEx}) {
        EXPECT_FALSE(TransferItem::isAudioKind(kind));
    }
    EXPECT_TRUE(TransferItem::isAudioKind(TransferItem::Kind::aiff));
}

// Only the multiplier follows the locale's decimal separator; the words stay English. For example,
// 13.3 becomes "13,3x" under de_DE. Legacy and x1 both read as normal MIDI at 1x. Whole
// multipliers such as 20x carry no decimal part in any locale.
TEST(TransferItemTurbo, StatusTextsWriteTheMultiplierInTheUsersNumberFormat) {
    struct Case {
        const char* locale;
        TurboSpeed speed;
        std::string status;
        std::string activation;
    };
    const Case cases[] = {
        {"en_US", TurboSpeed::legacy, "1x", "Normal MIDI active at 1x"},
        {"en_US", TurboSpeed::x1, "1x", "Normal MIDI active at 1x"},
        {"en_US", TurboSpeed::x2, "2x", "Turbo active at 2x"},
        {"en_US", TurboSpeed::x3Point3, "3.3x", "Turbo active at 3.3x"},
        {"en_US", TurboSpeed::x6Point7, "6.7x", "Turbo active at 6.7x"},
        {"en_US", TurboSpeed::x13Point3, "13.3x", "Turbo active at 13.3x"},
        {"en_US", TurboSpeed::x20, "20x", "Turbo active at 20x"},
        {"de_DE", TurboSpeed::legacy, "1x", "Normal MIDI active at 1x"},
        {"de_DE", TurboSpeed::x13Point3, "13,3x", "Turbo active at 13,3x"},
        {"de_DE", TurboSpeed::x6Point7, "6,7x", "Turbo active at 6,7x"},
        {"de_DE", TurboSpeed::x20, "20x", "Turbo active at 20x"},
        {"fr_FR", TurboSpeed::x3Point3, "3,3x", "Turbo active at 3,3x"},
        // The C and POSIX locales write as English does.
        {"en_US_POSIX", TurboSpeed::x13Point3, "13.3x", "Turbo active at 13.3x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale + std::string(" ") + c.status);
        // The locale object lives for one loop iteration, so each row's checks run under that
        // row's locale.
        const testing_support::UserLocale locale(c.locale);
        EXPECT_EQ(AppModel::turboStatusFor(c.speed), c.status);
        EXPECT_EQ(AppModel::turboActivationStatus(c.speed), c.activation);
    }
}

} // namespace
} // namespace q7::testing
