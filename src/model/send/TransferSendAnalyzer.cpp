/*
 * Decides how a transfer item will be sent and how many bytes it puts on the wire. Audio items and
 * non-SysEx kinds are settled at once. SysEx data is parsed with a per-message size limit and a
 * message-count limit, then tried in a fixed order: MDS machines, then the Machinedrum and
 * Monomachine backup checks, then SDS dumps, and finally the raw kinds. Each step returns none
 * when the data is not its kind, so the next step runs. A thrown parser or decoder error becomes
 * an invalid analysis that carries the error's text.
 */
#include "model/send/TransferSendAnalyzer.hpp"

#include "core/backup/MachinedrumDumpValidator.hpp"
#include "core/backup/MonomachineDumpValidator.hpp"
#include "core/digipro/DigiPROWaveform.hpp"
#include "core/mds/MDSTransfer.hpp"
#include "core/sds/SDSFileTransferCodec.hpp"
#include "core/sysex/ElektronValidatedFamily.hpp"
#include "core/sysex/SysExFileCodec.hpp"

#include <algorithm>
#include <exception>
#include <optional>

namespace q7::TransferSendAnalyzer {

namespace {

// These are the parse limits the analyzer passes to the SysEx parser.
constexpr std::int64_t maximumMessageBytes = 16'777'216;
constexpr std::int64_t maximumMessages = 100'000;

// An invalid item gets no workload and no DigiPRO frames, but it keeps whatever message count the
// caller knows.
TransferSendAnalysis invalid(std::string reason, std::int64_t messageCount) {
    return {TransferSendMethod::invalid(std::move(reason)), TransferWireWorkload::unavailable(), {}, messageCount};
}

// This is true only when the validator returns a family and that family is of the given kind.
bool hasValidatedFamily(const Bytes& message, ElektronSysExFamily::Kind kind) {
    const auto family = ElektronSysEx::validatedFamily(message);
    return family && family->kind == kind;
}

// An Elektron firmware upload: two or more product messages of one product,
// byte 6 0x7E in every message but the last and 0x7F in the last.
bool isFirmware(const std::vector<Bytes>& messages) {
    // A lone message is never treated as a firmware upload.
    if (messages.size() < 2) {
        return false;
    }
    std::optional<ElektronProduct> product;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Bytes& message = messages[i];
        const auto family = ElektronSysEx::validatedFamily(message);
        if (!family || family->kind != ElektronSysExFamily::Kind::product || !family->product) {
            return false;
        }
        // The first message fixes the product; any later message naming another product fails the
        // check.
        if (product && *product != *family->product) {
            return false;
        }
        product = family->product;
        // For three messages the expected byte-6 values are 0x7E, 0x7E and 0x7F. A message shorter
        // than seven bytes fails.
        const std::uint8_t expected = i + 1 == messages.size() ? 0x7F : 0x7E;
        if (message.size() < 7 || message[6] != expected) {
            return false;
        }
    }
    return true;
}

// Returns none when the messages are not MDS transfers. A decoding error makes the item invalid
// with a message count of 0.
std::optional<TransferSendAnalysis> mdsAnalysis(const std::vector<Bytes>& messages) {
    std::optional<std::vector<MDSTransfer>> transfers;
    try {
        transfers = MDSTransfer::transfers(messages);
    } catch (const std::exception& error) {
        return invalid(error.what(), 0);
    }
    if (!transfers) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> slots;
    std::vector<std::int64_t> wireBytes;
    for (const MDSTransfer& transfer : *transfers) {
        slots.push_back(transfer.slot());
        wireBytes.push_back(transfer.wireByteCount());
    }
    return TransferSendAnalysis{TransferSendMethod::mdsFile(std::move(slots)),
                                TransferWireWorkload::mdsFile(std::move(wireBytes)), {},
                                static_cast<std::int64_t>(messages.size())};
}

// A corrective warning from either validator makes the item invalid with the full message count.
// Machinedrum is checked first, so its warning wins. With no warning the result is none and the
// SDS check runs next.
std::optional<TransferSendAnalysis> backupAnalysis(const std::vector<Bytes>& messages) {
    const auto count = static_cast<std::int64_t>(messages.size());
    if (auto warning = MachinedrumDumpValidator::validate(std::span<const Bytes>(messages)).correctiveWarning()) {
        return invalid(std::move(*warning), count);
    }
    if (auto warning = MonomachineDumpValidator::validate(std::span<const Bytes>(messages)).correctiveWarning()) {
        return invalid(std::move(*warning), count);
    }
    return std::nullopt;
}

// Produces one workload entry per recognized dump, holding its sample words and wire bytes, and
// the dump count equals the number of entries.
std::optional<TransferSendAnalysis> sdsAnalysis(const std::vector<Bytes>& messages) {
    std::optional<std::vector<SDSFileTransfer>> transfers;
    try {
        transfers = SDSFileTransferCodec::transfers(std::span<const Bytes>(messages));
    } catch (const std::exception& error) {
        return invalid(error.what(), 0);
    }
    if (!transfers) {
        return std::nullopt;
    }
    std::vector<SDSDumpWireWorkload> dumps;
    for (const SDSFileTransfer& transfer : *transfers) {
        dumps.push_back({transfer.totalSampleWords(), transfer.wireByteCount()});
    }
    const auto dumpCount = static_cast<std::int64_t>(dumps.size());
    return TransferSendAnalysis{TransferSendMethod::sdsFile(dumpCount), TransferWireWorkload::sdsFile(std::move(dumps)),
                                {}, static_cast<std::int64_t>(messages.size())};
}

// Every message of the DigiPRO family is decoded first, so one bad waveform makes the whole item
// invalid, whatever send method would otherwise have been chosen.
TransferSendAnalysis rawAnalysis(const SysExFileCodec::ParseResult& parsed) {
    const std::vector<Bytes>& messages = parsed.messages;
    const auto count = static_cast<std::int64_t>(messages.size());
    std::vector<DigiPROFrameMetadata> frames;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto family = ElektronSysEx::family(messages[i]);
        if (!family || family->kind != ElektronSysExFamily::Kind::digiPROWaveform) {
            continue;
        }
        try {
            const DigiPROWaveform waveform = DigiPROWaveform::decode(messages[i]);
            frames.push_back({waveform.position(), waveform.name().text()});
        } catch (const std::exception& error) {
            // The message number is 1-based, so the third message reads "DigiPRO message 3 failed
            // validation: ".
            return invalid("DigiPRO message " + std::to_string(i + 1) + " failed validation: " + error.what() +
                               " Replace or re-export the file",
                           count);
        }
    }
    const auto everyMessage = [&](ElektronSysExFamily::Kind kind) {
        return std::all_of(messages.begin(), messages.end(),
                           [&](const Bytes& message) { return hasValidatedFamily(message, kind); });
    };
    // The default is generic raw SysEx. The wire workload is the parsed byte count whichever raw
    // kind is chosen.
    TransferSendAnalysis analysis{TransferSendMethod::of(TransferSendMethod::Kind::rawGenericSysEx),
                                  TransferWireWorkload::rawSysEx(parsed.wireByteCount()), {}, count};
    // std::all_of is true on an empty range, so the emptiness test is what sends an empty file to
    // rawGenericSysEx. The collected frames are kept only in this branch.
    if (!messages.empty() && everyMessage(ElektronSysExFamily::Kind::digiPROWaveform)) {
        analysis.sendMethod = TransferSendMethod::of(TransferSendMethod::Kind::rawDigiPRO);
        analysis.digiPROFrames = std::move(frames);
    } else if (isFirmware(messages)) {
        analysis.sendMethod = TransferSendMethod::of(TransferSendMethod::Kind::rawFirmware);
    } else if (!messages.empty() && everyMessage(ElektronSysExFamily::Kind::product)) {
        analysis.sendMethod = TransferSendMethod::of(TransferSendMethod::Kind::rawElektronData);
    }
    return analysis;
}

} // namespace

// Audio items send as audioSDS, whose byte count stays unknown until the send's options are.
// Without a decoded sample the item is invalid. Kinds other than audio and SysEx are unsupported.
TransferSendAnalysis analyze(TransferItem::Kind kind, ByteSpan data, bool hasAudioSample) {
    if (kind == TransferItem::Kind::wav || kind == TransferItem::Kind::aiff) {
        if (hasAudioSample) {
            return {TransferSendMethod::of(TransferSendMethod::Kind::audioSDS), TransferWireWorkload::audioSDS(), {}, 0};
        }
        return invalid("the audio conversion data is unavailable; re-import the file", 0);
    }
    if (kind != TransferItem::Kind::sysEx) {
        return {TransferSendMethod::of(TransferSendMethod::Kind::unsupported), TransferWireWorkload::unavailable(), {},
                0};
    }
    SysExFileCodec::ParseResult parsed;
    try {
        parsed = SysExFileCodec::parse(data, maximumMessageBytes, maximumMessages);
    } catch (const std::exception& error) {
        // A parse failure gives no message count, so the count is 0.
        return invalid(error.what(), 0);
    }
    return analyzeSysEx(parsed);
}

// The order matters: a backup warning stops the item before it can be taken as SDS or raw, and
// rawAnalysis always returns a result.
TransferSendAnalysis analyzeSysEx(const SysExFileCodec::ParseResult& parsed) {
    if (auto mds = mdsAnalysis(parsed.messages)) {
        return std::move(*mds);
    }
    if (auto backup = backupAnalysis(parsed.messages)) {
        return std::move(*backup);
    }
    if (auto sds = sdsAnalysis(parsed.messages)) {
        return std::move(*sds);
    }
    return rawAnalysis(parsed);
}

} // namespace q7::TransferSendAnalyzer
