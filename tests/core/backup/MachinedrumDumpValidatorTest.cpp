/*
 * Checks how one Machinedrum dump message is parsed and judged, and how a list of messages is
 * judged as a bank. A message that is not a Machinedrum dump gives no result. Otherwise the result
 * holds checksum, length and envelope verdicts, and isValid requires all three. Bank validation
 * counts invalid records message by message. It counts missing, duplicate and out-of-range records
 * only when an expected key set is known, either inferred from the capture or given as a profile.
 * The counts become one warning sentence.
 */
#include "ElektronDumpFixtures.hpp"

#include "core/backup/MachinedrumDumpValidator.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace q7 {
namespace {

using Command = MachinedrumDumpCommand;
using fixtures::dumpRecord;
using fixtures::record;

MachinedrumRecordKey key(Command command, std::uint8_t position) {
    return {command, position};
}

TEST(MachinedrumDumpValidator, ReadsTheFieldsOfACompleteRecord) {
    const Bytes message = record(key(Command::kit, 12)); // data 02 0C 2A
    const auto validation = MachinedrumDumpValidator::validate(message);
    ASSERT_TRUE(validation);
    // Both checksums are 68: the position 12 plus the data bytes 0x02 + 0x0C + 0x2A (2 + 12 + 42).
    // Both lengths are 8, the 18-byte size less 10; the short-message test shows the same rule,
    // where 12 gives 2 and 7 gives -3.
    EXPECT_EQ(*validation, (MachinedrumDumpValidation{Command::kit, 12, 18, 12 + 2 + 12 + 42, 12 + 2 + 12 + 42, 8, 8, true}));
    EXPECT_TRUE(validation->isValid());
}

struct RecordCase {
    const char* name;
    Bytes message;
    bool checksumIsValid;
    bool documentLengthIsValid;
    bool hasCompleteSysExEnvelope;
};

// at() makes an index past the end throw instead of writing out of bounds.
Bytes withByte(Bytes message, std::size_t index, std::uint8_t value) {
    message.at(index) = value;
    return message;
}

TEST(MachinedrumDumpValidator, ChecksLengthChecksumAndEnvelope) {
    // As these cases use it, the trailer puts the checksum's high and low 7-bit bytes at size-5
    // and size-4, the length at size-3 and size-2, then F7. In the 15-byte case position 5 sits at
    // index 9 with no data after it, so the sum and the length (15 - 10) are both 5. In an 18-byte
    // record index 14 is the low checksum byte, 16 the low length byte, 17 the end byte, and 11
    // lies in the data, where 0x83 fails two checks at once.
    const RecordCase cases[] = {
        {"15 bytes: checksum is the position, length 5",
         {0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x50, 0x01, 0x01, 0x05, 0x00, 0x05, 0x00, 0x05, 0xF7}, true, true, true},
        {"stored checksum differs", withByte(record(key(Command::song, 3)), 14, 0x00), false, true, true},
        {"stored length differs", withByte(record(key(Command::song, 3)), 16, 0x09), true, false, true},
        {"data byte with the high bit set", withByte(record(key(Command::song, 3)), 11, 0x83), false, true, false},
        {"last byte is not F7", withByte(record(key(Command::song, 3)), 17, 0x7F), true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto validation = MachinedrumDumpValidator::validate(c.message);
        ASSERT_TRUE(validation);
        EXPECT_EQ(validation->checksumIsValid(), c.checksumIsValid);
        EXPECT_EQ(validation->documentLengthIsValid(), c.documentLengthIsValid);
        EXPECT_EQ(validation->hasCompleteSysExEnvelope, c.hasCompleteSysExEnvelope);
        EXPECT_EQ(validation->isValid(), c.checksumIsValid && c.documentLengthIsValid && c.hasCompleteSysExEnvelope);
    }
}

TEST(MachinedrumDumpValidator, KeepsTheLowFourteenBitsOfTheChecksum) {
    // Position 0x10 plus data adding up to 16,384 (129 x 0x7F + 0x01): the sum is 16,400.
    Bytes data(129, 0x7F);
    data.push_back(0x01);
    const Bytes message = dumpRecord(0x02, 0x00, 0x67, 0x10, data);
    // 16,400 is 0x4010, whose low 14 bits are 0x0010, so the stored pair is 0x00 then 0x10.
    EXPECT_EQ(message[message.size() - 5], 0x00);
    EXPECT_EQ(message[message.size() - 4], 0x10);
    const auto validation = MachinedrumDumpValidator::validate(message);
    ASSERT_TRUE(validation);
    // The calculated sum is cut to 14 bits the same way, so it matches the stored 16 and not
    // 16,400.
    EXPECT_EQ(validation->calculatedChecksum, 16);
    EXPECT_TRUE(validation->isValid());
}

// A recognized message too short for the trailer still gives a result: the checksum and
// stored-length fields are empty, the calculated length is size - 10 and may be negative, and the
// envelope counts as incomplete even though the twelve bytes end in F7.
TEST(MachinedrumDumpValidator, ShortMessagesGiveRecordsWithoutTrailer) {
    const Bytes twelve{0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x52, 0x01, 0x01, 0x07, 0x00, 0xF7};
    EXPECT_EQ(MachinedrumDumpValidator::validate(twelve),
              (MachinedrumDumpValidation{Command::kit, 7, 12, std::nullopt, std::nullopt, std::nullopt, 2, false}));

    // Seven bytes, through the command byte at index 6, is the shortest message still recognized;
    // it has no index 9, so it has no position.
    const Bytes seven{0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x69};
    const auto validation = MachinedrumDumpValidator::validate(seven);
    EXPECT_EQ(validation, (MachinedrumDumpValidation{Command::song, std::nullopt, 7, std::nullopt, std::nullopt,
                                                     std::nullopt, -3, false}));
    EXPECT_FALSE(validation->isValid());
}

// Any wrong identifying byte gives no result: the F0 at index 0, the manufacturer bytes, the
// product byte 0x02 at index 4, a device byte of 0x80, or a command byte that is a request rather
// than a dump. Six bytes or fewer are refused as well.
TEST(MachinedrumDumpValidator, RecognisesOnlyMachinedrumDumpRecords) {
    const Bytes valid = record(key(Command::global, 0));
    const struct {
        const char* name;
        Bytes message;
    } cases[] = {
        {"Monomachine product", withByte(valid, 4, 0x03)},
        {"device byte 0x80", withByte(valid, 5, 0x80)},
        {"kit request identifier", withByte(valid, 6, 0x51)},
        {"other manufacturer", withByte(valid, 3, 0x3D)},
        {"no F0", withByte(valid, 0, 0xF1)},
        {"six bytes", Bytes(valid.begin(), valid.begin() + 6)},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(MachinedrumDumpValidator::validate(c.message));
    }
}

// Two messages are recognized. The note-on-like SysEx is skipped rather than counted as invalid.
// With no expected count, the missing, duplicate and out-of-range counts stay at zero, so the
// damaged pattern alone makes the report invalid.
TEST(MachinedrumDumpValidator, JudgesAPartialCaptureRecordByRecordOnly) {
    const std::vector<Bytes> messages{record(key(Command::kit, 1)), fixtures::damaged(record(key(Command::pattern, 2))),
                                      fixtures::noteOnLikeSysEx};
    const auto report = MachinedrumDumpValidator::validate(messages);
    EXPECT_EQ(report.recognizedRecordCount(), 2);
    EXPECT_EQ(report.expectedRecordCount, std::nullopt);
    EXPECT_EQ(report.missingRecordCount + report.duplicateRecordCount + report.unexpectedRecordCount, 0);
    EXPECT_EQ(report.invalidRecordCount(), 1);
    EXPECT_EQ(report.invalidRecords().at(0).command, Command::pattern);
    EXPECT_FALSE(report.isValid());
    EXPECT_EQ(report.correctiveWarning(),
              "Machinedrum backup incomplete: 1 record failed length or checksum validation. Re-receive or repair the "
              "backup.");
}

class MachinedrumBank : public ::testing::Test {
protected:
    std::vector<Bytes> messages = fixtures::bank(MachinedrumBankProfile::standard);
};

// The profile-free overload infers the standard bank here, as the expected count of 232 shows.
TEST_F(MachinedrumBank, CompleteBankIsValid) {
    ASSERT_EQ(messages.size(), 232u);
    const auto report = MachinedrumDumpValidator::validate(messages);
    EXPECT_EQ(report.expectedRecordCount, 232);
    EXPECT_TRUE(report.isValid());
    EXPECT_EQ(report.correctiveWarning(), std::nullopt);
}

// The second copy of kit 5 is a duplicate, and kit 70 is outside the bank's kit range. The warning
// lists duplicates before out-of-range records, joined by a semicolon.
TEST_F(MachinedrumBank, CountsDuplicateAndOutOfRangeRecords) {
    messages.push_back(record(key(Command::kit, 5)));
    messages.push_back(record(key(Command::kit, 70)));
    const auto report = MachinedrumDumpValidator::validate(messages);
    EXPECT_EQ(report.duplicateRecordCount, 1);
    EXPECT_EQ(report.unexpectedRecordCount, 1);
    EXPECT_EQ(report.missingRecordCount, 0);
    EXPECT_EQ(report.correctiveWarning(), "Machinedrum backup incomplete: 1 duplicate record was received; 1 record has "
                                          "an out-of-range position. Re-receive or repair the backup.");
}

// Position 130 is above 0x7F, so this one record counts twice: out of range for the bank, and
// invalid because its byte breaks the 7-bit envelope.
TEST_F(MachinedrumBank, PositionAbove127IsOutOfRangeAndBreaksTheEnvelope) {
    messages.push_back(record(key(Command::pattern, 130)));
    const auto report = MachinedrumDumpValidator::validate(messages);
    EXPECT_EQ(report.unexpectedRecordCount, 1);
    EXPECT_EQ(report.invalidRecordCount(), 1);
}

// The damaged song 2 still fills its key, so only the two erased patterns are missing. The
// appended short message is the second invalid record and does not count as out of range.
TEST_F(MachinedrumBank, DamagedRecordCountsAsPresentButInvalid) {
    std::replace(messages.begin(), messages.end(), record(key(Command::song, 2)),
                 fixtures::damaged(record(key(Command::song, 2))));
    std::erase(messages, record(key(Command::pattern, 7)));
    std::erase(messages, record(key(Command::pattern, 8)));
    messages.push_back({0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x50, 0x01}); // no position: invalid only
    // Passing the profile keeps the expected keys independent of what inference would make of the
    // edited capture.
    const auto report = MachinedrumDumpValidator::validateBackup(messages, MachinedrumBankProfile::standard);
    EXPECT_EQ(report.invalidRecordCount(), 2);
    EXPECT_EQ(report.missingRecordCount, 2);
    EXPECT_EQ(report.unexpectedRecordCount, 0);
    EXPECT_EQ(report.correctiveWarning(), "Machinedrum backup incomplete: 2 records failed length or checksum "
                                          "validation; 2 records are missing. Re-receive or repair the backup.");
}

// Keys compare by command first, in the order global, kit, pattern, song, and then by position.
TEST(MachinedrumRecordKey, OrdersByCommandThenPosition) {
    EXPECT_LT(key(Command::pattern, 127), key(Command::song, 0));
    EXPECT_LT(key(Command::global, 7), key(Command::kit, 0));
    EXPECT_LT(key(Command::kit, 3), key(Command::kit, 4));
    EXPECT_EQ(key(Command::kit, 12).displayName(), "kit 12");
    const auto& keys = expectedKeys(MachinedrumBankProfile::standard);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(keys.back(), key(Command::song, 31));
}

TEST(MachinedrumDumpCommand, HasTheFourDumpIdentifiers) {
    const std::pair<Command, const char*> cases[] = {
        {Command::global, "global"}, {Command::kit, "kit"}, {Command::pattern, "pattern"}, {Command::song, "song"}};
    ASSERT_EQ(std::size(cases), allDumpCommands<Command>.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto [command, name] = cases[i];
        EXPECT_EQ(allDumpCommands<Command>[i], command);
        EXPECT_EQ(displayName(command), name);
        EXPECT_EQ(dumpCommand<Command>(rawValue(command)), command);
        // A request identifier maps to no command, so dumpCommand never reads a request as a dump.
        EXPECT_EQ(dumpCommand<Command>(requestIdentifier(command)), std::nullopt);
    }
    EXPECT_EQ(rawValue(Command::song), 0x69);
}

TEST(MachinedrumBankProfile, RoundTripsItsRawValue) {
    EXPECT_EQ(rawValue(MachinedrumBankProfile::standard), "standard");
    EXPECT_EQ(MachinedrumBankProfiles::fromRawValue("standard"), MachinedrumBankProfile::standard);
    EXPECT_EQ(MachinedrumBankProfiles::fromRawValue("Standard"), std::nullopt);
    EXPECT_EQ(expectedRecordCount(MachinedrumBankProfile::standard), 232);
}

// Parts follow the fixed order invalid, missing, duplicate, out-of-range and are joined with "; ".
// Only a count of 1 takes the singular, and the parts sit between the given opening and closing
// text.
TEST(ElektronBackupCorrectiveWarning, UsesSingularAndPluralCountPhrases) {
    const struct {
        std::int64_t invalid, missing, duplicate, unexpected;
        const char* parts;
    } cases[] = {
        {1, 0, 0, 0, "1 record failed length or checksum validation"},
        {3, 0, 0, 0, "3 records failed length or checksum validation"},
        {0, 1, 0, 0, "1 record is missing"},
        {0, 20, 0, 0, "20 records are missing"},
        {0, 0, 1, 0, "1 duplicate record was received"},
        {0, 0, 2, 0, "2 duplicate records were received"},
        {0, 0, 0, 1, "1 record has an out-of-range position"},
        {0, 0, 0, 4, "4 records have an out-of-range position"},
        {2, 1, 1, 2, "2 records failed length or checksum validation; 1 record is missing; 1 duplicate record was "
                     "received; 2 records have an out-of-range position"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(backupCorrectiveWarning("Open: ", ". Close.", c.invalid, c.missing, c.duplicate, c.unexpected),
                  std::string("Open: ") + c.parts + ". Close.");
    }
    // All four counts at zero give no warning at all.
    EXPECT_EQ(backupCorrectiveWarning("Open: ", ". Close.", 0, 0, 0, 0), std::nullopt);
}

} // namespace
} // namespace q7
