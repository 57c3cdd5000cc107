/*
 * Declares the model's failure type: a Kind plus the case's payload, held as a list of texts and a
 * list of numbers. Instances are built only through the static factories, because the constructor
 * is private. Each factory fixes which payload its case carries and in what order, and the
 * sentence and the textual form are derived from that payload when the error is built.
 */
#pragma once

#include "core/base/Error.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace q7 {

// The model's own failures; what() is the sentence the user sees.
class AppModelError final : public Error {
public:
    // Each enumerator's position indexes the case-name table that textualForm() uses. A new case
    // must be added there at the same position, and it needs a sentence in the switches that build
    // what().
    enum class Kind {
        missingAudioPayload,
        sps1UWPositionOutOfRange,
        unsavedProjectItem,
        invalidItemName,
        duplicateItemName,
        importFileTooLarge,
        importItemLimit,
        importPayloadLimit,
        fileContentMismatch,
        invalidExportDirectory,
        exportNameCollision,
        exportDestinationExists,
        exportCommitFailed,
        exportRollbackFailed,
        invalidExportExtension,
        audioConversionPending,
        audioTooLarge,
        sdsFileEncodingFailed,
        sdsFileRecognitionChanged,
        progressPlanMismatch,
        sdsHandshakeInputRequired,
        receivedAudioUnsupported,
        unsupportedSendType,
        noSelectedItems,
        invalidImportURL,
        importRequiresRegularFile,
        unsupportedImportContent,
        nestedProjectNotSupported,
        missingExportItem,
        unsupportedExportType,
        conversionLoopOutOfRange,
    };

    static AppModelError missingAudioPayload(std::string name);
    static AppModelError sps1UWPositionOutOfRange(std::int64_t position);
    // index counts from 0
    static AppModelError unsavedProjectItem(std::int64_t index);
    // text is a complete sentence made by the name check
    static AppModelError invalidItemName(std::string text);
    static AppModelError duplicateItemName(std::string name);
    // actual and maximum are byte counts, and the sentence shows them in that order.
    static AppModelError importFileTooLarge(std::int64_t actual, std::int64_t maximum);
    static AppModelError importItemLimit(std::int64_t maximum);
    static AppModelError importPayloadLimit(std::int64_t maximum);
    static AppModelError fileContentMismatch(std::string extension, std::string detectedType);
    static AppModelError invalidExportDirectory(std::string path);
    static AppModelError exportNameCollision(std::string first, std::string second);
    static AppModelError exportDestinationExists(std::string name);
    static AppModelError exportCommitFailed(std::string reason);
    static AppModelError exportRollbackFailed(std::vector<std::string> names);
    static AppModelError invalidExportExtension(std::string name, std::vector<std::string> expected);
    // A loop that does not lie within the channel a DigiPRO conversion takes.
    static AppModelError conversionLoopOutOfRange(std::string name, std::int64_t start, std::int64_t end,
                                                  std::int64_t sampleCount);
    // The cases without a payload.
    static AppModelError of(Kind kind);

    Kind kind() const noexcept { return kind_; }
    const std::vector<std::string>& texts() const noexcept { return texts_; }
    const std::vector<std::int64_t>& numbers() const noexcept { return numbers_; }

    std::string textualForm() const;
    // Two errors are equal when the kind and both payloads match; the sentence is not compared,
    // since it follows from them.
    friend bool operator==(const AppModelError& a, const AppModelError& b) noexcept {
        return a.kind_ == b.kind_ && a.texts_ == b.texts_ && a.numbers_ == b.numbers_;
    }

private:
    // Private, so every instance comes from a factory with its case's payload layout.
    AppModelError(Kind kind, std::vector<std::string> texts, std::vector<std::int64_t> numbers);

    Kind kind_;
    std::vector<std::string> texts_;     // the string payload, in declaration order
    std::vector<std::int64_t> numbers_;  // the number payload, in declaration order
};

} // namespace q7
