// The quick entry's line, its keys, its place on the screen and the focus it gives back.
#include "ui/quick_entry.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>

#include "common/text_util.h"

#if defined(Q_OS_LINUX)
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace vox {

namespace {

#if defined(Q_OS_LINUX)
// The X server's connection, or null on another platform plugin.
xcb_connection_t* x11_connection() {
    if (QGuiApplication::platformName() != "xcb") return nullptr;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}
#endif

}  // namespace

QuickEntry::QuickEntry(HistoryKeys::Entries history, std::function<void(const std::string&)> speak)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), speak_(std::move(speak)) {
    setObjectName("quick_entry");
    // The line never keeps the program running: closing the main window ends it, the line open or not.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle("Quick Entry");
    setAccessibleName("Quick Entry");
    line_ = new QLineEdit(this);
    line_->setObjectName("quick_entry_line");
    line_->setAccessibleName("Text to speak");
    line_->setAccessibleDescription(
        "Enter speaks the text, Escape closes the line, Up and Down step through the texts spoken before");
    line_->setPlaceholderText("Text to speak; Enter speaks it, Escape closes");
    line_->setMinimumWidth(line_->fontMetrics().horizontalAdvance('0') * 60);
    line_->installEventFilter(this);
    new HistoryKeys(line_, std::move(history));
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(4, 4, 4, 4);
    rows->addWidget(line_);
}

void QuickEntry::add_under_line(QWidget* row) { layout()->addWidget(row); }

// A second call while the line is visible skips the whole setup. Noting the focus again would
// record this window itself, and clearing would lose the typed text.
void QuickEntry::open() {
    if (!isVisible()) {
        // Must run before the window is shown and activated, while the earlier window still has
        // the focus.
        note_focus();
        line_->clear();
        // Settles the size first, since the centring below reads width().
        adjustSize();
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        // screenAt() gives null when the pointer's position lies on no screen.
        if (!screen) screen = QGuiApplication::primaryScreen();
        const QRect area = screen->availableGeometry();
        // With an available area of 1920 by 1040 at (0, 0) and a width of 500, the window goes to
        // x = 710, y = 208.
        move(area.x() + (area.width() - width()) / 2, area.y() + area.height() / 5);
        show();
    }
    raise();
    activateWindow();
    line_->setFocus();
}

bool QuickEntry::eventFilter(QObject* watched, QEvent* event) {
    // Returning false lets the event go on to the line, so ordinary typing is untouched.
    if (watched != line_ || event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape) {
        close();
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // A blank line gives an empty text here: Enter then closes the window without speaking.
        const std::string text = trim_whitespace(line_->text().toStdString());
        close();  // the focus goes back before the speech begins
        if (!text.empty()) speak_(text);
        return true;
    }
    return false;
}

// Both keys reach this through close(), which hides the window, so the focus is returned in one
// place.
void QuickEntry::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    give_focus_back();
}

void QuickEntry::note_focus() {
    // Null when another program has the focus; only then is the X server asked.
    focus_window_ = QApplication::activeWindow();
    // Forgets the X window of an earlier opening, which must not be given the focus this time.
    focus_x11_ = 0;
#if defined(Q_OS_LINUX)
    if (xcb_connection_t* c = x11_connection(); c && !focus_window_) {
        if (auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)) {
            // None (0) and PointerRoot (1) are no window to go back to.
            if (reply->focus > XCB_INPUT_FOCUS_POINTER_ROOT) focus_x11_ = reply->focus;
            // xcb allocates the reply with malloc and leaves the caller to free it.
            std::free(reply);
        }
    }
#endif
}

void QuickEntry::give_focus_back() {
    // The QPointer turns null if the noted window was destroyed meanwhile; focus_x11_ is then 0
    // too, and nothing is activated.
    if (focus_window_) {
        focus_window_->activateWindow();
        return;
    }
#if defined(Q_OS_LINUX)
    if (xcb_connection_t* c = x11_connection(); c && focus_x11_) {
        // A window closed meanwhile refuses the focus: nothing more to do then.
        xcb_void_cookie_t set = xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT,
                                                            static_cast<xcb_window_t>(focus_x11_), XCB_CURRENT_TIME);
        // Waits for the server's answer and takes any error here, keeping it out of the event
        // queue that Qt reads. The result is null on success, which free() accepts.
        std::free(xcb_request_check(c, set));
    }
#endif
}

}  // namespace vox
