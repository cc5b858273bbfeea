// The program's icon in the desktop's system tray, with a menu of the window's
// commands. Made only where the desktop has a tray.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace vox {

class TrayIcon : public QObject {
public:
    // The icon, shown, whose click runs `on_click`; nothing where the desktop has no tray.
    static std::unique_ptr<TrayIcon> create(std::function<void()> on_click);
    // True where the desktop has a tray that create() can put the icon in.
    static bool available();
    ~TrayIcon() override;

    // An entry at the end of the menu that runs `run`.
    QAction* add_entry(const QString& text, std::function<void()> run);
    void add_separator();
    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* icon() const { return icon_; }

private:
    explicit TrayIcon(std::function<void()> on_click);

    std::unique_ptr<QMenu> menu_;      // a menu's parent can only be a widget
    QSystemTrayIcon* icon_ = nullptr;  // deleted before the menu
};

}  // namespace vox
