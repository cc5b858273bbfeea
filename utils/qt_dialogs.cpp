/*
 * Shows message boxes and a masked text prompt, and lets other threads report through them. A box
 * requested off the GUI thread is queued there and the caller carries on at once. The prompt has
 * to return an answer, so it works on the GUI thread alone.
 */
#include "qt_dialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QThread>

namespace vox {

namespace {

bool on_gui_thread() { return QThread::currentThread() == qApp->thread(); }

template <class F>
void run_on_gui(F f) {
    if (on_gui_thread())
        f();
    else
        QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection);
}

}  // namespace

QWidget* QtDialogs::parent() const {
    if (QWidget* w = QApplication::activeWindow()) return w;
    return parent_.data();
}

void QtDialogs::info(const std::string& title, const std::string& message) {
    // Copies of both strings travel with the lambda, which may run after the caller's own are
    // gone.
    run_on_gui([this, title, message] {
        QMessageBox::information(parent(), QString::fromStdString(title), QString::fromStdString(message));
    });
}

void QtDialogs::error(const std::string& title, const std::string& message) {
    run_on_gui([this, title, message] {
        QMessageBox::critical(parent(), QString::fromStdString(title), QString::fromStdString(message));
    });
}

std::optional<std::string> QtDialogs::ask_masked(const std::string& title, const std::string& prompt) {
    if (!on_gui_thread()) return std::nullopt;  // only the window asks for input
    bool ok = false;
    QString text = QInputDialog::getText(parent(), QString::fromStdString(title), QString::fromStdString(prompt),
                                         QLineEdit::Password, QString(), &ok);
    // Cancelling gives nullopt, while confirming an empty field gives an empty string.
    if (!ok) return std::nullopt;
    return text.toStdString();
}

}  // namespace vox
