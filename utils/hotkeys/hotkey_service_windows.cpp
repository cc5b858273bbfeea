// The hotkey service on Windows: the hotkey engine on RegisterHotKey, on a
// thread of the service's own whose message loop receives the WM_HOTKEY messages.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#include <utility>

#include "hotkeys/hotkey_engine.h"

#ifndef MOD_NOREPEAT
#define MOD_NOREPEAT 0x4000
#endif

namespace vox {

namespace {

constexpr UINT kWake = WM_APP + 1;  // registrations waiting, or the service stopping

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

    // The system leaves out the repeats of a held combination and reports no releases.
    std::string grab(const KeyChord& chord, int number) override {
        if (RegisterHotKey(nullptr, number, MOD_NOREPEAT | chord.modifiers, static_cast<UINT>(chord.key))) return {};
        if (GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED) return kHeldElsewhere;
        return "RegisterHotKey failed with error " + std::to_string(GetLastError());
    }

    void release(const KeyChord&, int number) override { UnregisterHotKey(nullptr, number); }

    bool is_down(int key) override { return GetAsyncKeyState(key) & 0x8000; }

    void begin_on_thread() override {
        MSG msg;
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // gives the thread its message queue
        thread_id_ = GetCurrentThreadId();
    }

    KeyEvent wait() override {
        MSG msg;
        if (GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message == WM_HOTKEY)
            return {.kind = KeyEvent::single_press, .grab = static_cast<int>(msg.wParam)};
        return {};
    }

    void wake() override { PostThreadMessageW(thread_id_, kWake, 0, 0); }

    DWORD thread_id_ = 0;  // the service's thread, whose message queue receives the WM_HOTKEY messages
};

}  // namespace

std::unique_ptr<HotkeyService> make_hotkey_service() { return std::make_unique<WindowsHotkeyService>(); }

}  // namespace vox
