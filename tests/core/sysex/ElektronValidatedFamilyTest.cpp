/*
 * Checks ElektronSysEx::validatedFamily, the stricter classifier. It needs the end byte, a known
 * turbo command in a frame of exact length, and a DigiPRO message whose encoding checks out. A
 * DigiPRO message that fails the deeper check but is properly ended falls back to its product
 * family, while one missing its end gives none.
 */
#include "core/digipro/DigiPROEncoder.hpp"
#include "core/sysex/ElektronValidatedFamily.hpp"
#include "core/turbo/TurboFrame.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace q7 {
namespace {

using Family = std::optional<ElektronSysExFamily>;

// A real encoded waveform, so the validated row has a message that passes every check. The names
// below alter copies of it.
Bytes validDigiPRO() {
    const std::vector<std::int32_t> samples{0, 1 << 30, 0, -(1 << 30)};
    return DigiPROEncoder::encode(samples, 7, SPS1UWFileName(Bytes{'W', 'A', 'V', 'E'}));
}

TEST(ElektronValidatedFamily, ChecksEndsAndDecodesWhatItCan) {
    Bytes brokenDigiPRO = validDigiPRO();
    brokenDigiPRO[7022] ^= 0x01; // checksum no longer matches

    Bytes digiPROWithoutEnd = validDigiPRO();
    // The last byte is replaced, and this row expects nullopt rather than the product fallback, so
    // the end check comes first.
    digiPROWithoutEnd.back() = 0x00;

    struct Row {
        const char* name;
        Bytes message;
        Family expected;
    };
    const Row rows[] = {
        {"machinedrum", {0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0xF7},
         ElektronSysExFamily::ofProduct(ElektronProduct::machinedrum)},
        {"noEndByte", {0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00}, std::nullopt},
        {"empty", {}, std::nullopt},
        {"notElektron", {0xF0, 0x7E, 0x00, 0x01, 0x02, 0x03, 0xF7}, std::nullopt},
        {"turboUnknownCommand", {0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x09, 0xF7}, std::nullopt},
        {"turboQuery", TurboFrame::query(), ElektronSysExFamily::turbo(ElektronTurboCommand::query())},
        {"turboResponse", TurboFrame::response(TurboSpeed::legacy),
         ElektronSysExFamily::turbo(ElektronTurboCommand::response())},
        {"turboLimit", TurboFrame::limit(TurboSpeed::legacy),
         ElektronSysExFamily::turbo(ElektronTurboCommand::limit())},
        {"turboQueryTooLong", {0xF0, 0x00, 0x20, 0x3C, 0x04, 0x00, 0x01, 0x00, 0xF7}, std::nullopt},
        {"digiPRO", validDigiPRO(), ElektronSysExFamily::digiPROWaveform()},
        {"brokenDigiPROIsMonomachine", brokenDigiPRO, ElektronSysExFamily::ofProduct(ElektronProduct::monomachine)},
        {"shortDigiPROIsMonomachine", {0xF0, 0x00, 0x20, 0x3C, 0x03, 0x00, 0x5D, 0x01, 0x01, 0xF7},
         ElektronSysExFamily::ofProduct(ElektronProduct::monomachine)},
        {"digiPROWithoutEnd", digiPROWithoutEnd, std::nullopt},
        {"sps1UWName", {0xF0, 0x00, 0x20, 0x3C, 0x02, 0x00, 0x73, 0x01, 0x41, 0x42, 0x43, 0x44, 0xF7},
         ElektronSysExFamily::sps1UWFileName()},
    };
    // The row name labels any failing row.
    for (const Row& row : rows) {
        EXPECT_EQ(ElektronSysEx::validatedFamily(row.message), row.expected) << row.name;
    }
}

} // namespace
} // namespace q7
