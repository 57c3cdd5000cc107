// A load of ten thousand missing files ends in one alert with a failure line
// for each. Its text is built once, and the window presents it on the main
// thread, so both must take a small fraction of a second: the text in a few
// milliseconds, the box (its screenful of lines and its scrolling details)
// opened and closed in well under a second, holding a few MB while open, and
// the whole load, alert included, in about a second.
#include "midi/transport/MockMIDITransport.hpp"
#include "model/state/AppModel.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"
#include "platform/dispatch/MainQueue.hpp"
#include "ui/MainWindow.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include <benchmark/benchmark.h>

#include <fstream>

namespace {

using namespace q7;

constexpr std::size_t failureCount = 10'000;

QApplication& application() {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static int argc = 1;
    static char name[] = "q7bench_LongAlert";
    static char* argv[] = {name, nullptr};
    static QApplication* shared = new QApplication(argc, argv); // never torn down, as in the tests
    return *shared;
}

std::vector<std::string> missingFiles() {
    std::vector<std::string> failures;
    failures.reserve(failureCount);
    for (std::size_t i = 0; i < failureCount; ++i) {
        failures.push_back("patch " + std::to_string(i) + ".syx: The file \u201cpatch " + std::to_string(i) +
                           ".syx\u201d couldn\u2019t be opened because there is no such file.");
    }
    return failures;
}

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long total = 0;
    long resident = 0;
    statm >> total >> resident;
    return static_cast<double>(resident) * 4096 / (1024 * 1024);
}

struct Fixture {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<MainQueue> mainQueue = std::make_shared<MainQueue>("main", clock);
    std::shared_ptr<AppModel> model;
    std::vector<std::shared_ptr<MainQueue>> workQueues;
    std::unique_ptr<MainWindow> window;

    Fixture() {
        application();
        AppModelEnvironment environment;
        environment.mainQueue = mainQueue;
        environment.clock = clock;
        environment.makeWorkQueue = [this](const std::string& label) {
            workQueues.push_back(std::make_shared<MainQueue>(label, clock));
            return workQueues.back();
        };
        environment.preferencesStore = std::make_shared<InMemoryUserDefaults>();
        model = AppModel::create(environment, {.transport = std::make_shared<MockMIDITransport>(MIDIEndpointSnapshot{})});
        mainQueue->runUntilIdle();
        model->dismissAlert();
        window = std::make_unique<MainWindow>(model);
        window->show();
        QCoreApplication::processEvents();
    }

    // Runs the model's queues, each in turn, until none has work left.
    void runUntilIdle() {
        for (bool ran = true; ran;) {
            ran = false;
            for (const auto& queue : workQueues) {
                ran = queue->runUntilIdle() > 0 || ran;
            }
            ran = mainQueue->runUntilIdle() > 0 || ran;
        }
    }
};

// Never torn down, like the application: a window destroyed by the static
// destructors at exit would outlive Qt's thread storage.
Fixture& fixture() {
    static Fixture* shared = new Fixture;
    return *shared;
}

void failureText(benchmark::State& state) {
    const std::vector<std::string> failures = missingFiles();
    for (auto _ : state) {
        benchmark::DoNotOptimize(AppModel::batchFailureMessage("load", failures, 0));
    }
    state.counters["lines"] = static_cast<double>(failureCount);
}
BENCHMARK(failureText)->Unit(benchmark::kMillisecond);

void presentAndDismiss(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string text = AppModel::batchFailureMessage("load", missingFiles(), 0);
    double heldOpen = 0;
    for (auto _ : state) {
        const double before = residentMegabytes();
        f.model->raiseAlert(text);
        QCoreApplication::processEvents();
        heldOpen = residentMegabytes() - before;
        auto* alert = f.window->findChild<QMessageBox*>("alert");
        if (!alert) {
            state.SkipWithError("no alert");
            break;
        }
        alert->button(QMessageBox::Ok)->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["lines"] = static_cast<double>(failureCount);
    state.counters["MB held open"] = heldOpen;
}
BENCHMARK(presentAndDismiss)->Unit(benchmark::kMillisecond);

// The whole load as the user starts it: every missing file is tried, each
// step's progress redraws the window, and the alert opens and is dismissed.
void loadOfMissingFiles(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<std::filesystem::path> paths;
    for (std::size_t i = 0; i < failureCount; ++i) {
        paths.emplace_back("/nonexistent/q7bench/patch " + std::to_string(i) + ".syx");
    }
    for (auto _ : state) {
        f.model->importFromUser(paths);
        f.runUntilIdle();
        QCoreApplication::processEvents();
        auto* alert = f.window->findChild<QMessageBox*>("alert");
        if (!alert) {
            state.SkipWithError("no alert");
            break;
        }
        alert->button(QMessageBox::Ok)->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["files"] = static_cast<double>(failureCount);
}
BENCHMARK(loadOfMissingFiles)->Unit(benchmark::kMillisecond);

} // namespace
