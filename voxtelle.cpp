// Velloray Voxtelle: typed text to speech on a virtual microphone and headphones.
#include "voxtelle.h"

#include <QApplication>
#include <memory>
#include <string_view>

#include "audio/device_listing.h"
#include "audio/sound_server.h"
#include "common/dialogs.h"
#include "common/platform.h"
#include "ui/qt_dialogs.h"

int main(int argc, char** argv) {
    // The program again as the watcher that unloads its sound server modules once it has ended.
    if (argc == 3 && std::string_view(argv[1]) == vox::ModuleWatch::kOption) return vox::ModuleWatch::serve(argv[2]);
    // The program again as start-up's listing of PortAudio's devices, done out of the window's process.
    if (argc == 2 && std::string_view(argv[1]) == vox::DeviceListing::kOption) return vox::DeviceListing::serve();
    vox::ModuleWatch::set_program("/proc/self/exe");
    vox::DeviceListing::set_program("/proc/self/exe");

    QApplication app(argc, argv);
    QApplication::setApplicationName("Voxtelle");
    QApplication::setOrganizationName("Velloray");
    QGuiApplication::setDesktopFileName("voxtelle");  // the desktop entry that started it, for the desktop's icon
    vox::set_platform(vox::detect_platform());
    auto boxes = std::make_shared<vox::QtDialogs>();
    vox::set_dialogs(boxes);

    Voxtelle window;
    // A signal or the session's end during start-up has asked for the end already.
    if (window.is_running() && !window.end_requested()) app.exec();
    return window.exit_status();
}
