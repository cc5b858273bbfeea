// The hotkey service on Windows: RegisterHotKey on a thread of the service's
// own, whose message loop receives the WM_HOTKEY messages.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#include <future>
#include <map>
#include <utility>

#include "hotkeys/hotkey_service.h"

#ifndef MOD_NOREPEAT
#define MOD_NOREPEAT 0x4000
#endif

namespace vox {

namespace {

constexpr UINT kApply = WM_APP + 1;  // registrations waiting in the request list
constexpr UINT kStop = WM_APP + 2;

// The virtual key a key name stands for; 0 when the name is unknown.
UINT virtual_key(const std::string& name) {
    static const std::pair<const char*, UINT> kNamed[] = {
        {"ctrl", VK_CONTROL}, {"shift", VK_SHIFT}, {"alt", VK_MENU}, {"altgr", VK_RMENU}, {"tab", VK_TAB}};
    for (const auto& [n, vk] : kNamed)
        if (name == n) return vk;
    if (name.size() == 1) {
        char c = name[0];
        if (c >= 'a' && c <= 'z') return 'A' + (c - 'a');
        if (c >= '0' && c <= '9') return static_cast<UINT>(c);
        SHORT vk = VkKeyScanA(c);  // punctuation: the key that carries it on the user's layout
        return vk == -1 ? 0 : LOBYTE(vk);
    }
    if (name.size() >= 2 && name[0] == 'f') {
        char* end = nullptr;
        long n = std::strtol(name.c_str() + 1, &end, 10);
        if (*end == '\0' && n >= 1 && n <= 24) return VK_F1 + static_cast<UINT>(n - 1);
    }
    return 0;
}

// The RegisterHotKey flag of a modifier name; 0 for names that are no modifiers.
UINT modifier_flag(const std::string& name) {
    if (name == "ctrl") return MOD_CONTROL;
    if (name == "shift") return MOD_SHIFT;
    if (name == "alt") return MOD_ALT;
    if (name == "altgr") return MOD_CONTROL | MOD_ALT;  // what AltGr sends on Windows
    return 0;
}

class WindowsHotkeyService : public HotkeyService {
public:
    WindowsHotkeyService() {
        std::promise<void> ready;
        std::future<void> started = ready.get_future();
        thread_ = std::thread([this, &ready] { run(ready); });
        started.wait();
    }

    ~WindowsHotkeyService() override { stop(); }

    std::string unavailable_reason() const override { return {}; }

    std::vector<std::string> replace_all(std::vector<HotkeyBinding> bindings) override {
        std::future<std::vector<std::string>> answer;
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return std::vector<std::string>(bindings.size(), "the hotkey service has stopped");
            requests_.push_back({std::move(bindings), {}});
            answer = requests_.back().done.get_future();
        }
        PostThreadMessageW(thread_id_, kApply, 0, 0);
        return answer.get();
    }

    void stop() override {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            stopped_ = true;
        }
        PostThreadMessageW(thread_id_, kStop, 0, 0);
        if (thread_.joinable()) thread_.join();
        actions_.stop();
    }

private:
    struct Request {
        std::vector<HotkeyBinding> bindings;
        std::promise<std::vector<std::string>> done;
    };
    struct Binding {
        std::vector<UINT> held;  // keys named as modifiers that are no modifier keys
        HotkeyActionThread::Action action;
    };

    void run(std::promise<void>& ready) {
        MSG msg;
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // gives the thread its message queue
        thread_id_ = GetCurrentThreadId();
        ready.set_value();
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == kStop) break;
            if (msg.message == kApply) apply_requests();
            if (msg.message == WM_HOTKEY) on_hotkey(static_cast<int>(msg.wParam));
        }
        unregister_all();
        std::lock_guard lock(mutex_);
        for (Request& r : requests_)
            r.done.set_value(std::vector<std::string>(r.bindings.size(), "the hotkey service has stopped"));
        requests_.clear();
    }

    void unregister_all() {
        for (const auto& entry : ids_) UnregisterHotKey(nullptr, entry.second);
        ids_.clear();
        bindings_.clear();
    }

    void apply_requests() {
        std::deque<Request> requests;
        {
            std::lock_guard lock(mutex_);
            requests.swap(requests_);
        }
        for (Request& r : requests) r.done.set_value(apply(r.bindings));
    }

    std::vector<std::string> apply(const std::vector<HotkeyBinding>& bindings) {
        unregister_all();
        std::vector<std::string> results;
        for (const auto& b : bindings) {
            KeyChord chord;
            std::string why = resolve_combination(
                b.combination, [](const std::string& name) { return virtual_key(name) ? int(virtual_key(name)) : -1; },
                [](const std::string& name, int) { return modifier_flag(name); }, chord);
            UINT modifiers = MOD_NOREPEAT | chord.modifiers, key = static_cast<UINT>(chord.key);
            Binding binding;
            binding.held.assign(chord.held.begin(), chord.held.end());
            std::pair<UINT, UINT> combo{modifiers, key};
            if (why.empty() && !ids_.count(combo)) {
                int id = static_cast<int>(ids_.size()) + 1;
                if (RegisterHotKey(nullptr, id, modifiers, key))
                    ids_[combo] = id;
                else if (GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED)
                    why = "another program holds this combination";
                else
                    why = "RegisterHotKey failed with error " + std::to_string(GetLastError());
            }
            if (why.empty()) {
                binding.action = std::make_shared<const std::function<void()>>(b.action);
                bindings_[ids_[combo]].push_back(std::move(binding));
            }
            results.push_back(why);
        }
        return results;
    }

    void on_hotkey(int id) {
        auto it = bindings_.find(id);
        if (it == bindings_.end()) return;
        for (const Binding& b : it->second) {
            bool held = true;
            for (UINT vk : b.held) held = held && (GetAsyncKeyState(static_cast<int>(vk)) & 0x8000);
            if (held) actions_.post(b.action);
        }
    }

    std::thread thread_;
    DWORD thread_id_ = 0;
    HotkeyActionThread actions_;

    std::mutex mutex_;  // guards the two below
    std::deque<Request> requests_;
    bool stopped_ = false;

    // Owned by the service's thread.
    std::map<std::pair<UINT, UINT>, int> ids_;  // (modifiers, key) to hotkey id
    std::map<int, std::vector<Binding>> bindings_;
};

}  // namespace

std::unique_ptr<HotkeyService> make_hotkey_service() { return std::make_unique<WindowsHotkeyService>(); }

}  // namespace vox
