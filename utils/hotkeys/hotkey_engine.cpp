// The hotkey engine: the bookkeeping of the services that grab keys
// themselves, around the primitives each platform supplies.
#include "hotkeys/hotkey_engine.h"

#include <algorithm>

namespace vox {

std::string HotkeyEngine::unavailable_reason() const { return requests_.unavailable_reason(); }

void HotkeyEngine::set_unavailable(std::string why) { requests_.set_unavailable(std::move(why)); }

std::vector<std::string> HotkeyEngine::replace_all(std::vector<HotkeyBinding> bindings) {
    if (std::string why = requests_.refusal(); !why.empty()) return HotkeyRequests::refuse(bindings, why);
    return apply(bindings);
}

void HotkeyEngine::stop() {
    // Only the first call goes on. The chords are released before the action thread ends.
    if (!requests_.stop()) return;
    release_all();
    actions_.stop();
}

HotkeyEngine::Grabbed* HotkeyEngine::find(const KeyEvent& event) {
    // Numbers start at 1, so grab 3 is grabbed_[2]; a number past the table matches nothing.
    if (event.grab > 0) return size_t(event.grab) <= grabbed_.size() ? &grabbed_[event.grab - 1] : nullptr;
    for (Grabbed& g : grabbed_)
        if (g.chord.key == event.key && g.chord.modifiers == event.modifiers) return &g;
    return nullptr;
}

bool HotkeyEngine::handle(const KeyEvent& reported) {
    if (reported.kind == KeyEvent::none) return false;
    if (reported.grab == 0 && reported.key == ignored_code_)
        return false;  // the program's own held key completes nothing
    KeyEvent event = reported;
    // With the program holding ctrl, f5 is reported with the ctrl bits; without them it matches a
    // plain "f5".
    event.modifiers &= ~ignored_modifiers_;
    const Grabbed* grabbed = find(event);
    // An event that names only its grab takes its key code from the table, so down_ holds key
    // codes for both forms of event.
    int key = event.grab > 0 ? (grabbed ? grabbed->chord.key : -1) : event.key;
    // Judged by the key alone, before the match, so the release is still taken when the modifiers
    // were let go first.
    if (event.kind == KeyEvent::release) return down_.erase(key) > 0;
    if (event.kind == KeyEvent::press && down_.count(key)) return true;  // auto-repeat of a held combination
    if (!grabbed) return false;
    bool ran = false;
    // A binding without held keys passes, since all_of is true for an empty range. Bindings that
    // share the chord are judged one by one: with "f5" and "tab+f5", pressing f5 alone runs just
    // the first.
    for (const Binding& b : grabbed->bindings)
        if (std::all_of(b.held.begin(), b.held.end(), [this](int k) { return is_down(k); })) {
            actions_.post(b.action);
            ran = true;
        }
    // A single_press is left out: no release follows it, so its key would stay in down_ and later
    // presses would count as auto-repeat.
    if (ran && event.kind == KeyEvent::press) down_.insert(key);
    return ran;
}

std::vector<std::string> HotkeyEngine::apply(const std::vector<HotkeyBinding>& bindings) {
    // Empties the table first, so the numbers start again at 1. down_ is kept: a key still held
    // from a taken press goes on being swallowed until its release.
    release_all();
    const std::string ignored = ignored_key();
    ignored_code_ = ignored.empty() ? -1 : key_code(ignored);
    ignored_modifiers_ = ignored_code_ < 0 ? 0 : modifier_bits(ignored, ignored_code_);
    std::vector<std::string> results;
    for (const HotkeyBinding& b : bindings) {
        KeyChord chord;
        std::string why = resolve_combination(
            b.combination, [this](const std::string& name) { return key_code(name); },
            [this](const std::string& name, int code) { return modifier_bits(name, code); }, chord);
        // Looks up by main key and modifiers, as grab is 0 here. Held keys play no part, so
        // "tab+f5" joins the grab of "f5" instead of asking the system twice.
        Grabbed* grabbed = why.empty() ? find({.key = chord.key, .modifiers = chord.modifiers}) : nullptr;
        if (why.empty() && !grabbed) {
            // A chord enters the table only once granted, so a refused one leaves its number to
            // the next and number minus one stays the index.
            why = grab(chord, int(grabbed_.size()) + 1);
            if (why.empty()) grabbed = &grabbed_.emplace_back(Grabbed{chord, {}});
        }
        if (grabbed) grabbed->bindings.push_back({chord.held, HotkeyActionThread::of(b)});
        results.push_back(why);
    }
    return results;
}

void HotkeyEngine::release_all() {
    for (size_t i = 0; i < grabbed_.size(); ++i) release(grabbed_[i].chord, int(i) + 1);
    grabbed_.clear();
}

std::vector<std::string> ThreadedHotkeyEngine::replace_all(std::vector<HotkeyBinding> bindings) {
    return requests_.submit(std::move(bindings), [this] { wake(); });
}

void ThreadedHotkeyEngine::stop() {
    // The order matters: with the stopped mark set, the woken thread gets false from serve() and
    // leaves run(). Only after the join are the leftover requests refused, which frees their
    // callers.
    if (!requests_.stop()) return;
    // Without a thread, as when hotkeys are unavailable, there is nothing to wake or join.
    if (thread_.joinable()) {
        wake();
        thread_.join();
    }
    requests_.refuse_waiting();
    actions_.stop();
}

void ThreadedHotkeyEngine::start() {
    if (!unavailable_reason().empty()) return;
    std::promise<void> begun;
    std::future<void> ready = begun.get_future();
    thread_ = std::thread([this, &begun] {
        begin_on_thread();
        begun.set_value();
        run();
    });
    ready.wait();
}

void ThreadedHotkeyEngine::run() {
    // Requests are served before each wait, so the table changes only between events and on this
    // thread. A wake-up yields an event of kind none, which handle() declines, and the loop comes
    // round to serve() again.
    while (requests_.serve([this](const std::vector<HotkeyBinding>& bindings) { return apply(bindings); })) {
        KeyEvent event = wait();
        settle(event, handle(event));
    }
    release_all();
    end_on_thread();
}

}  // namespace vox
