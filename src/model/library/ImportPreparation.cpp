/*
 * prepareImport walks the batch's paths in order and reads each file under the smaller of its
 * extension's limit and what the batch budget still allows. It recognises the content, checks it
 * against the extension, and then either expands a file list into items or builds a single item.
 * Each file's failure is caught and kept as a text line, so one bad file never ends the batch. The
 * cancellation flag is checked before each file and each list entry. batchFailureMessage later
 * turns the collected lines into one alert text.
 */
#include "model/state/AppModel.hpp"

#include "core/audio/AudioFileDecoder.hpp"
#include "core/sysex/SysExFileCodec.hpp"
#include "model/library/ImportLimits.hpp"
#include "model/send/TransferSendAnalyzer.hpp"
#include "model/state/AppModelError.hpp"
#include "platform/files/ResolvedFolder.hpp"
#include "platform/files/SymbolicLinks.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <numeric>
#include <system_error>

// The half of the import that runs on the import queue: reads, recognises
// and decodes the files of one batch within the limits. Touches no model state.

namespace q7 {

namespace {

// The cap on a single SysEx message passed to the parser; it applies per message, apart from the
// per-file SysEx limit in ImportLimits.
constexpr std::int64_t maximumSysExMessageBytes = 16'777'216;

// What the content of a file is, with the SysEx parse kept so that the item
// is made from it instead of parsing the data again.
struct RecognizedContent {
    TransferItem::Kind kind = TransferItem::Kind::unknown;
    // Set only when the kind is sysEx, holding the parse that recognised it.
    std::optional<SysExFileCodec::ParseResult> sysEx;
};

bool hasChunkHeader(ByteSpan data, const char* container, std::initializer_list<const char*> forms) {
    if (data.size() < 12 || std::memcmp(data.data(), container, 4) != 0) {
        return false;
    }
    return std::any_of(forms.begin(), forms.end(),
                       [&](const char* form) { return std::memcmp(data.data() + 8, form, 4) == 0; });
}

// The first byte that is no separator opens a SysEx message.
bool beginsAsSysEx(ByteSpan data) {
    // Empty data, or data made only of separator bytes, does not count as SysEx.
    const auto first = std::find_if_not(data.begin(), data.end(), SysExFileCodec::isSeparatorByte);
    return first != data.end() && *first == 0xF0;
}

SysExFileCodec::ParseResult parseSysEx(ByteSpan data) {
    return SysExFileCodec::parse(data, maximumSysExMessageBytes, SysExFileCodec::defaultMaximumMessages);
}

// The first test that succeeds decides the kind, whatever the extension says: audio headers first,
// then the project sniff, then a full SysEx parse. The project and SysEx errors are kept so that,
// when nothing matches, the error reported comes from the reader the extension names.
RecognizedContent recognizeContent(ByteSpan data, TransferItem::Kind declaredKind) {
    using Kind = TransferItem::Kind;
    if (hasChunkHeader(data, "RIFF", {"WAVE"})) {
        return {Kind::wav, {}};
    }
    if (hasChunkHeader(data, "FORM", {"AIFF", "AIFC"})) {
        return {Kind::aiff, {}};
    }
    const auto size = static_cast<std::int64_t>(data.size());
    std::exception_ptr projectError;
    // Data over the project limit is not sniffed at all, so no project error is kept for it.
    if (size <= ImportLimits::maximumProjectBytes) {
        try {
            Q7ProjectCodec::sniffFormat(data);
            return {Kind::project, {}};
        } catch (const std::exception&) {
            projectError = std::current_exception();
        }
    }
    // Data over the SysEx limit is refused by its size before it is parsed.
    std::exception_ptr sysExError;
    // Oversized data that does not start like SysEx gets no SysEx error and falls through to the
    // extension's reader or to the unsupported-content error.
    if (size > ImportLimits::maximumSysExBytes) {
        if (beginsAsSysEx(data)) {
            throw AppModelError::importFileTooLarge(size, ImportLimits::maximumSysExBytes);
        }
    } else {
        try {
            return {Kind::sysEx, parseSysEx(data)};
        } catch (const std::exception&) {
            sysExError = std::current_exception();
        }
    }
    // Nothing matched: the reader the extension names explains why.
    if (declaredKind == Kind::sysEx && sysExError) {
        std::rethrow_exception(sysExError);
    }
    if (declaredKind == Kind::project && projectError) {
        std::rethrow_exception(projectError);
    }
    if (declaredKind == Kind::wav || declaredKind == Kind::aiff) {
        // The decoder runs here only for the exception it throws on data that failed the header
        // test; if it returns normally, the generic error below still follows.
        AudioFileDecoder::decode(data);
    }
    throw AppModelError::of(AppModelError::Kind::unsupportedImportContent);
}

// Adds "s" for every count but 1: "0 items", "1 item", "2 items".
std::string plural(std::int64_t count, std::string_view word) {
    std::string text = std::to_string(count) + " " + std::string(word);
    if (count != 1) {
        text += "s";
    }
    return text;
}

std::string sysExDetail(const SysExFileCodec::ParseResult& parsed) {
    const auto messages = static_cast<std::int64_t>(parsed.messages.size());
    const std::int64_t separators = parsed.containerSeparatorByteCount;
    std::string text = plural(messages, "complete SysEx message");
    if (separators == 0) {
        return text + "; bytes are preserved exactly.";
    }
    // One separator reads "1 non-MIDI whitespace byte remains in the file and is not sent."; any
    // other count switches to "remain" and "are".
    const bool one = separators == 1;
    return text + "; message bytes are preserved exactly. " + plural(separators, "non-MIDI whitespace byte") +
           (one ? " remains" : " remain") + " in the file and " + (one ? "is" : "are") + " not sent.";
}

std::string audioDetail(const AudioSample& sample) {
    std::string loop = "No loop";
    if (sample.loop()) {
        loop = "Loop " + std::to_string(sample.loop()->start) + "\u2026" + std::to_string(sample.loop()->end);
    }
    return "Sample length: " + std::to_string(sample.frameCount()) + "  Channels: " +
           std::to_string(sample.channelCount()) + "  Sample rate: " + std::to_string(sample.sampleRate()) +
           " Hz  Bits: " + std::to_string(sample.sourceBitDepth()) + "  " + loop;
}

// Every kind other than sysEx goes through the audio decoder, so callers here pass only sysEx, wav
// or aiff; recognizeContent throws rather than return anything else.
TransferItem makeItem(const std::filesystem::path& url, std::shared_ptr<const Bytes> data, TransferItem::Kind kind,
                      std::optional<SysExFileCodec::ParseResult> parsed) {
    TransferItem item;
    item.sourceURL = url;
    item.displayName = url.filename().string();
    item.byteCount = static_cast<std::int64_t>(data->size());
    item.kind = kind;
    if (kind == TransferItem::Kind::sysEx) {
        // The parse kept from recognition is reused; only makeTransferItem, which has none, parses
        // the data a second time.
        if (!parsed) {
            parsed = parseSysEx(*data);
        }
        item.device = AppModel::device(parsed->messages);
        item.detail = sysExDetail(*parsed);
        TransferSendAnalysis analysis = TransferSendAnalyzer::analyzeSysEx(*parsed);
        item.sendMethod = std::move(analysis.sendMethod);
        item.wireWorkload = std::move(analysis.wireWorkload);
        item.digiPROFrames = std::move(analysis.digiPROFrames);
        item.messageCount = analysis.messageCount;
    } else {
        // If decoding throws, no item is built and the caller records a failure line.
        auto sample = std::make_shared<const AudioSample>(AudioFileDecoder::decode(*data));
        item.device = TransferItem::Device::notApplicable;
        item.detail = audioDetail(*sample);
        item.audioSample = std::move(sample);
        TransferSendAnalysis analysis = TransferSendAnalyzer::analyze(kind, *data, true);
        item.sendMethod = std::move(analysis.sendMethod);
        item.wireWorkload = std::move(analysis.wireWorkload);
        item.digiPROFrames = std::move(analysis.digiPROFrames);
        item.messageCount = analysis.messageCount;
    }
    // The data is moved in last because every step above still reads it through the pointer.
    item.data = std::move(data);
    return item;
}

// The sentence of a failure line; a POSIX error reads as the system's text.
std::string describe(const std::exception& error) {
    // Errors from the POSIX reads carry an errno, which prints as the system's message, e.g. "No
    // such file or directory".
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        return system->code().message();
    }
    return error.what();
}

// The last named component: "folder.syx" also for "/a/folder.syx/".
std::string fileName(const std::filesystem::path& url) {
    std::string name;
    // A trailing slash yields an empty last component, which is skipped, so the last non-empty one
    // wins; a path with no relative part such as "/" returns the whole string.
    for (const std::filesystem::path& component : url.relative_path()) {
        if (!component.empty()) {
            name = component.string();
        }
    }
    return name.empty() ? url.string() : name;
}

// A null flag means no cancellation; prepareProject passes null.
bool isCancelled(const CancellationFlag* cancellation) { return cancellation && cancellation->isCancelled(); }

// One file read and recognised under its declared kind's limit and the budget.
struct ReadFile {
    std::shared_ptr<const Bytes> data;
    RecognizedContent content;
};

// The extension fixes the read limit before the content is known: with 100 bytes of budget left, a
// ".syx" file is read to at most 100 bytes, even though its own limit is higher.
ReadFile readAndRecognize(const std::filesystem::path& url, std::int64_t budget) {
    const TransferItem::Kind declared = AppModel::kind(url);
    auto data = std::make_shared<const Bytes>(
        AppModel::readBoundedRegularFile(url, std::min(budget, ImportLimits::maximumFileBytes(declared))));
    RecognizedContent content = recognizeContent(*data, declared);
    return {std::move(data), std::move(content)};
}

// An unrecognised extension accepts any content; otherwise the extension is reported without its
// dot, so "a.wav" holding SysEx fails as a "wav" file with sysEx content.
void checkDeclaredKind(const std::filesystem::path& url, TransferItem::Kind contentKind) {
    const TransferItem::Kind declared = AppModel::kind(url);
    if (declared != TransferItem::Kind::unknown && declared != contentKind) {
        std::string extension = url.extension().string();
        if (!extension.empty()) {
            extension.erase(0, 1);
        }
        throw AppModelError::fileContentMismatch(extension, std::string(rawValue(contentKind)));
    }
}

TransferItem::LoopMode loopMode(Q7LoopMode mode) {
    switch (mode) {
    case Q7LoopMode::enabled: return TransferItem::LoopMode::forceOn;
    case Q7LoopMode::disabled: return TransferItem::LoopMode::forceOff;
    // useFileSetting keeps the sample file's own loop setting.
    case Q7LoopMode::useFileSetting: break;
    }
    return TransferItem::LoopMode::file;
}

TransferItem::StereoMode stereoMode(Q7StereoMode mode) {
    switch (mode) {
    case Q7StereoMode::leftChannel: return TransferItem::StereoMode::left;
    case Q7StereoMode::rightChannel: return TransferItem::StereoMode::right;
    // bothChannels mixes both channels into one.
    case Q7StereoMode::bothChannels: break;
    }
    return TransferItem::StereoMode::mix;
}

// The item and byte limits are parameters because a list inside a batch gets only what the batch
// still has left.
PreparedImport prepareProjectItems(ByteSpan data, const std::filesystem::path& url, std::int64_t maximumItems,
                                   std::int64_t maximumRetainedBytes, const CancellationFlag* cancellation) {
    // Relative entries are read from the folder of the file list itself,
    // where a link to it leads, as they were written, and that folder as the
    // system resolves it (a ".." after a link is the parent of its target).
    const Q7Project project = Q7ProjectCodec::decodeSniffed(data, inResolvedFolder(SymbolicLinks::finalTarget(url)));
    PreparedImport prepared;
    prepared.samplePosition = project.samplePosition;
    std::int64_t retained = 0;
    for (const Q7ProjectItem& entry : project.items) {
        // A cancelled preparation stops before the next entry; the items already prepared are
        // still returned.
        if (isCancelled(cancellation)) {
            break;
        }
        try {
            // The limit checks sit inside the try, so each entry past a limit becomes its own
            // failure line and the loop goes on instead of stopping.
            if (static_cast<std::int64_t>(prepared.items.size()) >= maximumItems) {
                throw AppModelError::importItemLimit(ImportLimits::maximumItems);
            }
            const std::int64_t budget = maximumRetainedBytes - retained;
            if (budget <= 0) {
                throw AppModelError::importPayloadLimit(ImportLimits::maximumRetainedBytes);
            }
            ReadFile file = readAndRecognize(entry.fileURL, budget);
            // A list that names another list is refused, so lists never expand recursively.
            if (file.content.kind == TransferItem::Kind::project) {
                throw AppModelError::of(AppModelError::Kind::nestedProjectNotSupported);
            }
            checkDeclaredKind(entry.fileURL, file.content.kind);
            TransferItem item =
                makeItem(entry.fileURL, std::move(file.data), file.content.kind, std::move(file.content.sysEx));
            item.loopMode = loopMode(entry.loopMode);
            item.stereoMode = stereoMode(entry.stereoMode);
            // byteCount is the size of the data read, so the budget shrinks by exactly what the
            // item keeps.
            retained += item.byteCount;
            prepared.items.push_back(std::move(item));
        } catch (const std::exception& error) {
            // The line names both the list and the entry, e.g. "set.q7 → kick.wav: reason".
            prepared.failures.push_back(fileName(url) + " \u2192 " + fileName(entry.fileURL) + ": " + describe(error));
        }
    }
    return prepared;
}

} // namespace

// Sums the held data sizes; each item from makeItem has its data set, which this dereference
// requires.
std::int64_t PreparedImport::retainedByteCount() const noexcept {
    return std::accumulate(items.begin(), items.end(), std::int64_t{0},
                           [](std::int64_t sum, const TransferItem& item) {
                               return sum + static_cast<std::int64_t>(item.data->size());
                           });
}

// Only the last extension counts and is lower-cased as ASCII: "KICK.WAV" gives wav and "a.syx.wav"
// gives wav. A name such as ".q7" has no extension in std::filesystem, so it is unknown.
TransferItem::Kind AppModel::kind(const std::filesystem::path& url) {
    std::string extension = url.extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    if (extension == "syx" || extension == "sysx") {
        return TransferItem::Kind::sysEx;
    }
    if (extension == "wav" || extension == "wave") {
        return TransferItem::Kind::wav;
    }
    if (extension == "aif" || extension == "aiff" || extension == "aifc") {
        return TransferItem::Kind::aiff;
    }
    if (extension == "q7") {
        return TransferItem::Kind::project;
    }
    return TransferItem::Kind::unknown;
}

// Throws exactly as recognition does when nothing matches; any SysEx parse made on the way is
// dropped.
TransferItem::Kind AppModel::contentKind(ByteSpan data, TransferItem::Kind declaredKind) {
    return recognizeContent(data, declaredKind).kind;
}

TransferItem AppModel::makeTransferItem(const std::filesystem::path& url, std::shared_ptr<const Bytes> data,
                                        TransferItem::Kind kind) {
    return makeItem(url, std::move(data), kind, std::nullopt);
}

PreparedImport AppModel::prepareProject(ByteSpan data, const std::filesystem::path& url, std::int64_t maximumItems,
                                        std::int64_t maximumRetainedBytes) {
    return prepareProjectItems(data, url, maximumItems, maximumRetainedBytes, nullptr);
}

// Each path becomes one item, the entries of a file list, or one failure line; no file is silently
// skipped unless the batch is cancelled first.
PreparedImport AppModel::prepareImport(const std::vector<std::filesystem::path>& urls, const ImportProgress& progress,
                                       const CancellationFlag* cancellation) {
    PreparedImport prepared;
    std::int64_t retained = 0;
    const auto total = static_cast<std::int64_t>(urls.size());
    for (std::int64_t index = 0; index < total; ++index) {
        if (isCancelled(cancellation)) {
            break;
        }
        const std::filesystem::path& url = urls[static_cast<std::size_t>(index)];
        try {
            const auto preparedCount = static_cast<std::int64_t>(prepared.items.size());
            // Checked before reading, so no file is read once the batch is full.
            if (preparedCount >= ImportLimits::maximumItems) {
                throw AppModelError::importItemLimit(ImportLimits::maximumItems);
            }
            const std::int64_t budget = ImportLimits::maximumRetainedBytes - retained;
            if (budget <= 0) {
                throw AppModelError::importPayloadLimit(ImportLimits::maximumRetainedBytes);
            }
            ReadFile file = readAndRecognize(url, budget);
            checkDeclaredKind(url, file.content.kind);
            // The extension check runs first, so a file list is expanded only under a ".q7" or an
            // unrecognised extension.
            if (file.content.kind == TransferItem::Kind::project) {
                // The list gets the items still allowed and the whole remaining budget; its bytes
                // are added to the total only after it returns.
                PreparedImport list = prepareProjectItems(*file.data, url, ImportLimits::maximumItems - preparedCount,
                                                          budget, cancellation);
                retained += list.retainedByteCount();
                std::move(list.items.begin(), list.items.end(), std::back_inserter(prepared.items));
                std::move(list.failures.begin(), list.failures.end(), std::back_inserter(prepared.failures));
                // The position of the batch's last file list wins; plain files never clear it.
                prepared.samplePosition = list.samplePosition;
            } else {
                TransferItem item =
                    makeItem(url, std::move(file.data), file.content.kind, std::move(file.content.sysEx));
                retained += item.byteCount;
                prepared.items.push_back(std::move(item));
            }
        } catch (const std::exception& error) {
            // Any failure, including the limit errors thrown above, adds one line named after the
            // file.
            prepared.failures.push_back(fileName(url) + ": " + describe(error));
        }
        // Progress counts every file handled, failed or not; a cancelled batch stops reporting at
        // the last file it handled.
        if (progress) {
            progress(index + 1, total);
        }
    }
    return prepared;
}

// For example, action "import", failures "a" and "b" and 3 successes give "Could not import 2
// items. 3 valid items were kept. Check the named files and try again." followed by a newline, "•
// a", a newline and "• b".
std::string AppModel::batchFailureMessage(std::string_view action, const std::vector<std::string>& failures,
                                          std::int64_t successCount) {
    std::string text = "Could not " + std::string(action) + " " +
                       plural(static_cast<std::int64_t>(failures.size()), "item") + ". ";
    if (successCount < 1) {
        text += "No invalid item was added. ";
    } else {
        text += std::to_string(successCount) + (successCount == 1 ? " valid item was kept. " : " valid items were kept. ");
    }
    text += "Check the named files and try again.\n";
    // One allocation for the whole list, however many lines it has.
    const std::string_view bullet = "\u2022 ";
    std::size_t size = text.size();
    for (const std::string& failure : failures) {
        // Counts one newline per line, one more than the joined text uses, which keeps the
        // reservation from falling short.
        size += bullet.size() + failure.size() + 1;
    }
    text.reserve(size);
    // Newlines go only between lines, so the text ends without one.
    for (std::size_t i = 0; i < failures.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += bullet;
        text += failures[i];
    }
    return text;
}

} // namespace q7
