// A desktop's accessibility bus for a test, as a screen reader finds it: a private
// session bus (in a private runtime directory) on which at-spi-bus-launcher starts
// the accessibility bus and its registry, and a client that walks the accessible
// objects of the programs registered there and asks them for names and texts.
//
// A program started with env() uses that session bus with its accessibility
// switched on. Needs the test's QApplication (QtDBus).
#pragma once

#include <sys/types.h>

#include <QDBusConnection>
#include <QString>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vox::test {

class AccessibilityBus {
public:
    AccessibilityBus();
    ~AccessibilityBus();  // ends the session bus; the launcher and the registry end with it
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    bool started() const { return started_; }
    const std::string& why() const { return why_; }
    std::map<std::string, std::string> env() const;

    // An accessible object: the bus name of its program and its object path.
    struct Object {
        QString service;
        QString path;
    };
    // The first object, depth first, of the program whose accessible name is
    // `application`, with the role name `role` ("status bar", "text", "push button")
    // and, when given, the name `name`; waits up to `timeout` for it to appear.
    std::optional<Object> find(const std::string& application, const std::string& role,
                               const std::optional<std::string>& name, std::chrono::milliseconds timeout) const;
    // Its accessible name, or nothing when its program gives no answer within `timeout`.
    std::optional<std::string> name(const Object& object, std::chrono::milliseconds timeout) const;
    // Its whole text (the Text interface), likewise.
    std::optional<std::string> text(const Object& object, std::chrono::milliseconds timeout) const;
    // Does its first action (a button's press), as a screen reader's user does; false
    // when its program refuses or gives no answer within `timeout`.
    bool press(const Object& object, std::chrono::milliseconds timeout) const;

    // From now on, notes the changes of name that programs announce, as a screen reader
    // that listens for them registers with the registry and hears them.
    void listen_for_name_changes();
    // The names `object` had when it announced a change of name, in order.
    std::vector<std::string> names_announced(const Object& object) const;

    class Listener;

private:
    std::vector<Object> children(const Object& object) const;
    std::string role(const Object& object) const;

    std::filesystem::path runtime_dir_;
    pid_t bus_pid_ = -1;
    std::string session_address_;
    QDBusConnection a11y_{QString()};
    QThread listening_;
    std::unique_ptr<Listener> listener_;  // lives on listening_, which hears while the test waits
    bool started_ = false;
    std::string why_;
};

}  // namespace vox::test
