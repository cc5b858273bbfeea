// Velloray Voxtelle: typed text to speech on a virtual microphone and headphones.
#include "voxtelle.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string_view>

#include "app/command_line.h"
#include "audio/device_listing.h"
#include "audio/sound_server.h"
#include "common/dialogs.h"
#include "common/platform.h"
#include "ui/qt_dialogs.h"

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

int main(int argc, char** argv) {
    // The program again as the watcher that unloads its sound server modules once it has ended.
    if (argc == 3 && std::string_view(argv[1]) == vox::ModuleWatch::kOption) return vox::ModuleWatch::serve(argv[2]);
    // The program again as start-up's listing of PortAudio's devices, done out of the window's process.
    if (argc == 2 && std::string_view(argv[1]) == vox::DeviceListing::kOption) return vox::DeviceListing::serve();

    // A command for the program that runs: sent without a window, audio or the GUI's set-up.
    const vox::CommandLine line = vox::read_command_line(argc, argv);
#if defined(Q_OS_WIN)
    // The program has no console of its own: a command answers in the one that started it.
    if (line.kind != vox::CommandLine::Kind::Start && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
        FILE* reopened = nullptr;
        freopen_s(&reopened, "CONOUT$", "w", stdout);
        freopen_s(&reopened, "CONOUT$", "w", stderr);
    }
#endif
    if (line.kind == vox::CommandLine::Kind::Help) {
        std::cout << vox::command_line_help();
        return vox::kCommandDone;
    }
    if (line.kind == vox::CommandLine::Kind::Wrong) {
        std::cerr << "voxtelle: " << line.error << "\nTry \"voxtelle --help\"." << std::endl;
        return vox::kCommandWrong;
    }
    if (line.kind == vox::CommandLine::Kind::Send) {
        QCoreApplication app(argc, argv);
        return vox::send_command(vox::command_socket_name(), line.command, std::cout, std::cerr);
    }
    vox::ModuleWatch::set_program("/proc/self/exe");
    vox::DeviceListing::set_program("/proc/self/exe");

    QApplication app(argc, argv);
    QApplication::setApplicationName("Voxtelle");
    QApplication::setOrganizationName("Velloray");
    QGuiApplication::setDesktopFileName("voxtelle");  // the desktop entry that started it, for the desktop's icon
    // One program a user: a second start brings the running one's window to the front.
    vox::CommandServer commands;
    if (!commands.listen()) {
        std::ostringstream unused;
        return vox::send_command(commands.socket(), {vox::kRaiseCommand, {}}, unused, std::cerr);
    }
    vox::set_platform(vox::detect_platform());
    auto boxes = std::make_shared<vox::QtDialogs>();
    vox::set_dialogs(boxes);

    Voxtelle window;
    // A signal or the session's end during start-up has asked for the end already.
    if (window.is_running() && !window.end_requested()) {
        commands.serve([&window](const vox::Command& command) { return window.answer_command(command); });
        app.exec();
        commands.close();  // the window's end answers no more commands
    }
    return window.exit_status();
}
