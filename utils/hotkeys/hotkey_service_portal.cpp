// The hotkey service of Wayland sessions: the desktop portal's global
// shortcuts over D-Bus, through a connection and a thread of the service's
// own, so that neither the portal's answers nor its activations need the
// caller's event loop.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QThread>
#include <atomic>
#include <map>
#include <mutex>

#include "common/queued_call.h"
#include "hotkeys/hotkey_service.h"
#include "hotkeys/portal_request.h"
#include "hotkeys/portal_shortcuts.h"

namespace vox {

QDBusArgument& operator<<(QDBusArgument& out, const PortalShortcut& shortcut) {
    out.beginStructure();
    out << shortcut.id << shortcut.properties;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, PortalShortcut& shortcut) {
    in.beginStructure();
    in >> shortcut.id >> shortcut.properties;
    in.endStructure();
    return in;
}

void register_portal_shortcuts() {
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<PortalShortcuts>();
    });
}

QString portal_sender_part(const QString& unique_name) {
    return unique_name.mid(unique_name.startsWith(':') ? 1 : 0).replace('.', '_');
}

namespace {

constexpr char kAppId[] = "voxtelle";  // the name of the program's desktop entry

const std::string kSetThemInTheDesktop = "hotkeys must be set in the desktop's own settings";

// A combination in the notation desktops take for a preferred trigger:
// modifiers CTRL, ALT and SHIFT and the main key's keysym name, joined by "+"
// ("CTRL+SHIFT+0", "ALT+F5", "CTRL+semicolon"). Empty when the notation cannot
// say it (nothing to press, a key named as a modifier that is none, such as
// "tab"): the desktop then lets the user choose.
QString preferred_trigger(const std::string& combination) {
    static const std::map<std::string, std::string> kKeysyms{{"[", "bracketleft"},
                                                             {"]", "bracketright"},
                                                             {";", "semicolon"},
                                                             {"'", "apostrophe"},
                                                             {"#", "numbersign"},
                                                             {",", "comma"},
                                                             {".", "period"},
                                                             {"/", "slash"},
                                                             {"`", "grave"},
                                                             {"tab", "Tab"},
                                                             {"altgr", "ISO_Level3_Shift"}};
    static const std::pair<const char*, unsigned> kModifiers[] = {{"ctrl", 1}, {"alt", 2}, {"shift", 4}};
    static const char* const kModifierNames[] = {"CTRL", "ALT", "SHIFT"};
    std::vector<std::string> keys;
    KeyChord chord;
    std::string why = resolve_combination(
        combination,
        [&](const std::string& name) {
            if (name.empty()) return -1;
            auto named = kKeysyms.find(name);
            if (named != kKeysyms.end())
                keys.push_back(named->second);
            else if (name.size() >= 2 && name[0] == 'f' && name.find_first_not_of("0123456789", 1) == std::string::npos)
                keys.push_back("F" + name.substr(1));
            else
                keys.push_back(name);  // a letter, a digit, or a keysym name written by hand
            return int(keys.size()) - 1;
        },
        [](const std::string& name, int) {
            for (const auto& [n, bit] : kModifiers)
                if (name == n) return bit;
            return 0u;
        },
        chord);
    if (!why.empty() || !chord.held.empty()) return {};
    std::string trigger;
    for (unsigned bit = 0; bit < 3; ++bit)
        if (chord.modifiers & (1u << bit)) trigger += std::string(kModifierNames[bit]) + "+";
    return QString::fromStdString(trigger + keys[chord.key]);
}

// The service's side of the portal, living on the service's thread.
class PortalClient : public QObject {
    Q_OBJECT
public:
    explicit PortalClient(HotkeyActionThread& actions) : actions_(actions) {}

    ~PortalClient() override { close_session(); }

    // Connects, registers the program with the portal's host registry where
    // there is one, and checks for the GlobalShortcuts interface; why hotkeys
    // cannot work, or nothing.
    std::string open() {
        static std::atomic<int> serial{0};
        if (!portal_.open(QString("voxtelle-hotkeys-%1").arg(++serial)))
            return "no D-Bus session bus to reach the desktop portal; " + kSetThemInTheDesktop;
        // Before any other use of the portal; older portals lack the registry.
        portal_.call(kHostRegistry, "Register", {QString(kAppId), QVariantMap()});
        if (portal_.version(kGlobalShortcuts) == 0)
            return "this Wayland desktop offers programs no global shortcuts (no GlobalShortcuts in the desktop "
                   "portal); " +
                   kSetThemInTheDesktop;
        portal_.bus().connect(kPortalService, kPortalPath, kGlobalShortcuts, "Activated", this,
                              SLOT(on_activated(QDBusMessage)));
        return {};
    }

    // A session of its own for this set of bindings, with the old one closed.
    std::vector<std::string> bind(const std::vector<HotkeyBinding>& bindings) {
        close_session();
        actions_by_id_.clear();
        auto refused = [&](const std::string& why) { return std::vector<std::string>(bindings.size(), why); };

        PortalAnswer created =
            portal_.request(kGlobalShortcuts, "CreateSession", {}, {{"session_handle_token", portal_.next_token()}});
        if (!created.why.empty()) return refused(created.why);
        session_ = PortalRequester::session_handle(created);
        if (session_.isEmpty()) return refused("the desktop portal made no shortcut session");

        PortalShortcuts shortcuts;
        for (const HotkeyBinding& b : bindings) {
            QVariantMap properties{{"description", QString::fromStdString(b.description)}};
            if (QString trigger = preferred_trigger(b.combination); !trigger.isEmpty())
                properties["preferred_trigger"] = trigger;
            shortcuts.push_back({QString::fromStdString(b.id), properties});
            actions_by_id_[b.id].push_back(HotkeyActionThread::of(b));
        }
        // The actions stay in place even without an answer in time: a desktop
        // that asks the user first reports activations once the user agreed.
        PortalAnswer bound = portal_.request(
            kGlobalShortcuts, "BindShortcuts",
            {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts), QString()}, {});
        if (!bound.why.empty()) return refused(bound.why);
        if (bound.response == 1) return refused("the shortcuts were declined in the desktop's dialog");
        if (bound.response != 0) return refused("the desktop portal refused the shortcuts");
        PortalShortcuts granted = qdbus_cast<PortalShortcuts>(bound.results.value("shortcuts"));
        std::vector<std::string> results;
        for (const HotkeyBinding& b : bindings) {
            bool found = false;
            for (const PortalShortcut& s : granted) found = found || s.id.toStdString() == b.id;
            results.push_back(found ? "" : "the desktop did not take this shortcut");
        }
        return results;
    }

private slots:
    void on_activated(const QDBusMessage& signal) {
        const QList<QVariant> args = signal.arguments();
        if (args.size() < 2 || args[0].value<QDBusObjectPath>().path() != session_) return;
        auto found = actions_by_id_.find(args[1].toString().toStdString());
        if (found == actions_by_id_.end()) return;
        for (const auto& action : found->second) actions_.post(action);
    }

private:
    void close_session() {
        if (session_.isEmpty()) return;
        QDBusMessage message = QDBusMessage::createMethodCall(kPortalService, session_, kPortalSession, "Close");
        portal_.bus().send(message);
        session_.clear();
    }

    HotkeyActionThread& actions_;
    PortalRequester portal_{this};  // moves to the service's thread with the client
    QString session_;
    std::map<std::string, std::vector<HotkeyActionThread::Action>> actions_by_id_;
};

class PortalHotkeyService : public HotkeyService {
public:
    PortalHotkeyService() {
        register_portal_shortcuts();
        thread_.setObjectName("voxtelle-hotkeys");
        thread_.start();
        client_ = new PortalClient(actions_);
        client_->moveToThread(&thread_);
        std::string why;
        run_on_and_wait(client_, [&] { why = client_->open(); });
        requests_.set_unavailable(std::move(why));
    }

    ~PortalHotkeyService() override { stop(); }

    std::string unavailable_reason() const override { return requests_.unavailable_reason(); }

    std::vector<std::string> replace_all(std::vector<HotkeyBinding> bindings) override {
        return requests_.submit(std::move(bindings), [this] {
            queue_on(client_, [this] {
                requests_.serve([this](const std::vector<HotkeyBinding>& b) { return client_->bind(b); });
            });
        });
    }

    void stop() override {
        if (!requests_.stop()) return;
        client_->deleteLater();  // on its own thread, as that thread ends
        thread_.quit();
        thread_.wait();
        requests_.refuse_waiting();
        actions_.stop();
    }

private:
    QThread thread_;
    HotkeyActionThread actions_;
    PortalClient* client_ = nullptr;  // lives on thread_; deleted there once stopped
    HotkeyRequests requests_;         // answered on thread_
};

}  // namespace

std::unique_ptr<HotkeyService> make_portal_hotkey_service() { return std::make_unique<PortalHotkeyService>(); }

}  // namespace vox

#include "hotkey_service_portal.moc"
