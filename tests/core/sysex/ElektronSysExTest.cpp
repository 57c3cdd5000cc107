/*
 * Checks how ElektronSysEx::family sorts raw messages into an optional family. It uses a table of
 * byte messages, a span taken from a larger buffer, and the raw-value mappings of products and
 * turbo commands. The table shows that family reads only a prefix. Six bytes are enough for a
 * product and no end byte is needed. Some longer prefixes pick out a narrower family, but only for
 * one product byte and a device byte of 0.
 */
#include "core/sysex/ElektronSysEx.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace q7 {
namespace {

using Family = std::optional<ElektronSysExFamily>;

// One table row: the name becomes the generated test's suffix, and expected is nullopt where no
// family applies.
struct FamilyCase {
    const char* name;
    Bytes message;
    Family expected;
};

class ElektronSysExFamilies : public testing::TestWithParam<FamilyCase> {};

TEST_P(ElektronSysExFamilies, Classifies) {
    const FamilyCase& c = GetParam();
    EXPECT_EQ(ElektronSysEx::family(c.message), c.expected);
}

// A product family shared by the first two rows.
const Family machinedrum = ElektronSysExFamily::ofProduct(ElektronProduct::machinedrum);
const Family noFamily = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Table, ElektronSysExFamilies,
    testing::Values(
        FamilyCase{"machinedrumMessage", {0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0xF7}, machinedrum},
        FamilyCase{"sixBytesNoEnd", {0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00}, machinedrum},
        FamilyCase{"sps1UWName",
                   {0xF0, 0x00, 0x20, 0x3C, 0x02, 0x05, 0x73, 0x01, 0x41, 0x42, 0x43, 0x44, 0xF7},
                   ElektronSysExFamily::sps1UWFileName()},
        FamilyCase{"monomachine73IsProduct",
                   {0xF0, 0x00, 0x20, 0x3C, 0x03, 0x05, 0x73, 0x01, 0x41, 0x42, 0x43, 0x44, 0xF7},
                   ElektronSysExFamily::ofProduct(ElektronProduct::monomachine)},
        FamilyCase{"turboQuery", {0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x01, 0xF7},
                   ElektronSysExFamily::turbo(ElektronTurboCommand::query())},
        FamilyCase{"turboUnknown", {0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x09, 0xF7},
                   ElektronSysExFamily::turbo(ElektronTurboCommand::unknown(9))},
        FamilyCase{"tm1WithDevice1", {0xF0, 0x00, 0x20, 0x3C, 0x04, 0x01, 0x01, 0xF7}, noFamily},
        FamilyCase{"tm1SixBytes", {0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00}, noFamily},
        FamilyCase{"digiPRO", {0xF0, 0x00, 0x20, 0x3C, 0x03, 0x00, 0x5D, 0x01, 0x01, 0x99},
                   ElektronSysExFamily::digiPROWaveform()},
        FamilyCase{"digiPROPrefixOnly", {0xF0, 0x00, 0x20, 0x3C, 0x03, 0x00, 0x5D, 0x01, 0x01},
                   ElektronSysExFamily::digiPROWaveform()},
        FamilyCase{"digiPROWithDevice1IsMonomachine", {0xF0, 0x00, 0x20, 0x3C, 0x03, 0x01, 0x5D, 0x01, 0x01, 0xF7},
                   ElektronSysExFamily::ofProduct(ElektronProduct::monomachine)},
        FamilyCase{"deviceHighBit", {0xF0, 0x00, 0x20, 0x3C, 0x02, 0x80, 0x01, 0xF7}, noFamily},
        FamilyCase{"productZero", {0xF0, 0x00, 0x20, 0x3C, 0x00, 0x00, 0x01, 0xF7}, noFamily},
        FamilyCase{"productEight", {0xF0, 0x00, 0x20, 0x3C, 0x08, 0x00, 0x01, 0xF7}, noFamily},
        FamilyCase{"otherManufacturer", {0xF0, 0x00, 0x20, 0x3D, 0x02, 0x00, 0x01, 0xF7}, noFamily},
        FamilyCase{"notSysEx", {0xF1, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x01, 0xF7}, noFamily},
        FamilyCase{"fiveBytes", {0xF0, 0x00, 0x20, 0x3C, 0x02}, noFamily},
        FamilyCase{"analogRytm", {0xF0, 0x00, 0x20, 0x3C, 0x07, 0x00, 0x53, 0xF7},
                   ElektronSysExFamily::ofProduct(ElektronProduct::analogRytm)}),
    [](const testing::TestParamInfo<FamilyCase>& info) { return std::string(info.param.name); });

// The slice starts one byte into a buffer and is followed by more bytes, so this shows that family
// reads relative to the span alone.
TEST(ElektronSysEx, SliceClassifiesLikeACopy) {
    const Bytes larger{0x00, 0xF0, 0x00, 0x20, 0x3C, 0x06, 0x00, 0x10, 0xF7, 0x00};
    const ByteSpan slice = ByteSpan(larger).subspan(1, 8);
    EXPECT_EQ(ElektronSysEx::family(slice), ElektronSysEx::family(Bytes(slice.begin(), slice.end())));
    EXPECT_EQ(ElektronSysEx::family(slice), ElektronSysExFamily::ofProduct(ElektronProduct::analogFour));
}

TEST(ElektronProduct, RawValuesAndNames) {
    struct Row {
        std::uint8_t raw;
        std::optional<ElektronProduct> product;
        const char* displayName;
    };
    const Row rows[] = {
        {0, std::nullopt, ""},
        {1, ElektronProduct::sidstation, "SIDstation"},
        {2, ElektronProduct::machinedrum, "Machinedrum"},
        {3, ElektronProduct::monomachine, "Monomachine"},
        {4, std::nullopt, ""},
        {5, ElektronProduct::octatrack, "Octatrack"},
        {6, ElektronProduct::analogFour, "Analog Four"},
        {7, ElektronProduct::analogRytm, "Analog Rytm"},
        {8, std::nullopt, ""},
        {0xFF, std::nullopt, ""},
    };
    for (const Row& row : rows) {
        // The streamed raw value labels any failure. Raw values 0, 4, 8 and 0xFF give no product.
        EXPECT_EQ(ElektronProducts::fromRawValue(row.raw), row.product) << int(row.raw);
        if (row.product) {
            EXPECT_EQ(rawValue(*row.product), row.raw);
            EXPECT_EQ(displayName(*row.product), row.displayName);
        }
    }
    // allCases runs from raw value 1 up to raw value 7.
    EXPECT_EQ(ElektronProducts::allCases.front(), ElektronProduct::sidstation);
    EXPECT_EQ(ElektronProducts::allCases.back(), ElektronProduct::analogRytm);
}

// Every raw byte maps to a command: 1 to 3 map to the named commands and all others to unknown
// holding the raw value.
TEST(ElektronTurboCommand, NeverFails) {
    EXPECT_EQ(ElektronTurboCommand::fromRawValue(1), ElektronTurboCommand::query());
    EXPECT_EQ(ElektronTurboCommand::fromRawValue(2), ElektronTurboCommand::response());
    EXPECT_EQ(ElektronTurboCommand::fromRawValue(3), ElektronTurboCommand::limit());
    EXPECT_EQ(ElektronTurboCommand::fromRawValue(0), ElektronTurboCommand::unknown(0));
    EXPECT_EQ(ElektronTurboCommand::fromRawValue(0x7F), ElektronTurboCommand::unknown(0x7F));
    EXPECT_EQ(ElektronSysExFamily::turbo(ElektronTurboCommand::unknown(9)).textualForm(), "turbo(unknown(9))");
}

} // namespace
} // namespace q7
