// The key holder of Wayland sessions through the desktop portal's RemoteDesktop:
// a session of the program's own, started once with the user's consent, whose
// keyboard (and pointer, for a mouse button) the portal presses for the program.
// The portal hands back a restore token, kept in a file of the program's, so that
// the next session starts without asking again (RemoteDesktop version 2 and up).
// Setting up the session waits on a thread of the holder's own; a press and a
// release are sent without waiting for an answer.
#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QThread>
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>

#include "common/queued_call.h"
#include "hotkeys/key_holder.h"
#include "hotkeys/portal_request.h"
#include "hotkeys/portal_shortcuts.h"

namespace vox {

namespace {

constexpr int kConsentMs = 120000;  // how long the user may take over the portal's question
constexpr uint kKeyboard = 1, kPointer = 2;

std::string stored_token(const std::string& file) {
    std::ifstream in(file);
    std::string token;
    std::getline(in, token);
    return token;
}

void store_token(const std::string& file, const std::string& token) {
    std::ofstream out(file, std::ios::trunc);
    out << token << '\n';
}

// The holder's side of the portal, living on the holder's thread.
class RemoteDesktopClient : public QObject {
public:
    explicit RemoteDesktopClient(std::string token_file) : token_file_(std::move(token_file)) {}

    // Connects and asks for the RemoteDesktop interface's version; 0 without one.
    uint open() {
        static std::atomic<int> serial{0};
        if (!portal_.open(QString("voxtelle-key-holder-%1").arg(++serial))) return 0;
        return version_ = portal_.version(kRemoteDesktop);
    }

    // A started session with the devices `types`, made once; why there is none.
    // A refusal or a failure is kept: the user is not asked again for every speech.
    std::string start(uint types) {
        if (!refused_.empty()) return refused_;
        if (!session_.isEmpty() && (types_ & types) == types) return {};
        close();
        std::string why = create(types_ | types);
        if (!why.empty()) {
            close();
            refused_ = why;
        }
        return why;
    }

    QDBusConnection bus() { return portal_.bus(); }
    QString session() const { return session_; }

    void close() {
        if (session_.isEmpty()) return;
        portal_.bus().send(QDBusMessage::createMethodCall(kPortalService, session_, kPortalSession, "Close"));
        session_.clear();
    }

private:
    std::string create(uint types) {
        PortalAnswer created =
            portal_.request(kRemoteDesktop, "CreateSession", {}, {{"session_handle_token", portal_.next_token()}});
        if (!created.why.empty()) return created.why;
        session_ = PortalRequester::session_handle(created);
        if (session_.isEmpty()) return "the desktop portal made no remote desktop session";
        const QVariant session = QVariant::fromValue(QDBusObjectPath(session_));

        QVariantMap devices{{"types", types}};
        if (version_ >= 2) {
            devices["persist_mode"] = uint(2);  // until the user revokes it
            if (const std::string token = stored_token(token_file_); !token.empty())
                devices["restore_token"] = QString::fromStdString(token);
        }
        PortalAnswer selected = portal_.request(kRemoteDesktop, "SelectDevices", {session}, devices);
        if (!selected.why.empty()) return selected.why;
        if (selected.response != 0) return "the desktop portal refused the keyboard";

        PortalAnswer started = portal_.request(kRemoteDesktop, "Start", {session, QString()}, {}, kConsentMs);
        if (!started.why.empty()) return started.why;
        if (started.response == 1) return "the desktop's request to control the keyboard was declined";
        if (started.response != 0) return "the desktop portal did not start the remote desktop session";
        if (const QString token = started.results.value("restore_token").toString(); !token.isEmpty())
            store_token(token_file_, token.toStdString());
        types_ = types;
        return {};
    }

    const std::string token_file_;
    PortalRequester portal_{this};  // moves to the holder's thread with the client
    uint version_ = 0;
    QString session_;
    uint types_ = 0;  // the devices of the session
    std::string refused_;
};

class PortalKeyHolder : public KeyHolder {
public:
    explicit PortalKeyHolder(const std::string& token_file) {
        thread_.setObjectName("voxtelle-key-holder");
        thread_.start();
        client_ = new RemoteDesktopClient(token_file);
        client_->moveToThread(&thread_);
        run_on_and_wait(client_, [this] {
            version_ = client_->open();
            bus_ = client_->bus();
        });
    }

    ~PortalKeyHolder() override {
        release();
        run_on_and_wait(client_, [this] { client_->close(); });
        client_->deleteLater();  // on its own thread, as that thread ends
        thread_.quit();
        thread_.wait();
    }

    uint version() const { return version_; }

    // Starts the session the key needs, asking the user where the portal has no
    // consent kept; at once when it runs already.
    std::string prepare(const std::string& name) override {
        if (linux_input_code(name) < 0) return "no input event code for the key \"" + name + "\"";
        std::string why;
        QString session;
        run_on_and_wait(client_, [&] {
            why = client_->start(is_mouse_button(name) ? kPointer : kKeyboard);
            session = client_->session();
        });
        std::lock_guard lock(mutex_);
        session_ = session;
        return why;
    }

    std::string press(const std::string& name) override {
        if (std::string why = prepare(name); !why.empty()) return why;
        release();
        std::lock_guard lock(mutex_);
        held_ = {session_, linux_input_code(name), is_mouse_button(name)};
        notify(held_, 1);
        return {};
    }

    void release() override {
        std::lock_guard lock(mutex_);
        if (held_.code < 0) return;
        notify(held_, 0);
        held_.code = -1;
    }

private:
    struct Held {
        QString session;
        int code = -1;  // the key held down, if any
        bool mouse = false;
    };

    // Sends the key's state without waiting for the portal's answer.
    void notify(const Held& key, uint state) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            kPortalService, kPortalPath, kRemoteDesktop, key.mouse ? "NotifyPointerButton" : "NotifyKeyboardKeycode");
        message.setArguments({QVariant::fromValue(QDBusObjectPath(key.session)), QVariantMap(), key.code, state});
        bus_.send(message);
    }

    QThread thread_;
    RemoteDesktopClient* client_ = nullptr;  // lives on thread_; deleted there once stopped
    uint version_ = 0;
    QDBusConnection bus_{QString()};
    std::mutex mutex_;  // guards the two below
    QString session_;   // the session started last
    Held held_;
};

}  // namespace

std::unique_ptr<KeyHolder> make_portal_key_holder(unsigned& version, const std::string& token_file) {
    version = 0;
    if (!QCoreApplication::instance()) return nullptr;  // QtDBus needs the program's application
    auto holder = std::make_unique<PortalKeyHolder>(token_file);
    version = holder->version();
    return holder;
}

}  // namespace vox
