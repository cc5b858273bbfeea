// The hotkey service on macOS: Carbon hot keys. The system delivers them to the
// application's event target on the main (GUI) thread, where registration runs
// too; the handler hands the actions to the service's action thread.
#include <Carbon/Carbon.h>

#include <map>
#include <set>
#include <utility>

#include "hotkeys/hotkey_service.h"

namespace vox {

namespace {

constexpr OSType kSignature = (OSType('V') << 24) | (OSType('x') << 16) | (OSType('T') << 8) | OSType('l');

// The virtual key code a key name stands for (positions of the US keyboard); -1 when unknown.
int key_code(const std::string& name) {
    static const std::map<std::string, int> kCodes = {
        {"a", kVK_ANSI_A}, {"b", kVK_ANSI_B}, {"c", kVK_ANSI_C}, {"d", kVK_ANSI_D}, {"e", kVK_ANSI_E},
        {"f", kVK_ANSI_F}, {"g", kVK_ANSI_G}, {"h", kVK_ANSI_H}, {"i", kVK_ANSI_I}, {"j", kVK_ANSI_J},
        {"k", kVK_ANSI_K}, {"l", kVK_ANSI_L}, {"m", kVK_ANSI_M}, {"n", kVK_ANSI_N}, {"o", kVK_ANSI_O},
        {"p", kVK_ANSI_P}, {"q", kVK_ANSI_Q}, {"r", kVK_ANSI_R}, {"s", kVK_ANSI_S}, {"t", kVK_ANSI_T},
        {"u", kVK_ANSI_U}, {"v", kVK_ANSI_V}, {"w", kVK_ANSI_W}, {"x", kVK_ANSI_X}, {"y", kVK_ANSI_Y},
        {"z", kVK_ANSI_Z}, {"0", kVK_ANSI_0}, {"1", kVK_ANSI_1}, {"2", kVK_ANSI_2}, {"3", kVK_ANSI_3},
        {"4", kVK_ANSI_4}, {"5", kVK_ANSI_5}, {"6", kVK_ANSI_6}, {"7", kVK_ANSI_7}, {"8", kVK_ANSI_8},
        {"9", kVK_ANSI_9}, {"[", kVK_ANSI_LeftBracket}, {"]", kVK_ANSI_RightBracket},
        {";", kVK_ANSI_Semicolon}, {"'", kVK_ANSI_Quote}, {"#", kVK_ANSI_Backslash},  // "#" beside Return on ISO keyboards
        {",", kVK_ANSI_Comma}, {".", kVK_ANSI_Period}, {"/", kVK_ANSI_Slash}, {"`", kVK_ANSI_Grave},
        {"f1", kVK_F1}, {"f2", kVK_F2}, {"f3", kVK_F3}, {"f4", kVK_F4}, {"f5", kVK_F5}, {"f6", kVK_F6},
        {"f7", kVK_F7}, {"f8", kVK_F8}, {"f9", kVK_F9}, {"f10", kVK_F10}, {"f11", kVK_F11}, {"f12", kVK_F12},
        {"tab", kVK_Tab}, {"ctrl", kVK_Control}, {"shift", kVK_Shift}, {"alt", kVK_Option},
        {"altgr", kVK_RightOption}};
    auto it = kCodes.find(name);
    return it == kCodes.end() ? -1 : it->second;
}

// The Carbon modifier flag of a modifier name; 0 for names that are no modifiers.
UInt32 modifier_flag(const std::string& name) {
    if (name == "ctrl") return controlKey;
    if (name == "shift") return shiftKey;
    if (name == "alt" || name == "altgr") return optionKey;
    return 0;
}

class MacHotkeyService : public HotkeyService {
public:
    MacHotkeyService() {
        const EventTypeSpec kinds[] = {{kEventClassKeyboard, kEventHotKeyPressed},
                                       {kEventClassKeyboard, kEventHotKeyReleased}};
        OSStatus err = InstallApplicationEventHandler(&MacHotkeyService::handle, 2, kinds, this, &handler_);
        if (err != noErr) reason_ = "cannot install the hot key handler (error " + std::to_string(err) + ")";
    }

    ~MacHotkeyService() override { stop(); }

    std::string unavailable_reason() const override { return reason_; }

    // Runs on the main thread, like the handler, so the tables need no lock.
    std::vector<std::string> replace_all(std::vector<HotkeyBinding> bindings) override {
        if (!reason_.empty() || stopped_) {
            std::string why = stopped_ ? "the hotkey service has stopped" : reason_;
            return std::vector<std::string>(bindings.size(), why);
        }
        unregister_all();
        std::vector<std::string> results;
        for (const auto& b : bindings) {
            KeyChord chord;
            std::string why = resolve_combination(
                b.combination, key_code, [](const std::string& name, int) { return unsigned(modifier_flag(name)); }, chord);
            UInt32 modifiers = chord.modifiers;
            int key = chord.key;
            Binding binding;
            for (int code : chord.held) binding.held.push_back(static_cast<CGKeyCode>(code));
            std::pair<UInt32, int> combo{modifiers, key};
            if (why.empty() && !ids_.count(combo)) {
                UInt32 id = static_cast<UInt32>(refs_.size()) + 1;
                EventHotKeyRef ref = nullptr;
                OSStatus err = RegisterEventHotKey(static_cast<UInt32>(key), modifiers, EventHotKeyID{kSignature, id},
                                                   GetApplicationEventTarget(), 0, &ref);
                if (err == noErr) {
                    ids_[combo] = id;
                    refs_.push_back(ref);
                } else {
                    why = err == eventHotKeyExistsErr ? std::string("another program holds this combination")
                                                      : "RegisterEventHotKey failed with error " + std::to_string(err);
                }
            }
            if (why.empty()) {
                binding.action = std::make_shared<const std::function<void()>>(b.action);
                bindings_[ids_[combo]].push_back(std::move(binding));
            }
            results.push_back(why);
        }
        return results;
    }

    void stop() override {
        if (stopped_) return;
        stopped_ = true;
        unregister_all();
        if (handler_) RemoveEventHandler(handler_);
        handler_ = nullptr;
        actions_.stop();
    }

private:
    struct Binding {
        std::vector<CGKeyCode> held;  // keys named as modifiers that are no modifier keys
        HotkeyActionThread::Action action;
    };

    void unregister_all() {
        for (EventHotKeyRef ref : refs_) UnregisterEventHotKey(ref);
        refs_.clear();
        ids_.clear();
        bindings_.clear();
    }

    static OSStatus handle(EventHandlerCallRef, EventRef event, void* self) {
        auto* service = static_cast<MacHotkeyService*>(self);
        EventHotKeyID id{};
        if (GetEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, nullptr, sizeof id, nullptr, &id) !=
                noErr ||
            id.signature != kSignature)
            return eventNotHandledErr;
        if (GetEventKind(event) == kEventHotKeyReleased) {
            service->down_.erase(id.id);
            return noErr;
        }
        if (!service->down_.insert(id.id).second) return noErr;  // auto-repeat of a held combination
        auto it = service->bindings_.find(id.id);
        if (it == service->bindings_.end()) return noErr;
        for (const Binding& b : it->second) {
            bool held = true;
            for (CGKeyCode k : b.held) held = held && CGEventSourceKeyState(kCGEventSourceStateCombinedSessionState, k);
            if (held) service->actions_.post(b.action);
        }
        return noErr;
    }

    std::string reason_;
    bool stopped_ = false;
    EventHandlerRef handler_ = nullptr;
    HotkeyActionThread actions_;
    std::vector<EventHotKeyRef> refs_;
    std::map<std::pair<UInt32, int>, UInt32> ids_;  // (modifiers, key code) to hot key id
    std::map<UInt32, std::vector<Binding>> bindings_;
    std::set<UInt32> down_;
};

}  // namespace

std::unique_ptr<HotkeyService> make_hotkey_service() { return std::make_unique<MacHotkeyService>(); }

}  // namespace vox
