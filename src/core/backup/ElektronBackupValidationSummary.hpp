/*
 * Flattens a validation report typed by device into one summary type with the same counts for
 * either device. Validity, the recognized and invalid counts and the warning come from the
 * report's functions. The missing, duplicate and unexpected counts are copied from its fields.
 */
#pragma once

#include "core/backup/ElektronDumpValidationReport.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace q7 {

// The outcome of judging a backup of either device against its bank.
struct ElektronBackupValidationSummary {
    // False by default, so a summary built without a report reads as invalid.
    bool isValid = false;
    std::int64_t recognizedRecordCount = 0;
    std::int64_t invalidRecordCount = 0;
    std::int64_t missingRecordCount = 0;
    std::int64_t duplicateRecordCount = 0;
    std::int64_t unexpectedRecordCount = 0;
    std::optional<std::string> correctiveWarning; // the device's own sentence

    template <typename Traits>
    static ElektronBackupValidationSummary of(const ElektronDumpValidationReport<Traits>& report) {
        return {report.isValid(),           report.recognizedRecordCount(), report.invalidRecordCount(),
                report.missingRecordCount,  report.duplicateRecordCount,    report.unexpectedRecordCount,
                report.correctiveWarning()};
    }

    friend bool operator==(const ElektronBackupValidationSummary&, const ElektronBackupValidationSummary&) = default;
};

} // namespace q7
