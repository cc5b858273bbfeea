// The hotkey service on Windows: the hotkey engine on RegisterHotKey, on a
// thread of the service's own whose message loop receives the WM_HOTKEY messages.
// A combination with a held key that is no modifier is watched by a low-level
// keyboard hook on that thread instead, which keeps the press that completes it
// and passes every other key on.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "hotkeys/hotkey_engine.h"
#include "hotkeys/windows_keys.h"

#ifndef MOD_NOREPEAT
#define MOD_NOREPEAT 0x4000
#endif

namespace vox {

namespace {

constexpr UINT kWake = WM_APP + 1;  // registrations waiting, or the service stopping
// Added to a grab's number for its second registration, with the modifier the program holds itself.
constexpr int kWithHeldModifier = 0x4000;

}  // namespace

UINT virtual_key(const std::string& name) {
    static const std::pair<const char*, UINT> kNamed[] = {{"ctrl", VK_CONTROL}, {"shift", VK_SHIFT},
                                                          {"alt", VK_MENU},     {"altgr", VK_RMENU},
                                                          {"tab", VK_TAB},      {"capslock", VK_CAPITAL}};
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

namespace {

// The RegisterHotKey flag of a modifier name; 0 for names that are no modifiers.
UINT modifier_flag(const std::string& name) {
    if (name == "ctrl") return MOD_CONTROL;
    if (name == "shift") return MOD_SHIFT;
    if (name == "alt") return MOD_ALT;
    if (name == "altgr") return MOD_CONTROL | MOD_ALT;  // what AltGr sends on Windows
    return 0;
}

// The RegisterHotKey flags of the modifier keys that are down.
UINT modifiers_down() {
    UINT flags = 0;
    for (auto [vk, flag] : {std::pair{VK_CONTROL, MOD_CONTROL},
                            {VK_SHIFT, MOD_SHIFT},
                            {VK_MENU, MOD_ALT},
                            {VK_LWIN, MOD_WIN},
                            {VK_RWIN, MOD_WIN}})
        if (GetAsyncKeyState(vk) & 0x8000) flags |= flag;
    return flags;
}

class WindowsHotkeyService : public ThreadedHotkeyEngine {
public:
    WindowsHotkeyService() { start(); }
    ~WindowsHotkeyService() override { stop(); }

private:
    int key_code(const std::string& name) const override {
        UINT vk = virtual_key(name);
        return vk ? int(vk) : -1;
    }

    unsigned modifier_bits(const std::string& name, int) const override { return modifier_flag(name); }

    // A combination without held keys goes to RegisterHotKey: the system reports
    // its press once however long the keys are held, and no release. The hook
    // watches the others.
    std::string grab(const KeyChord& chord, int number) override {
        if (!chord.held.empty()) return watch(number);
        if (RegisterHotKey(nullptr, number, MOD_NOREPEAT | chord.modifiers, static_cast<UINT>(chord.key))) {
            registered_[number] = chord;
            // The system matches the modifiers exactly: while the program holds one
            // itself (push-to-talk), the combination is registered with it too.
            const UINT held = ignored_modifiers() & ~chord.modifiers;
            if (held && RegisterHotKey(nullptr, number + kWithHeldModifier, MOD_NOREPEAT | chord.modifiers | held,
                                       static_cast<UINT>(chord.key)))
                with_held_.insert(number);
            return {};
        }
        if (GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED) return kHeldElsewhere;
        return "RegisterHotKey failed with error " + std::to_string(GetLastError());
    }

    std::string watch(int number) {
        if (!hook_)
            hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, &WindowsHotkeyService::on_key, GetModuleHandleW(nullptr), 0);
        if (!hook_) return "SetWindowsHookEx failed with error " + std::to_string(GetLastError());
        watched_.insert(number);
        return {};
    }

    void release(const KeyChord&, int number) override {
        if (registered_.erase(number)) {
            UnregisterHotKey(nullptr, number);
            if (with_held_.erase(number)) UnregisterHotKey(nullptr, number + kWithHeldModifier);
        } else if (watched_.erase(number) && watched_.empty()) {
            UnhookWindowsHookEx(hook_);
            hook_ = nullptr;
        }
    }

    // The hook: called on the service's thread while wait() waits for a message.
    static LRESULT CALLBACK on_key(int code, WPARAM message, LPARAM data) {
        if (code == HC_ACTION && on_thread_ &&
            on_thread_->take(message, *reinterpret_cast<const KBDLLHOOKSTRUCT*>(data)))
            return 1;
        return CallNextHookEx(nullptr, code, message, data);
    }

    // Whether a hotkey keeps the key event from every program. The presses of
    // the registered combinations are left to the system, which reports them.
    bool take(WPARAM message, const KBDLLHOOKSTRUCT& key) {
        int vk = static_cast<int>(key.vkCode);
        if (message == WM_KEYUP || message == WM_SYSKEYUP) return handle({.kind = KeyEvent::release, .key = vk});
        UINT modifiers = modifiers_down() & ~ignored_modifiers();
        for (const auto& [number, chord] : registered_)
            if (chord.key == vk && chord.modifiers == modifiers) return false;
        return handle({.kind = KeyEvent::press, .key = vk, .modifiers = modifiers});
    }

    bool is_down(int key) override { return GetAsyncKeyState(key) & 0x8000; }

    void begin_on_thread() override {
        MSG msg;
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // gives the thread its message queue
        thread_id_ = GetCurrentThreadId();
        on_thread_ = this;
    }

    KeyEvent wait() override {
        MSG msg;
        if (GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message == WM_HOTKEY)
            return {.kind = KeyEvent::single_press, .grab = static_cast<int>(msg.wParam) % kWithHeldModifier};
        return {};
    }

    void wake() override { PostThreadMessageW(thread_id_, kWake, 0, 0); }

    DWORD thread_id_ = 0;  // the service's thread, whose message queue receives the WM_HOTKEY messages
    // Kept by the service's thread.
    std::map<int, KeyChord> registered_;  // the combinations given to RegisterHotKey, by their number
    std::set<int> with_held_;             // those registered a second time, with the held modifier
    std::set<int> watched_;               // the numbers of those the hook watches
    HHOOK hook_ = nullptr;                // while any is watched
    static inline thread_local WindowsHotkeyService* on_thread_ = nullptr;  // the service whose thread this is
};

}  // namespace

std::unique_ptr<HotkeyService> make_hotkey_service() { return std::make_unique<WindowsHotkeyService>(); }

}  // namespace vox
