/*
 * Drives AppModel's diagnostic capture through ModelHarness with scripted prompts and a mock
 * transport. toggleDiagnosticCapture asks a confirmation, then a folder, then route metadata, and
 * only then starts the tracing transport, which writes a .jsonl trace into the chosen folder. A
 * second toggle stops it. The tests cover cancelled or still-open questions, blank answers, the
 * metadata and operator events in the trace, write failures reported by one alert per capture, and
 * driver threads recording while captures start and stop. Separate tests cover
 * DiagnosticSessionFacts: the build commit, the build script that records it, and the SHA-256
 * digest of a file.
 */
#include "core/base/SHA256.hpp"
#include "midi/capture/CaptureTestSupport.hpp"
#include "midi/transport/MockMIDITransport.hpp"
#include "model/support/ModelHarness.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <cstdio>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace q7::testing {
namespace {

using capture_test::TemporaryFolder;

class DiagnosticCapture : public ::testing::Test {
protected:
    // The first list holds the inputs: endpoint 5 is the input and 6 the output, matching the
    // preferences saved in start().
    void SetUp() override { start(MIDIEndpointSnapshot{{{.id = 5, .name = "Device Out"}}, {{.id = 6, .name = "Device In"}}}); }

    void start(const MIDIEndpointSnapshot& snapshot) {
        AppPreferences preferences{.inputEndpointID = 5, .outputEndpointID = 6, .turboLimit = AppPreferences::TurboLimit::x10,
                                   .useHandshake = true, .deviceNumber = 3};
        preferences.save(*harness.store);
        harness.store->set(PreferenceKeys::openLoopDelayMigration(), true);
        // The scripted folder answer; the prompts hand this path to the capture.
        harness.diagnosticPrompts->folder = folder.path() / "capture one";
        model = harness.start({.transport = std::make_shared<MockMIDITransport>(snapshot)});
    }

    std::vector<nlohmann::json> trace() const {
        return capture_test::readTrace(*harness.diagnosticPrompts->folder / logFileName());
    }

    // The one trace file the capture made.
    std::string logFileName() const {
        // The first .jsonl file in the folder is taken as the trace; without one the test fails.
        for (const auto& entry : std::filesystem::directory_iterator(*harness.diagnosticPrompts->folder)) {
            if (entry.path().extension() == ".jsonl") {
                return entry.path().filename().string();
            }
        }
        ADD_FAILURE() << "no trace file";
        return {};
    }

    TemporaryFolder folder;
    ModelHarness harness;
    std::shared_ptr<AppModel> model;
};

TEST_F(DiagnosticCapture, NothingIsRecordedWithoutACapture) {
    model->recordDiagnostic("transfer.send.started", {{"items", "1"}});
    EXPECT_FALSE(model->alertMessage());
    // Without a running capture, recording writes nothing, so the temporary folder stays empty.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(DiagnosticCapture, CancelledQuestionsLeaveNoTrace) {
    ScriptedDiagnosticPrompts& prompts = *harness.diagnosticPrompts;
    struct Case {
        std::string name;
        bool confirms;
        bool folder;
        bool route;
        int folderPanels, routePrompts;
    };
    // Each case cancels at a later question. The panel and prompt counts show how far the
    // questions got before the cancel.
    const Case cases[] = {
        {"first alert cancelled", false, true, true, 0, 0},
        {"folder panel cancelled", true, false, true, 1, 0},
        {"route prompt cancelled", true, true, false, 1, 1},
    };
    const auto path = *prompts.folder;
    const auto route = prompts.route;
    for (const Case& c : cases) {
        prompts.folderPanels = prompts.routePrompts = 0;
        prompts.confirms = c.confirms;
        prompts.folder = c.folder ? std::optional(path) : std::nullopt;
        prompts.route = c.route ? route : std::nullopt;
        // The log must stay empty for the status properties, so a cancelled start changes nothing
        // visible.
        PropertyLog log(*model);
        model->toggleDiagnosticCapture();
        EXPECT_EQ(prompts.folderPanels, c.folderPanels) << c.name;
        EXPECT_EQ(prompts.routePrompts, c.routePrompts) << c.name;
        EXPECT_EQ(log.count(AppModelProperty::statusText), 0u) << c.name;
        EXPECT_EQ(log.count(AppModelProperty::diagnosticCaptureStatus), 0u) << c.name;
        EXPECT_FALSE(model->alertMessage()) << c.name;
        EXPECT_FALSE(model->tracingTransport()->isRecording()) << c.name;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    }
}

TEST_F(DiagnosticCapture, ASecondStartWhileTheQuestionsAreOpenAsksNothingNewAndSaysSo) {
    ScriptedDiagnosticPrompts& prompts = *harness.diagnosticPrompts;
    // The scripted prompts stay open until answer() is called, so a second toggle can arrive while
    // they are pending.
    prompts.answersLater = true;
    const std::string stillOpen =
        "Diagnostic capture is waiting for the answers to its open questions; answer or cancel them first.";
    // Each step of the questions: a second start there opens nothing more.
    for (int answered = 0; answered < 3; ++answered) {
        model->toggleDiagnosticCapture();
        ASSERT_EQ(prompts.openQuestions(), 1u);
        model->dismissAlert();
        model->toggleDiagnosticCapture();
        EXPECT_EQ(prompts.openQuestions(), 1u) << answered;
        EXPECT_EQ(prompts.confirmations, 1) << answered;
        EXPECT_EQ(model->alertMessage(), stillOpen) << answered;
        model->dismissAlert();
        // Round 0 answers only the confirmation, round 1 also the folder, and round 2 all three,
        // which starts the capture. The first two rounds abandon the rest and reset the count, so
        // each round asks exactly one new confirmation.
        for (int step = 0; step <= answered; ++step) {
            prompts.answer();
        }
        if (answered < 2) {
            prompts.abandon(); // the dialogs went away unanswered
            prompts.confirmations = 0;
        }
    }
    EXPECT_TRUE(model->tracingTransport()->isRecording());
    EXPECT_EQ(model->diagnosticCaptureStatus(), "Recording: capture one");
    EXPECT_FALSE(model->alertMessage());

    // Once the capture runs, the command stops it; then a new start asks again.
    model->toggleDiagnosticCapture();
    EXPECT_FALSE(model->tracingTransport()->isRecording());
    // The next confirmation is answered with a cancel; the start after it must ask again rather
    // than report open questions.
    prompts.confirms = false;
    model->toggleDiagnosticCapture();
    EXPECT_EQ(prompts.confirmations, 2);
    prompts.answer(); // cancelled
    model->toggleDiagnosticCapture();
    EXPECT_EQ(prompts.confirmations, 3) << "a cancelled start leaves nothing open";
    EXPECT_FALSE(model->alertMessage());
}

// "link/.." is the parent of the link's target for the system: the capture
// is written there, and that folder's name is the one shown.
TEST_F(DiagnosticCapture, TheFolderShownIsTheOneTheSystemWritesTo) {
    std::filesystem::create_directories(folder.path() / "captures" / "today");
    std::filesystem::create_directories(folder.path() / "shortcuts");
    std::filesystem::create_directory_symlink(folder.path() / "captures" / "today",
                                              folder.path() / "shortcuts" / "link");
    // Taken lexically this path would be shortcuts, but the system resolves the link first and
    // then goes up to captures.
    harness.diagnosticPrompts->folder = folder.path() / "shortcuts" / "link" / "..";
    model->toggleDiagnosticCapture();
    ASSERT_TRUE(model->tracingTransport()->isRecording());
    EXPECT_EQ(model->diagnosticCaptureStatus(), "Recording: captures");
    model->toggleDiagnosticCapture();
}

TEST_F(DiagnosticCapture, EveryRouteAnswerIsRequired) {
    for (std::size_t blank = 0; blank < 4; ++blank) {
        auto answers = *harness.diagnosticPrompts->route;
        // Each of the four answers is blanked in turn, with ASCII whitespace or with a no-break
        // space and a line separator, so Unicode whitespace also counts as blank.
        answers[blank] = blank % 2 == 0 ? " \t\n " : "\u00a0\u2028";
        harness.diagnosticPrompts->route = answers;
        model->toggleDiagnosticCapture();
        EXPECT_EQ(model->alertMessage(), "Diagnostic capture was not started: interface, target, route, and "
                                         "capture-method metadata are required.")
            << blank;
        EXPECT_FALSE(model->tracingTransport()->isRecording());
        EXPECT_EQ(model->diagnosticCaptureStatus(), "Off");
        model->dismissAlert();
        // The default answers from a fresh prompts object are restored before the next round.
        harness.diagnosticPrompts->route = ScriptedDiagnosticPrompts{}.route;
    }
}

TEST_F(DiagnosticCapture, StartsAndStopsWithMetadataAndOperatorEvents) {
    auto answers = *harness.diagnosticPrompts->route;
    // The recorded route keeps the inner text and drops the leading spaces and the trailing
    // newline.
    answers[2] = "  Direct USB, 1 m DIN\n";
    harness.diagnosticPrompts->route = answers;
    model->toggleDiagnosticCapture();
    EXPECT_TRUE(model->tracingTransport()->isRecording());
    EXPECT_EQ(model->diagnosticCaptureStatus(), "Recording: capture one");
    EXPECT_EQ(model->statusText(), "Diagnostic capture active");
    EXPECT_FALSE(model->alertMessage());

    model->recordDiagnostic("transfer.send.started", {{"items", "2"}});
    model->toggleDiagnosticCapture();
    EXPECT_FALSE(model->tracingTransport()->isRecording());
    EXPECT_EQ(model->diagnosticCaptureStatus(), "Off");
    EXPECT_EQ(model->statusText(), "Diagnostic capture stopped");

    const std::vector<nlohmann::json> lines = trace();
    const std::vector<std::string> names = capture_test::eventNames(lines);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "session.started");
    // Iterators are compared to check order; a missing name yields end(), which sorts after every
    // found name.
    const auto at = [&](const std::string& name) { return std::find(names.begin(), names.end(), name); };
    ASSERT_NE(at("session.operatorStarted"), names.end());
    EXPECT_LT(at("session.operatorStarted"), at("transfer.send.started"));
    EXPECT_LT(at("transfer.send.started"), at("session.operatorStopped"));
    EXPECT_LT(at("session.operatorStopped"), at("session.ended"));
    EXPECT_EQ(capture_test::fieldsOf(lines[static_cast<std::size_t>(at("transfer.send.started") - names.begin())]),
              (MIDIDiagnosticFields{{"items", "2"}}));

    // The session header combines the harness's session facts, the saved preferences, each
    // endpoint as id:name and the trimmed route answers.
    const MIDIDiagnosticFields expected{
        {"os", "Test OS 1; Linux 6.1 x86_64"},
        {"processID", "4242"},
        {"sdsDeviceID", "3"},
        {"sdsHandshake", "true"},
        {"turboLimit", "x10"},
        {"commit", "abc123"},
        {"binarySHA256", std::string(64, 'f')},
        {"inputEndpoint", "5:Device Out"},
        {"outputEndpoint", "6:Device In"},
        {"interfaceDriverFirmware", "UM-ONE mk2, class driver"},
        {"targetDeviceFirmware", "Machinedrum X.20 B"},
        {"route", "Direct USB, 1 m DIN"},
        {"captureMethodTimebase", "Capture, monotonic clock"},
    };
    EXPECT_EQ(capture_test::fieldsOf(lines.front()), expected);
}

TEST_F(DiagnosticCapture, EndpointFieldsNameListedEndpointsOnly) {
    MIDIEndpointSnapshot snapshot = model->endpoints();
    // The output endpoint's id stays in the preferences, but it is no longer listed, so its field
    // is left out. The same goes for the commit and the digest once they are reset.
    snapshot.inputs.front().isOnline = false; // offline but listed: still named
    snapshot.outputs.clear();                 // stored but not listed: left out
    model->endpoints.set(snapshot);
    harness.sessionFacts.commit.reset();
    harness.sessionFacts.binarySHA256.reset();
    model->toggleDiagnosticCapture();
    model->toggleDiagnosticCapture();
    const MIDIDiagnosticFields fields = capture_test::fieldsOf(trace().front());
    EXPECT_EQ(fields.at("inputEndpoint"), "5:Device Out");
    EXPECT_FALSE(fields.contains("outputEndpoint"));
    EXPECT_FALSE(fields.contains("commit"));
    EXPECT_FALSE(fields.contains("binarySHA256"));
}

TEST(DiagnosticSessionFacts, TheCommitIsRecordedOnlyWhenTheBuildKnowsIt) {
    // An empty build string gives no commit, and a 40-character hash is kept as given.
    EXPECT_EQ(DiagnosticSessionFacts::commitOfBuild(""), std::nullopt);
    const std::string hash(40, 'a');
    EXPECT_EQ(DiagnosticSessionFacts::commitOfBuild(hash), hash);

    const DiagnosticSessionFacts facts = DiagnosticSessionFacts::current();
    EXPECT_EQ(facts.processID, static_cast<std::int64_t>(::getpid()));
    if (facts.commit) {
        EXPECT_EQ(facts.commit->size(), 40u);
        EXPECT_EQ(facts.commit->find_first_not_of("0123456789abcdef"), std::string::npos) << *facts.commit;
    }
}

// The build's script that records the commit, run as every build runs it,
// against a checkout of its own: the header names the checkout's commit, is
// left alone while the commit stays, and names the newest after a commit.
TEST(DiagnosticSessionFacts, TheBuildRecordsTheCheckoutsNewestCommit) {
    TemporaryFolder folder;
    const std::filesystem::path checkout = folder.path() / "checkout";
    const std::filesystem::path header = folder.path() / "Q7BuildCommit.hpp";
    const std::filesystem::path script = std::filesystem::path(Q7_TEST_SOURCE_DIR) / "../cmake/Q7BuildCommit.cmake";
    const auto run = [](const std::string& command) {
        std::string output;
        // stderr is dropped. A nonzero exit status gives an empty optional, and trailing newlines
        // are trimmed from the output.
        if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
            char buffer[128];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
                output += buffer;
            }
            if (::pclose(pipe) != 0) {
                return std::optional<std::string>();
            }
        }
        while (!output.empty() && output.back() == '\n') {
            output.pop_back();
        }
        return std::optional(output);
    };
    // The identity is passed with each command, so commits work without any global git
    // configuration.
    const std::string git = "git -C '" + checkout.string() + "' -c user.name=Q7 -c user.email=q7@example.invalid ";
    if (!run("git init -q '" + checkout.string() + "'") || !run(git + "commit -q --allow-empty -m one")) {
        GTEST_SKIP() << "git cannot make a checkout here";
    }
    // Runs the recording script in cmake's script mode against the temporary checkout, writing to
    // the temporary header.
    const std::string build = "cmake -DSOURCE_DIR='" + checkout.string() + "' -DOUTPUT='" + header.string() +
                              "' -DGIT_EXECUTABLE=git -P '" + script.string() + "'";
    const auto recorded = [&] {
        std::ifstream in(header);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto expected = [](const std::string& commit) {
        return "#define Q7_BUILD_COMMIT \"" + commit + "\"\n";
    };

    const std::optional<std::string> first = run(git + "rev-parse HEAD");
    ASSERT_TRUE(first && run(build));
    EXPECT_TRUE(recorded().ends_with(expected(*first))) << recorded();
    // The write time is set to the clock's zero value; after a rebuild with the same commit the
    // time must still be zero, proving the header was not rewritten.
    std::filesystem::last_write_time(header, std::filesystem::file_time_type{});
    ASSERT_TRUE(run(build));
    EXPECT_EQ(std::filesystem::last_write_time(header), std::filesystem::file_time_type{}) << "left alone";

    // An empty commit moves HEAD, and the header must then name the new hash.
    ASSERT_TRUE(run(git + "commit -q --allow-empty -m two"));
    const std::optional<std::string> second = run(git + "rev-parse HEAD");
    ASSERT_TRUE(second && *second != *first && run(build));
    EXPECT_TRUE(recorded().ends_with(expected(*second))) << recorded();
}

TEST(DiagnosticSessionFacts, TheDigestIsOfTheWholeRegularFileOnly) {
    TemporaryFolder folder;
    Bytes bytes(200'000); // more than one block
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    const std::filesystem::path file = folder.path() / "program";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string expected;
    // The expected value is the lowercase hex SHA-256 of the whole file, 64 characters.
    for (const std::uint8_t byte : sha256({bytes})) {
        expected += fmt::format("{:02x}", byte);
    }
    // A limit equal to the file size passes and one byte less fails, so the limit is an inclusive
    // maximum in bytes.
    EXPECT_EQ(DiagnosticSessionFacts::digestOfFile(file, bytes.size()), expected);
    EXPECT_EQ(DiagnosticSessionFacts::digestOfFile(file, bytes.size() - 1), std::nullopt) << "over the limit";
    EXPECT_EQ(DiagnosticSessionFacts::digestOfFile(folder.path() / "missing", 1 << 20), std::nullopt);
    EXPECT_EQ(DiagnosticSessionFacts::digestOfFile(folder.path(), 1 << 20), std::nullopt);
    const std::filesystem::path pipe = folder.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // A FIFO with no writer would block a reading open, so this check returning shows that
    // non-regular files are refused without waiting.
    EXPECT_EQ(DiagnosticSessionFacts::digestOfFile(pipe, 1 << 20), std::nullopt) << "a pipe is not waited on";

    // The running executable's, taken once and kept.
    const DiagnosticSessionFacts facts = DiagnosticSessionFacts::current();
    ASSERT_TRUE(facts.binarySHA256);
    EXPECT_EQ(facts.binarySHA256->size(), 64u);
    EXPECT_EQ(facts.binarySHA256->find_first_not_of("0123456789abcdef"), std::string::npos);
    // A second call gives the same digest.
    EXPECT_EQ(DiagnosticSessionFacts::current().binarySHA256, facts.binarySHA256);
}

TEST_F(DiagnosticCapture, UncreatableCaptureAlertsAndChangesNothingElse) {
    const std::filesystem::path file = folder.path() / "a file";
    { std::ofstream(file) << "x"; }
    // A regular file given as the folder cannot hold a capture, so starting must fail.
    harness.diagnosticPrompts->folder = file;
    PropertyLog log(*model);
    model->toggleDiagnosticCapture();
    ASSERT_TRUE(model->alertMessage());
    EXPECT_TRUE(model->alertMessage()->starts_with("Could not start diagnostic capture: ")) << *model->alertMessage();
    // The alert must carry a reason after its prefix.
    EXPECT_GT(model->alertMessage()->size(), std::string("Could not start diagnostic capture: ").size());
    EXPECT_EQ(log.count(AppModelProperty::diagnosticCaptureStatus), 0u);
    EXPECT_EQ(log.count(AppModelProperty::statusText), 0u);
    EXPECT_FALSE(model->tracingTransport()->isRecording());
}

TEST_F(DiagnosticCapture, AFailingCaptureAlertsOncePerCapture) {
    model->toggleDiagnosticCapture();
    ASSERT_TRUE(model->tracingTransport()->isRecording());
    const std::string failure = "MIDI diagnostics failed: ";
    {
        // Limits file size to the trace's current length, so the next record cannot be written.
        capture_test::FileSizeLimit full(static_cast<rlim_t>(
            std::filesystem::file_size(*harness.diagnosticPrompts->folder / logFileName())));
        model->recordDiagnostic("transfer.send.progress", {{"bytes", "1"}});
        ASSERT_TRUE(model->alertMessage());
        EXPECT_TRUE(model->alertMessage()->starts_with(failure)) << *model->alertMessage();
        model->dismissAlert();

        // Further failures in the same capture, from the main thread or a driver thread, raise no
        // second alert once the first was dismissed.
        model->recordDiagnostic("transfer.send.progress", {{"bytes", "2"}});
        std::thread driver([&] { model->recordDiagnostic("sds.sender.packet", {}); });
        driver.join();
        harness.runUntilIdle();
        EXPECT_FALSE(model->alertMessage()) << "the same capture fails again: no second alert";
        EXPECT_TRUE(model->tracingTransport()->isRecording()) << "a failed write does not stop the capture";
    }
    // Stopping the capture, then dismissing whatever alert is showing, clears the way for a second
    // capture.
    model->toggleDiagnosticCapture();
    model->dismissAlert();

    harness.diagnosticPrompts->folder = folder.path() / "capture two";
    model->toggleDiagnosticCapture();
    ASSERT_TRUE(model->tracingTransport()->isRecording());
    capture_test::FileSizeLimit full(static_cast<rlim_t>(
        std::filesystem::file_size(*harness.diagnosticPrompts->folder / logFileName())));
    std::thread driver([&] { model->recordDiagnostic("sds.sender.packet", {}); });
    driver.join();
    // A failure on a driver thread sets no alert until runUntilIdle runs the posted work.
    EXPECT_FALSE(model->alertMessage()) << "posted to the main queue, not set on the driver's thread";
    harness.runUntilIdle();
    ASSERT_TRUE(model->alertMessage()) << "a new capture alerts again";
    EXPECT_TRUE(model->alertMessage()->starts_with(failure));
}

// Driver queues record while the main thread starts and stops captures: the
// recorder is handed over under a lock (run under ThreadSanitizer).
TEST_F(DiagnosticCapture, DriverThreadsRecordWhileCapturesStartAndStop) {
    std::atomic<bool> running{true};
    std::vector<std::thread> drivers;
    for (int d = 0; d < 3; ++d) {
        // Three threads record without pause for the whole test, racing every start and stop.
        drivers.emplace_back([&, d] {
            while (running.load()) {
                model->recordDiagnostic("sds.sender.packet", {{"driver", std::to_string(d)}});
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        // Each round writes to a fresh folder, and runUntilIdle drains posted work before the next
        // round.
        harness.diagnosticPrompts->folder = folder.path() / ("capture " + std::to_string(round));
        model->toggleDiagnosticCapture();
        ASSERT_TRUE(model->tracingTransport()->isRecording());
        model->toggleDiagnosticCapture();
        harness.runUntilIdle();
    }
    running = false;
    for (std::thread& driver : drivers) {
        driver.join();
    }
    harness.runUntilIdle();
    // No alert means records that arrived after a stop were not treated as failed writes.
    EXPECT_FALSE(model->alertMessage()) << "a record racing a stop is no write failure";
}

} // namespace
} // namespace q7::testing
