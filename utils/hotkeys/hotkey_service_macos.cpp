// The hotkey service on macOS: the hotkey engine on Carbon hot keys. The system
// delivers them to the application's event target on the main (GUI) thread,
// where registration runs too; the engine hands the actions to its action thread.
// A combination with a held key that is no modifier is watched by an event tap
// on the main run loop instead, which keeps the press that completes it and
// passes every other key on; the system grants the tap only to a program that
// the user has allowed to control the computer (Accessibility).
#include <Carbon/Carbon.h>

#include <map>
#include <set>
#include <string>

#include "hotkeys/hotkey_engine.h"
#include "hotkeys/mac_keys.h"

namespace vox {

namespace {

constexpr OSType kSignature = (OSType('V') << 24) | (OSType('x') << 16) | (OSType('T') << 8) | OSType('l');
// Added to a grab's number for its second hot key, with the modifier the program holds itself.
constexpr UInt32 kWithHeldModifier = 0x4000;

}  // namespace

int mac_key_code(const std::string& name) {
    static const std::map<std::string, int> kCodes = {{"a", kVK_ANSI_A},
                                                      {"b", kVK_ANSI_B},
                                                      {"c", kVK_ANSI_C},
                                                      {"d", kVK_ANSI_D},
                                                      {"e", kVK_ANSI_E},
                                                      {"f", kVK_ANSI_F},
                                                      {"g", kVK_ANSI_G},
                                                      {"h", kVK_ANSI_H},
                                                      {"i", kVK_ANSI_I},
                                                      {"j", kVK_ANSI_J},
                                                      {"k", kVK_ANSI_K},
                                                      {"l", kVK_ANSI_L},
                                                      {"m", kVK_ANSI_M},
                                                      {"n", kVK_ANSI_N},
                                                      {"o", kVK_ANSI_O},
                                                      {"p", kVK_ANSI_P},
                                                      {"q", kVK_ANSI_Q},
                                                      {"r", kVK_ANSI_R},
                                                      {"s", kVK_ANSI_S},
                                                      {"t", kVK_ANSI_T},
                                                      {"u", kVK_ANSI_U},
                                                      {"v", kVK_ANSI_V},
                                                      {"w", kVK_ANSI_W},
                                                      {"x", kVK_ANSI_X},
                                                      {"y", kVK_ANSI_Y},
                                                      {"z", kVK_ANSI_Z},
                                                      {"0", kVK_ANSI_0},
                                                      {"1", kVK_ANSI_1},
                                                      {"2", kVK_ANSI_2},
                                                      {"3", kVK_ANSI_3},
                                                      {"4", kVK_ANSI_4},
                                                      {"5", kVK_ANSI_5},
                                                      {"6", kVK_ANSI_6},
                                                      {"7", kVK_ANSI_7},
                                                      {"8", kVK_ANSI_8},
                                                      {"9", kVK_ANSI_9},
                                                      {"[", kVK_ANSI_LeftBracket},
                                                      {"]", kVK_ANSI_RightBracket},
                                                      {";", kVK_ANSI_Semicolon},
                                                      {"'", kVK_ANSI_Quote},
                                                      {"#", kVK_ANSI_Backslash},  // "#" beside Return on ISO keyboards
                                                      {",", kVK_ANSI_Comma},
                                                      {".", kVK_ANSI_Period},
                                                      {"/", kVK_ANSI_Slash},
                                                      {"`", kVK_ANSI_Grave},
                                                      {"f1", kVK_F1},
                                                      {"f2", kVK_F2},
                                                      {"f3", kVK_F3},
                                                      {"f4", kVK_F4},
                                                      {"f5", kVK_F5},
                                                      {"f6", kVK_F6},
                                                      {"f7", kVK_F7},
                                                      {"f8", kVK_F8},
                                                      {"f9", kVK_F9},
                                                      {"f10", kVK_F10},
                                                      {"f11", kVK_F11},
                                                      {"f12", kVK_F12},
                                                      {"f13", kVK_F13},
                                                      {"f14", kVK_F14},
                                                      {"f15", kVK_F15},
                                                      {"f16", kVK_F16},
                                                      {"f17", kVK_F17},
                                                      {"f18", kVK_F18},
                                                      {"f19", kVK_F19},
                                                      {"f20", kVK_F20},
                                                      {"capslock", kVK_CapsLock},
                                                      {"tab", kVK_Tab},
                                                      {"ctrl", kVK_Control},
                                                      {"shift", kVK_Shift},
                                                      {"alt", kVK_Option},
                                                      {"altgr", kVK_RightOption}};
    auto it = kCodes.find(name);
    return it == kCodes.end() ? -1 : it->second;
}

namespace {

// The Carbon modifier flag of a modifier name; 0 for names that are no modifiers.
UInt32 modifier_flag(const std::string& name) {
    if (name == "ctrl") return controlKey;
    if (name == "shift") return shiftKey;
    if (name == "alt" || name == "altgr") return optionKey;
    return 0;
}

// The Carbon modifier flags of the modifier keys held in a key event.
unsigned modifiers_held(CGEventFlags flags) {
    unsigned held = 0;
    if (flags & kCGEventFlagMaskControl) held |= controlKey;
    if (flags & kCGEventFlagMaskShift) held |= shiftKey;
    if (flags & kCGEventFlagMaskAlternate) held |= optionKey;
    if (flags & kCGEventFlagMaskCommand) held |= cmdKey;
    return held;
}

// Registers on the main thread, where the handler and the event tap run too, so the engine's tables need no lock.
class MacHotkeyService : public HotkeyEngine {
public:
    MacHotkeyService() {
        const EventTypeSpec kinds[] = {{kEventClassKeyboard, kEventHotKeyPressed},
                                       {kEventClassKeyboard, kEventHotKeyReleased}};
        OSStatus err = InstallApplicationEventHandler(&MacHotkeyService::handle_event, 2, kinds, this, &handler_);
        if (err != noErr) set_unavailable("cannot install the hot key handler (error " + std::to_string(err) + ")");
    }

    ~MacHotkeyService() override { stop(); }

    void stop() override {
        HotkeyEngine::stop();
        if (handler_) RemoveEventHandler(handler_);
        handler_ = nullptr;
    }

private:
    int key_code(const std::string& name) const override { return mac_key_code(name); }

    unsigned modifier_bits(const std::string& name, int) const override { return modifier_flag(name); }

    // A combination without held keys becomes a Carbon hot key; the event tap watches the others.
    std::string grab(const KeyChord& chord, int number) override {
        if (!chord.held.empty()) return watch(number);
        EventHotKeyRef ref = nullptr;
        OSStatus err = RegisterEventHotKey(static_cast<UInt32>(chord.key), chord.modifiers,
                                           EventHotKeyID{kSignature, static_cast<UInt32>(number)},
                                           GetApplicationEventTarget(), 0, &ref);
        if (err == noErr) {
            // The system matches the modifiers exactly: while the program holds one
            // itself (push-to-talk), the combination is registered with it too.
            EventHotKeyRef with_held = nullptr;
            if (const UInt32 held = ignored_modifiers() & ~chord.modifiers)
                RegisterEventHotKey(static_cast<UInt32>(chord.key), chord.modifiers | held,
                                    EventHotKeyID{kSignature, static_cast<UInt32>(number) + kWithHeldModifier},
                                    GetApplicationEventTarget(), 0, &with_held);
            registered_[number] = {ref, with_held, chord};
            return {};
        }
        return err == eventHotKeyExistsErr ? std::string(kHeldElsewhere)
                                           : "RegisterEventHotKey failed with error " + std::to_string(err);
    }

    std::string watch(int number) {
        if (!tap_) {
            tap_ = CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                                    CGEventMaskBit(kCGEventKeyDown) | CGEventMaskBit(kCGEventKeyUp),
                                    &MacHotkeyService::on_key, this);
            if (!tap_)
                return "the system lets this program watch no keys (allow it under Privacy & Security, Accessibility)";
            tap_source_ = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, tap_, 0);
            CFRunLoopAddSource(CFRunLoopGetMain(), tap_source_, kCFRunLoopCommonModes);
        }
        watched_.insert(number);
        return {};
    }

    void release(const KeyChord&, int number) override {
        if (auto it = registered_.find(number); it != registered_.end()) {
            UnregisterEventHotKey(it->second.ref);
            if (it->second.with_held) UnregisterEventHotKey(it->second.with_held);
            registered_.erase(it);
        } else if (watched_.erase(number) && watched_.empty()) {
            CFRunLoopRemoveSource(CFRunLoopGetMain(), tap_source_, kCFRunLoopCommonModes);
            CFRelease(tap_source_);
            CFMachPortInvalidate(tap_);
            CFRelease(tap_);
            tap_source_ = nullptr;
            tap_ = nullptr;
        }
    }

    // The event tap, on the main thread. The system switches off a tap that
    // answers too slowly, or at the user's request; it is switched on again.
    static CGEventRef on_key(CGEventTapProxy, CGEventType type, CGEventRef event, void* self) {
        auto* service = static_cast<MacHotkeyService*>(self);
        if (type == kCGEventTapDisabledByTimeout || type == kCGEventTapDisabledByUserInput) {
            if (service->tap_) CGEventTapEnable(service->tap_, true);
            return event;
        }
        return service->take(type, event) ? nullptr : event;
    }

    // Whether a hotkey keeps the key event from every program. The presses of
    // the Carbon hot keys are left to the system, which reports them; releases
    // go on too, as the system saw those presses.
    bool take(CGEventType type, CGEventRef event) {
        int key = static_cast<int>(CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode));
        if (type == kCGEventKeyUp) {
            handle({.kind = KeyEvent::release, .key = key});
            return false;
        }
        unsigned modifiers = modifiers_held(CGEventGetFlags(event)) & ~ignored_modifiers();
        for (const auto& [number, hot_key] : registered_)
            if (hot_key.chord.key == key && hot_key.chord.modifiers == modifiers) return false;
        return handle({.kind = KeyEvent::press, .key = key, .modifiers = modifiers});
    }

    bool is_down(int key) override {
        return CGEventSourceKeyState(kCGEventSourceStateCombinedSessionState, static_cast<CGKeyCode>(key));
    }

    // The system repeats the press of a held hot key and reports its release.
    static OSStatus handle_event(EventHandlerCallRef, EventRef event, void* self) {
        EventHotKeyID id{};
        if (GetEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, nullptr, sizeof id, nullptr, &id) !=
                noErr ||
            id.signature != kSignature)
            return eventNotHandledErr;
        KeyEvent::Kind kind = GetEventKind(event) == kEventHotKeyReleased ? KeyEvent::release : KeyEvent::press;
        static_cast<MacHotkeyService*>(self)->handle(
            {.kind = kind, .grab = static_cast<int>(id.id % kWithHeldModifier)});
        return noErr;
    }

    struct HotKey {
        EventHotKeyRef ref;
        EventHotKeyRef with_held;  // the second hot key, with the held modifier, if any
        KeyChord chord;
    };

    EventHandlerRef handler_ = nullptr;
    std::map<int, HotKey> registered_;         // the Carbon hot keys, by the number the engine gave the grab
    std::set<int> watched_;                    // the numbers of the combinations the event tap watches
    CFMachPortRef tap_ = nullptr;              // while any is watched
    CFRunLoopSourceRef tap_source_ = nullptr;  // the tap's events on the main run loop
};

}  // namespace

std::unique_ptr<HotkeyService> make_hotkey_service() { return std::make_unique<MacHotkeyService>(); }

}  // namespace vox
