#include "core/base/Q7Core.hpp"
#include "model/state/AppModel.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"
#include "platform/defaults/JSONFileUserDefaults.hpp"
#include "platform/defaults/UserDefaultsLocation.hpp"
#include "platform/dispatch/MainQueue.hpp"
#include "platform/ApplicationIdentifier.hpp"
#include "ui/MainWindow.hpp"
#include "ui/QtMainQueueDriver.hpp"
#include "ui/QtModalAlerts.hpp"

#include <QApplication>

#include <algorithm>
#include <string_view>

namespace {

// Only an argument equal to this is read; every other one is ignored.
bool offlineHealthCheckRequested(int argc, char** argv) {
    return std::any_of(argv + 1, argv + argc,
                       [](const char* argument) { return std::string_view(argument) == "--offline-health-check"; });
}

// The user's settings file; without a home folder the settings last only
// as long as this run.
std::shared_ptr<q7::UserDefaults> preferencesStore() {
    if (const auto file = q7::UserDefaultsLocation::standardFile()) {
        return std::make_shared<q7::JSONFileUserDefaults>(*file);
    }
    return std::make_shared<q7::InMemoryUserDefaults>();
}

} // namespace

int main(int argc, char** argv) {
    using namespace q7;
    const bool offline = offlineHealthCheckRequested(argc, argv);
    QApplication application(argc, argv);
    QApplication::setApplicationName("Q7Desk");
    QApplication::setApplicationVersion(QString::fromUtf8(Q7Core::version.data()));

    auto mainQueue = std::make_shared<MainQueue>(applicationScoped(".main"));
    QtMainQueueDriver driver(mainQueue);
    auto alerts = std::make_shared<QtModalAlerts>();

    AppModelEnvironment environment;
    environment.mainQueue = mainQueue;
    environment.preferencesStore = preferencesStore();
    environment.modalAlerts = alerts;
    auto model = AppModel::create(environment, {.offlineHealthCheck = offline});

    MainWindow window(model);
    alerts->setParent(&window);
    window.show();
    return QApplication::exec();
}
