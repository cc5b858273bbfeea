// The yardstick of scripts/bench-quick-entry.sh: a bare Qt Widgets program whose
// hotkey (ctrl+shift+5, through the program's own hotkey service) shows a frameless
// line on top with the keyboard focus, built at the first press, and whose Escape
// hides it again: the same path from the key press to a focused line as the
// program's quick entry, without the program.
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <cstdio>
#include <memory>

#include "hotkeys/hotkey_service.h"

namespace {

class Line : public QLineEdit {
protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape)
            window()->hide();
        else
            QLineEdit::keyPressEvent(e);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::unique_ptr<QWidget> window;
    Line* line = nullptr;
    auto open = [&] {
        if (!window) {
            window =
                std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
            line = new Line;
            line->setMinimumWidth(line->fontMetrics().horizontalAdvance('0') * 60);
            (new QHBoxLayout(window.get()))->addWidget(line);
        }
        window->show();
        window->raise();
        window->activateWindow();
        line->setFocus();
    };
    auto service = vox::make_hotkey_service();
    const std::vector<std::string> refused = service->replace_all(
        {{"quick_entry", "ctrl+shift+5", [&] { QMetaObject::invokeMethod(&app, open, Qt::QueuedConnection); },
          "Open the line", true}});
    if (!refused[0].empty()) {
        std::fprintf(stderr, "ctrl+shift+5: %s\n", refused[0].c_str());
        return 1;
    }
    // A window of its own on screen, as the program has its main window.
    QWidget main_window;
    main_window.resize(590, 460);
    main_window.show();
    const int status = app.exec();
    service->stop();
    return status;
}
