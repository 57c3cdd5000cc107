/*
 * A capture recorder that owns two append-only files under one folder, a JSON-lines trace and a
 * file of raw MIDI 1 input bytes, and also writes one .syx file per SysEx message. The constructor
 * prepares the folder, names the files from the wall clock and a random UUID, creates both files
 * and writes the first trace line. Each public write takes the mutex and checks the finished flag
 * before reaching appendRecord, which stamps every line with the schema version, both clocks and
 * the event name. finish() sets the flag first, then writes the closing lines, syncs and closes
 * the files; the destructor calls it as a last resort.
 */
#include "midi/capture/MIDIDiagnosticRecorder.hpp"

#include "core/base/FNV1a64.hpp"
#include "core/base/Stamp.hpp"
#include "midi/capture/InternetDateTime.hpp"
#include "midi/capture/MIDIDiagnosticTraceError.hpp"
#include "midi/capture/MIDIRawReceiveBatchTraceFields.hpp"
#include "midi/capture/RandomUUID.hpp"
#include "platform/files/FileError.hpp"
#include "platform/files/FolderSync.hpp"
#include "platform/files/PrivateFiles.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <exception>

namespace q7 {
namespace {

constexpr int schemaVersion = 1;

// Views the text's characters as bytes without copying, so the string must stay alive until the
// append that uses the span returns.
ByteSpan bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

// Members initialise in declaration order: directoryURL_, clocks_ and files_ come before the two
// files, so the folder exists and the names, which read clocks_.wall(), are fixed before either
// file is created.
MIDIDiagnosticRecorder::MIDIDiagnosticRecorder(std::filesystem::path directory,
                                               const MIDIDiagnosticFields& sessionMetadata, Clocks clocks)
    : directoryURL_(preparedFolder(std::move(directory))),
      clocks_(std::move(clocks)),
      files_(fileSet(directoryURL_, clocks_.wall())),
      traceFile_(createCaptureFile(files_.logFileURL)),
      rawMIDI1File_(createCaptureFile(files_.rawMIDI1FileURL)),
      rawMIDI1FNV1a64_(FNV1a64::offsetBasis) {
    // Locked although no other thread can reach the object yet, so appendRecord always runs under
    // the mutex.
    const std::lock_guard lock(mutex_);
    appendRecord("session.started", sessionMetadata);
}

MIDIDiagnosticRecorder::~MIDIDiagnosticRecorder() {
    // finish() returns at once when the owner already called it, so this only writes closing lines
    // for a recorder that was let go unfinished.
    try {
        finish();
    } catch (const std::exception&) {
        // The owner let go without finishing: there is nobody left to tell.
    }
}

std::filesystem::path MIDIDiagnosticRecorder::preparedFolder(std::filesystem::path directory) {
    // An existing non-folder is rejected; any stat failure, not only a missing path, falls through
    // to creating the folders.
    struct stat status {};
    if (::stat(directory.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) {
            throw MIDIDiagnosticTraceError::pathIsNotDirectory(directory.string());
        }
    } else {
        PrivateFiles::createFolders(directory);
    }
    return directory;
}

MIDIDiagnosticRecorder::FileSet MIDIDiagnosticRecorder::fileSet(const std::filesystem::path& directory,
                                                                std::chrono::system_clock::time_point creation) {
    std::string stamp = internetDateTime(creation);
    // Colons are replaced so the stamp fits in a file name: e.g. 12:34:56.789Z becomes
    // 12-34-56.789Z.
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    // The random UUID keeps two captures started in the same millisecond from sharing names; all
    // three names carry this suffix so a capture's files can be matched.
    const std::string suffix = stamp + "-" + randomUUIDString();
    return FileSet{
        .captureFilePrefix = "q7modern-capture-" + suffix,
        .logFileURL = directory / ("q7modern-trace-" + suffix + ".jsonl"),
        .rawMIDI1FileURL = directory / ("q7modern-raw-midi1-in-" + suffix + ".bin"),
    };
}

// The optional lets only the creation sit inside the try: a FileError from creating becomes
// createLogFailed, while one from setOwnerOnlyPermissions propagates as it is.
AppendFile MIDIDiagnosticRecorder::createCaptureFile(const std::filesystem::path& path) {
    std::optional<AppendFile> file;
    try {
        file.emplace(AppendFile::createNew(path));
    } catch (const FileError&) {
        throw MIDIDiagnosticTraceError::createLogFailed(path.string());
    }
    file->setOwnerOnlyPermissions();
    return std::move(*file);
}

std::string MIDIDiagnosticRecorder::captureFileName(std::string_view prefix, std::uint64_t sequence,
                                                    std::string_view direction) {
    // E.g. prefix P, sequence 7 and direction out give P-000007-out.syx; a sequence past 999999
    // simply takes more digits.
    return fmt::format("{}-{:06}-{}.syx", prefix, sequence, direction);
}

void MIDIDiagnosticRecorder::record(std::string_view event, const MIDIDiagnosticFields& fields) {
    const std::lock_guard lock(mutex_);
    throwIfFinished();
    appendRecord(event, fields);
}

std::filesystem::path MIDIDiagnosticRecorder::recordSysEx(std::string_view direction,
                                                          std::optional<std::int32_t> endpointID,
                                                          const std::optional<std::string>& endpointName,
                                                          ByteSpan data) {
    const std::lock_guard lock(mutex_);
    throwIfFinished();
    // The number is advanced before anything is written, so it is consumed even when the write
    // below throws.
    captureSequence_ = nextStamp(captureSequence_);
    const std::string name = captureFileName(files_.captureFilePrefix, captureSequence_, direction);
    std::filesystem::path location = directoryURL_ / name;
    PrivateFiles::writeAtomically(location, data);

    MIDIDiagnosticFields fields{
        {"direction", std::string(direction)},
        {"captureFile", name},
        {"messageLength", std::to_string(data.size())},
    };
    if (endpointID) {
        fields["endpointID"] = std::to_string(*endpointID);
    }
    if (endpointName) {
        fields["endpointName"] = *endpointName;
    }
    appendRecord("midi.sysex", fields);
    return location;
}

void MIDIDiagnosticRecorder::recordRawReceiveBatch(const MIDIRawReceiveBatch& batch) {
    const std::lock_guard lock(mutex_);
    throwIfFinished();
    // The offset is read before appending, so it marks where this batch starts: a raw file of 100
    // bytes and a 20-byte batch give offset 100 and cumulative count 120.
    const std::uint64_t offset = rawMIDI1File_.length();
    rawMIDI1File_.append(batch.bytes);
    // Folded only after the append succeeded, so a throwing append leaves the hash in step with
    // the file's contents.
    rawMIDI1FNV1a64_ = FNV1a64::fold(rawMIDI1FNV1a64_, batch.bytes.data(), batch.bytes.size());

    // The batch's own fields come first; the raw-file fields added below locate its bytes, and the
    // hash covers every byte of the raw file written so far.
    MIDIDiagnosticFields fields = rawReceiveBatchTraceFields(batch);
    fields["rawFile"] = files_.rawMIDI1FileURL.filename().string();
    fields["rawFileOffset"] = std::to_string(offset);
    fields["rawFileByteCount"] = std::to_string(batch.bytes.size());
    fields["rawFileCumulativeByteCount"] = std::to_string(rawMIDI1File_.length());
    fields["rawFileFNV1a64"] = hexHash(rawMIDI1FNV1a64_);
    appendRecord("midi.rawReceive.batch", fields);
}

void MIDIDiagnosticRecorder::finish() {
    const std::lock_guard lock(mutex_);
    if (isFinished_) {
        return;
    }
    // Set before any write, so the recorder counts as finished even when the closing lines, sync
    // or close fail, and a second call returns at once.
    isFinished_ = true;
    // Only the first failure is kept; the later steps still run so that both files get a close
    // attempt.
    std::exception_ptr firstFailure;
    try {
        appendRecord("midi.rawReceive.summary", {
                                                    {"rawFile", files_.rawMIDI1FileURL.filename().string()},
                                                    {"rawByteCount", std::to_string(rawMIDI1File_.length())},
                                                    {"rawFNV1a64", hexHash(rawMIDI1FNV1a64_)},
                                                });
        appendRecord("session.ended", {});
        traceFile_.synchronize();
        rawMIDI1File_.synchronize();
        // The two files are new in the folder: their names must last too.
        synchronizeFolder(directoryURL_, files_.logFileURL, files_.logFileURL);
    } catch (const std::exception&) {
        firstFailure = std::current_exception();
    }
    // Each file is closed even after an earlier failure; a close error is kept only when nothing
    // failed before it.
    for (AppendFile* file : {&traceFile_, &rawMIDI1File_}) {
        try {
            file->close();
        } catch (const std::exception&) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
}

void MIDIDiagnosticRecorder::appendRecord(std::string_view event, const MIDIDiagnosticFields& fields) {
    // Read once per line under the lock, so values never decrease in file order; a negative count
    // is clamped to 0 before the unsigned conversion.
    const auto sinceBoot = clocks_.monotonic->now().time_since_epoch();
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceBoot).count();
    nlohmann::json object = {
        {"schemaVersion", schemaVersion},
        {"wallClock", internetDateTime(clocks_.wall())},
        {"monotonicNanoseconds", static_cast<std::uint64_t>(std::max<std::int64_t>(nanoseconds, 0))},
        {"event", event},
    };
    for (const auto& [key, value] : fields) {
        object[key] = value;
    }
    // Text that is not valid UTF-8 is written with U+FFFD in its place rather
    // than failing the record, and with it the send that records it.
    std::string line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line += '\n';
    // The line and its newline go to the file in a single append.
    traceFile_.append(bytesOf(line));
}

void MIDIDiagnosticRecorder::throwIfFinished() const {
    if (isFinished_) {
        throw MIDIDiagnosticTraceError::captureFinished();
    }
}

} // namespace q7
