/*
 * Tests SysExFileCodec::parse, which splits a file into SysEx messages under a byte limit per
 * message and a limit on the number of messages. It counts separator bytes between messages and
 * refuses any other stray byte. The failure table also fixes which problem is reported when
 * several are present. It then checks that serialize writes messages back to back and refuses
 * exactly what parse would refuse, with the same error.
 */
#include "core/sysex/SysExFileCodec.hpp"
#include "support/ExpectError.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace q7 {
namespace {

struct ParseFailureCase {
    const char* name;
    Bytes input;
    std::int64_t sizeLimit;
    std::int64_t countLimit;
    SysExParseError expected;
};

class SysExFileCodecFailures : public testing::TestWithParam<ParseFailureCase> {};

TEST_P(SysExFileCodecFailures, FailsWithTheFirstProblem) {
    const ParseFailureCase& c = GetParam();
    EXPECT_THROWS_ERROR(SysExFileCodec::parse(c.input, c.sizeLimit, c.countLimit), c.expected);
}

// The default limits, used where a case does not test a limit.
constexpr std::int64_t bigLimit = SysExStreamParser::defaultMaximumMessageBytes;
constexpr std::int64_t manyMessages = SysExFileCodec::defaultMaximumMessages;

INSTANTIATE_TEST_SUITE_P(
    Table, SysExFileCodecFailures,
    testing::Values(
        ParseFailureCase{"empty", {}, bigLimit, manyMessages, SysExParseError::unterminated()},
        ParseFailureCase{"onlySeparators", {0x20, 0x0A}, bigLimit, manyMessages, SysExParseError::unterminated()},
        ParseFailureCase{"onlyDataBytes", {0x41}, bigLimit, manyMessages, SysExParseError::unterminated()},
        ParseFailureCase{"oversized", {0xF0, 0x01, 0x02, 0x03, 0xF7}, 4, manyMessages, SysExParseError::oversized(4)},
        ParseFailureCase{"limitZeroActsAsTwo", {0xF0, 0x01, 0xF7}, 0, manyMessages, SysExParseError::oversized(2)},
        ParseFailureCase{"countLimitZero", {0xF0, 0xF7}, bigLimit, 0, SysExParseError::tooManyMessages(0)},
        ParseFailureCase{"thirdMessageOverCount",
                         {0xF0, 0xF7, 0xF0, 0xF7, 0xF0, 0xF7},
                         bigLimit,
                         2,
                         SysExParseError::tooManyMessages(2)},
        ParseFailureCase{"negativeCountLimitKept", {0xF0, 0xF7}, bigLimit, -3, SysExParseError::tooManyMessages(-3)},
        ParseFailureCase{"strayByteBetween",
                         {0xF0, 0x01, 0xF7, 0x41, 0xF0, 0x02, 0xF7},
                         bigLimit,
                         manyMessages,
                         SysExParseError::unpreservableByteStream()},
        ParseFailureCase{"trailingZero", {0xF0, 0x01, 0xF7, 0x00}, bigLimit, manyMessages,
                         SysExParseError::unpreservableByteStream()},
        ParseFailureCase{"realtimeOutside", {0xF8, 0xF0, 0xF7}, bigLimit, manyMessages,
                         SysExParseError::unpreservableByteStream()},
        ParseFailureCase{"realtimeInside", {0xF0, 0x01, 0xFE, 0xF7}, bigLimit, manyMessages,
                         SysExParseError::unpreservableByteStream()},
        ParseFailureCase{"statusInside", {0xF0, 0x01, 0x90, 0x02, 0xF7}, bigLimit, manyMessages,
                         SysExParseError::unexpectedStatus(0x90)},
        ParseFailureCase{"nestedStart", {0xF0, 0x01, 0xF0}, bigLimit, manyMessages, SysExParseError::nestedStart()},
        ParseFailureCase{"unterminatedAfterStray", {0x41, 0xF0, 0x01}, bigLimit, manyMessages,
                         SysExParseError::unterminated()},
        ParseFailureCase{"strayEnd", {0xF7}, bigLimit, manyMessages, SysExParseError::unexpectedEnd()},
        // A stray gap byte is judged only when the next message completes, so a
        // problem inside that message is reported first.
        ParseFailureCase{"errorInsideBeatsEarlierGap",
                         {0x41, 0xF0, 0x01, 0x90, 0xF7},
                         bigLimit,
                         manyMessages,
                         SysExParseError::unexpectedStatus(0x90)},
        ParseFailureCase{"countBeatsGap", {0xF0, 0xF7, 0x41, 0xF0, 0xF7}, bigLimit, 1,
                         SysExParseError::tooManyMessages(1)},
        ParseFailureCase{"oversizedBeatsUnterminated", {0xF0, 0x01, 0x02, 0x03}, 3, manyMessages,
                         SysExParseError::oversized(3)}),
    [](const testing::TestParamInfo<ParseFailureCase>& info) { return std::string(info.param.name); });

TEST(SysExFileCodec, ParsesMessagesAndCountsSeparators) {
    const auto single = SysExFileCodec::parse(Bytes{0xF0, 0xF7});
    EXPECT_EQ(single.messages, (std::vector<Bytes>{{0xF0, 0xF7}}));
    EXPECT_EQ(single.containerSeparatorByteCount, 0);
    // wireByteCount counts only message bytes. In the second file, 11 bytes minus 5 separators
    // leave 6.
    EXPECT_EQ(single.wireByteCount(), 2);

    const Bytes file{0x0D, 0x0A, 0xF0, 0x01, 0xF7, 0x0D, 0x0A, 0xF0, 0x02, 0xF7, 0x0A};
    const auto result = SysExFileCodec::parse(file);
    EXPECT_EQ(result.messages, (std::vector<Bytes>{{0xF0, 0x01, 0xF7}, {0xF0, 0x02, 0xF7}}));
    EXPECT_EQ(result.containerSeparatorByteCount, 5);
    EXPECT_EQ(result.wireByteCount(), 6);
    // messages returns the same list as parse().messages.
    EXPECT_EQ(SysExFileCodec::messages(file), result.messages);
}

TEST(SysExFileCodec, AcceptsEverySeparatorByte) {
    // Tab through carriage return and space, six bytes, are all counted as separators.
    const Bytes file{0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xF0, 0xF7};
    EXPECT_EQ(SysExFileCodec::parse(file).containerSeparatorByteCount, 6);
}

TEST(SysExFileCodec, MessageFillingTheLimitParses) {
    // The limit counts the whole message, start and end bytes included. A limit of 1 acts like 2.
    EXPECT_EQ(SysExFileCodec::parse(Bytes{0xF0, 0x01, 0x02, 0xF7}, 4).wireByteCount(), 4);
    EXPECT_EQ(SysExFileCodec::parse(Bytes{0xF0, 0xF7}, 1).wireByteCount(), 2);
}

TEST(SysExFileCodec, LongBodiesAcrossWordBoundaries) {
    // Bodies of every length around the eight-byte scan, with a status byte at
    // each position, so the word-at-a-time scan finds it wherever it stands.
    for (std::size_t length = 0; length < 20; ++length) {
        // Filler 0x55 has no high bit, so only the planted 0xA0 is a status byte.
        Bytes message{0xF0};
        message.insert(message.end(), length, 0x55);
        message.push_back(0xF7);
        EXPECT_EQ(SysExFileCodec::parse(message).messages.front(), message);
        for (std::size_t at = 1; at <= length; ++at) {
            Bytes damaged = message;
            damaged[at] = 0xA0;
            EXPECT_THROW(SysExFileCodec::parse(damaged), SysExParseError) << length << " " << at;
        }
    }
}

TEST(SysExFileCodec, ErrorSentences) {
    EXPECT_STREQ(SysExParseError::unexpectedStatus(0x90).what(), "Unexpected MIDI status 0x90 inside SysEx.");
    EXPECT_STREQ(SysExParseError::oversized(16'777'216).what(),
                 "SysEx message exceeded the configured 16777216-byte limit.");
    EXPECT_STREQ(SysExParseError::tooManyMessages(100'000).what(),
                 "The file contains more than the configured 100000 SysEx messages.");
    EXPECT_STREQ(SysExParseError::unexpectedEnd().what(), "SysEx end byte arrived without a start byte.");
    EXPECT_STREQ(SysExParseError::nestedStart().what(), "A new SysEx message started before the previous one ended.");
    EXPECT_STREQ(SysExParseError::unterminated().what(), "Input ended before the SysEx message was terminated.");
    EXPECT_STREQ(SysExParseError::unpreservableByteStream().what(),
                 "Input contains bytes outside complete SysEx messages and cannot be sent without alteration.");
    EXPECT_EQ(SysExParseError::oversized(4).textualForm(), "oversized(limit: 4)");
    // textualForm prints the status in decimal (144), while what() prints it in hex.
    EXPECT_EQ(SysExParseError::unexpectedStatus(0x90).textualForm(), "unexpectedStatus(144)");
}

TEST(SysExFileCodec, SerializeConcatenatesWithoutSeparators) {
    // An empty list serializes to no bytes.
    EXPECT_EQ(SysExFileCodec::serialize({{0xF0, 0xF7}, {0xF0, 0x01, 0xF7}}), (Bytes{0xF0, 0xF7, 0xF0, 0x01, 0xF7}));
    EXPECT_EQ(SysExFileCodec::serialize({}), Bytes{});
}

struct SerializeFailureCase {
    const char* name;
    Bytes entry;
    SysExParseError expected;
};

class SysExFileCodecSerializeFailures : public testing::TestWithParam<SerializeFailureCase> {};

// serialize refuses every entry that parse would not read back as that same
// single message.
TEST_P(SysExFileCodecSerializeFailures, RefusesEntriesThatWouldNotReadBack) {
    const SerializeFailureCase& c = GetParam();
    // A good message comes first, so the refusal is about the entry itself and not the start of
    // the file.
    EXPECT_THROWS_ERROR(SysExFileCodec::serialize({{0xF0, 0xF7}, c.entry}), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SysExFileCodecSerializeFailures,
    testing::Values(SerializeFailureCase{"lone", {0xF0}, SysExParseError::unterminated()},
                    SerializeFailureCase{"noEnd", {0xF0, 0x01}, SysExParseError::unterminated()},
                    SerializeFailureCase{"noStart", {0x01, 0xF7}, SysExParseError::unterminated()},
                    SerializeFailureCase{"empty", {}, SysExParseError::unterminated()},
                    SerializeFailureCase{"status", {0xF0, 0x90, 0xF7}, SysExParseError::unexpectedStatus(0x90)},
                    SerializeFailureCase{"twoMessages",
                                         {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7},
                                         SysExParseError::unexpectedEnd()},
                    SerializeFailureCase{"innerEnd", {0xF0, 0x01, 0xF7, 0x02, 0xF7}, SysExParseError::unexpectedEnd()},
                    SerializeFailureCase{"nestedStart", {0xF0, 0x01, 0xF0, 0x02, 0xF7}, SysExParseError::nestedStart()},
                    SerializeFailureCase{"realtime", {0xF0, 0xF8, 0xF7}, SysExParseError::unpreservableByteStream()}),
    [](const testing::TestParamInfo<SerializeFailureCase>& info) { return std::string(info.param.name); });

// The messages concatenated as a file, without the checks of serialize.
Bytes concatenated(const std::vector<Bytes>& messages) {
    Bytes file;
    for (const Bytes& message : messages) {
        file.insert(file.end(), message.begin(), message.end());
    }
    return file;
}

// size should be at least 2: the first byte becomes 0xF0, the last 0xF7 and the rest 0x01.
Bytes messageOfSize(std::int64_t size) {
    Bytes message(static_cast<std::size_t>(size), 0x01);
    message.front() = 0xF0;
    message.back() = 0xF7;
    return message;
}

// What serialize writes, parse reads back at its default limits; what parse
// would refuse there, serialize refuses with the same error.
TEST(SysExFileCodec, SerializeKeepsToTheLimitsOfParse) {
    // A message of exactly the default byte limit, and exactly the default number of messages,
    // both serialize and parse back unchanged.
    const std::vector<Bytes> largestMessage{messageOfSize(bigLimit)};
    EXPECT_EQ(SysExFileCodec::parse(SysExFileCodec::serialize(largestMessage)).messages, largestMessage);
    std::vector<Bytes> mostMessages(manyMessages, Bytes{0xF0, 0xF7});
    EXPECT_EQ(SysExFileCodec::parse(SysExFileCodec::serialize(mostMessages)).messages, mostMessages);

    // The status byte sits where the limit has already been exceeded, so the size error is raised
    // before the status byte is reached.
    Bytes statusPastTheLimit = messageOfSize(bigLimit + 2);
    statusPastTheLimit[bigLimit] = 0x90;
    // Copied before mostMessages is moved from below.
    std::vector<Bytes> oneTooManyAndBad = mostMessages;
    // The extra message holds a realtime byte, and its own problem is reported instead of the
    // count overflow.
    oneTooManyAndBad.push_back({0xF0, 0xF8, 0xF7});
    std::vector<Bytes> oneTooMany = std::move(mostMessages);
    oneTooMany.push_back({0xF0, 0xF7});
    const struct {
        const char* name;
        std::vector<Bytes> messages;
        SysExParseError expected;
    } refused[] = {
        {"oneByteTooLong", {{0xF0, 0xF7}, messageOfSize(bigLimit + 1)}, SysExParseError::oversized(bigLimit)},
        {"statusByteOnlyPastTheLimit", {statusPastTheLimit}, SysExParseError::oversized(bigLimit)},
        {"oneMessageTooMany", std::move(oneTooMany), SysExParseError::tooManyMessages(manyMessages)},
        {"theExtraMessageIsBadToo", std::move(oneTooManyAndBad), SysExParseError::unpreservableByteStream()},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // parse and serialize must throw the same error for each list.
        EXPECT_THROWS_ERROR(SysExFileCodec::parse(concatenated(c.messages)), c.expected);
        EXPECT_THROWS_ERROR(SysExFileCodec::serialize(c.messages), c.expected);
    }
}

} // namespace
} // namespace q7
