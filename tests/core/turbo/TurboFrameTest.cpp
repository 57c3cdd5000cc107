/*
 * Checks TurboFrame, which builds and decodes the SysEx frames of the Turbo exchange, and the
 * TurboFrameError that decode() throws. decode() either returns a TurboMessage or throws the error
 * of the first check that fails. The checks run in order: envelope, family prefix, command,
 * length, then speed code. Errors compare equal by kind and values, and each one also carries a
 * fixed sentence from what().
 */
#include "core/base/TextualForm.hpp"
#include "core/turbo/TurboFrame.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace q7 {
namespace {

struct DecodeCase {
    const char* name;
    Bytes frame;
    std::variant<TurboMessage, TurboFrameError> expected;
};

class TurboFrameDecode : public ::testing::TestWithParam<DecodeCase> {};

// A case expects either a message or an error. For an error case, decode() must throw, and both
// the error's equality and its sentence are checked. If the frame decodes instead, the case fails
// and prints what it decoded.
TEST_P(TurboFrameDecode, GivesMessageOrFirstFailingCheck) {
    const DecodeCase& c = GetParam();
    if (const auto* message = std::get_if<TurboMessage>(&c.expected)) {
        EXPECT_EQ(TurboFrame::decode(c.frame), *message);
        return;
    }
    const auto& expected = std::get<TurboFrameError>(c.expected);
    try {
        const TurboMessage message = TurboFrame::decode(c.frame);
        ADD_FAILURE() << "decoded " << message;
    } catch (const TurboFrameError& error) {
        EXPECT_EQ(error, expected);
        EXPECT_STREQ(error.what(), expected.what());
    }
}

// "commandIsEnd" has seven bytes, so its F7 is read as the command byte and rejected as 0xF7
// before any length check. "sixBytes" and "startAndEnd" have a valid envelope but are too short
// for the prefix, so they fail as wrongFamily. "noEnd" fails the envelope check even though its
// prefix is whole. The speed byte 0x85 is reported unmasked. A query is 8 bytes and a response or
// limit 9, reported as invalidLength(expected, actual).
INSTANTIATE_TEST_SUITE_P(
    Frames, TurboFrameDecode,
    ::testing::Values(
        DecodeCase{"query", {0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x01, 0xF7}, TurboMessage::query()},
        DecodeCase{"responseX20", {0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x02, 0x0B, 0xF7},
                   TurboMessage::response(TurboSpeed::x20)},
        DecodeCase{"limitLegacy", {0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x03, 0x00, 0xF7},
                   TurboMessage::limit(TurboSpeed::legacy)},
        DecodeCase{"speedCode12", {0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x02, 0x0C, 0xF7},
                   TurboFrameError::unknownSpeedCode(12)},
        DecodeCase{"speedByteAbove7Bits", {0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x03, 0x85, 0xF7},
                   TurboFrameError::unknownSpeedCode(0x85)},
        DecodeCase{"queryWithSpeedByte", {0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x01, 0x00, 0xF7},
                   TurboFrameError::invalidLength(8, 9)},
        DecodeCase{"responseWithoutSpeed", {0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x02, 0xF7},
                   TurboFrameError::invalidLength(9, 8)},
        DecodeCase{"limitTooLong", {0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x03, 0x40, 0x00, 0xF7},
                   TurboFrameError::invalidLength(9, 10)},
        DecodeCase{"commandIsEnd", {0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0xF7}, TurboFrameError::unsupportedCommand(0xF7)},
        // The command is judged before the length.
        DecodeCase{"command4", {0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x04, 0x01, 0xF7},
                   TurboFrameError::unsupportedCommand(4)},
        DecodeCase{"noEnd", {0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00}, TurboFrameError::invalidEnvelope()},
        DecodeCase{"empty", {}, TurboFrameError::invalidEnvelope()},
        DecodeCase{"noStart", {0x00, 0x20, 0x3C, 0x04, 0x00, 0x01, 0xF7}, TurboFrameError::invalidEnvelope()},
        DecodeCase{"sixBytes", {0xF0, 0x00, 0x20, 0x3C, 0x04, 0xF7}, TurboFrameError::wrongFamily()},
        DecodeCase{"machinedrum", {0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x01, 0xF7}, TurboFrameError::wrongFamily()},
        DecodeCase{"otherDevice", {0xF0, 0x00, 0x20, 0x3C, 0x04, 0x01, 0x01, 0xF7}, TurboFrameError::wrongFamily()},
        DecodeCase{"endOnly", {0xF7}, TurboFrameError::invalidEnvelope()},
        DecodeCase{"startAndEnd", {0xF0, 0xF7}, TurboFrameError::wrongFamily()}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// invalidLength takes the expected count first, yet its sentence names the actual count first.
TEST(TurboFrame, ErrorsReadAsSentences) {
    EXPECT_STREQ(TurboFrameError::invalidLength(8, 9).what(), "The Turbo frame has 9 bytes; expected 8.");
    EXPECT_STREQ(TurboFrameError::unsupportedCommand(0x0A).what(), "Turbo command 0x0A is unsupported.");
    EXPECT_STREQ(TurboFrameError::unknownSpeedCode(12).what(),
                 "Turbo speed code 12 is outside the recovered 0...11 range.");
    EXPECT_STREQ(TurboFrameError::invalidEnvelope().what(), "The Turbo message is not a complete SysEx frame.");
    EXPECT_STREQ(TurboFrameError::wrongFamily().what(), "The SysEx frame is not an Elektron Turbo message.");
    EXPECT_EQ(TurboFrameError::invalidLength(8, 9).textualForm(), "invalidLength(expected: 8, actual: 9)");
}

// The speed byte is the speed's code, 0x07 for x8 and 0x0B for x20. The loop shows that every
// speed survives a build-then-decode round trip, both as a response and as a limit.
TEST(TurboFrame, BuildsFramesThatDecodeBack) {
    EXPECT_EQ(TurboFrame::query(), (Bytes{0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x01, 0xF7}));
    EXPECT_EQ(TurboFrame::limit(TurboSpeed::x8), (Bytes{0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x03, 0x07, 0xF7}));
    EXPECT_EQ(TurboFrame::response(TurboSpeed::x20), (Bytes{0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x02, 0x0B, 0xF7}));
    EXPECT_EQ(TurboFrame::decode(TurboFrame::query()), TurboMessage::query());
    for (const TurboSpeed speed : TurboSpeeds::allCases) {
        EXPECT_EQ(TurboFrame::decode(TurboFrame::response(speed)), TurboMessage::response(speed));
        EXPECT_EQ(TurboFrame::decode(TurboFrame::limit(speed)), TurboMessage::limit(speed));
    }
}

} // namespace
} // namespace q7
