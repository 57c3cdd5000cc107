/*
 * Declares the one error type the file-list code throws: a Kind naming what went wrong, plus up to
 * four detail values whose meaning depends on the kind. The constructor is private, so errors come
 * only from the factories, and the accessors read the details back. value() and actual() share one
 * stored number.
 */
#pragma once

#include "core/base/Error.hpp"
#include "core/project/Q7Project.hpp"

#include <cstdint>
#include <string>

namespace q7 {

// Why a file list could not be read or written. Item indexes count from 0.
class Q7ProjectCodecError final : public Error {
public:
    enum class Kind {
        // The three limit kinds fill limit and actual; pathByteLimitExceeded also fills itemIndex.
        totalByteLimitExceeded,
        rowLimitExceeded,
        pathByteLimitExceeded,
        // From here through invalidMode each kind fills itemIndex; invalidMode also fills field
        // and keeps its offending value in actual.
        invalidItemFileURL,
        unsafePath,
        invalidXMLCharacter,
        invalidLegacyRecord,
        invalidUTF8,
        invalidMode,
        // From here to the end the kinds carry no details.
        invalidLimits,
        invalidProjectFileURL,
        missingFinalNUL,
        truncatedLegacyFile,
        invalidLegacyHeader,
        unsupportedLegacyVersion,
        invalidLegacySamplePosition,
        nonXMLPropertyList,
        invalidPropertyList,
        invalidPropertyListSchema,
        unsupportedPropertyListVersion,
        ambiguousFormat,
        unrecognizedFormat,
    };

    static Q7ProjectCodecError totalByteLimitExceeded(std::int64_t limit, std::int64_t actual);
    static Q7ProjectCodecError rowLimitExceeded(std::int64_t limit, std::int64_t actual);
    static Q7ProjectCodecError pathByteLimitExceeded(std::int64_t itemIndex, std::int64_t limit, std::int64_t actual);
    static Q7ProjectCodecError invalidItemFileURL(std::int64_t itemIndex);
    static Q7ProjectCodecError unsafePath(std::int64_t itemIndex);
    static Q7ProjectCodecError invalidXMLCharacter(std::int64_t itemIndex);
    static Q7ProjectCodecError invalidLegacyRecord(std::int64_t itemIndex);
    static Q7ProjectCodecError invalidUTF8(std::int64_t itemIndex);
    static Q7ProjectCodecError invalidMode(std::int64_t itemIndex, Q7ProjectModeField field, std::int64_t value);
    static Q7ProjectCodecError invalidLimits();
    static Q7ProjectCodecError invalidProjectFileURL();
    static Q7ProjectCodecError missingFinalNUL();
    static Q7ProjectCodecError truncatedLegacyFile();
    static Q7ProjectCodecError invalidLegacyHeader();
    static Q7ProjectCodecError unsupportedLegacyVersion();
    static Q7ProjectCodecError invalidLegacySamplePosition();
    static Q7ProjectCodecError nonXMLPropertyList();
    static Q7ProjectCodecError invalidPropertyList();
    static Q7ProjectCodecError invalidPropertyListSchema();
    static Q7ProjectCodecError unsupportedPropertyListVersion();
    static Q7ProjectCodecError ambiguousFormat();
    static Q7ProjectCodecError unrecognizedFormat();

    Kind kind() const noexcept { return kind_; }
    // The item of the per-item cases.
    std::int64_t itemIndex() const noexcept { return itemIndex_; }
    // The limit and the offending amount of the three limit cases.
    std::int64_t limit() const noexcept { return limit_; }
    std::int64_t actual() const noexcept { return actual_; }
    // The field and offending value of invalidMode.
    Q7ProjectModeField field() const noexcept { return field_; }
    // Reads the same member as actual(), where invalidMode keeps its offending value.
    std::int64_t value() const noexcept { return actual_; }

    std::string textualForm() const;

    // Compares the kind and all four details but not the description, so two errors of one
    // payload-less kind always compare equal.
    friend bool operator==(const Q7ProjectCodecError& a, const Q7ProjectCodecError& b) noexcept {
        return a.kind_ == b.kind_ && a.itemIndex_ == b.itemIndex_ && a.limit_ == b.limit_ &&
               a.actual_ == b.actual_ && a.field_ == b.field_;
    }

private:
    // Kinds that fill nothing keep these zeros and the loop field, and the accessors then return
    // those.
    struct Payload {
        std::int64_t itemIndex = 0;
        std::int64_t limit = 0;
        std::int64_t actual = 0; // also the value of invalidMode
        Q7ProjectModeField field = Q7ProjectModeField::loop;
    };

    Q7ProjectCodecError(Kind kind, Payload payload, std::string description);

    Kind kind_;
    std::int64_t itemIndex_;
    std::int64_t limit_;
    std::int64_t actual_;
    Q7ProjectModeField field_;
};

} // namespace q7
