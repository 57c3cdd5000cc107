/*
 * Tests MIDIDiagnosticRecorder, which writes a JSON-lines trace, a raw MIDI 1 byte file and one
 * file per SysEx message into a folder. The fixture fixes the clocks: a manual monotonic clock
 * starting at 5 ns and a constant wall time, so names and lines can be compared exactly. The tests
 * cover file names, the first line, permissions, shared numbering, raw batch offsets and running
 * hashes, the summary written at finish, overriding fields, repair of non-UTF-8 text, repeated
 * finishing, folder synchronisation, and recovery after writes refused by a size limit.
 */
#include "midi/capture/MIDIDiagnosticRecorder.hpp"

#include "CaptureTestSupport.hpp"
#include "core/base/FNV1a64.hpp"
#include "midi/capture/MIDIDiagnosticTraceError.hpp"
#include "midi/capture/MIDIRawReceiveBatchTraceFields.hpp"
#include "platform/files/FileError.hpp"
#include "platform/files/PrivateFiles.hpp"
#include "support/ExpectError.hpp"
#include "support/FileSystemCallSpy.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <limits>

namespace q7 {
namespace {

// Hash of the whole buffer from the offset basis, for comparison with the running and summary
// hashes the recorder writes.
std::uint64_t fnv1a64Of(const Bytes& bytes) {
    return FNV1a64::fold(FNV1a64::offsetBasis, bytes.data(), bytes.size());
}

using namespace std::chrono_literals;
using capture_test::fieldsOf;
using capture_test::FileSizeLimit;
using capture_test::permissions;
using capture_test::readBytes;
using capture_test::readText;
using capture_test::readTrace;
using capture_test::TemporaryFolder;

// The standard upper-case text form of a random (version 4) UUID.
bool isRandomUUID(std::string_view text) {
    // Checks length 36, the version digit 4 at index 14 and a variant character of 8, 9, A or B at
    // index 19. Hyphens must sit at 8, 13, 18 and 23, and every other character must be an
    // upper-case hex digit, so lower case is rejected.
    if (text.size() != 36 || text[14] != '4' || std::string_view("89AB").find(text[19]) == std::string_view::npos) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        // The cast to unsigned char avoids passing a negative char to isdigit, which is undefined.
        const bool hexDigit = std::isdigit(static_cast<unsigned char>(text[i])) || (text[i] >= 'A' && text[i] <= 'F');
        if (hyphen ? text[i] != '-' : !hexDigit) {
            return false;
        }
    }
    return true;
}

class MIDIDiagnosticRecorderTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    // Shared with each recorder, so a test can advance it and see the change in the next line's
    // monotonicNanoseconds.
    std::shared_ptr<ManualClock> monotonic = std::make_shared<ManualClock>(MonotonicInstant(5ns));
    std::chrono::system_clock::time_point wall =
        std::chrono::sys_days{std::chrono::year{2026} / 1 / 31} + 12h + 34min + 56s + 789ms;

    // An empty directory means the fixture's folder. The wall lambda reads the member wall at each
    // call, not a copy.
    std::unique_ptr<MIDIDiagnosticRecorder> makeRecorder(const MIDIDiagnosticFields& metadata = {},
                                                         const std::filesystem::path& directory = {}) {
        return std::make_unique<MIDIDiagnosticRecorder>(directory.empty() ? folder.path() : directory, metadata,
                                                        MIDIDiagnosticClocks{monotonic, [this] { return wall; }});
    }
};

// The trace name is the prefix, the wall time with hyphens in place of colons, a random UUID and
// ".jsonl" (6 characters, hence the 6 in the substr). The raw and message files reuse the same
// time-and-UUID suffix. A second recorder created at the same time in the same folder differs only
// by its UUID.
TEST_F(MIDIDiagnosticRecorderTest, NamesEveryFileAfterTheCreationTimeAndOneIdentifier) {
    const auto recorder = makeRecorder();
    const std::string trace = recorder->logFileURL().filename().string();
    const std::string prefix = "q7modern-trace-2026-01-31T12-34-56.789Z-";
    ASSERT_TRUE(trace.starts_with(prefix) && trace.ends_with(".jsonl")) << trace;
    const std::string uuid = trace.substr(prefix.size(), trace.size() - prefix.size() - 6);
    EXPECT_TRUE(isRandomUUID(uuid)) << uuid;
    const std::string suffix = "2026-01-31T12-34-56.789Z-" + uuid;
    EXPECT_EQ(recorder->rawMIDI1FileURL(), folder.path() / ("q7modern-raw-midi1-in-" + suffix + ".bin"));
    EXPECT_EQ(recorder->directoryURL(), folder.path());
    EXPECT_EQ(recorder->recordSysEx("in", std::nullopt, std::nullopt, Bytes{0xF0, 0xF7}),
              folder.path() / ("q7modern-capture-" + suffix + "-000001-in.syx"));
    // The trace, the raw file and the one message file.
    EXPECT_EQ(folder.entries().size(), 3u);

    const auto second = makeRecorder(); // same time, same folder: another identifier
    EXPECT_NE(second->logFileURL(), recorder->logFileURL());
}

// The first line holds the fixed members and the metadata, with keys in alphabetical order and
// monotonicNanoseconds 5 from the fixture clock. The raw file exists but is empty.
TEST_F(MIDIDiagnosticRecorderTest, TheFirstLineIsSessionStartedWithExactlyTheMetadata) {
    const auto recorder = makeRecorder({{"appVersion", "1.0.2"}, {"operator", "Ada"}});
    EXPECT_EQ(readText(recorder->logFileURL()),
              "{\"appVersion\":\"1.0.2\",\"event\":\"session.started\",\"monotonicNanoseconds\":5,\"operator\":\"Ada\","
              "\"schemaVersion\":1,\"wallClock\":\"2026-01-31T12:34:56.789Z\"}\n");
    EXPECT_TRUE(readBytes(recorder->rawMIDI1FileURL()).empty());
}

// A regular file where the folder should be is refused as not a directory, and a path below it
// fails creating the folder with ENOTDIR. In both cases nothing new appears in the temporary
// folder.
TEST_F(MIDIDiagnosticRecorderTest, AnExistingFileInPlaceOfTheFolderIsRefusedAndNothingIsCreated) {
    const auto file = folder.path() / "capture";
    PrivateFiles::writeAtomically(file, Bytes{1});
    EXPECT_THROWS_ERROR(makeRecorder({}, file), MIDIDiagnosticTraceError::pathIsNotDirectory(file.string()));
    EXPECT_THROWS_ERROR(makeRecorder({}, file / "below"),
                        FileError::failed(FileError::Kind::createFolder, file.string(), ENOTDIR));
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"capture"});
}

// Even with a umask of 0, new folders come out 0700 and every file 0600. The folder that already
// existed keeps its 0755.
TEST_F(MIDIDiagnosticRecorderTest, FoldersAndFilesAreOwnerOnlyFromTheStartWhateverTheUmask) {
    const capture_test::Umask openToAll(0);
    std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
    const auto nested = folder.path() / "a" / "b";
    const auto recorder = makeRecorder({}, nested);
    const auto message = recorder->recordSysEx("out", 3, "Out", Bytes{0xF0, 0x7E, 0xF7});
    EXPECT_EQ(permissions(folder.path()), 0755u); // an existing folder is the user's
    EXPECT_EQ(permissions(folder.path() / "a"), 0700u);
    EXPECT_EQ(permissions(nested), 0700u);
    for (const auto& file : {recorder->logFileURL(), recorder->rawMIDI1FileURL(), message}) {
        EXPECT_EQ(permissions(file), 0600u) << file;
    }
}

// In and out messages draw from one counter (000001, 000002, 000003). Endpoint fields appear only
// when given, and a negative endpoint ID keeps its sign.
TEST_F(MIDIDiagnosticRecorderTest, MessagesShareOneNumberingAndEachFileIsWrittenBeforeItsLine) {
    const auto recorder = makeRecorder();
    struct Case {
        const char* direction;
        std::optional<std::int32_t> endpointID;
        std::optional<std::string> endpointName;
        Bytes message;
        const char* number;
        MIDIDiagnosticFields endpointFields;
    };
    const Case cases[] = {
        {"in", 7, "TM-1 In", {0xF0, 0x00, 0x20, 0x3C, 0xF7}, "000001", {{"endpointID", "7"}, {"endpointName", "TM-1 In"}}},
        {"out", std::nullopt, std::nullopt, {0xF0, 0x7E, 0x00, 0xF7}, "000002", {}},
        {"in", -12, std::nullopt, {0xF0, 0xF7}, "000003", {{"endpointID", "-12"}}},
    };
    for (const Case& c : cases) {
        const auto location = recorder->recordSysEx(c.direction, c.endpointID, c.endpointName, c.message);
        const std::string name = location.filename().string();
        EXPECT_TRUE(name.ends_with(std::string("-") + c.number + "-" + c.direction + ".syx")) << name;
        EXPECT_EQ(readBytes(location), c.message);

        const auto lines = readTrace(recorder->logFileURL());
        EXPECT_EQ(lines.back().at("event"), "midi.sysex");
        MIDIDiagnosticFields expected = c.endpointFields;
        expected["direction"] = c.direction;
        expected["captureFile"] = name;
        expected["messageLength"] = std::to_string(c.message.size());
        EXPECT_EQ(fieldsOf(lines.back()), expected);
    }
}

// Numbers are zero-padded to six digits, and wider ones are written in full, up to the 20 digits
// of the largest uint64.
TEST(MIDIDiagnosticRecorderNames, TheSequenceHasAtLeastSixDigits) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {1, "p-000001-in.syx"},
        {999'999, "p-999999-in.syx"},
        {1'000'000, "p-1000000-in.syx"},
        {std::numeric_limits<std::uint64_t>::max(), "p-18446744073709551615-in.syx"},
    };
    for (const auto& [sequence, name] : cases) {
        EXPECT_EQ(MIDIDiagnosticRecorder::captureFileName("p", sequence, "in"), name);
    }
}

// The empty middle batch still gets a line with byte count 0, so offsets run 0, 3, 3 and
// cumulative counts 3, 3, 8. After finish, the summary is the second-to-last line, and its hash
// equals the running hash on the last batch line.
TEST_F(MIDIDiagnosticRecorderTest, RawBatchesAreLaidEndToEndAndTheHashCoversTheWholeFile) {
    const auto recorder = makeRecorder();
    const std::vector<Bytes> batches{{0xF0, 0x01, 0x02}, {}, {0x03, 0x04, 0xF7, 0xF8, 0xF0}};
    Bytes expectedFile;
    std::uint64_t expectedOffset = 0;
    for (const Bytes& bytes : batches) {
        recorder->recordRawReceiveBatch(MIDIRawReceiveBatch{.bytes = bytes});
        expectedFile.insert(expectedFile.end(), bytes.begin(), bytes.end());
        const auto record = readTrace(recorder->logFileURL()).back();
        EXPECT_EQ(record.at("event"), "midi.rawReceive.batch");
        EXPECT_EQ(record.at("rawFile"), recorder->rawMIDI1FileURL().filename().string());
        EXPECT_EQ(record.at("rawFileOffset"), std::to_string(expectedOffset));
        EXPECT_EQ(record.at("rawFileByteCount"), std::to_string(bytes.size()));
        EXPECT_EQ(record.at("rawFileCumulativeByteCount"), std::to_string(expectedFile.size()));
        EXPECT_EQ(record.at("rawFileFNV1a64"), hexHash(fnv1a64Of(expectedFile)));
        expectedOffset = expectedFile.size();
    }
    recorder->finish();
    EXPECT_EQ(readBytes(recorder->rawMIDI1FileURL()), expectedFile);
    const auto lines = readTrace(recorder->logFileURL());
    ASSERT_GE(lines.size(), 2u);
    const auto& summary = lines[lines.size() - 2];
    EXPECT_EQ(summary.at("event"), "midi.rawReceive.summary");
    EXPECT_EQ(fieldsOf(summary), (MIDIDiagnosticFields{{"rawFile", recorder->rawMIDI1FileURL().filename().string()},
                                                      {"rawByteCount", "8"},
                                                      {"rawFNV1a64", hexHash(fnv1a64Of(expectedFile))}}));
    EXPECT_EQ(summary.at("rawFNV1a64"), lines[lines.size() - 3].at("rawFileFNV1a64"));
}

// With no raw bytes, the summary reports 0 bytes and the hash of nothing, which is the offset
// basis itself. session.ended carries no fields of its own.
TEST_F(MIDIDiagnosticRecorderTest, WithoutBatchesTheSummaryHoldsTheOffsetBasis) {
    const auto recorder = makeRecorder();
    recorder->finish();
    const auto lines = readTrace(recorder->logFileURL());
    EXPECT_EQ(capture_test::eventNames(lines),
              (std::vector<std::string>{"session.started", "midi.rawReceive.summary", "session.ended"}));
    EXPECT_EQ(lines[1].at("rawByteCount"), "0");
    EXPECT_EQ(lines[1].at("rawFNV1a64"), "cbf29ce484222325");
    EXPECT_EQ(fieldsOf(lines[2]), MIDIDiagnosticFields{});
}

// With a source ID and name, the batch gives 40 fields; without them it gives 38. Hashes are
// written as 16 lower-case hex digits, large counts in full decimal, and buckets as twelve
// comma-joined counts. The bare batch shows the text written in place of hashes, and
// ringConservationExact turning false when the pending count is -1.
TEST(MIDIRawReceiveBatchTraceFields, CopyTheBatchWithHashesBucketsAndSourceWhenPresent) {
    MIDIRawReceiveBatch full{
        .bytes = {0xF0, 0xF7},
        .sourceEndpointID = -4,
        .sourceEndpointName = "TM-1",
        .generation = 9,
        .batchSequence = 3,
        .cumulativeObservedByteCount = 2,
        .cumulativeAcceptedByteCount = 2,
        .cumulativeDrainedByteCount = 2,
        .observedFNV1a64 = 0x1,
        .acceptedFNV1a64 = 0xABCDEF0123456789,
        .drainedFNV1a64 = 0xABCDEF0123456789,
        .maximumWorkerLagNanoseconds = 18'000'000'000'000'000'000u,
        .callbackByteLengthBuckets = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
    };
    const auto fields = rawReceiveBatchTraceFields(full);
    EXPECT_EQ(fields.size(), 40u);
    EXPECT_EQ(fields.at("sourceEndpointID"), "-4");
    EXPECT_EQ(fields.at("sourceEndpointName"), "TM-1");
    EXPECT_EQ(fields.at("generation"), "9");
    EXPECT_EQ(fields.at("batchSequence"), "3");
    EXPECT_EQ(fields.at("acceptedByteCount"), "2");
    EXPECT_EQ(fields.at("observedFNV1a64"), "0000000000000001");
    EXPECT_EQ(fields.at("acceptedFNV1a64"), "abcdef0123456789");
    EXPECT_EQ(fields.at("maximumWorkerLagNanoseconds"), "18000000000000000000");
    EXPECT_EQ(fields.at("callbackByteLengthBuckets"), "1,2,3,4,5,6,7,8,9,10,11,12");
    EXPECT_EQ(fields.at("packetByteLengthBuckets"), "0,0,0,0,0,0,0,0,0,0,0,0");
    EXPECT_EQ(fields.at("ringConservationExact"), "true");

    const auto bare = rawReceiveBatchTraceFields(MIDIRawReceiveBatch{.pendingCallbackOwnedByteCount = -1});
    EXPECT_EQ(bare.size(), 38u);
    EXPECT_EQ(bare.at("uncountedLossCount"), "0");
    EXPECT_EQ(bare.at("cumulativeUncountedLossCount"), "0");
    EXPECT_FALSE(bare.contains("sourceEndpointID"));
    EXPECT_FALSE(bare.contains("sourceEndpointName"));
    EXPECT_EQ(bare.at("observedFNV1a64"), "unavailableByDesign");
    EXPECT_EQ(bare.at("acceptedFNV1a64"), "disabled");
    EXPECT_EQ(bare.at("drainedFNV1a64"), "disabled");
    EXPECT_EQ(bare.at("pendingCallbackOwnedByteCount"), "-1");
    EXPECT_EQ(bare.at("ringConservationExact"), "false");
}

// Fields named like fixed members replace them, so event and schemaVersion take the given strings.
// monotonicNanoseconds is 5 + 10 = 15.
TEST_F(MIDIDiagnosticRecorderTest, FieldsSitBesideTheFixedMembersAndReplaceThemByName) {
    const auto recorder = makeRecorder();
    monotonic->advance(10ns);
    recorder->record("custom", {{"event", "renamed"}, {"schemaVersion", "two"}, {"note", "x"}});
    const auto line = readTrace(recorder->logFileURL()).back();
    EXPECT_EQ(line, nlohmann::json({{"event", "renamed"},
                                    {"schemaVersion", "two"},
                                    {"note", "x"},
                                    {"monotonicNanoseconds", 15},
                                    {"wallClock", "2026-01-31T12:34:56.789Z"}}));
}

// Each invalid byte becomes one U+FFFD (EF BF BD) in event names, keys and values alike, so FE FF
// gives two, and recording does not throw.
TEST_F(MIDIDiagnosticRecorderTest, TextThatIsNotUTF8IsWrittenWithReplacementCharacters) {
    const auto recorder = makeRecorder();
    EXPECT_NO_THROW(recorder->record("bad\xFF", {{"key\xC3", "value\xFE\xFF"}}));
    const auto line = readTrace(recorder->logFileURL()).back();
    EXPECT_EQ(line.at("event"), "bad\xEF\xBF\xBD");
    EXPECT_EQ(line.at("key\xEF\xBF\xBD"), "value\xEF\xBF\xBD\xEF\xBF\xBD");
}

// The second finish writes nothing, and each kind of recording then throws captureFinished.
// Destroying a finished recorder adds nothing either, and the refused message leaves only the
// trace and the raw file.
TEST_F(MIDIDiagnosticRecorderTest, FinishingTwiceWritesOnceAndEveryRecordingAfterwardsFails) {
    auto recorder = makeRecorder();
    recorder->finish();
    const std::string finished = readText(recorder->logFileURL());
    recorder->finish();
    const auto captureFinished = MIDIDiagnosticTraceError::captureFinished();
    EXPECT_THROWS_ERROR(recorder->record("late", {}), captureFinished);
    EXPECT_THROWS_ERROR(recorder->recordSysEx("in", std::nullopt, std::nullopt, Bytes{0xF0, 0xF7}), captureFinished);
    EXPECT_THROWS_ERROR(recorder->recordRawReceiveBatch(MIDIRawReceiveBatch{.bytes = {0xF0}}), captureFinished);
    const auto trace = recorder->logFileURL();
    recorder.reset();
    EXPECT_EQ(readText(trace), finished);
    EXPECT_EQ(folder.entries().size(), 2u); // no message file
}

// Destruction writes the summary and session.ended after the last recorded line.
TEST_F(MIDIDiagnosticRecorderTest, DestroyingAnOpenRecorderFinishesIt) {
    auto recorder = makeRecorder();
    recorder->record("midi.cancel.requested", {});
    const auto trace = recorder->logFileURL();
    recorder.reset();
    EXPECT_EQ(capture_test::eventNames(readTrace(trace)),
              (std::vector<std::string>{"session.started", "midi.cancel.requested", "midi.rawReceive.summary",
                                        "session.ended"}));
}

// A capture said finished must outlast a power cut: the names of its files
// reach the disk, each message file's when it is written, the trace's and
// the raw file's when the capture finishes, which says so when it cannot.
TEST_F(MIDIDiagnosticRecorderTest, TheNamesOfTheFilesReachTheDiskOrFinishingSaysWhatFailed) {
    // Run once with folder syncs succeeding and once failing with EIO. Writing a message file
    // syncs the folder once. The spy is armed only after that, so it sees just the sync made at
    // finish, when all three files exist. Even when that sync fails and finish throws an error
    // naming the trace, session.ended is already in the trace.
    for (const int syncError : {0, EIO}) {
        SCOPED_TRACE(syncError);
        const TemporaryFolder captures;
        auto recorder = makeRecorder({}, captures.path());
        testing_support::FileSystemCallSpy spy;
        recorder->recordSysEx("in", std::nullopt, std::nullopt, Bytes{0xF0, 0xF7});
        EXPECT_EQ(spy.synchronizedFolders(), std::vector{captures.path()});
        spy.failFolderSyncs(captures.path(), syncError);
        std::vector<std::size_t> filesWhenSynchronised;
        spy.onFolderSync(
            [&](const std::filesystem::path&) { filesWhenSynchronised.push_back(captures.entries().size()); });
        if (syncError == 0) {
            recorder->finish();
        } else {
            EXPECT_THROWS_ERROR(recorder->finish(), FileError::failed(FileError::Kind::synchronizeFolder,
                                                                      recorder->logFileURL().string(), EIO));
        }
        EXPECT_EQ(spy.synchronizedFolders(), (std::vector{captures.path(), captures.path()}));
        EXPECT_EQ(filesWhenSynchronised, std::vector<std::size_t>{3});
        EXPECT_EQ(capture_test::eventNames(readTrace(recorder->logFileURL())).back(), "session.ended");
    }
}

// A capture folder that may be written but not read (a drop box) cannot be
// opened to be synchronised: its file system reaches the disk through the
// files written there, each message file when it is written, the trace when
// the capture finishes.
TEST_F(MIDIDiagnosticRecorderTest, AFolderThatCannotBeOpenedIsMadeToLastThroughItsFiles) {
    // When opening the folder for syncing fails with EACCES, the recorder syncs the file system
    // through the written file instead: through the message file when it is written and through
    // the trace at finish.
    const TemporaryFolder captures;
    auto recorder = makeRecorder({}, captures.path());
    testing_support::FileSystemCallSpy spy;
    spy.failFolderSyncs(captures.path(), EACCES);
    const std::filesystem::path message = recorder->recordSysEx("in", std::nullopt, std::nullopt, Bytes{0xF0, 0xF7});
    recorder->finish();
    EXPECT_EQ(spy.synchronizedFolders(), (std::vector{captures.path(), captures.path()}));
    EXPECT_EQ(spy.fileSystemsSynchronizedThrough(),
              (std::vector{std::filesystem::canonical(message), std::filesystem::canonical(recorder->logFileURL())}));
}

// A disk that fills up in the middle of a record.
class MIDIDiagnosticRecorderWriteFailureTest : public MIDIDiagnosticRecorderTest {};

// The limit lets 10 bytes of the second line reach the disk. The trace is then cut back to what it
// held before, so later records and finish still produce whole lines.
TEST_F(MIDIDiagnosticRecorderWriteFailureTest, AShortTraceWriteIsCutBackToTheLastWholeLine) {
    const auto recorder = makeRecorder();
    recorder->record("first", {});
    const auto before = readText(recorder->logFileURL());
    {
        const FileSizeLimit limit(before.size() + 10);
        EXPECT_THROWS_ERROR(recorder->record("second", {{"padding", std::string(200, 'x')}}),
                            FileError::failed(FileError::Kind::write, recorder->logFileURL().string(), EFBIG));
    }
    EXPECT_EQ(readText(recorder->logFileURL()), before);
    recorder->record("third", {});
    recorder->finish();
    EXPECT_EQ(capture_test::eventNames(readTrace(recorder->logFileURL())),
              (std::vector<std::string>{"session.started", "first", "third", "midi.rawReceive.summary",
                                        "session.ended"}));
}

// The limit lets 3 of the 10 refused bytes in, and the file is cut back to 4 bytes. The next batch
// therefore starts at offset 4 with a cumulative count of 6, and its hash matches the file's
// actual contents.
TEST_F(MIDIDiagnosticRecorderWriteFailureTest, RawBytesTheDiskCannotTakeLeaveFileCountAndHashAsTheyWere) {
    const auto recorder = makeRecorder();
    const Bytes first{0xF0, 0x01, 0x02, 0x03};
    const Bytes refused(10, 0x55);
    const Bytes last{0x04, 0xF7};
    recorder->recordRawReceiveBatch(MIDIRawReceiveBatch{.bytes = first});
    {
        const FileSizeLimit limit(first.size() + 3); // the refused batch is cut after 3 bytes
        EXPECT_THROWS_ERROR(recorder->recordRawReceiveBatch(MIDIRawReceiveBatch{.bytes = refused}),
                            FileError::failed(FileError::Kind::write, recorder->rawMIDI1FileURL().string(), EFBIG));
    }
    EXPECT_EQ(readBytes(recorder->rawMIDI1FileURL()), first);
    recorder->recordRawReceiveBatch(MIDIRawReceiveBatch{.bytes = last});
    const auto record = readTrace(recorder->logFileURL()).back();
    EXPECT_EQ(record.at("rawFileOffset"), "4");
    EXPECT_EQ(record.at("rawFileCumulativeByteCount"), "6");
    EXPECT_EQ(record.at("rawFileFNV1a64"), hexHash(fnv1a64Of(readBytes(recorder->rawMIDI1FileURL()))));
}

// The 3 raw bytes reach the file, but the long batch line does not. The bytes stay in the raw file
// and are still counted and hashed in the summary at finish.
TEST_F(MIDIDiagnosticRecorderWriteFailureTest, RawBytesWhoseLineFailsStayCountedAndHashed) {
    const auto recorder = makeRecorder();
    const Bytes bytes{0xF0, 0x01, 0xF7};
    {
        // Room for the raw bytes, none for the long batch line.
        const FileSizeLimit limit(readText(recorder->logFileURL()).size() + 10);
        EXPECT_THROW(recorder->recordRawReceiveBatch(MIDIRawReceiveBatch{.bytes = bytes}), FileError);
    }
    recorder->finish();
    const auto lines = readTrace(recorder->logFileURL());
    EXPECT_EQ(capture_test::eventNames(lines),
              (std::vector<std::string>{"session.started", "midi.rawReceive.summary", "session.ended"}));
    EXPECT_EQ(readBytes(recorder->rawMIDI1FileURL()), bytes);
    EXPECT_EQ(lines[1].at("rawByteCount"), "3");
    EXPECT_EQ(lines[1].at("rawFNV1a64"), hexHash(fnv1a64Of(bytes)));
}

// An 8-byte limit refuses the 64-byte message. No message file or temporary file is left behind,
// but number 000001 stays used, so the next message gets 000002.
TEST_F(MIDIDiagnosticRecorderWriteFailureTest, AMessageFileThatCannotBeWrittenLeavesNothingAndUsesItsNumber) {
    const auto recorder = makeRecorder();
    const auto before = folder.entries();
    {
        const FileSizeLimit limit(8);
        EXPECT_THROW(recorder->recordSysEx("in", std::nullopt, std::nullopt, Bytes(64, 0x10)), FileError);
    }
    EXPECT_EQ(folder.entries(), before); // no message file, no temporary file
    const auto next = recorder->recordSysEx("out", std::nullopt, std::nullopt, Bytes{0xF0, 0xF7});
    EXPECT_TRUE(next.filename().string().ends_with("-000002-out.syx")) << next;
}

} // namespace
} // namespace q7
