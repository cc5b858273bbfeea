// A stand-in for the desktop portal's global shortcuts on a private D-Bus.
#include "fake_portal.h"

#include <signal.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "hotkeys/portal_shortcuts.h"

namespace vox::test {

// The portal's objects: one virtual object for the portal's path and the
// Request and Session paths beneath it.
class FakePortal::Portal : public QDBusVirtualObject {
public:
    // A QDBusConnection is a handle, so this copy refers to the same bus connection as the
    // constructor's. FakePortal sends and unregisters through it too.
    Portal(QDBusConnection bus, bool global_shortcuts, RemoteDesktop remote_desktop)
        : bus_(bus), global_shortcuts_(global_shortcuts), remote_desktop_(remote_desktop) {}

    // The object describes no interfaces. Calls are matched in answer() by interface and member
    // strings alone.
    QString introspect(const QString&) const override { return {}; }

    // Held for the whole answer, so close() waits for an answer under way, and what the answer
    // noted is ordered before the portal goes.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection&) override {
        std::lock_guard lock(mutex_);
        // False tells Qt the message was not handled, and the caller then gets a D-Bus error
        // instead of waiting for its timeout.
        return !closed_ && answer(m);
    }

    // Answers no call from now on; returns once an answer under way has been sent.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

    // Runs with mutex_ held by handleMessage(), so it may touch the guarded fields and call note()
    // without locking. Whatever passes the earlier branches must be a GlobalShortcuts call, whose
    // replies share the request handling at the end.
    bool answer(const QDBusMessage& m) {
        const QString iface = m.interface(), member = m.member();
        const QList<QVariant> args = m.arguments();
        const QString sender = portal_sender_part(m.service());
        if (iface == "org.freedesktop.DBus.Properties" && member == "Get") {
            // Version 0 doubles as "interface absent". With remote_desktop_.version at 2, a Get
            // for that interface answers 2; at 0 it answers UnknownProperty, as it does for an
            // unknown interface.
            uint version = 0;
            if (args.value(0).toString() == kGlobalShortcuts && global_shortcuts_) version = 1;
            if (args.value(0).toString() == kRemoteDesktop) version = remote_desktop_.version;
            if (version == 0)
                bus_.send(m.createErrorReply(QDBusError::UnknownProperty, "no such property"));
            else
                bus_.send(m.createReply(QVariant::fromValue(QDBusVariant(version))));
            return true;
        }
        // At version 0 the call falls through to the GlobalShortcuts test below and is left
        // unhandled, as on a portal without the interface.
        if (iface == kRemoteDesktop && remote_desktop_.version > 0) return answer_remote_desktop(m);
        if (iface == kHostRegistry && member == "Register") {
            // Noted before the reply goes out, so a test that has seen the reply also finds the
            // call in calls().
            note("Register " + args.value(0).toString().toStdString());
            bus_.send(m.createReply());
            return true;
        }
        if (iface == kPortalSession && member == "Close") {
            note("Close " + m.path().toStdString());
            bus_.send(m.createReply());
            return true;
        }
        if (iface != kGlobalShortcuts || !global_shortcuts_) return false;

        // The options are the last argument in these methods. With no arguments the index is -1,
        // for which QList::value() gives an invalid QVariant, and the map comes out empty.
        const QVariantMap options = qdbus_cast<QVariantMap>(args.value(args.size() - 1));
        // Built from the caller's own name and handle_token, so the caller can work out the path
        // beforehand and listen for Response before it makes the call.
        const QString request =
            QString("%1/request/%2/%3").arg(kPortalPath, sender, options.value("handle_token").toString());
        QVariantMap results;
        if (member == "CreateSession") {
            results["session_handle"] =
                QString("%1/session/%2/%3").arg(kPortalPath, sender, options.value("session_handle_token").toString());
        } else if (member == "BindShortcuts") {
            PortalShortcuts shortcuts = qdbus_cast<PortalShortcuts>(args.value(1));
            // Taken from the binding, not from CreateSession: activate() signals on this session,
            // and the path is empty until the first BindShortcuts.
            session_ = args.value(0).value<QDBusObjectPath>().path();
            bound_.clear();
            for (PortalShortcut& s : shortcuts) {
                // Records what was asked, before trigger_description is added below. A shortcut
                // without a preferred trigger is kept with an empty string.
                bound_.push_back({s.id.toStdString(), s.properties.value("description").toString().toStdString(),
                                  s.properties.value("preferred_trigger").toString().toStdString()});
                // Each preferred trigger is granted as asked. The loop holds references, so the
                // added description ends up in both granted_ and the results.
                if (s.properties.contains("preferred_trigger"))
                    s.properties["trigger_description"] = s.properties.value("preferred_trigger");
            }
            granted_ = shortcuts;
            results["shortcuts"] = QVariant::fromValue(shortcuts);
        } else if (member == "ListShortcuts") {
            results["shortcuts"] = QVariant::fromValue(granted_);
        } else {
            return false;
        }
        note(member.toStdString());
        // The reply naming the request goes first and the signal on that request second. The
        // leading 0 in the signal means success.
        bus_.send(m.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage response = QDBusMessage::createSignal(request, kPortalRequest, "Response");
        response << uint(0) << results;
        bus_.send(response);
        return true;
    }

    // Entered with mutex_ held, like answer(), but Start gives it up for a while, so guarded state
    // may have changed once the wait is over.
    bool answer_remote_desktop(const QDBusMessage& m) {
        const QString member = m.member();
        const QList<QVariant> args = m.arguments();
        // Input events get a plain empty reply, with no Request or Response. Arguments 2 and 3 are
        // the code and the state: code 30 with state 1 is noted as "NotifyKeyboardKeycode 30 1".
        if (member == "NotifyKeyboardKeycode" || member == "NotifyPointerButton") {
            note(member.toStdString() + " " + std::to_string(args.value(2).toInt()) + " " +
                 std::to_string(args.value(3).toUInt()));
            bus_.send(m.createReply());
            return true;
        }
        const QVariantMap options = qdbus_cast<QVariantMap>(args.value(args.size() - 1));
        const QString sender = portal_sender_part(m.service());
        const QString request =
            QString("%1/request/%2/%3").arg(kPortalPath, sender, options.value("handle_token").toString());
        QVariantMap results;
        uint response = 0;
        if (member == "CreateSession") {
            note("RemoteDesktop.CreateSession");
            results["session_handle"] =
                QString("%1/session/%2/%3").arg(kPortalPath, sender, options.value("session_handle_token").toString());
        } else if (member == "SelectDevices") {
            // Options the caller left out read as 0 or empty, so a bare call is noted as
            // "SelectDevices types=0 persist=0 token=".
            note("SelectDevices types=" + std::to_string(options.value("types").toUInt()) +
                 " persist=" + std::to_string(options.value("persist_mode").toUInt()) +
                 " token=" + options.value("restore_token").toString().toStdString());
        } else if (member == "Start") {
            note("Start");
            // The user takes a while: the calls can be read meanwhile, as the program's go on. The
            // lock that handleMessage() holds is given up for the wait, and an answer is still
            // sent only while the portal is open.
            mutex_.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(remote_desktop_.consent_ms));
            // Must be taken again before any return, because the lock_guard in handleMessage()
            // unlocks it on the way out.
            mutex_.lock();
            // close() may have run during the wait. The call counts as handled, but neither a
            // reply nor a signal is sent.
            if (closed_) return true;
            // A refusal answers with code 1 and no restore_token, and leaves starts_ as it was.
            // The first granted Start therefore yields "token1", whatever was refused before it.
            if (remote_desktop_.refuse)
                response = 1;
            else
                results["restore_token"] = QString("token%1").arg(++starts_);
        } else {
            return false;
        }
        // For Start this comes after the wait, so the method's reply is held back along with its
        // Response.
        bus_.send(m.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage answer = QDBusMessage::createSignal(request, kPortalRequest, "Response");
        answer << response << results;
        bus_.send(answer);
        return true;
    }

    // The caller must hold mutex_.
    void note(const std::string& call) { calls_.push_back(call); }

    QDBusConnection bus_;
    const bool global_shortcuts_;
    const RemoteDesktop remote_desktop_;
    mutable std::mutex mutex_;  // guards the six below
    int starts_ = 0;
    bool closed_ = false;
    std::vector<std::string> calls_;
    std::vector<Shortcut> bound_;
    PortalShortcuts granted_;
    QString session_;
};

// On failure started_ stays false and why_ holds the reason. An early return leaves portal_ null,
// which the destructor allows for, but calls(), bound() and activate() dereference it and need a
// portal that started.
FakePortal::FakePortal(bool global_shortcuts, RemoteDesktop remote_desktop) {
    if (!QCoreApplication::instance()) {
        why_ = "the stand-in portal needs the test's QApplication";
        return;
    }
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        // nullopt marks a variable that was not set, so the destructor unsets it again instead of
        // leaving it empty.
        saved_env_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    // With --fork the daemon goes to the background and the command ends, so pclose() does not
    // wait for the bus's whole life. The address is read as the first line and the pid as the
    // second.
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    char address[1024] = {}, pid[64] = {};
    bool read = out && std::fgets(address, sizeof address, out) && std::fgets(pid, sizeof pid, out);
    if (out) ::pclose(out);
    if (!read) {
        why_ = "dbus-daemon did not start";
        return;
    }
    bus_pid_ = std::atoi(pid);
    std::string bus = address;
    bus.erase(bus.find_last_not_of("\n") + 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", "wayland-voxtelle-test", 1);

    register_portal_shortcuts();
    // A named connection of the portal's own, apart from Qt's shared session bus connection. The
    // destructor disconnects it by the same name.
    QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(bus), "voxtelle-fake-portal");
    if (!connection.isConnected() || !connection.registerService(kPortalService)) {
        why_ = "the stand-in portal could not join the bus";
        return;
    }
    portal_ = std::make_unique<Portal>(connection, global_shortcuts, remote_desktop);
    // SubPath also routes calls on paths beneath kPortalPath here, which Close on a session path
    // depends on.
    started_ = connection.registerVirtualObject(kPortalPath, portal_.get(), QDBusConnection::SubPath);
    if (!started_) why_ = "the stand-in portal could not export its object";
    // A QObject can be moved only from the thread it lives in, so this is done here, once the
    // object is registered.
    portal_->moveToThread(&thread_);  // answers while the test waits for the program
    thread_.start();
}

FakePortal::~FakePortal() {
    if (portal_) {
        portal_->bus_.unregisterObject(kPortalPath);
        QDBusConnection::disconnectFromBus("voxtelle-fake-portal");
        // A call the bus's thread took before the object left may still be answered: the portal
        // waits for that answer and then answers nothing, before it is destroyed below.
        portal_->close();
    }
    // Without a started thread both calls return at once. portal_ is destroyed after this body,
    // when its thread has ended and can no longer run its code.
    thread_.quit();
    thread_.wait();
    // The check matters because bus_pid_ is -1 when no bus started, and kill(-1) would signal
    // every process this user may signal.
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);  // forked away: not our child to wait for
    for (const auto& [name, value] : saved_env_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

std::vector<std::string> FakePortal::calls() const {
    std::lock_guard lock(portal_->mutex_);
    return portal_->calls_;
}

std::vector<FakePortal::Shortcut> FakePortal::bound() const {
    std::lock_guard lock(portal_->mutex_);
    return portal_->bound_;
}

// Needs an earlier BindShortcuts, which supplies the session. The path is copied under the lock
// and the signal is sent without it.
void FakePortal::activate(const std::string& id) {
    QString session;
    {
        std::lock_guard lock(portal_->mutex_);
        session = portal_->session_;
    }
    QDBusMessage activated = QDBusMessage::createSignal(kPortalPath, kGlobalShortcuts, "Activated");
    activated << QVariant::fromValue(QDBusObjectPath(session)) << QString::fromStdString(id) << qulonglong(0)
              << QVariantMap();
    portal_->bus_.send(activated);
}

}  // namespace vox::test
