#pragma once

// One QApplication for the whole test program, on the offscreen platform
// unless a display is chosen, and a place for screenshots.

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace q7::testing {

inline QApplication& qtTestApplication() {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static int argc = 1;
    static char name[] = "q7ui_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: a QApplication torn down by the exit handlers outlives
    // Qt's own thread storage and crashes on the way out.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// The child of the given name; a test that cannot find its widget cannot go on.
template <typename T>
T& findWidget(const QWidget& parent, const char* objectName) {
    T* found = parent.findChild<T*>(objectName);
    if (!found) {
        ADD_FAILURE() << "no " << objectName;
        std::abort();
    }
    return *found;
}

// Saves the widget as build/screenshots/<name>.png for a person to look at;
// pictures from the offscreen platform go to build/screenshots/offscreen/, so
// that a run on a real X server keeps the main folder for itself.
inline std::filesystem::path saveScreenshot(QWidget& widget, const std::string& name) {
    std::filesystem::path folder = std::filesystem::path(Q7_TEST_SOURCE_DIR).parent_path() / "build" / "screenshots";
    if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
        folder /= "offscreen";
    }
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / (name + ".png");
    // Lays out what changed since the last loop turn, as the loop would before painting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    widget.grab().save(QString::fromStdString(file.string()));
    return file;
}

} // namespace q7::testing
