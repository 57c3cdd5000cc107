/*
 * Turns what a receive captured into transfer items, then closes the receive. makeReceivedItem
 * turns a finished SDS dump into a raw .syx item, or into a WAV or AIFF file that is decoded again
 * so the item holds what the file reads back as. materializeReceivedDigiPROItems pulls each
 * DigiPRO waveform message out as its own item, valid or failed, and hands the other messages
 * back. finalizeReceiving joins cut waveform pieces, withdraws precheck failures that no longer
 * hold, and validates the rest as Machinedrum and Monomachine backups. It stores that rest as one
 * raw item, sets selection and status, and resets the receive state.
 */
#include "model/state/AppModel.hpp"

#include "core/audio/AudioFileDecoder.hpp"
#include "core/audio/AudioFileEncoder.hpp"
#include "core/backup/MachinedrumDumpValidator.hpp"
#include "core/backup/MonomachineDumpValidator.hpp"
#include "core/backup/RepairedBackupContents.hpp"
#include "core/base/Unicode.hpp"
#include "core/digipro/DigiPROWaveform.hpp"
#include "core/sds/SDSError.hpp"
#include "core/sysex/ElektronSysEx.hpp"
#include "model/library/FileNameRules.hpp"
#include "model/receive/DigiPROFinalFragmentConsolidator.hpp"
#include "model/receive/DigiPROMessageClasses.hpp"
#include "model/receive/ReceiveSentences.hpp"
#include "model/send/TransferSendAnalyzer.hpp"
#include "model/state/AppModelError.hpp"

#include <fmt/format.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <utility>

// Receive finalisation: the items a receive makes (SDS samples, DigiPRO
// waveforms, the raw capture), their names and details, and the final status.

namespace q7 {

namespace {

// The cap counts Unicode scalars, not UTF-8 bytes, because the cut is applied to the u32string
// before conversion.
constexpr std::size_t maximumReceivedNameLength = 64;
// Only reported as the messageByteCount field of the consolidation diagnostic; nothing here checks
// a length against it.
constexpr std::size_t digiPROMessageBytes = 7'027;

// Converts code points to UTF-8 by way of an ICU string; sanitizedReceivedName uses it for its
// final text.
std::string utf8(std::u32string_view scalars) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(scalars.data()),
                                                                  static_cast<int32_t>(scalars.size()));
    std::string out;
    text.toUTF8String(out);
    return out;
}

// For example plural(1, "byte") gives "1 byte", and plural(0, "byte") or plural(3, "byte") add the
// s.
std::string plural(std::int64_t count, std::string_view word) {
    return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

// A new received item of kind and data, with its send analysis.
TransferItem receivedItem(std::string displayName, TransferItem::Kind kind, TransferItem::Device device,
                          Bytes bytes) {
    // byteCount is read before the bytes are moved into the shared buffer; swapping those two
    // lines would record zero.
    TransferItem item;
    item.displayName = std::move(displayName);
    item.kind = kind;
    item.device = device;
    item.byteCount = static_cast<std::int64_t>(bytes.size());
    item.data = std::make_shared<const Bytes>(std::move(bytes));
    item.state = TransferItem::State::of(TransferItem::State::Kind::received);
    return item;
}

// The analysis is told whether an audio sample is attached, so callers set item.audioSample before
// calling this.
void analyse(TransferItem& item) {
    TransferSendAnalysis analysis = TransferSendAnalyzer::analyze(item.kind, *item.data, item.audioSample != nullptr);
    item.sendMethod = std::move(analysis.sendMethod);
    item.wireWorkload = std::move(analysis.wireWorkload);
    item.digiPROFrames = std::move(analysis.digiPROFrames);
    item.messageCount = analysis.messageCount;
}

// Only a message shorter than expected counts as incomplete; a too-long message or any other kind
// of error is reported as failed validation.
bool isIncompleteLength(const DigiPRODecodingError& error) {
    return error.kind() == DigiPRODecodingError::Kind::invalidLength && error.actual() < error.expected();
}

// For example {"a", "b"} with " " gives "a b"; an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        text += (i == 0 ? "" : std::string(separator)) + parts[i];
    }
    return text;
}

// A message with no recognised Elektron family is not a waveform, so it goes to the raw capture.
bool isDigiPROWaveform(ByteSpan message) {
    const auto family = ElektronSysEx::family(message);
    return family && family->kind == ElektronSysExFamily::Kind::digiPROWaveform;
}

} // namespace

// Trims white space and control characters at both ends, rejects an empty result or exactly
// "----", and turns inner control characters, slashes, backslashes and colons into underscores.
// For example "  Kick/01\t" becomes "Kick_01", and " ---- " gives no name.
std::optional<std::string> AppModel::sanitizedReceivedName(std::string_view name) {
    const std::u32string scalars = Unicode::scalars(name);
    const auto trimmed = [](char32_t c) {
        return FileNameRules::isWhiteSpace(c) || FileNameRules::isControlCharacter(c);
    };
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && trimmed(scalars[begin])) {
        ++begin;
    }
    while (end > begin && trimmed(scalars[end - 1])) {
        --end;
    }
    std::u32string text = scalars.substr(begin, end - begin);
    if (text.empty() || text == U"----") {
        return std::nullopt;
    }
    for (char32_t& c : text) {
        if (FileNameRules::isControlCharacter(c) || c == U'/' || c == U'\\' || c == U':') {
            c = U'_';
        }
    }
    // The text is non-empty here, so cutting to 64 scalars keeps at least one.
    text.resize(std::min(text.size(), maximumReceivedNameLength));
    return text.empty() ? std::nullopt : std::optional(utf8(text));
}

// The SDS sample name wins when it has an ASCII form that survives sanitising. Otherwise it falls
// through to the SPS1UW file name, which is sanitised the same way and may itself give no name.
std::optional<std::string> AppModel::receivedHardwareName(const std::optional<SDSSampleNameMessage>& sampleName,
                                                          const std::optional<SPS1UWFileNameMessage>& sps1UWName) {
    if (sampleName) {
        if (const auto ascii = sampleName->asciiName()) {
            if (auto name = sanitizedReceivedName(*ascii)) {
                return name;
            }
        }
    }
    if (sps1UWName) {
        return sanitizedReceivedName(sps1UWName->fileName().text());
    }
    return std::nullopt;
}

// Strips a trailing copy of the extension, compared in ASCII lower case, then counts up from 2
// until no item's comparison key matches. For example base "Kick.WAV" with "wav" tries "Kick.wav",
// then "Kick 2.wav", then "Kick 3.wav". A base no longer than the suffix, such as ".wav" itself,
// keeps it.
std::string AppModel::uniqueReceivedDisplayName(const std::string& baseName, const std::string& fileExtension) const {
    const std::string suffix = "." + fileExtension;
    std::string stem = baseName;
    if (stem.size() > suffix.size() &&
        FileNameRules::asciiLowerCased(stem.substr(stem.size() - suffix.size())) ==
            FileNameRules::asciiLowerCased(suffix)) {
        stem.resize(stem.size() - suffix.size());
    }
    // The rule of rename and save: names with equal comparison keys collide.
    const auto taken = [&](const std::string& candidate) {
        const std::string key = FileNameRules::comparisonKey(candidate);
        return std::any_of(items().begin(), items().end(),
                           [&](const TransferItem& item) { return FileNameRules::comparisonKey(item.displayName) == key; });
    };
    std::string candidate = stem + suffix;
    for (std::int64_t n = 2; taken(candidate); ++n) {
        candidate = stem + " " + std::to_string(n) + suffix;
    }
    return candidate;
}

// With no usable hardware name the base is "Sample N", N being the SDS sample number from the
// header.
TransferItem AppModel::makeReceivedItem(const SDSReceiveCompletion& completion) const {
    const std::uint16_t sampleNumber = completion.header.sampleNumber();
    const std::string baseName = receivedHardwareName(completion.sampleName, completion.sps1UWName)
                                     .value_or("Sample " + std::to_string(sampleNumber));
    // The Machinedrum device is only set when an SPS1UW name message came with the dump; otherwise
    // raw data is unknown and audio not applicable.
    const bool named = completion.sps1UWName.has_value();

    // A raw SDS receive keeps the dump bytes unchanged as .syx, and its detail counts the sample
    // words received.
    if (completion.format == SDSReceiveFormat::rawSDS) {
        TransferItem item = receivedItem(uniqueReceivedDisplayName(baseName, "syx"), TransferItem::Kind::sysEx,
                                         named ? TransferItem::Device::machinedrum : TransferItem::Device::unknown,
                                         completion.rawData);
        item.detail = "Complete raw SDS sample " + std::to_string(sampleNumber) + ", " +
                      std::to_string(completion.samples.size()) + " sample words.";
        analyse(item);
        return item;
    }
    const bool wav = completion.format == SDSReceiveFormat::wav;
    // Any format other than WAV or AIFF, or an audio format that arrived without a decoded sample,
    // is refused with an error.
    if ((!wav && completion.format != SDSReceiveFormat::aiff) || !completion.audioSample) {
        throw AppModelError::of(AppModelError::Kind::receivedAudioUnsupported);
    }
    const AudioSample& received = *completion.audioSample;
    const std::int64_t bits = completion.header.significantBits();
    // WAV stores whole bytes; AIFF keeps the significant bits.
    const std::int64_t storedBits = wav ? (bits + 7) / 8 * 8 : bits;
    Bytes encoded;
    if (wav) {
        std::optional<std::uint32_t> loopPeriod;
        // Only a classic SDS header supplies the sample period handed to the WAV encoder; other
        // headers encode without it.
        if (const SDSDumpHeader* classic = completion.header.classicHeader()) {
            loopPeriod = classic->samplePeriodNanoseconds();
        }
        encoded = AudioFileEncoder::wav(received, AudioFileEncoder::WAVEncoding::integerPCM(storedBits), loopPeriod);
    } else {
        encoded = AudioFileEncoder::aiff(received, AudioFileEncoder::AIFFEncoding::integerPCM(storedBits));
    }
    // The item holds the sample its file reads back as: what it sends and
    // shows is what a later import of the saved file would give.
    auto decoded = std::make_shared<const AudioSample>(AudioFileDecoder::decode(encoded));
    const std::string extension = wav ? "wav" : "aiff";
    TransferItem item = receivedItem(uniqueReceivedDisplayName(baseName, extension),
                                     wav ? TransferItem::Kind::wav : TransferItem::Kind::aiff,
                                     named ? TransferItem::Device::machinedrum : TransferItem::Device::notApplicable,
                                     std::move(encoded));
    item.detail = "SDS sample " + std::to_string(sampleNumber) + ": " + std::to_string(decoded->frameCount()) +
                  " frames, " + plural(decoded->channelCount(), "channel") + ", " +
                  std::to_string(decoded->sampleRate()) + " Hz. Export was decoded again successfully.";
    // Set before analyse, so the send analysis treats this item as carrying audio.
    item.audioSample = std::move(decoded);
    analyse(item);
    return item;
}

// The newest messages of a sample may still be held behind the first piece of a cut waveform.
void AppModel::claimReceiveMessages(const std::vector<Bytes>& messages) {
    // The capture keeps what the DigiPRO assembler releases from these messages, not the messages
    // as given.
    receive_.capture.claim(receive_.digiPROAssembler.claim(messages));
}

// Reads the identity straight from the raw bytes, so it works on messages that fail decoding. Byte
// 9 is taken as the position only when below 0x40. Bytes 10 to 13 are read as an SPS1UW file name,
// and a name that throws is ignored. Messages shorter than 10 bytes give neither.
AppModel::DigiPROIdentity AppModel::receivedDigiPROIdentity(ByteSpan message) {
    DigiPROIdentity identity;
    if (message.size() < 10) {
        return identity;
    }
    if (message[9] < 0x40) {
        identity.position = message[9];
    }
    if (message.size() >= 14) {
        try {
            const SPS1UWFileName name(Bytes(message.begin() + 10, message.begin() + 14));
            identity.name = sanitizedReceivedName(name.text());
        } catch (const std::exception&) {
        }
    }
    return identity;
}

// The sentence must come out the same for the same message and error, since
// withdrawOutdatedDigiPROFailures matches stored failures by string equality. Example: position 5,
// name "Saw", expected 7027, received 4000 gives "DigiPRO position 5 (Saw) is incomplete: expected
// 7027 bytes, received 4000." followed by the closing.
std::string AppModel::digiPROReceiveFailure(ByteSpan message, const DigiPRODecodingError& error) {
    const DigiPROIdentity identity = receivedDigiPROIdentity(message);
    const std::string where = identity.position ? " position " + std::to_string(*identity.position) : "";
    const std::string name = identity.name ? " (" + *identity.name + ")" : "";
    const std::string closing = " Captured bytes were retained unchanged; sending is blocked. Re-receive this slot.";
    if (isIncompleteLength(error)) {
        return "DigiPRO" + where + name + " is incomplete: expected " + std::to_string(error.expected()) +
               " bytes, received " + std::to_string(error.actual()) + "." + closing;
    }
    return "DigiPRO" + where + name + " failed validation: " + error.what() + closing;
}

// Keeps message order. A valid waveform becomes "DigiPRO 05 - name", since {:02d} pads 5 to 05. A
// failed one is logged as a receive failure and kept as a failed item. Every non-waveform message
// is returned, in order, for the raw item.
std::vector<Bytes> AppModel::materializeReceivedDigiPROItems(const std::vector<Bytes>& messages) {
    std::vector<Bytes> rest;
    for (const Bytes& message : messages) {
        if (!isDigiPROWaveform(message)) {
            rest.push_back(message);
            continue;
        }
        // Filled by exactly one of the two branches below, so analyse and the push always see a
        // complete item.
        TransferItem item;
        try {
            const DigiPROWaveform waveform = DigiPROWaveform::decode(message);
            const auto name = sanitizedReceivedName(waveform.name().text());
            const std::string base =
                fmt::format("DigiPRO {:02d}", waveform.position()) + (name ? " - " + *name : std::string());
            item = receivedItem(uniqueReceivedDisplayName(base, "syx"), TransferItem::Kind::sysEx,
                                TransferItem::Device::monomachine, message);
            item.detail = "DigiPRO position " + std::to_string(waveform.position()) + ": " +
                          std::to_string(message.size()) +
                          " bytes; length, checksum, and payload packing verified.";
            recordDiagnostic("digipro.receive.validated", {{"position", std::to_string(waveform.position())},
                                                           {"byteCount", std::to_string(message.size())},
                                                           {"name", name.value_or("")}});
        } catch (const DigiPRODecodingError& error) {
            const DigiPROIdentity identity = receivedDigiPROIdentity(message);
            // Without a readable position the item keeps this generic base; with one it gets the
            // padded position, the name if any, and an incomplete or invalid tag.
            std::string base = "DigiPRO response (invalid)";
            if (identity.position) {
                base = fmt::format("DigiPRO {:02d}", *identity.position) +
                       (identity.name ? " - " + *identity.name : std::string()) +
                       (isIncompleteLength(error) ? " (incomplete)" : " (invalid)");
            }
            const std::string sentence = digiPROReceiveFailure(message, error);
            // Added to the receive failures so the final status and the raw item's detail can name
            // it.
            appendReceiveFailure(sentence);
            item = receivedItem(uniqueReceivedDisplayName(base, "syx"), TransferItem::Kind::sysEx,
                                TransferItem::Device::monomachine, message);
            item.state = TransferItem::State::failed(sentence);
            item.detail = sentence;
        }
        analyse(item);
        // Each item is pushed before the next name is made, so uniqueReceivedDisplayName sees
        // earlier waveforms of the same receive. The ID list later becomes the selection.
        receive_.createdItemIDs.push_back(item.id);
        items.modify([&](std::vector<TransferItem>& list) { list.push_back(std::move(item)); });
    }
    return rest;
}

void AppModel::validatePendingDigiPROMessagesBeforeCancellation() {
    // A waveform whose pieces are all in the capture is whole: the check sees
    // the capture as the finalisation will rejoin it (a copy, made only when
    // there is a piece to rejoin).
    const std::vector<Bytes>& captured = receive_.capture.messages();
    const bool hasPieces = std::any_of(captured.begin(), captured.end(), [](const Bytes& message) {
        return DigiPROMessageClasses::isPartialWaveform(message);
    });
    const std::vector<Bytes> consolidated =
        hasPieces ? DigiPROFinalFragmentConsolidator::consolidate(captured).messages : std::vector<Bytes>{};
    // Both operands are const lvalues of one vector type, so the loop reads either one without
    // copying it.
    for (const Bytes& message : hasPieces ? consolidated : captured) {
        if (!isDigiPROWaveform(message)) {
            continue;
        }
        try {
            DigiPROWaveform::decode(message);
        } catch (const DigiPRODecodingError& error) {
            const std::string sentence = digiPROReceiveFailure(message, error);
            appendReceiveFailure(sentence);
            // The serial returned by raiseAlert is stored with the sentence, so a later withdrawal
            // can clear exactly this alert.
            receive_.digiPROPrecheckFailures.push_back({sentence, raiseAlert(sentence)});
            recordDiagnostic("digipro.receive.invalid",
                             {{"byteCount", std::to_string(message.size())}, {"error", error.what()}});
        }
    }
}

// Recomputes the failure sentences over the final messages. Each stored precheck failure whose
// sentence is gone is erased from the receive failures, every equal copy included, and its alert
// cleared. std::exchange leaves the precheck list empty after this call.
void AppModel::withdrawOutdatedDigiPROFailures(const std::vector<Bytes>& messages) {
    if (receive_.digiPROPrecheckFailures.empty()) {
        return; // nothing to withdraw: no waveform needs decoding here
    }
    std::vector<std::string> standing;
    for (const Bytes& message : messages) {
        if (!isDigiPROWaveform(message)) {
            continue;
        }
        try {
            DigiPROWaveform::decode(message);
        } catch (const DigiPRODecodingError& error) {
            standing.push_back(digiPROReceiveFailure(message, error));
        }
    }
    bool shownAlertWithdrawn = false;
    std::optional<std::string> lastStanding;
    for (const auto& [sentence, alertSerial] : std::exchange(receive_.digiPROPrecheckFailures, {})) {
        if (std::find(standing.begin(), standing.end(), sentence) != standing.end()) {
            lastStanding = sentence;
            continue;
        }
        std::erase(receive_.failures, sentence);
        // The clear is on the left of || so it runs for every withdrawn failure, even after one
        // has already returned true.
        shownAlertWithdrawn = clearAlertRaisedBy(alertSerial) || shownAlertWithdrawn;
    }
    // Each alert replaced the one before: when the one shown is withdrawn,
    // the last waveform still incomplete or invalid shows its own again.
    if (shownAlertWithdrawn && lastStanding) {
        raiseAlert(*lastStanding);
    }
}

// Gives each SDS failure kind its own sentence; a kind not listed in the switch falls back to the
// failure's own textual form.
std::string AppModel::describeTransferFailure(const SDSTransferFailure& failure) {
    using Kind = SDSTransferFailure::Kind;
    switch (failure.kind()) {
    case Kind::protocolError: return "SDS protocol error: " + failure.as<SDSError>().textualForm();
    case Kind::retryExhausted: {
        const auto& retry = failure.as<SDSTransferFailure::Retry>();
        // For example packet 12 gives "SDS retry limit reached for packet 12 (cause)", the cause
        // in its textual form.
        return "SDS retry limit reached for packet " + std::to_string(retry.packetNumber) + " (" +
               textualForm(retry.cause) + ")";
    }
    case Kind::interruptedByNewHeader: {
        const auto& counts = failure.as<SDSTransferFailure::WordCounts>();
        return "A new SDS header replaced an incomplete dump after " + std::to_string(counts.receivedSampleWords) +
               " of " + std::to_string(counts.totalSampleWords) + " sample words";
    }
    case Kind::localCancelled: return "SDS receive cancelled";
    case Kind::remoteCancelled: return "The remote SDS sender cancelled";
    case Kind::unexpectedEndOfFile: return "SDS ended before all sample data arrived";
    case Kind::insufficientMemory:
        return "SDS receive could not reserve memory for " +
               std::to_string(failure.as<SDSTransferFailure::Request>().sampleWords) + " sample words";
    }
    return failure.textualForm();
}

void AppModel::finalizeReceiving(std::uint64_t generation) {
    // A call from an older receive generation, or with no stop pending, does nothing. The
    // increment at the end makes a second call with the same generation a no-op too.
    if (generation != receiveGeneration_ || !receive_.stopPending) {
        return;
    }
    // Counted before DigiPRO and raw items are added, so it covers only items created earlier in
    // the receive.
    const std::size_t sampleItemCount = receive_.createdItemIDs.size();
    std::vector<SDSReceivedSampleMetadata> metadata;
    // Metadata is read only when a session exists with receive format none; a single entry then
    // names the raw item.
    if (receive_.session && receive_.session->receiveFormat() == SDSReceiveFormat::none) {
        metadata = receive_.session->receivedSampleMetadata();
    }

    DigiPROFinalFragmentConsolidator::Output consolidated =
        DigiPROFinalFragmentConsolidator::consolidate(receive_.capture.messages());
    for (const auto& join : consolidated.joins) {
        recordDiagnostic("digipro.receive.finalFragmentsConsolidated",
                         {{"position", std::to_string(join.position)},
                          {"fragmentCount", std::to_string(join.fragmentCount)},
                          {"rawByteCount", std::to_string(join.rawByteCount)},
                          {"messageByteCount", std::to_string(digiPROMessageBytes)}});
    }
    // Waveforms that were still incomplete when the input was drained may
    // have been completed by messages that came after (during a repair).
    withdrawOutdatedDigiPROFailures(consolidated.messages);
    const std::vector<Bytes> rest = materializeReceivedDigiPROItems(consolidated.messages);

    // After a completed repair the repaired device's backup is its bank:
    // records outside it stay in the item but are not judged as the bank's.
    const std::optional<ElektronBackupRepairPlan>& repair = receive_.completedRepairPlan;
    // Non-empty only after a completed repair; it holds the bank-only contents built from the rest
    // of the messages.
    const std::vector<Bytes> repairedBank =
        repair ? repair->applying({}, rest, RepairedBackupContents::bankOnly) : std::vector<Bytes>{};
    const bool machinedrumRepaired = repair && repair->profile() == ElektronBackupProfile::machinedrum;
    // Any repair that is not a Machinedrum profile counts as Monomachine. Each validator sees the
    // repaired bank only for its own profile and the unrepaired rest otherwise.
    const bool monomachineRepaired = repair && !machinedrumRepaired;
    const auto machinedrum = ElektronBackupValidationSummary::of(
        MachinedrumDumpValidator::validate(machinedrumRepaired ? repairedBank : rest));
    const auto monomachine = ElektronBackupValidationSummary::of(
        MonomachineDumpValidator::validate(monomachineRepaired ? repairedBank : rest));
    std::vector<std::string> warnings;
    // Logs both validation summaries and collects their corrective warnings, which are joined with
    // single spaces into one warning.
    for (const auto& [event, summary] : {std::pair{"machinedrum.receive.summary", &machinedrum},
                                         std::pair{"monomachine.receive.summary", &monomachine}}) {
        recordDiagnostic(event, {{"recognizedRecordCount", std::to_string(summary->recognizedRecordCount)},
                                 {"invalidRecordCount", std::to_string(summary->invalidRecordCount)},
                                 {"missingRecordCount", std::to_string(summary->missingRecordCount)},
                                 {"duplicateRecordCount", std::to_string(summary->duplicateRecordCount)},
                                 {"unexpectedRecordCount", std::to_string(summary->unexpectedRecordCount)}});
        if (summary->correctiveWarning) {
            warnings.push_back(*summary->correctiveWarning);
        }
    }
    const std::optional<std::string> warning =
        warnings.empty() ? std::nullopt : std::optional(join(warnings, " "));
    // Last among the failures, so that the final status names it.
    std::optional<std::string> notKept;
    // Appended after every other failure, so failures.back() in the status below is this sentence.
    if (const std::int64_t count = receive_.bytesNotKept; count > 0) {
        notKept = "The receive could not keep " + plural(count, "byte") +
                  ": the capture reached its limit of 64 MiB or 100,000 SysEx messages.";
        appendReceiveFailure(*notKept);
    }

    Bytes rawData;
    // The raw item is the plain concatenation of the remaining messages in capture order.
    for (const Bytes& message : rest) {
        rawData.insert(rawData.end(), message.begin(), message.end());
    }
    const bool madeRawItem = !rawData.empty();
    if (madeRawItem) {
        std::string base;
        // One metadata entry names the item after its hardware name or sample number. Otherwise
        // "Received data K" is used, and the sequence number only advances here.
        if (metadata.size() == 1) {
            base = receivedHardwareName(metadata[0].sampleName, metadata[0].sps1UWName)
                       .value_or("Sample " + std::to_string(metadata[0].header.sampleNumber()));
        } else {
            base = "Received data " + std::to_string(receiveSequence_++);
        }
        std::string detail;
        if (warning) {
            detail = *warning + " Captured bytes were kept unchanged for diagnosis.";
        } else if (receive_.failures.empty()) {
            detail = "SysEx received; bytes were kept unchanged.";
        } else {
            detail = "SysEx received; bytes were kept unchanged after an SDS receive issue.";
        }
        if (const std::int64_t records = receive_.repairRecordsAfterCapture; records > 0) {
            // For example one record gives the singular sentence, and 3 give "The 3 records the
            // repair received follow the captured bytes."
            detail += records == 1 ? std::string(" The record the repair received follows the captured bytes.")
                                   : " The " + std::to_string(records) +
                                         " records the repair received follow the captured bytes.";
        }
        if (!receive_.failures.empty()) {
            detail += " " + ReceiveSentences::joined(receive_.failures);
        }
        TransferItem item = receivedItem(uniqueReceivedDisplayName(base, "syx"), TransferItem::Kind::sysEx,
                                         device(rest), std::move(rawData));
        item.detail = std::move(detail);
        // A backup warning marks the raw item failed, while its bytes are still kept.
        if (warning) {
            item.state = TransferItem::State::failed(*warning);
        }
        analyse(item);
        receive_.createdItemIDs.push_back(item.id);
        items.modify([&](std::vector<TransferItem>& list) { list.push_back(std::move(item)); });
    }

    const std::vector<std::string>& failures = receive_.failures;
    // Status precedence: a validation warning, with the not-kept sentence when present, then the
    // last failure, then a raw-only receive, then an item and byte count such as "Received 2
    // items, 1234 bytes".
    if (!receive_.createdItemIDs.empty()) {
        selection.set(std::set<UUID>(receive_.createdItemIDs.begin(), receive_.createdItemIDs.end()));
        if (warning) {
            statusText.set(notKept ? *warning + " " + *notKept : *warning);
            raiseAlert(*warning);
        } else if (!failures.empty()) {
            statusText.set("Receive error: " + (madeRawItem ? ReceiveSentences::continued(failures.back(),
                                                                                           "raw SysEx retained")
                                                             : failures.back()));
        } else if (madeRawItem && sampleItemCount == 0) {
            statusText.set("SysEx received.");
        } else {
            const auto count = static_cast<std::int64_t>(receive_.createdItemIDs.size());
            statusText.set("Received " + plural(count, "item") + ", " + std::to_string(receivedByteCount()) +
                           " bytes");
        }
    } else {
        // With no items created, the status is "Ready", or "Receive stopped:" followed by the last
        // failure.
        statusText.set(failures.empty() ? "Ready" : "Receive stopped: " + failures.back());
    }

    // Teardown follows building the items and status, which still read the session, repair plan
    // and capture above.
    receive_.session.reset();
    receive_.backupRepair.reset();
    receive_.completedRepairPlan.reset();
    receive_.digiPROPrecheckFailures.clear();
    ++receive_.backupRepairTimeoutGeneration;
    receive_.clearCapture();
    receive_.digiPROAssembler = {};
    isReceiving.set(false);
    isFinishingReceive.set(false);
    receiveProgressIsDeterminate.set(false);
    // A route status saved while receiving replaces the status just set, and is cleared so it
    // shows only once.
    if (interruptedRouteStatus_) {
        statusText.set(*std::exchange(interruptedRouteStatus_, std::nullopt));
    }
    receive_.stopPending = false;
    ++receiveGeneration_;
}

} // namespace q7
