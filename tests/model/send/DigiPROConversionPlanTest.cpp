/*
 * Tests the texts DigiPROPresentation builds for lists of positions and for received waveforms. It
 * also tests the plans DigiPROConversionPlan::make returns for batches of audio items: the item
 * count, the first and last position, and the summary, help and warning texts. The plan cases
 * cover out-of-range and overflowing starts and missing audio. The last test covers the inputs for
 * which make returns no plan at all.
 */
#include "model/send/DigiPROConversionPlan.hpp"
#include "model/send/DigiPROPresentation.hpp"
#include "model/support/ItemFixtures.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace q7::testing {
namespace {

TEST(DigiPROPresentation, PositionDescriptions) {
    struct Case {
        std::vector<int> positions;
        std::string expected;
    };
    // An ascending run with no gaps becomes an en-dash range. Any other list is joined with
    // commas. Twelve positions are all listed; thirteen show the first eight, an ellipsis, the
    // last two and the count.
    const Case cases[] = {
        {{}, "Positions unavailable"},
        {{7}, "Position 7"},
        {{3, 4, 5}, "Positions 3\u20135"},
        {{5, 3}, "Positions 5, 3"},
        {{0, 2, 4}, "Positions 0, 2, 4"},
        {{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23}, "Positions 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23"},
        {{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25},
         "Positions 1, 3, 5, 7, 9, 11, 13, 15, \u2026, 23, 25 (13 waveforms)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DigiPROPresentation::positionDescription(c.positions), c.expected);
    }
}

TEST(DigiPROPresentation, FileInfoOfReceivedWaveforms) {
    EXPECT_FALSE(DigiPROPresentation::fileInfo({}));
    // A single frame gets the singular wording with its name; several frames get a count, a range
    // and "checksums".
    const std::vector<DigiPROFrameMetadata> one{{12, "SAW1"}};
    EXPECT_EQ(DigiPROPresentation::fileInfo(one), "DigiPRO waveform \u2022 Position 12 \u2022 Name SAW1 \u2022 Valid checksum");
    const std::vector<DigiPROFrameMetadata> three{{3, "A"}, {4, "B"}, {5, "C"}};
    EXPECT_EQ(DigiPROPresentation::fileInfo(three), "3 DigiPRO waveforms \u2022 Positions 3\u20135 \u2022 Valid checksums");
}

// A copy of the item without its decoded audio, which the plan reports with the re-import message.
TransferItem withoutAudio(TransferItem item) {
    item.audioSample.reset();
    return item;
}

// When there is no warning, the help text is the summary followed by this tail.
const std::string helpTail = ". Creates files only; it does not transmit. Each selected file uses its current loop and "
                             "channel choices. Sample Position is the first Monomachine position. The created DigiPRO "
                             "SysEx files send later as raw open loop.";

TEST(DigiPROConversionPlan, PlansAndProblems) {
    const TransferItem wav = audioItem("a.wav");
    const TransferItem aiff = audioItem("b.aif", TransferItem::Kind::aiff);
    const std::string reimport = "The selected audio conversion data is unavailable. Re-import the affected file.";
    struct Case {
        std::string name;
        std::vector<TransferItem> items;
        std::int64_t position;
        std::string summary;
        std::optional<std::string> warning;
        std::int64_t ending;
    };
    // The ending position is start + count - 1, so two items at 63 end at 64. A start of -1 ends
    // at 0 and is still out of range. At the int64 maximum the ending stays at that maximum and
    // the text reads "above 63". When audio is missing, the re-import message is shown in place of
    // the range warning.
    const Case cases[] = {
        {"one at 63", {wav}, 63, "Create 1 DigiPRO file \u2022 Position 63", std::nullopt, 63},
        {"four at 5", {wav, aiff, wav, aiff}, 5, "Create 4 DigiPRO files \u2022 Positions 5\u20138 \u2022 List order",
         std::nullopt, 8},
        {"two at 63", {wav, wav}, 63, "",
         "DigiPRO positions are limited to 0\u202663; this ordered batch would use positions 63\u202664. Lower Sample "
         "Position or select fewer audio files.",
         64},
        {"negative start within range at the end", {wav, wav}, -1, "",
         "DigiPRO positions are limited to 0\u202663; this ordered batch would use positions -1\u20260. Lower Sample "
         "Position or select fewer audio files.",
         0},
        {"overflowing end", {wav, wav}, std::numeric_limits<std::int64_t>::max(), "",
         "DigiPRO positions are limited to 0\u202663; this ordered batch would use positions 9223372036854775807\u2026"
         "above 63. Lower Sample Position or select fewer audio files.",
         std::numeric_limits<std::int64_t>::max()},
        {"audio gone, positions also out of range", {wav, withoutAudio(aiff)}, 63, "", reimport, 64},
    };
    for (const Case& c : cases) {
        const auto plan = DigiPROConversionPlan::make(c.items, c.position);
        ASSERT_TRUE(plan) << c.name;
        EXPECT_EQ(plan->itemCount, static_cast<std::int64_t>(c.items.size())) << c.name;
        EXPECT_EQ(plan->startingPosition, c.position) << c.name;
        EXPECT_EQ(plan->endingPosition, c.ending) << c.name;
        EXPECT_EQ(plan->warning, c.warning) << c.name;
        // With a warning, the summary and the help are both exactly that warning, with no tail.
        if (c.warning) {
            EXPECT_EQ(plan->summary, *c.warning) << c.name;
            EXPECT_EQ(plan->help, *c.warning) << c.name;
        } else {
            EXPECT_EQ(plan->summary, c.summary) << c.name;
            EXPECT_EQ(plan->help, c.summary + helpTail) << c.name;
        }
    }
}

TEST(DigiPROConversionPlan, NoPlanUnlessEveryItemIsAudio) {
    // make gives no plan for an empty selection, or for one holding any non-audio item such as a
    // SysEx file.
    EXPECT_FALSE(DigiPROConversionPlan::make(std::vector<TransferItem>{}, 0));
    EXPECT_FALSE(DigiPROConversionPlan::make(std::vector{audioItem("a.wav"), sysExItem("b.syx", {digiPROMessage(1)})}, 0));
}

} // namespace
} // namespace q7::testing
