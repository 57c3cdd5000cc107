/*
 * These tests check the user-facing text of AppModelError and the byte, rate and time strings
 * built by Q7Formatters. Each error case is matched to its full sentence with its payload filled
 * in. The formatter tables pin the unit boundaries, the rounding and the handling of negative,
 * non-finite and huge inputs.
 */
#include "model/state/AppModelError.hpp"
#include "model/state/Q7Formatters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace q7 {
namespace {

TEST(AppModelErrorText, SentencesWithTheirPayload) {
    using Kind = AppModelError::Kind;
    // The payloads show these rules: an item index of 0 is shown as Entry 1, and an empty
    // extension switches the wording to the file's name. A list payload is joined with commas.
    const std::pair<AppModelError, std::string> cases[] = {
        {AppModelError::unsavedProjectItem(0),
         "Entry 1 has received data that must be saved before it can be referenced by a Q7 project."},
        {AppModelError::fileContentMismatch("wav", "SysEx"),
         "The file does not match its .wav extension; its contents are SysEx. Rename it to the correct type or "
         "choose the intended file."},
        {AppModelError::fileContentMismatch("", "WAV"),
         "The file does not match its name; its contents are WAV. Rename it to the correct type or choose the "
         "intended file."},
        {AppModelError::invalidExportExtension("Kick", {"wav", "wave"}),
         "Kick needs a matching .wav, .wave extension. Nothing was written; correct the name and retry."},
        {AppModelError::sps1UWPositionOutOfRange(300),
         "SPS-1UW naming positions are limited to 0\u2026127; sample position 300 was not sent."},
        {AppModelError::importFileTooLarge(67108865, 67108864),
         "The file is 67108865 bytes, exceeding the bounded 67108864-byte import limit."},
        {AppModelError::exportRollbackFailed({"a.syx", "b.wav"}),
         "The batch failed and these new files could not be removed: a.syx, b.wav. Existing files and item metadata "
         "were preserved; inspect the folder before retrying."},
        {AppModelError::exportCommitFailed("disk unplugged"),
         "The batch could not be completed (disk unplugged). Files created by this attempt were removed and item "
         "metadata was preserved."},
        // A reason that is a sentence of its own keeps no period inside the parentheses.
        {AppModelError::exportCommitFailed("Input/output error (error 5)."),
         "The batch could not be completed (Input/output error (error 5)). Files created by this attempt were "
         "removed and item metadata was preserved."},
        {AppModelError::exportNameCollision("Kick", "kick"),
         "Kick and kick resolve to the same destination name. Rename one item before saving; nothing was written."},
        {AppModelError::invalidItemName("Names cannot be empty."), "Names cannot be empty."},
        {AppModelError::of(Kind::noSelectedItems), "Select at least one item to save."},
        {AppModelError::of(Kind::invalidImportURL), "Choose a local file with an absolute path."},
        {AppModelError::of(Kind::unsupportedSendType), "Only SysEx, received data, WAV, and AIFF items can be sent."},
    };
    // textualForm is streamed only as failure context, so a failing case names its own error.
    for (const auto& [error, sentence] : cases) {
        EXPECT_EQ(error.what(), sentence) << error.textualForm();
    }
}

TEST(AppModelErrorText, EqualityComparesKindAndPayload) {
    EXPECT_EQ(AppModelError::duplicateItemName("A"), AppModelError::duplicateItemName("A"));
    EXPECT_FALSE(AppModelError::duplicateItemName("A") == AppModelError::duplicateItemName("B"));
    // Two errors with the same payload text but different kinds must not compare equal.
    EXPECT_FALSE(AppModelError::missingAudioPayload("A") == AppModelError::duplicateItemName("A"));
    // A payload case made without its payload still reads safely.
    EXPECT_NO_THROW((void)AppModelError::of(AppModelError::Kind::exportRollbackFailed).what());
}

TEST(Q7FormattersText, ByteCounts) {
    // Units are decimal, so 16,777,216 bytes is 16.8 MB. The adaptive form gives whole KB but one
    // decimal in MB and two in GB, while the total form keeps three significant digits, so 1,499
    // reads 1 KB and 1.50 KB. 999,500 bytes is already MB because 999.5 KB would round to 1000.
    // Gigabytes are the top unit, so the largest 64-bit count still reads in GB with group
    // separators.
    const std::tuple<std::int64_t, std::string, std::string> cases[] = {
        {0, "0 bytes", "0 bytes"},
        {1, "1 byte", "1 byte"},
        {999, "999 bytes", "999 bytes"},
        {1'000, "1 KB", "1.00 KB"},
        {1'499, "1 KB", "1.50 KB"},
        {1'500, "2 KB", "1.50 KB"},
        {12'345, "12 KB", "12.3 KB"},
        {999'499, "999 KB", "999 KB"},
        {999'500, "1.0 MB", "1.00 MB"},
        {1'500'000, "1.5 MB", "1.50 MB"},
        {16'777'216, "16.8 MB", "16.8 MB"},
        {536'870'912, "536.9 MB", "537 MB"},
        {2'345'678'901, "2.35 GB", "2.35 GB"},
        {1'234'567'890'123, "1,234.57 GB", "1,235 GB"},
        {std::numeric_limits<std::int64_t>::max(), "9,223,372,036.85 GB", "9,223,372,037 GB"},
    };
    for (const auto& [count, adaptive, total] : cases) {
        EXPECT_EQ(Q7Formatters::bytes(count), adaptive) << count;
        EXPECT_EQ(Q7Formatters::totalBytes(count), total) << count;
    }
}

TEST(Q7FormattersText, TotalsRatesAndTimeRemaining) {
    EXPECT_EQ(Q7Formatters::itemTotals(1, 3'000), "Total: 1 message, 3.00 KB");
    EXPECT_EQ(Q7Formatters::itemTotals(0, 0), "Total: 0 messages, 0 bytes");
    EXPECT_EQ(Q7Formatters::itemTotals(2, 10), "Total: 2 messages, 10 bytes");

    constexpr double infinity = std::numeric_limits<double>::infinity();
    // Negative, NaN and infinite rates all read as zero. 1e300 reads as the text for the largest
    // 64-bit byte count, so huge rates are clamped rather than overflowing. 999.5 rounds up into
    // KB/s.
    const std::pair<double, std::string> rates[] = {
        {-3, "0 bytes/s"},      {std::nan(""), "0 bytes/s"}, {infinity, "0 bytes/s"}, {-infinity, "0 bytes/s"},
        {3124.5, "3 KB/s"},     {999.4, "999 bytes/s"},       {999.5, "1 KB/s"},       {31250, "31 KB/s"},
        {1e300, "9,223,372,036.85 GB/s"},
    };
    for (const auto& [rate, text] : rates) {
        EXPECT_EQ(Q7Formatters::transferRate(rate), text) << rate;
    }

    // A positive remainder rounds up, so 0.2 s reads 1s and 59.5 s reads 1:00. The format is m:ss
    // below an hour and h:mm:ss from 3600 on (3725 is 1:02:05). Negative values read 0s, while
    // infinity, NaN and 1e300 read as --.
    const std::pair<double, std::string> remaining[] = {
        {0.2, "ETA 1s"},         {-4, "ETA 0s"},        {0, "ETA 0s"},          {59.5, "ETA 1:00"},
        {3599, "ETA 59:59"},     {3600, "ETA 1:00:00"}, {3725, "ETA 1:02:05"},  {-infinity, "ETA 0s"},
        {infinity, "ETA --"},    {std::nan(""), "ETA --"}, {1e300, "ETA --"},
    };
    for (const auto& [seconds, text] : remaining) {
        EXPECT_EQ(Q7Formatters::estimatedTimeRemaining(seconds), text) << seconds;
    }
}

} // namespace
} // namespace q7
