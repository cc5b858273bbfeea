// A stand-in for the desktop portal's global shortcuts and remote desktop, on a
// private session bus started for the test: the portal's object with the
// GlobalShortcuts interface (or a portal without it) and, when asked for, the
// RemoteDesktop interface, Request objects that answer each call with their
// Response signal, Session objects that can be closed, and the host registry.
// It notes what the program asked for and sends activations as a desktop does.
//
// The constructor makes this process a Wayland session on that bus
// (WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS); the destructor ends the bus and
// restores the environment. Needs the test's QApplication.
#pragma once

#include <sys/types.h>

#include <QDBusConnection>
#include <QThread>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vox::test {

// The RemoteDesktop interface the stand-in portal offers: none at version 0. A
// refusing one answers Start as a user who declined; Start's answer comes after
// `consent_ms`, as the user's would.
struct FakeRemoteDesktop {
    unsigned version = 0;
    bool refuse = false;
    int consent_ms = 0;
};

class FakePortal {
public:
    using RemoteDesktop = FakeRemoteDesktop;

    explicit FakePortal(bool global_shortcuts = true, RemoteDesktop remote_desktop = {});
    ~FakePortal();
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    bool started() const { return started_; }
    const std::string& why() const { return why_; }

    struct Shortcut {
        std::string id, description, preferred_trigger;
        bool operator==(const Shortcut&) const = default;
    };

    // The calls the portal received, in order: "Register <app id>", "CreateSession",
    // "BindShortcuts", "ListShortcuts", "Close <session path>"; and RemoteDesktop's
    // "RemoteDesktop.CreateSession", "SelectDevices types=<t> persist=<mode> token=<restore token>",
    // "Start" (whose restore token is "token<n>" for the n-th), "NotifyKeyboardKeycode <code> <state>",
    // "NotifyPointerButton <button> <state>".
    std::vector<std::string> calls() const;
    // The shortcuts of the latest BindShortcuts call.
    std::vector<Shortcut> bound() const;
    // Reports a press of the shortcut `id` on the session of the latest binding.
    void activate(const std::string& id);

    class Portal;

private:
    pid_t bus_pid_ = -1;
    bool started_ = false;
    std::string why_;
    std::map<std::string, std::optional<std::string>> saved_env_;
    QThread thread_;
    std::unique_ptr<Portal> portal_;  // lives on thread_
};

}  // namespace vox::test
