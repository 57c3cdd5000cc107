#pragma once

#include "core/base/Bytes.hpp"
#include "midi/capture/AppendFile.hpp"
#include "midi/capture/MIDIDiagnosticFields.hpp"
#include "midi/transport/MIDIRawReceiveBatch.hpp"
#include "platform/dispatch/MonotonicClock.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace q7 {

// The time sources of a diagnostic capture, injectable for tests.
struct MIDIDiagnosticClocks {
    // Nanoseconds since boot, not counting time asleep.
    std::shared_ptr<MonotonicClock> monotonic = MonotonicClock::system();
    std::function<std::chrono::system_clock::time_point()> wall = [] { return std::chrono::system_clock::now(); };
};

// Writes one diagnostic capture of MIDI traffic into a folder: a trace of
// named events as JSON lines, a file of every raw MIDI 1 input byte in arrival
// order, and one .syx file per complete SysEx message in either direction.
// Every file is readable and writable by its owner only.
//
// Trace lines are compact JSON objects with sorted keys: "schemaVersion" (1),
// "wallClock" (UTC internet date-time with milliseconds), "monotonicNanoseconds"
// and "event", beside which each field is a member of its own (a field with
// one of those keys replaces it).
//
// One lock serialises everything, so lines never interleave, their order is
// the order of the calls and monotonicNanoseconds never decreases. Records go
// straight to their files; only finish() forces them onto the disk. A failed
// write leaves every file ending on a whole record and the recorder open; the
// caller decides whether to go on. Held by shared_ptr: the capture control and
// the tracing transport share it, and the last owner's release finishes it.
class MIDIDiagnosticRecorder final {
public:
    using Clocks = MIDIDiagnosticClocks;

    // Creates the folder (and missing parents, 0700) when it does not exist,
    // the trace and raw files, and writes "session.started" with exactly the
    // metadata as fields. Throws MIDIDiagnosticTraceError (pathIsNotDirectory,
    // createLogFailed) or FileError; what was created before a failure stays.
    MIDIDiagnosticRecorder(std::filesystem::path directory, const MIDIDiagnosticFields& sessionMetadata,
                           Clocks clocks = {});
    // Runs finish() unless it ran, ignoring a failure.
    ~MIDIDiagnosticRecorder();
    MIDIDiagnosticRecorder(const MIDIDiagnosticRecorder&) = delete;
    MIDIDiagnosticRecorder& operator=(const MIDIDiagnosticRecorder&) = delete;

    // Appends one trace line. Throws MIDIDiagnosticTraceError::captureFinished
    // once finished, or FileError.
    void record(std::string_view event, const MIDIDiagnosticFields& fields);

    // Writes data atomically to the next numbered .syx file (one numbering for
    // both directions, from 1), then its "midi.sysex" line; returns the file's
    // location. The endpoint fields are written only when given. Throws as
    // record(); a number once taken stays used, and a message file stays even
    // when its line could not be written.
    std::filesystem::path recordSysEx(std::string_view direction, std::optional<std::int32_t> endpointID,
                                      const std::optional<std::string>& endpointName, ByteSpan data);

    // Appends the batch's bytes to the raw file, updates the running count and
    // hash, and writes "midi.rawReceive.batch". Throws as record(); when the
    // bytes could not be written, file, count and hash stay as they were.
    void recordRawReceiveBatch(const MIDIRawReceiveBatch& batch);

    // Writes "midi.rawReceive.summary" and "session.ended", forces both files
    // and their names in the folder onto the disk and closes them. The recorder is finished afterwards even
    // when this throws the first failure (FileError); a second call does
    // nothing.
    void finish();

    const std::filesystem::path& directoryURL() const noexcept { return directoryURL_; }
    const std::filesystem::path& logFileURL() const noexcept { return files_.logFileURL; }
    const std::filesystem::path& rawMIDI1FileURL() const noexcept { return files_.rawMIDI1FileURL; }

    // prefix-NNNNNN-direction.syx: the sequence in decimal, at least six digits.
    static std::string captureFileName(std::string_view prefix, std::uint64_t sequence, std::string_view direction);

private:
    struct FileSet {
        std::string captureFilePrefix;
        std::filesystem::path logFileURL;
        std::filesystem::path rawMIDI1FileURL;
    };
    static std::filesystem::path preparedFolder(std::filesystem::path directory);
    static FileSet fileSet(const std::filesystem::path& directory, std::chrono::system_clock::time_point creation);
    static AppendFile createCaptureFile(const std::filesystem::path& path);

    void appendRecord(std::string_view event, const MIDIDiagnosticFields& fields);
    void throwIfFinished() const;

    const std::filesystem::path directoryURL_;
    const Clocks clocks_;
    const FileSet files_;

    mutable std::mutex mutex_;
    AppendFile traceFile_;
    AppendFile rawMIDI1File_;
    std::uint64_t captureSequence_ = 0;
    std::uint64_t rawMIDI1FNV1a64_;
    bool isFinished_ = false;
};

} // namespace q7
