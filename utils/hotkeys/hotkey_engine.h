// The engine of the hotkey services that grab keys themselves (X11, Windows,
// macOS): the table of grabbed combinations and their bindings, the match of
// each key press against it, and the stopped state. A platform supplies only
// its primitives: key names as codes and modifier bits, grabbing and releasing
// a chord, whether a key is down and, where a thread of the service's own
// waits for the key events, waiting for one, saying what became of it and
// waking that thread up.
#pragma once

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hotkeys/hotkey_service.h"

namespace vox {

// What grab() answers when the system gives the combination to another program.
inline constexpr char kHeldElsewhere[] = "another program holds this combination";

// A key event as a platform reports it. The chord is named either by `grab`,
// the number the engine gave it in grab(), where the system names only that,
// or by the main key and the modifier bits held with it.
struct KeyEvent {
    enum Kind {
        none,          // nothing for the engine: the thread was woken up
        press,         // repeated while the key is held; the release of a press that handle() took is reported
        single_press,  // reported once however long the keys are held; no release follows
        release,
    };
    Kind kind = none;
    int grab = 0;
    int key = -1;
    unsigned modifiers = 0;
};

// The engine on its own: the system delivers the key events to the thread that
// registers the bindings (macOS: the main thread), and the platform hands them
// to handle() there; replace_all() registers on the calling thread.
class HotkeyEngine : public HotkeyService {
public:
    std::string unavailable_reason() const final;
    std::vector<std::string> replace_all(std::vector<HotkeyBinding> bindings) override;
    void stop() override;

protected:
    // Where hotkeys cannot work, the platform says why in its constructor.
    void set_unavailable(std::string why);

    // Matches an event against the registered bindings and hands the actions
    // of those it completes to the action thread. Returns whether the event is
    // a hotkey's, to be kept from the focused program: a press that completed a
    // combination, the auto-repeat of its key (which runs nothing) and the
    // release of that key. Any other press is judged afresh, auto-repeat
    // included: where a grab passes a press on, its release may never be seen.
    bool handle(const KeyEvent& event);
    // Releases every grabbed chord, then grabs the chords of `bindings`, one
    // grab for the bindings that share a combination.
    std::vector<std::string> apply(const std::vector<HotkeyBinding>& bindings);
    void release_all();

    // The primitives. A key name's code, or -1 when the name is unknown.
    virtual int key_code(const std::string& name) const = 0;
    // The modifier bits of a key name and its code; 0 for a key that is no modifier key.
    virtual unsigned modifier_bits(const std::string& name, int code) const = 0;
    // Asks the system for `chord` under `number`, which events may name it by.
    // A chord with held keys is checked on each press of its main key, so the
    // system must leave every press that handle() does not take to the focused
    // program. Empty when granted; otherwise why not, kHeldElsewhere when
    // another program has it.
    virtual std::string grab(const KeyChord& chord, int number) = 0;
    virtual void release(const KeyChord& chord, int number) = 0;
    virtual bool is_down(int key) = 0;

    // The modifier bits of the key the program holds (ignore_held_key()), which the
    // system must ignore in the grabs; 0 when it holds none or no modifier.
    unsigned ignored_modifiers() const { return ignored_modifiers_; }

    HotkeyRequests requests_;
    HotkeyActionThread actions_;

private:
    struct Binding {
        std::vector<int> held;
        HotkeyActionThread::Action action;
    };
    // A chord granted by the system, with the bindings that share it; the
    // number grab() was given is its place in grabbed_ plus one.
    struct Grabbed {
        KeyChord chord;
        std::vector<Binding> bindings;
    };

    Grabbed* find(const KeyEvent& event);

    std::vector<Grabbed> grabbed_;
    int ignored_code_ = -1;  // the key the program holds, as of the last apply()
    unsigned ignored_modifiers_ = 0;
    std::set<int> down_;  // main keys whose press completed a combination, until released
};

// The engine with a thread of its own that waits for the key events and
// registers the bindings between them (X11, Windows); replace_all() waits for
// that thread's answer. A platform calls start() last in its constructor, and
// stop() first in its destructor: the thread uses the platform's primitives.
class ThreadedHotkeyEngine : public HotkeyEngine {
public:
    std::vector<std::string> replace_all(std::vector<HotkeyBinding> bindings) final;
    void stop() final;

protected:
    // Starts the thread unless hotkeys are unavailable, and returns once
    // begin_on_thread() has run there.
    void start();

    // The primitives of the waiting thread. What the thread prepares first.
    virtual void begin_on_thread() {}
    // The next key event; an event of kind none once woken up by wake().
    virtual KeyEvent wait() = 0;
    // Called with each event of wait() once handle() has judged it: whether a
    // hotkey `taken` it, or it goes on to the focused program.
    virtual void settle(const KeyEvent&, bool /*taken*/) {}
    // What the thread does last, once every chord is released.
    virtual void end_on_thread() {}
    // Makes a running or the next wait() return; called from other threads.
    virtual void wake() = 0;

private:
    void run();

    std::thread thread_;
};

}  // namespace vox
