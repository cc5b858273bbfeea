// The desktop portal as D-Bus carries it: the portal's
// names and the record of one shortcut, an (id, properties) pair.
#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace vox {

inline constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
inline constexpr char kGlobalShortcuts[] = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr char kRemoteDesktop[] = "org.freedesktop.portal.RemoteDesktop";
inline constexpr char kPortalRequest[] = "org.freedesktop.portal.Request";
inline constexpr char kPortalSession[] = "org.freedesktop.portal.Session";
inline constexpr char kHostRegistry[] = "org.freedesktop.host.portal.Registry";

// One shortcut: its id and properties such as "description" and "preferred_trigger".
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
using PortalShortcuts = QList<PortalShortcut>;

QDBusArgument& operator<<(QDBusArgument& out, const PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& in, PortalShortcut& shortcut);

// Makes PortalShortcuts known to QtDBus (a(sa{sv})); safe to call repeatedly.
void register_portal_shortcuts();

// The last part of the paths of the portal's Request and Session objects for a
// connection: its unique name without the colon, dots turned into underscores.
QString portal_sender_part(const QString& unique_name);

}  // namespace vox

Q_DECLARE_METATYPE(vox::PortalShortcut)
