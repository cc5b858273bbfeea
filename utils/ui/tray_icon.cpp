// The system tray icon.
#include "ui/tray_icon.h"

#include <QApplication>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

namespace vox {

bool TrayIcon::available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

std::unique_ptr<TrayIcon> TrayIcon::create(std::function<void()> on_click) {
    if (!available()) return nullptr;
    // std::make_unique cannot reach the private constructor, hence the plain new.
    return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(on_click)));
}

TrayIcon::TrayIcon(std::function<void()> on_click)
    : menu_(std::make_unique<QMenu>()), icon_(new QSystemTrayIcon(this)) {
    menu_->setObjectName("tray_menu");
    // The installed program's icon, else a loudspeaker of the style.
    icon_->setIcon(QIcon::fromTheme("voxtelle", qApp->style()->standardIcon(QStyle::SP_MediaVolume)));
    icon_->setToolTip("Velloray Voxtelle");
    // The icon does not take ownership of the menu; menu_ keeps it.
    icon_->setContextMenu(menu_.get());
    connect(icon_, &QSystemTrayIcon::activated, this, [on_click = std::move(on_click)](auto reason) {
        // Trigger is a plain click; a right click arrives as Context and must only open the menu.
        if (reason == QSystemTrayIcon::Trigger) on_click();
    });
    icon_->show();
}

// Left to its QObject parent, the icon would go in the base destructor, after menu_ is already
// destroyed; deleting it here also takes it off the parent's list of children.
TrayIcon::~TrayIcon() { delete icon_; }

QAction* TrayIcon::add_entry(const QString& text, std::function<void()> run) {
    QAction* entry = menu_->addAction(text);
    connect(entry, &QAction::triggered, this, [run = std::move(run)] { run(); });
    return entry;
}

void TrayIcon::add_separator() { menu_->addSeparator(); }

}  // namespace vox
