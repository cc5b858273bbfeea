// The QApplication of a widget test process, on Qt's offscreen platform unless
// the test asked for another.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <chrono>
#include <functional>

namespace vox::test {

inline QApplication& qt_app() {
    static int argc = 1;
    static char arg0[] = "voxtelle-test";
    static char* argv[] = {arg0, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Runs the event loop until `done` holds or the time is up; returns `done()`.
inline bool process_events_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return done();
}

}  // namespace vox::test
