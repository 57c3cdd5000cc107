#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace q7 {

// The sentence that tells the user what is wrong with a backup: the opening,
// one count phrase per non-zero count ("1 record is missing", "2 duplicate
// records were received", ...) joined by "; ", and the closing. Nothing when
// every count is 0.
std::optional<std::string> backupCorrectiveWarning(std::string_view opening, std::string_view closing,
                                                   std::int64_t invalidRecordCount, std::int64_t missingRecordCount,
                                                   std::int64_t duplicateRecordCount,
                                                   std::int64_t unexpectedRecordCount);

// A capture judged record by record and, when a bank applied, against that
// bank. Traits names the device's validation record and its warning sentence.
template <typename Traits>
struct ElektronDumpValidationReport {
    using Validation = typename Traits::Validation;

    std::vector<Validation> records;               // every recognised record, in message order
    std::optional<std::int64_t> expectedRecordCount; // size of the bank; nothing when none applied
    std::int64_t missingRecordCount = 0;           // expected keys that no record carries
    std::int64_t duplicateRecordCount = 0;         // surplus records of expected keys
    std::int64_t unexpectedRecordCount = 0;        // records whose key lies outside the bank

    std::int64_t recognizedRecordCount() const noexcept { return static_cast<std::int64_t>(records.size()); }

    std::vector<Validation> invalidRecords() const {
        std::vector<Validation> invalid;
        std::copy_if(records.begin(), records.end(), std::back_inserter(invalid),
                     [](const Validation& record) { return !record.isValid(); });
        return invalid;
    }

    std::int64_t invalidRecordCount() const noexcept {
        return std::count_if(records.begin(), records.end(), [](const Validation& record) { return !record.isValid(); });
    }

    bool isValid() const noexcept {
        return invalidRecordCount() == 0 && missingRecordCount == 0 && duplicateRecordCount == 0 &&
               unexpectedRecordCount == 0;
    }

    std::optional<std::string> correctiveWarning() const {
        return backupCorrectiveWarning(Traits::warningOpening, Traits::warningClosing, invalidRecordCount(),
                                       missingRecordCount, duplicateRecordCount, unexpectedRecordCount);
    }

    friend bool operator==(const ElektronDumpValidationReport&, const ElektronDumpValidationReport&) = default;
};

} // namespace q7
