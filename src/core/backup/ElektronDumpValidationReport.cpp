/*
 * Builds the corrective-warning sentence for a backup. Each positive count becomes the number
 * followed by its singular or plural phrase. Phrases appear in a fixed order: invalid, missing,
 * duplicate, out-of-range. They are joined with "; " between the caller's opening and closing.
 */
#include "core/backup/ElektronDumpValidationReport.hpp"

#include <fmt/format.h>

namespace q7 {
namespace {

// The phrases for one kind of problem. Each begins with a space so it can follow the count
// directly.
struct CountPhrase {
    std::string_view singular;
    std::string_view plural;
};

constexpr CountPhrase invalidPhrase{" record failed length or checksum validation",
                                    " records failed length or checksum validation"};
constexpr CountPhrase missingPhrase{" record is missing", " records are missing"};
constexpr CountPhrase duplicatePhrase{" duplicate record was received", " duplicate records were received"};
constexpr CountPhrase unexpectedPhrase{" record has an out-of-range position", " records have an out-of-range position"};

} // namespace

std::optional<std::string> backupCorrectiveWarning(std::string_view opening, std::string_view closing,
                                                   std::int64_t invalidRecordCount, std::int64_t missingRecordCount,
                                                   std::int64_t duplicateRecordCount,
                                                   std::int64_t unexpectedRecordCount) {
    const std::pair<std::int64_t, CountPhrase> counts[] = {
        {invalidRecordCount, invalidPhrase},
        {missingRecordCount, missingPhrase},
        {duplicateRecordCount, duplicatePhrase},
        {unexpectedRecordCount, unexpectedPhrase},
    };
    std::vector<std::string> parts;
    for (const auto& [count, phrase] : counts) {
        // Zero and negative counts add no phrase.
        if (count > 0) {
            // Example: a count of 1 with missingPhrase gives "1 record is missing", and a count of
            // 2 gives "2 records are missing".
            parts.push_back(fmt::format("{}{}", count, count == 1 ? phrase.singular : phrase.plural));
        }
    }
    // With no positive count there is no warning at all, rather than the opening and closing with
    // nothing between.
    if (parts.empty()) {
        return std::nullopt;
    }
    // Example: missing 1 and duplicate 3 give the opening, then "1 record is missing; 3 duplicate
    // records were received", then the closing.
    return fmt::format("{}{}{}", opening, fmt::join(parts, "; "), closing);
}

} // namespace q7
