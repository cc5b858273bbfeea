// A private accessibility bus and a screen reader's view of the programs on it.
#include "accessibility_bus.h"

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace vox::test {

// Hears the name changes announced on the accessibility bus. The event names the
// object, and the listener asks it for its new name, as a screen reader does.
class AccessibilityBus::Listener : public QObject {
    Q_OBJECT

public:
    // Keeps only a reference, so the bus has to outlive the listener; the destructor of
    // AccessibilityBus deletes the listener while the bus's members still exist.
    explicit Listener(const AccessibilityBus& bus) : bus_(bus) {}
    std::vector<std::pair<QString, std::string>> heard() const {
        // The slot runs on the listening thread while a test reads from its own, so the list is
        // copied out under the lock.
        std::lock_guard lock(mutex_);
        return heard_;
    }

public slots:
    void property_changed(const QDBusMessage& m) {
        if (m.arguments().value(0).toString() != "accessible-name") return;
        // Asked before the lock is taken: the program may need up to five seconds to answer, and
        // heard() must not wait that long.
        const std::optional<std::string> name = bus_.name({m.service(), m.path()}, std::chrono::seconds(5));
        std::lock_guard lock(mutex_);
        heard_.emplace_back(m.service() + m.path(), name.value_or("(no answer)"));
    }

private:
    // Used on the listening thread, for name() only.
    const AccessibilityBus& bus_;
    mutable std::mutex mutex_;
    std::vector<std::pair<QString, std::string>> heard_;  // the object, and its name then
};

namespace {

// Qt keeps connections by name for the whole process, so only one AccessibilityBus can be alive at
// a time.
const char* const kConnection = "voxtelle-test-a11y";
const char* const kAccessible = "org.a11y.atspi.Accessible";

// Blocks the calling thread until the answer comes. A timeout or a lost connection comes back as a
// message of an error type, so callers compare the type with ReplyMessage.
QDBusMessage call(const QDBusConnection& bus, const AccessibilityBus::Object& o, const char* interface,
                  const char* method, const QList<QVariant>& args, std::chrono::milliseconds timeout) {
    QDBusMessage m = QDBusMessage::createMethodCall(o.service, o.path, interface, method);
    m.setArguments(args);
    return bus.call(m, QDBus::Block, static_cast<int>(timeout.count()));
}

}  // namespace

// Starts a private session bus, asks it for the address of the accessibility bus and joins that
// one. Each step needs the one before; the first that fails leaves its reason in why_ and ends the
// set-up.
AccessibilityBus::AccessibilityBus() {
    if (!QCoreApplication::instance()) {
        why_ = "the accessibility client needs the test's QApplication";
        return;
    }
    std::string dir = (std::filesystem::temp_directory_path() / "voxtelle-a11y-XXXXXX").string();
    if (!::mkdtemp(dir.data())) {
        why_ = "no runtime directory";
        return;
    }
    // Kept only once the directory exists, so the destructor removes nothing that was not made
    // here.
    runtime_dir_ = dir;
    // The launcher, started by the bus when first asked, puts the accessibility bus
    // into the bus's runtime directory: a private one keeps it apart from others.
    const std::string command =
        "XDG_RUNTIME_DIR='" + dir + "' dbus-daemon --session --fork --print-address=1 --print-pid=1";
    FILE* out = ::popen(command.c_str(), "r");
    char address[1024] = {}, pid[64] = {};
    // The daemon prints its address first and its process id on the next line. With --fork the
    // started process exits once the daemon runs, so pclose does not wait for the bus to end.
    const bool read = out && std::fgets(address, sizeof address, out) && std::fgets(pid, sizeof pid, out);
    if (out) ::pclose(out);
    if (!read) {
        why_ = "dbus-daemon did not start";
        return;
    }
    // Text that is no number gives 0, which the destructor skips: kill with 0 would signal the
    // test's own process group.
    bus_pid_ = std::atoi(pid);
    session_address_ = address;
    // fgets keeps the line break: in "unix:path=/x\n" the last other character is at 11, so
    // everything from 12 on is erased.
    session_address_.erase(session_address_.find_last_not_of('\n') + 1);

    // This connection serves one question only. The ten seconds leave time for the launcher to
    // start before it answers.
    QDBusConnection session =
        QDBusConnection::connectToBus(QString::fromStdString(session_address_), "voxtelle-test-session");
    const QDBusMessage reply =
        session.call(QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"),
                     QDBus::Block, 10000);
    QDBusConnection::disconnectFromBus("voxtelle-test-session");
    if (reply.type() != QDBusMessage::ReplyMessage) {
        why_ = "no accessibility bus: " + reply.errorMessage().toStdString();
        return;
    }
    a11y_ = QDBusConnection::connectToBus(reply.arguments().value(0).toString(), kConnection);
    started_ = a11y_.isConnected();
    if (!started_) why_ = "could not join the accessibility bus";
}

AccessibilityBus::~AccessibilityBus() {
    QDBusConnection::disconnectFromBus(kConnection);
    // The thread must have ended before the listener is deleted, since a slot may still be waiting
    // for a name.
    listening_.quit();
    listening_.wait();
    listener_.reset();
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);  // forked away: not our child to wait for
    // With an error code, a directory that cannot be removed does not throw out of the destructor.
    std::error_code ec;
    if (!runtime_dir_.empty()) std::filesystem::remove_all(runtime_dir_, ec);
}

// For the environment of a program under test. It gets the session bus's address and finds the
// accessibility bus from there; the second variable has Qt offer its accessibility tree without
// waiting for a screen reader to be noticed.
std::map<std::string, std::string> AccessibilityBus::env() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", session_address_}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
}

void AccessibilityBus::listen_for_name_changes() {
    listener_ = std::make_unique<Listener>(*this);
    // Slots run on the thread the object belongs to, so events are handled even while the test's
    // thread is blocked in a call.
    listener_->moveToThread(&listening_);
    listening_.start();
    // Empty service and path match every sender. Connected before the registration below, so that
    // no event sent after it is missed.
    a11y_.connect(QString(), QString(), "org.a11y.atspi.Event.Object", "PropertyChange", listener_.get(),
                  SLOT(property_changed(QDBusMessage)));
    // Programs send the events that a listener has registered for (named as on the
    // bus; no program named: from every program).
    call(a11y_, {"org.a11y.atspi.Registry", "/org/a11y/atspi/registry"}, "org.a11y.atspi.Registry", "RegisterEvent",
         {QString("Object:PropertyChange:AccessibleName"), QStringList(), QString()}, std::chrono::seconds(5));
}

// Names come in the order heard, repeats included. Events carry the sender's unique bus name, such
// as ":1.7", so the object's service must be given in that form, not as a well-known name.
std::vector<std::string> AccessibilityBus::names_announced(const Object& object) const {
    std::vector<std::string> names;
    if (!listener_) return names;
    for (const auto& [where, name] : listener_->heard())
        if (where == object.service + object.path) names.push_back(name);
    return names;
}

// A failed call gives an empty list, the same as an object without children, so a search passes
// over a program that has just quit.
std::vector<AccessibilityBus::Object> AccessibilityBus::children(const Object& o) const {
    const QDBusMessage reply = call(a11y_, o, kAccessible, "GetChildren", {}, std::chrono::seconds(5));
    std::vector<Object> out;
    if (reply.type() != QDBusMessage::ReplyMessage) return out;
    // Must be const: the const overloads of beginStructure and its kin read the message, the
    // others write to it.
    const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString service;
        QDBusObjectPath path;
        list.beginStructure();
        list >> service >> path;
        list.endStructure();
        out.push_back({service, path.path()});
    }
    list.endArray();
    return out;
}

std::string AccessibilityBus::role(const Object& o) const {
    const QDBusMessage reply = call(a11y_, o, kAccessible, "GetRoleName", {}, std::chrono::seconds(5));
    return reply.arguments().value(0).toString().toStdString();
}

// No value means no answer, which differs from an empty name. The Get reply wraps the property in
// a D-Bus variant, hence the two steps of unwrapping.
std::optional<std::string> AccessibilityBus::name(const Object& o, std::chrono::milliseconds timeout) const {
    const QDBusMessage reply =
        call(a11y_, o, "org.freedesktop.DBus.Properties", "Get", {QString(kAccessible), QString("Name")}, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
    return reply.arguments().value(0).value<QDBusVariant>().variant().toString().toStdString();
}

std::optional<std::string> AccessibilityBus::text(const Object& o, std::chrono::milliseconds timeout) const {
    // From offset 0 to -1, which stands for the end of the text.
    const QDBusMessage reply = call(a11y_, o, "org.a11y.atspi.Text", "GetText", {0, -1}, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
    return reply.arguments().value(0).toString().toStdString();
}

// Does the object's first action, index 0. False can also mean that the answer came too late, so
// the action may still have happened.
bool AccessibilityBus::press(const Object& o, std::chrono::milliseconds timeout) const {
    const QDBusMessage reply = call(a11y_, o, "org.a11y.atspi.Action", "DoAction", {0}, timeout);
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

// Walks the tree of each program with the given name, depth first, and repeats until something
// matches or the time is up. There is at least one pass, even with a zero timeout, and the time is
// checked only between passes, so slow answers can make it run longer.
std::optional<AccessibilityBus::Object> AccessibilityBus::find(const std::string& application,
                                                               const std::string& role_name,
                                                               const std::optional<std::string>& wanted,
                                                               std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    const Object registry{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
    do {
        for (const Object& app : children(registry)) {
            if (name(app, std::chrono::seconds(5)) != application) continue;
            std::vector<Object> pending{app};
            while (!pending.empty()) {
                const Object o = pending.back();
                pending.pop_back();
                // The role is asked first, so the second call is made only for objects of the
                // right role. An object that gives no name never equals a wanted one.
                if (role(o) == role_name && (!wanted || name(o, std::chrono::seconds(5)) == *wanted)) return o;
                const std::vector<Object> below = children(o);
                // Pushed in reverse because the back is taken next: children A, B go in as B, A,
                // so A and all below it are visited before B.
                pending.insert(pending.end(), below.rbegin(), below.rend());
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

}  // namespace vox::test

#include "accessibility_bus.moc"
