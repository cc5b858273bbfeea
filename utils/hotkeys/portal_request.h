// Calls to the desktop portal over a D-Bus connection of the caller's own: plain
// method calls, and the calls that answer through a Request object's Response
// signal, awaited in a local event loop. Used from one thread, the one the object
// lives on; that thread needs no running event loop of its own.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <string>

namespace vox {

// What a portal request answered: its response code (0 granted, 1 declined by the
// user, 2 otherwise) and results, or why there was no answer.
struct PortalAnswer {
    std::string why;  // empty when the portal answered
    uint response = 2;
    QVariantMap results;
};

class PortalRequester : public QObject {
    Q_OBJECT
public:
    static constexpr int kAnswerMs = 10000;  // how long the portal may take over one step

    explicit PortalRequester(QObject* parent = nullptr) : QObject(parent) {}
    ~PortalRequester() override;  // leaves the bus

    // Connects to the session bus named in the environment now, as the connection
    // `name`; false when there is none.
    bool open(const QString& name);
    QDBusConnection& bus() { return bus_; }

    // A method call on the portal's object, waited for.
    QDBusMessage call(const char* interface, const char* method, const QList<QVariant>& args);
    // The version of the portal's `interface`; 0 when the portal lacks it.
    uint version(const char* interface);
    // A call that answers through a Request object: listens on the request's path
    // before calling, then waits for its Response signal up to `wait_ms`.
    PortalAnswer request(const char* interface, const char* method, QList<QVariant> args, QVariantMap options,
                         int wait_ms = kAnswerMs);
    // A fresh token for a request's or a session's handle.
    QString next_token();
    // The session object a CreateSession answer names; empty when it names none.
    static QString session_handle(const PortalAnswer& created);

private slots:
    void on_response(const QDBusMessage& signal);

private:
    QString name_;
    QDBusConnection bus_{QString()};
    QString sender_;
    int tokens_ = 0;
    QString awaited_;
    PortalAnswer answer_;
    QEventLoop* waiting_ = nullptr;
};

}  // namespace vox
