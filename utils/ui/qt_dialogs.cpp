// The Qt side of the dialog seam: message boxes, the masked key dialog and the button choice.
#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <algorithm>

#include "common/queued_call.h"

namespace vox {

namespace {

bool on_gui_thread() { return QThread::currentThread() == qApp->thread(); }

template <class F>
void run_on_gui(F f) {
    if (on_gui_thread())
        f();
    else
        queue_on(qApp, std::move(f));
}

// The window that boxes are parented to when no modal window is in front.
QPointer<QWidget> g_main_window;

// A modal box whose message is shown as plain text: a failure's own text may
// hold characters that would otherwise be read as markup.
void show_box(QMessageBox::Icon icon, const std::string& title, const std::string& message, QWidget* parent) {
    QMessageBox box(icon, QString::fromStdString(title), QString::fromStdString(message), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

void QtDialogs::set_main_window(QWidget* w) { g_main_window = w; }

QWidget* QtDialogs::parent() {
    if (QWidget* w = QApplication::activeModalWidget()) return w;
    if (g_main_window && g_main_window->isVisible()) return g_main_window.data();
    return QApplication::activeWindow();
}

void QtDialogs::info(const std::string& title, const std::string& message) {
    run_on_gui([title, message] { show_box(QMessageBox::Information, title, message, parent()); });
}

void QtDialogs::error(const std::string& title, const std::string& message) {
    run_on_gui([title, message] { show_box(QMessageBox::Critical, title, message, parent()); });
}

namespace {

std::optional<std::string> ask(QWidget* parent, const std::string& title, const std::string& prompt,
                               QLineEdit::EchoMode echo) {
    if (!on_gui_thread()) return std::nullopt;  // only the window asks for input
    bool ok = false;
    QString text = QInputDialog::getText(parent, QString::fromStdString(title), QString::fromStdString(prompt), echo,
                                         QString(), &ok);
    if (!ok) return std::nullopt;
    return text.toStdString();
}

}  // namespace

std::optional<std::string> QtDialogs::ask_masked(const std::string& title, const std::string& prompt) {
    return ask(parent(), title, prompt, QLineEdit::Password);
}

std::optional<std::string> QtDialogs::ask_text(const std::string& title, const std::string& prompt) {
    return ask(parent(), title, prompt, QLineEdit::Normal);
}

bool QtDialogs::ask_yes_no(const std::string& title, const std::string& question) {
    if (!on_gui_thread()) return false;  // only the window asks
    QMessageBox box(QMessageBox::Question, QString::fromStdString(title), QString::fromStdString(question),
                    QMessageBox::Yes | QMessageBox::No, parent());
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<std::size_t> QtDialogs::choose(const std::string& title, const std::string& message,
                                             const std::vector<std::string>& buttons) {
    if (!on_gui_thread()) return std::nullopt;  // only the window asks
    QMessageBox box(QMessageBox::Question, QString::fromStdString(title), QString::fromStdString(message),
                    QMessageBox::NoButton, parent());
    box.setTextFormat(Qt::PlainText);
    std::vector<QPushButton*> shown;
    for (const std::string& text : buttons)
        shown.push_back(box.addButton(QString::fromStdString(text), QMessageBox::AcceptRole));
    if (shown.empty()) return std::nullopt;
    box.setDefaultButton(shown.front());
    box.setEscapeButton(shown.back());
    box.exec();
    const auto pressed = std::find(shown.begin(), shown.end(), static_cast<QAbstractButton*>(box.clickedButton()));
    if (pressed == shown.end()) return std::nullopt;
    return static_cast<std::size_t>(pressed - shown.begin());
}

}  // namespace vox
