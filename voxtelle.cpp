// Velloray Voxtelle: typed text to speech on a virtual microphone and headphones.
#include "voxtelle.h"

#include <QApplication>
#include <memory>

#include "common/dialogs.h"
#include "common/platform.h"
#include "ui/qt_dialogs.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Voxtelle");
    QApplication::setOrganizationName("Velloray");
    QGuiApplication::setDesktopFileName("voxtelle");  // the desktop entry that started it, for the desktop's icon
    vox::set_platform(vox::detect_platform());
    auto boxes = std::make_shared<vox::QtDialogs>();
    vox::set_dialogs(boxes);

    Voxtelle window;
    if (!window.is_running()) return 0;
    app.exec();
    return 0;
}
