/*
 * Turns each model failure into the sentence the user sees and into a stable textual form. Every
 * AppModelError comes from a factory that packs its string and number payloads into two vectors in
 * argument order. The private constructor passes those vectors to sentence(), whose text becomes
 * what() through Error, and keeps them for kind(), texts(), numbers() and equality. textualForm()
 * starts from the case name in caseNames, looked up by the Kind's position, and adds every text
 * and then every number.
 */
#include "model/state/AppModelError.hpp"

#include "core/base/TextualForm.hpp"

#include <array>

namespace q7 {

namespace {

using Kind = AppModelError::Kind;

// Puts separator between neighbouring parts and prefix before each part. For {"wav", "aif"} with
// ", " and "." it gives ".wav, .aif", and for no parts it gives an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator, std::string_view prefix = {}) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += prefix;
        text += parts[i];
    }
    return text;
}

// Gives the fixed sentence of each case that carries no payload; sentence() falls through to it
// for every case it does not handle itself. Together the two switches cover every Kind, so the
// empty default is reached only by a value outside the enumeration.
std::string sentenceWithoutPayload(Kind kind) {
    switch (kind) {
    case Kind::audioConversionPending: return "This audio item could not be converted to SDS.";
    case Kind::audioTooLarge: return "The audio item is too large for a classic SDS header.";
    case Kind::sdsFileEncodingFailed: return "The audio item could not be encoded as an SDS SysEx file.";
    case Kind::sdsFileRecognitionChanged:
        return "The selected file no longer contains the recognised SDS transfer shown in the preflight plan. "
               "Re-import it and retry.";
    case Kind::progressPlanMismatch:
        return "The transfer workload no longer matches the frozen preflight plan. Select the files again and retry.";
    case Kind::sdsHandshakeInputRequired:
        return "Select a MIDI input before sending SDS with handshake enabled. Closed-loop SDS needs ACK/NAK "
               "responses; turn handshake off for open-loop sending.";
    case Kind::receivedAudioUnsupported:
        return "The received SDS header cannot be represented as supported WAV or AIFF audio.";
    case Kind::unsupportedSendType: return "Only SysEx, received data, WAV, and AIFF items can be sent.";
    case Kind::noSelectedItems: return "Select at least one item to save.";
    case Kind::invalidImportURL: return "Choose a local file with an absolute path.";
    case Kind::importRequiresRegularFile:
        return "Only regular files can be imported; folders, packages, pipes, and devices are not supported.";
    case Kind::unsupportedImportContent:
        return "The file contents are not supported SysEx, WAV, AIFF, AIFC, or Q7 project data.";
    case Kind::nestedProjectNotSupported:
        return "A Q7 file list cannot load another Q7 file list. Open the nested project separately.";
    case Kind::missingExportItem: return "An item changed before export began. Select the files again and retry.";
    case Kind::unsupportedExportType:
        return "This item has no supported export type. Re-import it as SysEx, WAV, AIFF, or AIFC.";
    default: return {};
    }
}

// Builds the user sentence from the payload by position: t holds the texts and n holds the
// numbers, in the order the factory stored them. Kinds with a fixed sentence fall through to
// sentenceWithoutPayload.
std::string sentence(Kind kind, const std::vector<std::string>& t, const std::vector<std::int64_t>& n) {
    // A payload-free factory (of) never gives these cases their payload; read it safely.
    const auto s = [&](std::size_t i) { return i < t.size() ? t[i] : std::string(); };
    // For example, of(Kind::importItemLimit) leaves n empty, so k(0) gives 0 and the sentence
    // reads "the bounded 0-item limit".
    const auto k = [&](std::size_t i) { return i < n.size() ? n[i] : std::int64_t{0}; };
    switch (kind) {
    case Kind::missingAudioPayload: return s(0) + " no longer contains decoded audio for conversion.";
    case Kind::sps1UWPositionOutOfRange:
        return "SPS-1UW naming positions are limited to 0\u2026127; sample position " + std::to_string(k(0)) +
               " was not sent.";
    case Kind::unsavedProjectItem:
        // The stored index counts from 0 and the user reads entries from 1, so index 4 is shown as
        // "Entry 5".
        return "Entry " + std::to_string(k(0) + 1) +
               " has received data that must be saved before it can be referenced by a Q7 project.";
    case Kind::invalidItemName: return s(0);
    case Kind::duplicateItemName: return "Another item is already named " + s(0) + ". Choose a unique name.";
    case Kind::importFileTooLarge:
        return "The file is " + std::to_string(k(0)) + " bytes, exceeding the bounded " + std::to_string(k(1)) +
               "-byte import limit.";
    case Kind::importItemLimit:
        return "The batch reached the bounded " + std::to_string(k(0)) +
               "-item limit. This item was not read; split the import into smaller batches.";
    case Kind::importPayloadLimit:
        return "The batch reached the bounded " + std::to_string(k(0)) +
               "-byte retained-data limit. This item was not read; remove items or split the import into smaller "
               "batches.";
    case Kind::fileContentMismatch: {
        // An empty extension makes the sentence speak of the file's name instead. Extension "wav"
        // with detected type "AIFF" reads "does not match its .wav extension; its contents are
        // AIFF."
        const std::string what = s(0).empty() ? "name" : "." + s(0) + " extension";
        return "The file does not match its " + what + "; its contents are " + s(1) +
               ". Rename it to the correct type or choose the intended file.";
    }
    case Kind::invalidExportDirectory: return s(0) + " is not a folder. Choose an existing writable folder.";
    case Kind::exportNameCollision:
        return s(0) + " and " + s(1) +
               " resolve to the same destination name. Rename one item before saving; nothing was written.";
    case Kind::exportDestinationExists:
        return s(0) +
               " already exists in the chosen folder. Move it, rename the item, or choose another folder; nothing was "
               "overwritten.";
    case Kind::exportCommitFailed:
        return "The batch could not be completed (" + std::string(withoutFinalPeriod(s(0))) +
               "). Files created by this attempt were removed and item metadata was preserved.";
    case Kind::exportRollbackFailed:
        // Every text of this case is a file name, so all of t is listed, separated by commas.
        return "The batch failed and these new files could not be removed: " + joined(t, ", ") +
               ". Existing files and item metadata were preserved; inspect the folder before retrying.";
    case Kind::invalidExportExtension: {
        // The first text is the item name and the rest are the accepted extensions; the empty
        // check keeps begin() + 1 off an empty vector. Name "Kick.txt" with {"wav", "aif"} gives
        // "Kick.txt needs a matching .wav, .aif extension."
        const std::vector<std::string> extensions(t.empty() ? t.end() : t.begin() + 1, t.end());
        return s(0) + " needs a matching " + joined(extensions, ", ", ".") +
               " extension. Nothing was written; correct the name and retry.";
    }
    case Kind::conversionLoopOutOfRange:
        return s(0) + " has a loop from frame " + std::to_string(k(0)) + " to frame " + std::to_string(k(1)) +
               " that does not lie within its " + std::to_string(k(2)) +
               " samples. Choose Loop Off to convert the whole sample.";
    default: return sentenceWithoutPayload(kind);
    }
}

// Case names for textualForm(), indexed by the Kind's underlying value, so their order must follow
// the enumerators exactly. A Kind added without its name at the same position here would take
// another case's name or index past the end.
constexpr std::array caseNames{
    "missingAudioPayload",      "sps1UWPositionOutOfRange", "unsavedProjectItem",       "invalidItemName",
    "duplicateItemName",        "importFileTooLarge",       "importItemLimit",          "importPayloadLimit",
    "fileContentMismatch",      "invalidExportDirectory",   "exportNameCollision",      "exportDestinationExists",
    "exportCommitFailed",       "exportRollbackFailed",     "invalidExportExtension",   "audioConversionPending",
    "audioTooLarge",            "sdsFileEncodingFailed",    "sdsFileRecognitionChanged", "progressPlanMismatch",
    "sdsHandshakeInputRequired", "receivedAudioUnsupported", "unsupportedSendType",     "noSelectedItems",
    "invalidImportURL",         "importRequiresRegularFile", "unsupportedImportContent", "nestedProjectNotSupported",
    "missingExportItem",        "unsupportedExportType",    "conversionLoopOutOfRange",
};

} // namespace

// The Error base is initialised before the members, so sentence() reads texts and numbers before
// they are moved into texts_ and numbers_.
AppModelError::AppModelError(Kind kind, std::vector<std::string> texts, std::vector<std::int64_t> numbers)
    : Error(sentence(kind, texts, numbers)), kind_(kind), texts_(std::move(texts)), numbers_(std::move(numbers)) {}

AppModelError AppModelError::missingAudioPayload(std::string name) {
    return {Kind::missingAudioPayload, {std::move(name)}, {}};
}
AppModelError AppModelError::sps1UWPositionOutOfRange(std::int64_t position) {
    return {Kind::sps1UWPositionOutOfRange, {}, {position}};
}
AppModelError AppModelError::unsavedProjectItem(std::int64_t index) { return {Kind::unsavedProjectItem, {}, {index}}; }
AppModelError AppModelError::invalidItemName(std::string text) { return {Kind::invalidItemName, {std::move(text)}, {}}; }
AppModelError AppModelError::duplicateItemName(std::string name) {
    return {Kind::duplicateItemName, {std::move(name)}, {}};
}
AppModelError AppModelError::importFileTooLarge(std::int64_t actual, std::int64_t maximum) {
    return {Kind::importFileTooLarge, {}, {actual, maximum}};
}
AppModelError AppModelError::importItemLimit(std::int64_t maximum) { return {Kind::importItemLimit, {}, {maximum}}; }
AppModelError AppModelError::importPayloadLimit(std::int64_t maximum) {
    return {Kind::importPayloadLimit, {}, {maximum}};
}
AppModelError AppModelError::fileContentMismatch(std::string extension, std::string detectedType) {
    return {Kind::fileContentMismatch, {std::move(extension), std::move(detectedType)}, {}};
}
AppModelError AppModelError::invalidExportDirectory(std::string path) {
    return {Kind::invalidExportDirectory, {std::move(path)}, {}};
}
AppModelError AppModelError::exportNameCollision(std::string first, std::string second) {
    return {Kind::exportNameCollision, {std::move(first), std::move(second)}, {}};
}
AppModelError AppModelError::exportDestinationExists(std::string name) {
    return {Kind::exportDestinationExists, {std::move(name)}, {}};
}
AppModelError AppModelError::exportCommitFailed(std::string reason) {
    return {Kind::exportCommitFailed, {std::move(reason)}, {}};
}
AppModelError AppModelError::exportRollbackFailed(std::vector<std::string> names) {
    return {Kind::exportRollbackFailed, std::move(names), {}};
}
AppModelError AppModelError::invalidExportExtension(std::string name, std::vector<std::string> expected) {
    // Keeps the name first and the expected extensions after it in one text vector; this is the
    // layout sentence() splits again.
    std::vector<std::string> texts{std::move(name)};
    texts.insert(texts.end(), expected.begin(), expected.end());
    return {Kind::invalidExportExtension, std::move(texts), {}};
}
AppModelError AppModelError::conversionLoopOutOfRange(std::string name, std::int64_t start, std::int64_t end,
                                                      std::int64_t sampleCount) {
    return {Kind::conversionLoopOutOfRange, {std::move(name)}, {start, end, sampleCount}};
}
AppModelError AppModelError::of(Kind kind) { return {kind, {}, {}}; }

// Starts from the case name and appends every text before every number. exportNameCollision("a",
// "b") therefore carries its case name followed by the values "a" and "b"; the layout of the
// result is TextualForm's.
std::string AppModelError::textualForm() const {
    TextualForm form(caseNames[static_cast<std::size_t>(kind_)]);
    for (const std::string& text : texts_) {
        form.value(text);
    }
    for (const std::int64_t number : numbers_) {
        form.value(number);
    }
    return form.str();
}

} // namespace q7
