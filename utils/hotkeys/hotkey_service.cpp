// What the platforms' hotkey services share: combination texts, the thread
// that runs the actions, and the requests to register bindings.
#include "hotkeys/hotkey_service.h"

#include <iostream>
#include <utility>

namespace vox {

std::string resolve_combination(const std::string& combination, const std::function<int(const std::string&)>& code_of,
                                const std::function<unsigned(const std::string&, int)>& modifier_of, KeyChord& chord) {
    // Adds to `chord` without resetting it, so pass a fresh one and use it only when the result is
    // empty: an unknown name may leave it partly filled.
    if (combination.empty()) return "the combination is empty";
    std::vector<std::string> names;
    for (size_t from = 0;;) {
        // "ctrl+shift+0" gives "ctrl", "shift" and "0". A "+" at the end leaves an empty last
        // name, which goes to code_of like the others.
        size_t plus = combination.find('+', from);
        names.push_back(combination.substr(from, plus == std::string::npos ? std::string::npos : plus - from));
        if (plus == std::string::npos) break;
        from = plus + 1;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        int code = code_of(names[i]);
        if (code < 0) return "unknown key name \"" + names[i] + "\"";
        // The last name is the main key even when it names a modifier, and its bits are not added
        // to the chord.
        if (i + 1 == names.size())
            chord.key = code;
        else if (unsigned bits = modifier_of(names[i], code))
            chord.modifiers |= bits;
        else
            chord.held.push_back(code);
    }
    return {};
}

void HotkeyService::ignore_held_key(std::string name) {
    // The name may be set on one thread and read on another, such as the engine's own thread in
    // apply().
    std::lock_guard lock(ignored_mutex_);
    ignored_ = std::move(name);
}

std::string HotkeyService::ignored_key() const {
    std::lock_guard lock(ignored_mutex_);
    return ignored_;
}

const std::vector<std::string>& hotkey_main_key_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        // "+" has to stay out of this list, since resolve_combination() splits at it.
        for (char c : std::string("abcdefghijklmnopqrstuvwxyz1234567890[];'#,./`")) all.emplace_back(1, c);
        for (int f = 1; f <= 12; ++f) {
            // Appended: a literal put before a temporary string is where GCC 12's -O3
            // warns falsely of overlapping copies (-Wrestrict in char_traits.h).
            all.emplace_back("f");
            all.back() += std::to_string(f);
        }
        return all;
    }();
    return names;
}

HotkeyActionThread::Action HotkeyActionThread::of(const HotkeyBinding& binding) {
    // The function is copied once into shared ownership; copies of the Action share it.
    return {std::make_shared<const std::function<void()>>(binding.action), binding.at_once};
}

void HotkeyActionThread::post(const Action& action) {
    if (!action.at_once) {
        // The job holds its own reference, so the function stays alive even if the bindings are
        // replaced before it runs.
        jobs_.post([run = action.run] { (*run)(); });
        return;
    }
    // The action runs on the thread that handles the key event, so a failure is caught here and
    // does not unwind into the event handling.
    try {
        (*action.run)();
    } catch (const std::exception& e) {
        std::cerr << "Hotkey action failed: " << e.what() << std::endl;
    }
}

namespace {

const std::string kStopped = "the hotkey service has stopped";

}  // namespace

void HotkeyRequests::set_unavailable(std::string why) { unavailable_ = std::move(why); }

std::string HotkeyRequests::refusal() const {
    std::lock_guard lock(mutex_);
    return refusal_locked();
}

// The caller holds mutex_, which is not recursive. Having stopped takes precedence over being
// unavailable.
std::string HotkeyRequests::refusal_locked() const { return stopped_ ? kStopped : unavailable_; }

std::vector<std::string> HotkeyRequests::refuse(const std::vector<HotkeyBinding>& bindings, const std::string& why) {
    return std::vector<std::string>(bindings.size(), why);
}

std::vector<std::string> HotkeyRequests::submit(std::vector<HotkeyBinding> bindings,
                                                const std::function<void()>& wake) {
    std::future<std::vector<std::string>> answer;
    {
        std::lock_guard lock(mutex_);
        // Checked under the lock that stop() takes, so a request is either refused here or queued
        // before the mark is set, where refuse_waiting() can still find it.
        if (std::string why = refusal_locked(); !why.empty()) return refuse(bindings, why);
        waiting_.push_back({std::move(bindings), {}});
        // The future is taken before the lock is let go, because serve() may then move the request
        // out of the queue.
        answer = waiting_.back().done.get_future();
        wake();  // before stop() can go on to end the thread
    }
    // Waits without the lock, which serve() needs to fetch the request.
    return answer.get();
}

bool HotkeyRequests::serve(const Apply& apply) {
    std::deque<Request> requests;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return false;
        // Taking the whole queue lets `apply` run without the lock; requests that arrive meanwhile
        // wait for the next call.
        requests.swap(waiting_);
    }
    // Answered in order of arrival. Where `apply` replaces the whole set, the last request's
    // bindings are the ones that remain.
    for (Request& r : requests) r.done.set_value(apply(r.bindings));
    return true;
}

bool HotkeyRequests::stop() {
    std::lock_guard lock(mutex_);
    // exchange() returns the old mark, so just one caller gets true and does the shutdown.
    return !std::exchange(stopped_, true);
}

void HotkeyRequests::refuse_waiting() {
    std::lock_guard lock(mutex_);
    // Without an answer here, the callers would stay blocked in submit().
    for (Request& r : waiting_) r.done.set_value(refuse(r.bindings, kStopped));
    waiting_.clear();
}

}  // namespace vox
