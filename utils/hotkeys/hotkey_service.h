// The system-wide hotkey service: a keyboard hook that runs an action whenever
// its key combination is pressed, whatever application has the focus. One
// implementation per platform, each in its own file (hotkey_service_<platform>.cpp);
// this header and hotkey_service.cpp hold what every one of them shares, and
// hotkey_engine.h what the ones that grab keys themselves share.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/job_queue.h"

namespace vox {

// One hotkey. The combination text names keys joined by "+" ("ctrl+shift+0",
// "f5"): the last name is the main key, the others are held down with it. A
// name that is no modifier key ("tab") counts as a key held down with the main key.
struct HotkeyBinding {
    std::string id;           // a stable name for the hotkey, e.g. "record_start_stop"
    std::string combination;  // as above
    std::function<void()> action;
    std::string description;  // what the hotkey does, for a desktop that lists it ("Play the last speech again")
    // Runs at the press, on the thread that sees it, not behind the actions that run
    // or wait: for an action that returns at once and never waits (a stop).
    bool at_once = false;
};

class HotkeyService {
public:
    virtual ~HotkeyService() = default;

    // Empty when hotkeys work here; otherwise why they do not (no X server, the
    // system withholds the permission), and every registration is refused.
    virtual std::string unavailable_reason() const = 0;

    // Drops every registration of this program, then registers `bindings` as one
    // set. Returns one text per binding, in order: empty when the binding is
    // active, otherwise why it was refused (an unknown key name, a combination
    // that another program holds). A refused binding leaves the others active.
    // Several bindings may share a combination; a press then runs each of them.
    //
    // Blocks until the system has answered, without needing the caller's event
    // loop: it may be called on the GUI thread while an action waits for that
    // thread. Actions run one at a time, in the order of the presses, on the
    // service's own action thread, never on the caller's; those marked `at_once`
    // run at the press, on the service's thread that sees it.
    virtual std::vector<std::string> replace_all(std::vector<HotkeyBinding> bindings) = 0;

    // A key that the program itself holds down (the push-to-talk key), or "" for
    // none: from the next replace_all() on, the hotkeys work while it is down, and it
    // completes none of them. Where the desktop matches the shortcuts (the portal), it does so itself.
    void ignore_held_key(std::string name);

    // Drops every registration, drops presses not yet handled, waits for a
    // running action to end and ends the service's threads. Call it while
    // everything the actions use is still alive, and make sure a running action
    // cannot wait for the calling thread meanwhile.
    virtual void stop() = 0;

protected:
    std::string ignored_key() const;

private:
    mutable std::mutex ignored_mutex_;
    std::string ignored_;
};

// The service of the platform the program runs on. Never fails: where the
// platform offers no keyboard hook, unavailable_reason() says so.
std::unique_ptr<HotkeyService> make_hotkey_service();

// Linux has two, and make_hotkey_service() chooses between them at run time:
// key grabs on the X server, and the desktop portal's global shortcuts, which
// serve Wayland sessions (there an X client sees no other program's keys).
std::unique_ptr<HotkeyService> make_x11_hotkey_service();
std::unique_ptr<HotkeyService> make_portal_hotkey_service();
// Linux: whether the session is a Wayland one (WAYLAND_DISPLAY, XDG_SESSION_TYPE).
bool wayland_session();

// The main keys a hotkey may have, in the order the hotkey settings window offers
// them: letters, digits, punctuation, f1 to f12.
const std::vector<std::string>& hotkey_main_key_names();

// A combination as a platform's keys: the main key, the modifier bits held with
// it, and the keys named as modifiers that are no modifier keys ("tab").
struct KeyChord {
    int key = -1;
    unsigned modifiers = 0;
    std::vector<int> held;
};

// Resolves a combination text into `chord` with a platform's tables: `code_of`
// gives a name's key code (negative when the name is unknown), `modifier_of` the
// modifier bits of a name and its code (0 when it is no modifier key). Returns
// why the text cannot be registered, or nothing.
std::string resolve_combination(const std::string& combination, const std::function<int(const std::string&)>& code_of,
                                const std::function<unsigned(const std::string&, int)>& modifier_of, KeyChord& chord);

// The thread on which a service runs its actions, one at a time, in the order
// they were handed over. A failing action is reported on standard error and
// the thread goes on with the next.
class HotkeyActionThread {
public:
    struct Action {
        std::shared_ptr<const std::function<void()>> run;
        bool at_once = false;
    };
    static Action of(const HotkeyBinding& binding);

    // Queues the action, or runs it now on the calling thread when it is marked at_once.
    void post(const Action& action);
    // Forgets the actions not yet started, waits for the running one, ends the thread.
    void stop() { jobs_.shutdown(); }

private:
    JobQueue jobs_{"Hotkey action failed"};
};

// The replace_all requests of a service, and what refuses them all: hotkeys
// that do not work here, or a service that has stopped. Where a thread of the
// service's own registers the bindings, a request waits for that thread's answer.
class HotkeyRequests {
public:
    using Apply = std::function<std::vector<std::string>(const std::vector<HotkeyBinding>&)>;

    // Where `why` is not empty, hotkeys do not work here: it refuses every request.
    void set_unavailable(std::string why);
    const std::string& unavailable_reason() const { return unavailable_; }

    // Why every request is refused now; empty when requests are served.
    std::string refusal() const;
    // `why` once for each binding.
    static std::vector<std::string> refuse(const std::vector<HotkeyBinding>& bindings, const std::string& why);

    // Hands `bindings` to the service's thread and waits for its answer; `wake`
    // makes that thread call serve(). Refused at once when refusal() says so.
    std::vector<std::string> submit(std::vector<HotkeyBinding> bindings, const std::function<void()>& wake);
    // On the service's thread: answers the waiting requests with `apply`.
    // False once the service has stopped, and then answers none.
    bool serve(const Apply& apply);

    // Marks the service stopped; false when it already was.
    bool stop();
    // Once the service's thread has ended: the requests still waiting learn
    // that the service has stopped.
    void refuse_waiting();

private:
    struct Request {
        std::vector<HotkeyBinding> bindings;
        std::promise<std::vector<std::string>> done;
    };

    std::string refusal_locked() const;

    std::string unavailable_;   // set before any request
    mutable std::mutex mutex_;  // guards the two below
    std::deque<Request> waiting_;
    bool stopped_ = false;
};

}  // namespace vox
