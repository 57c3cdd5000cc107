#include "core/base/Q7Core.hpp"
#include "model/state/AppModel.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"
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
    environment.preferencesStore = std::make_shared<InMemoryUserDefaults>();
    environment.modalAlerts = alerts;
    auto model = AppModel::create(environment, {.offlineHealthCheck = offline});

    MainWindow window(model);
    alerts->setParent(&window);
    window.show();
    return QApplication::exec();
}
