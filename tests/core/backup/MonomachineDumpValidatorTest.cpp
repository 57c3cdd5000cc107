/*
 * Checks the Monomachine dump validator, which reads the same header and trailer layout as the
 * Machinedrum one. It calculates two checksums, one with the position and one without, and accepts
 * a stored checksum that equals either. For a list, it first infers a stock or EMS profile from
 * the capture. That profile sets the expected count and the missing, duplicate and out-of-range
 * counts. Warnings close with their own sentence.
 */
#include "ElektronDumpFixtures.hpp"

#include "core/backup/MonomachineDumpValidator.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace q7 {
namespace {

using Command = MonomachineDumpCommand;
using fixtures::ChecksumForm;
using fixtures::dumpRecord;
using fixtures::record;

MonomachineRecordKey key(Command command, std::uint8_t position) {
    return {command, position};
}

// The 15-byte records have position 9 and no data. The sum with the position is 9 and the
// payload-only sum is 0, so a stored 9 or 0 passes and 8 matches neither.
TEST(MonomachineDumpValidator, AcceptsEitherChecksumForm) {
    const struct {
        const char* name;
        Bytes message;
        bool isValid;
    } cases[] = {
        {"sum with the position", record(key(Command::kit, 9), 0, ChecksumForm::includingPosition), true},
        {"sum without the position", record(key(Command::kit, 9), 0, ChecksumForm::payloadOnly), true},
        {"15 bytes, checksum is the position",
         {0xF0, 0x00, 0x20, 0x3C, 0x03, 0x00, 0x52, 0x01, 0x01, 0x09, 0x00, 0x09, 0x00, 0x05, 0xF7}, true},
        {"15 bytes, checksum 0",
         {0xF0, 0x00, 0x20, 0x3C, 0x03, 0x00, 0x52, 0x01, 0x01, 0x09, 0x00, 0x00, 0x00, 0x05, 0xF7}, true},
        {"15 bytes, checksum neither",
         {0xF0, 0x00, 0x20, 0x3C, 0x03, 0x00, 0x52, 0x01, 0x01, 0x09, 0x00, 0x08, 0x00, 0x05, 0xF7}, false},
        {"damaged data", fixtures::damaged(record(key(Command::kit, 9))), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto validation = MonomachineDumpValidator::validate(c.message);
        ASSERT_TRUE(validation);
        EXPECT_EQ(validation->isValid(), c.isValid);
    }
}

TEST(MonomachineDumpValidator, ReadsBothCalculatedChecksums) {
    // kit 9: data 02 09 2A
    const auto validation = MonomachineDumpValidator::validate(record(key(Command::kit, 9)));
    // 53 is the data alone (0x02 + 0x09 + 0x2A = 2 + 9 + 42), and 62 adds the position 9. Both
    // lengths are the 18-byte size less 10.
    EXPECT_EQ(validation, (MonomachineDumpValidation{Command::kit, 9, 18, 62, 62, 53, 8, 8, true}));
    // With device byte 0x7F and only seven bytes, the message is still recognized as a song
    // without a position, and its length is 7 - 10 = -3.
    const Bytes seven{0xF0, 0x00, 0x20, 0x3C, 0x03, 0x7F, 0x69};
    EXPECT_EQ(MonomachineDumpValidator::validate(seven),
              (MonomachineDumpValidation{Command::song, std::nullopt, 7, std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, -3, false}));
    // A Machinedrum record and the EMS bank extension message are both refused as Monomachine
    // records.
    EXPECT_FALSE(MonomachineDumpValidator::validate(fixtures::record(MachinedrumRecordKey{})));
    EXPECT_FALSE(MonomachineDumpValidator::validate(fixtures::emsBankExtension()));
}

// Positions 0 to 11 of every command fit both banks, so no profile is inferred. A song at 12 or
// above picks stock alongside the full set, but not next to just one kit and one pattern. A
// complete extension message picks EMS even over a song at 20, and without its closing F7 it
// counts for nothing.
TEST(MonomachineDumpValidator, InfersTheBankFromTheCapture) {
    std::vector<Bytes> allCommandsUpToSong11;
    for (const auto command : allDumpCommands<Command>) {
        for (std::uint8_t position = 0; position < 12; ++position) {
            allCommandsUpToSong11.push_back(record(key(command, position)));
        }
    }
    // Appends to a copy, so each case extends the shared list without changing it.
    const auto with = [](std::vector<Bytes> messages, const Bytes& message) {
        messages.push_back(message);
        return messages;
    };
    const std::vector<Bytes> onlyKits{record(key(Command::kit, 0))};
    const struct {
        const char* name;
        std::vector<Bytes> messages;
        std::optional<MonomachineBankProfile> profile;
    } cases[] = {
        {"songs up to 11 only", allCommandsUpToSong11, std::nullopt},
        {"a song at 12", with(allCommandsUpToSong11, record(key(Command::song, 12))), MonomachineBankProfile::stock},
        {"a song at 12 without globals",
         {record(key(Command::kit, 0)), record(key(Command::pattern, 0)), record(key(Command::song, 12))},
         std::nullopt},
        {"extension message 0x63", with(onlyKits, fixtures::emsBankExtension(0x63)), MonomachineBankProfile::ems},
        {"extension message 0x6F", with(onlyKits, fixtures::emsBankExtension(0x6F)), MonomachineBankProfile::ems},
        {"extension message beats a song at 12",
         with(with(allCommandsUpToSong11, record(key(Command::song, 20))), fixtures::emsBankExtension()),
         MonomachineBankProfile::ems},
        {"seven-byte extension message", with(onlyKits, {0xF0, 0x00, 0x20, 0x3C, 0x03, 0x00, 0x63}), std::nullopt},
        {"extension message without F7", with(onlyKits, {0xF0, 0x00, 0x20, 0x3C, 0x03, 0x00, 0x63, 0x00}),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MonomachineDumpValidator::inferredProfile(c.messages), c.profile);
        // The report's expected count is present exactly when a profile is inferred, and then it
        // equals that profile's count.
        EXPECT_EQ(MonomachineDumpValidator::validate(c.messages).expectedRecordCount,
                  c.profile ? std::optional(expectedRecordCount(*c.profile)) : std::nullopt);
    }
}

class MonomachineStockBank : public ::testing::Test {
protected:
    std::vector<Bytes> messages = fixtures::bank(MonomachineBankProfile::stock);
};

TEST_F(MonomachineStockBank, CompleteBankIsValid) {
    ASSERT_EQ(messages.size(), 288u);
    const auto report = MonomachineDumpValidator::validate(messages);
    EXPECT_EQ(report.expectedRecordCount, 288);
    EXPECT_TRUE(report.isValid());
    EXPECT_EQ(report.correctiveWarning(), std::nullopt);
}

TEST_F(MonomachineStockBank, MissingRecordGivesTheMonomachineSentence) {
    // The Monomachine warning closes with "Re-receive the backup." and, unlike the Machinedrum
    // one, does not mention repair.
    messages = fixtures::without(messages, key(Command::song, 20));
    EXPECT_EQ(MonomachineDumpValidator::validate(messages).correctiveWarning(),
              "Monomachine backup incomplete: 1 record is missing. Re-receive the backup.");
}

// Each extra copy of the same key adds one duplicate, not just the first copy.
TEST_F(MonomachineStockBank, CountsEachSurplusCopy) {
    messages.push_back(record(key(Command::pattern, 40)));
    EXPECT_EQ(MonomachineDumpValidator::validate(messages).correctiveWarning(),
              "Monomachine backup incomplete: 1 duplicate record was received. Re-receive the backup.");
    messages.push_back(record(key(Command::pattern, 40)));
    EXPECT_EQ(MonomachineDumpValidator::validate(messages).correctiveWarning(),
              "Monomachine backup incomplete: 2 duplicate records were received. Re-receive the backup.");
}

// The EMS bank expects 12 songs, so songs 12 and 23 count as out of range.
TEST(MonomachineEMSBank, SongsFrom12AreOutOfRange) {
    std::vector<Bytes> messages = fixtures::emsBank();
    ASSERT_EQ(MonomachineDumpValidator::validate(messages).expectedRecordCount, 276);
    EXPECT_TRUE(MonomachineDumpValidator::validate(messages).isValid());
    messages.push_back(record(key(Command::song, 12)));
    messages.push_back(record(key(Command::song, 23)));
    const auto report = MonomachineDumpValidator::validate(messages);
    EXPECT_EQ(report.unexpectedRecordCount, 2);
    EXPECT_EQ(report.correctiveWarning(),
              "Monomachine backup incomplete: 2 records have an out-of-range position. Re-receive the backup.");
}

TEST(MonomachineBankProfile, DescribesBothBanks) {
    const struct {
        MonomachineBankProfile profile;
        const char* rawValue;
        const char* displayName;
        std::int64_t songCount;
        std::int64_t expectedRecordCount;
    } cases[] = {
        {MonomachineBankProfile::stock, "stock", "Stock", 24, 288},
        {MonomachineBankProfile::ems, "ems", "EMS", 12, 276},
    };
    // The totals differ by 288 - 276 = 12, the same as the song counts 24 - 12. For each profile
    // the expected keys are sorted and end at the last song.
    for (const auto& c : cases) {
        EXPECT_EQ(rawValue(c.profile), c.rawValue);
        EXPECT_EQ(MonomachineBankProfiles::fromRawValue(c.rawValue), c.profile);
        EXPECT_EQ(displayName(c.profile), c.displayName);
        EXPECT_EQ(songCount(c.profile), c.songCount);
        EXPECT_EQ(expectedRecordCount(c.profile), c.expectedRecordCount);
        const auto& keys = expectedKeys(c.profile);
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        EXPECT_EQ(keys.back(), key(Command::song, static_cast<std::uint8_t>(c.songCount - 1)));
        EXPECT_EQ(keys[8 + 127], key(Command::kit, 127));
    }
    // Raw values are case-sensitive: the display name "EMS" is not a raw value.
    EXPECT_EQ(MonomachineBankProfiles::fromRawValue("EMS"), std::nullopt);
}

} // namespace
} // namespace q7
