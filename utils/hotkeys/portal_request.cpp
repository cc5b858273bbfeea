// Calls to the desktop portal and the wait for their Request objects' answers.
#include "hotkeys/portal_request.h"

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTimer>

#include "hotkeys/portal_shortcuts.h"

namespace vox {

PortalRequester::~PortalRequester() {
    // Qt keeps a named connection in a process-wide table until it is disconnected by that name,
    // so letting go of bus_ alone would leave it open.
    if (!name_.isEmpty()) QDBusConnection::disconnectFromBus(name_);
}

bool PortalRequester::open(const QString& name) {
    name_ = name;
    // The bus named in the environment now: the D-Bus library reads it only once per process.
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    bus_ = address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_)
                             : QDBusConnection::connectToBus(address, name_);
    if (!bus_.isConnected()) return false;
    // The unique name exists only once connected. A name such as :1.42 gives 1_42, which request()
    // needs to foretell the paths of its Request objects.
    sender_ = portal_sender_part(bus_.baseService());
    return true;
}

QDBusMessage PortalRequester::call(const char* interface, const char* method, const QList<QVariant>& args) {
    QDBusMessage message = QDBusMessage::createMethodCall(kPortalService, kPortalPath, interface, method);
    message.setArguments(args);
    return bus_.call(message, QDBus::Block, kAnswerMs);
}

uint PortalRequester::version(const char* interface) {
    QDBusMessage reply = call("org.freedesktop.DBus.Properties", "Get", {QString(interface), QString("version")});
    if (reply.type() != QDBusMessage::ReplyMessage) return 0;
    // Properties.Get wraps the value in a variant, which has to be unwrapped before it reads as a
    // number.
    return reply.arguments().value(0).value<QDBusVariant>().variant().toUInt();
}

QString PortalRequester::next_token() { return QString("voxtelle%1").arg(++tokens_); }

QString PortalRequester::session_handle(const PortalAnswer& created) {
    if (created.response != 0) return {};
    // The handle may come as an object path or as a plain string; both are taken.
    QVariant handle = created.results.value("session_handle");
    return handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
}

PortalAnswer PortalRequester::request(const char* interface, const char* method, QList<QVariant> args,
                                      QVariantMap options, int wait_ms) {
    const QString token = next_token();
    options["handle_token"] = token;
    args.push_back(options);
    // With sender 1_42 and token voxtelle3 this is
    // /org/freedesktop/portal/desktop/request/1_42/voxtelle3.
    awaited_ = QString("%1/request/%2/%3").arg(kPortalPath, sender_, token);
    // Set beforehand as the timeout's answer: it is returned unchanged unless on_response()
    // overwrites it.
    answer_ = {"the desktop portal did not answer in time", 2, {}};
    auto listen = [&](bool on) {
        if (on)
            bus_.connect(kPortalService, awaited_, kPortalRequest, "Response", this, SLOT(on_response(QDBusMessage)));
        else
            bus_.disconnect(kPortalService, awaited_, kPortalRequest, "Response", this,
                            SLOT(on_response(QDBusMessage)));
    };
    // Subscribed before the call, since the Response may be sent as soon as the portal has the
    // request and would otherwise be missed.
    listen(true);
    QDBusMessage reply = call(interface, method, args);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        listen(false);
        return {"the desktop portal failed: " + reply.errorMessage().toStdString(), 2, {}};
    }
    if (QString path = reply.arguments().value(0).value<QDBusObjectPath>().path(); path != awaited_) {
        listen(false);  // an older portal names its request objects itself
        awaited_ = path;
        listen(true);
    }
    QEventLoop loop;
    waiting_ = &loop;
    // The loop is the timer's context, so an early answer that ends this function also cancels the
    // timer.
    QTimer::singleShot(wait_ms, &loop, &QEventLoop::quit);
    loop.exec();  // the Response signal arrives through this loop
    waiting_ = nullptr;
    listen(false);
    return answer_;
}

void PortalRequester::on_response(const QDBusMessage& signal) {
    // A signal for another request's path is dropped, as is one without both the response code and
    // the results.
    if (signal.path() != awaited_ || signal.arguments().size() < 2) return;
    answer_.why.clear();
    answer_.response = signal.arguments()[0].toUInt();
    // The map arrives still marshalled inside a QDBusArgument, hence qdbus_cast.
    answer_.results = qdbus_cast<QVariantMap>(signal.arguments()[1]);
    if (waiting_) waiting_->quit();
}

}  // namespace vox
