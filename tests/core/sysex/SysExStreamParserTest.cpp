/*
 * Checks SysExStreamParser, which turns a byte stream into SysEx messages, realtime bytes and
 * parse errors, and buffers an unfinished message across consume() calls up to a byte limit. Each
 * table case runs twice, once as one chunk and once byte by byte, and both runs must give the same
 * event list. This proves that splitting the input never changes what the parser emits. Separate
 * tests cover finish(), copying a parser mid-message, other input ranges, and how the limit is
 * clamped.
 */
#include "core/sysex/SysExStreamParser.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace q7 {
namespace {

using Events = std::vector<SysExParseEvent>;

SysExParseEvent message(Bytes bytes) { return SysExParseEvent::message(std::move(bytes)); }
SysExParseEvent error(SysExParseError e) { return SysExParseEvent::error(std::move(e)); }

Events consumeWhole(const Bytes& input, std::int64_t limit) {
    SysExStreamParser parser(limit);
    return parser.consume(input);
}

// Feeds one byte per consume() call and joins the events in order. If the parser lost a half-built
// message between calls, it would show up here as a missing or split message.
Events consumeBytewise(const Bytes& input, std::int64_t limit) {
    SysExStreamParser parser(limit);
    Events events;
    for (const std::uint8_t byte : input) {
        const Events step = parser.consume(Bytes{byte});
        events.insert(events.end(), step.begin(), step.end());
    }
    return events;
}

struct StreamCase {
    const char* name;
    Bytes input;
    std::int64_t limit;
    Events expected;
};

class SysExStreamParserCases : public testing::TestWithParam<StreamCase> {};

TEST_P(SysExStreamParserCases, EmitsTheSameEventsWholeOrBytewise) {
    const StreamCase& c = GetParam();
    EXPECT_EQ(consumeWhole(c.input, c.limit), c.expected);
    EXPECT_EQ(consumeBytewise(c.input, c.limit), c.expected);
}

const std::int64_t defaultLimit = SysExStreamParser::defaultMaximumMessageBytes;

// In "oversizedTailDiscardedSilently" the limit is 4, so F0 01 02 03 cannot end in time and
// oversized(4) is reported. The rest, including the F7, is then dropped with no stray-end error,
// and the next F0 starts fresh. In "statusInsideThenStrayEnd" the 0x90 abandons the message, so
// 0x02 is ignored while idle and the F7 becomes unexpectedEnd.
INSTANTIATE_TEST_SUITE_P(
    Table, SysExStreamParserCases,
    testing::Values(
        StreamCase{"complete", {0xF0, 0x01, 0xF7}, defaultLimit, {message({0xF0, 0x01, 0xF7})}},
        StreamCase{"realtimeInsideMessage",
                   {0xF0, 0x01, 0xF8, 0x02, 0xF7},
                   defaultLimit,
                   {SysExParseEvent::realtime(0xF8), message({0xF0, 0x01, 0x02, 0xF7})}},
        StreamCase{"nestedStartReplacesUnfinished",
                   {0xF0, 0x01, 0xF0, 0x02, 0xF7},
                   defaultLimit,
                   {error(SysExParseError::nestedStart()), message({0xF0, 0x02, 0xF7})}},
        StreamCase{"statusInsideThenStrayEnd",
                   {0xF0, 0x01, 0x90, 0x02, 0xF7},
                   defaultLimit,
                   {error(SysExParseError::unexpectedStatus(0x90)), error(SysExParseError::unexpectedEnd())}},
        StreamCase{"oversizedTailDiscardedSilently",
                   {0xF0, 0x01, 0x02, 0x03, 0x04, 0xF7, 0xF0, 0x05, 0xF7},
                   4,
                   {error(SysExParseError::oversized(4)), message({0xF0, 0x05, 0xF7})}},
        StreamCase{"messageExactlyAtLimit", {0xF0, 0x01, 0x02, 0xF7}, 4, {message({0xF0, 0x01, 0x02, 0xF7})}},
        StreamCase{"limitBelowTwoActsAsTwo",
                   {0xF0, 0xF7, 0xF0, 0x01, 0xF7},
                   0,
                   {message({0xF0, 0xF7}), error(SysExParseError::oversized(2))}},
        StreamCase{"idleIgnoresDataAndStatus", {0x01, 0x90, 0x40, 0xF0, 0xF7}, defaultLimit, {message({0xF0, 0xF7})}},
        StreamCase{"discardingRestartsOnStart",
                   {0xF0, 0x01, 0x02, 0xF0, 0x03, 0xF7},
                   3,
                   {error(SysExParseError::oversized(3)), message({0xF0, 0x03, 0xF7})}},
        StreamCase{"emptyInput", {}, defaultLimit, {}}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// finish() turns a buffered, unterminated message into exactly one unterminated error and clears
// the buffer, so a second finish() has nothing to report.
TEST(SysExStreamParser, FinishReportsAnUnterminatedMessageAndResets) {
    SysExStreamParser parser;
    EXPECT_TRUE(parser.consume(Bytes{0xF0, 0x01}).empty());
    EXPECT_TRUE(parser.isReceiving());
    EXPECT_EQ(parser.finish(), Events{error(SysExParseError::unterminated())});
    EXPECT_FALSE(parser.isReceiving());
    EXPECT_TRUE(parser.finish().empty());
    // The unfinished bytes are gone: a lone end byte now reports a stray end.
    EXPECT_EQ(parser.consume(Bytes{0xF7}), Events{error(SysExParseError::unexpectedEnd())});
}

TEST(SysExStreamParser, FinishWhileDiscardingIsSilent) {
    SysExStreamParser parser(3);
    // Three bytes with no end cannot become a terminated message of at most three bytes, so the
    // error comes before any end byte arrives. While the parser then discards, isReceiving() is
    // false and finish() stays silent.
    EXPECT_EQ(parser.consume(Bytes{0xF0, 0x01, 0x02}), Events{error(SysExParseError::oversized(3))});
    EXPECT_FALSE(parser.isReceiving());
    EXPECT_TRUE(parser.finish().empty());
}

// The copy has its own buffer. Each parser completes the shared F0 11 prefix with its own later
// bytes, and neither sees the other's.
TEST(SysExStreamParser, CopyCarriesState) {
    SysExStreamParser parser;
    parser.consume(Bytes{0xF0, 0x11});
    SysExStreamParser copy = parser;
    EXPECT_EQ(copy.consume(Bytes{0xF7}), Events{message({0xF0, 0x11, 0xF7})});
    EXPECT_EQ(parser.consume(Bytes{0x22, 0xF7}), Events{message({0xF0, 0x11, 0x22, 0xF7})});
}

TEST(SysExStreamParser, AcceptsAnyByteSequence) {
    SysExStreamParser parser;
    const std::vector<int> input{0xF0, 0x01, 0xF7};
    // consume() also takes a vector of int and gives the same message as for the equal Bytes.
    EXPECT_EQ(parser.consume(input), Events{message({0xF0, 0x01, 0xF7})});
}

// Limits below 2 are raised to 2, the size of the shortest message F0 F7; larger limits are kept
// as given.
TEST(SysExStreamParser, RangeOfLimits) {
    EXPECT_EQ(SysExStreamParser(-5).maximumMessageBytes(), 2);
    EXPECT_EQ(SysExStreamParser(1'024).maximumMessageBytes(), 1'024);
}

} // namespace
} // namespace q7
