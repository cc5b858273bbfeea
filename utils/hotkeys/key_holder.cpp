// What every platform's key holder shares: the names a push-to-talk key may have
// and the choice of the way to hold it.
#include "hotkeys/key_holder.h"

#include <utility>

#include "hotkeys/hotkey_service.h"

namespace vox {

namespace {

// Stands in where no way of holding a key is available, so that the caller still gets a holder and
// learns the reason from press().
class RefusingKeyHolder : public KeyHolder {
public:
    explicit RefusingKeyHolder(std::string why) : why_(std::move(why)) {}
    std::string press(const std::string&) override { return why_; }
    // Nothing to let go of, as press() here puts no key down.
    void release() override {}

private:
    std::string why_;
};

}  // namespace

std::unique_ptr<KeyHolder> make_refusing_key_holder(std::string why) {
    return std::make_unique<RefusingKeyHolder>(std::move(why));
}

// `why` is written only on the paths that return Unavailable; on the others it keeps what the
// caller had in it.
KeyHolderKind choose_key_holder(const KeyHolderFacts& facts, std::string& why) {
    switch (facts.os) {
        case OsKind::Windows: return KeyHolderKind::Windows;
        case OsKind::MacOS: return KeyHolderKind::MacOS;
        case OsKind::Linux: break;
    }
    // Comes before the x_display test because DISPLAY may be set in a Wayland session too: with
    // wayland and x_display true, remote_desktop 0 and uinput_writable true, the answer is Uinput,
    // not X11.
    if (facts.wayland) {
        if (facts.remote_desktop >= 1) return KeyHolderKind::Portal;
        if (facts.uinput_writable) return KeyHolderKind::Uinput;
        why =
            "in a Wayland session a key is held through the desktop portal's RemoteDesktop, which this desktop "
            "does not offer, or through /dev/uinput, which this user cannot write to (a udev rule giving the "
            "\"input\" group access, with the user in that group, allows it)";
        return KeyHolderKind::Unavailable;
    }
    if (facts.x_display) return KeyHolderKind::X11;
    if (facts.uinput_writable) return KeyHolderKind::Uinput;
    why = "there is no X server (DISPLAY is not set) and /dev/uinput cannot be written to";
    return KeyHolderKind::Unavailable;
}

const std::vector<std::string>& push_to_talk_key_names() {
    // Built once, on the first call, so the returned reference stays valid for later callers.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all = hotkey_main_key_names();
        for (int f = 13; f <= 24; ++f) {
            all.emplace_back("f");
            all.back() += std::to_string(f);
        }
        // A name added here needs an entry in linux_input_code() as well, or the portal's holder
        // refuses it.
        for (const char* name : {"capslock", "alt", "mouse4", "mouse5"}) all.emplace_back(name);
        return all;
    }();
    return names;
}

}  // namespace vox
