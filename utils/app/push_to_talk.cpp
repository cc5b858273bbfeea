// Push-to-talk: the stored setting, and the key's hold around each playback.
#include "app/push_to_talk.h"

#include <algorithm>
#include <iostream>
#include <thread>
#include <utility>

namespace vox {

namespace {

// Reads as long long so that the range is checked before the value is narrowed to int. A value out
// of range is not clamped: 5000 is taken, while 5001, -1 and 150.0 (not an integer in JSON) all
// give the fallback.
int stored_ms(const Settings& value, const char* name, int fallback) {
    if (!value.contains(name) || !value[name].is_number_integer()) return fallback;
    const auto ms = value[name].get<long long>();
    return ms < 0 || ms > kMaxPushToTalkMs ? fallback : static_cast<int>(ms);
}

// Waits `time`, less when `stop` (if given) is raised meanwhile.
void wait_unless_stopped(std::chrono::steady_clock::duration time, const StopSignal* stop) {
    // after_sound() passes a deadline minus the present time, which is negative once the deadline
    // has gone by.
    if (time <= std::chrono::steady_clock::duration::zero()) return;
    if (stop)
        stop->wait_for(time);
    else
        std::this_thread::sleep_for(time);
}

}  // namespace

PushToTalkSetting setting_push_to_talk(const Settings& settings) {
    PushToTalkSetting setting;
    if (!settings.contains(kPushToTalkKey) || !settings[kPushToTalkKey].is_object()) return setting;
    const Settings& value = settings[kPushToTalkKey];
    if (value.contains("key") && value["key"].is_string()) {
        const std::string key = value["key"].get<std::string>();
        const auto& names = push_to_talk_key_names();
        // An unknown name leaves the key empty, which is off; the two times are still read.
        if (std::find(names.begin(), names.end(), key) != names.end()) setting.key = key;
    }
    setting.press_before_ms = stored_ms(value, "press_before_ms", kDefaultPressBeforeMs);
    setting.hold_after_ms = stored_ms(value, "hold_after_ms", kDefaultHoldAfterMs);
    return setting;
}

Settings push_to_talk_value(const PushToTalkSetting& setting) {
    return Settings{
        {"key", setting.key}, {"press_before_ms", setting.press_before_ms}, {"hold_after_ms", setting.hold_after_ms}};
}

std::unique_ptr<KeyHolder> make_program_key_holder() {
    return make_key_holder(settings_file_path("remote_desktop_token"));
}

PushToTalk::PushToTalk(MakeHolder make_holder) : make_holder_(std::move(make_holder)) {}

PushToTalk::~PushToTalk() { release_now(); }

void PushToTalk::set(const PushToTalkSetting& setting) {
    const PushToTalkSetting now = this->setting();
    // Setting the same values again does nothing, so a key held for a running playback stays down.
    if (now.key == setting.key && now.press_before_ms == setting.press_before_ms &&
        now.hold_after_ms == setting.hold_after_ms)
        return;
    // Must come before the lock: release_now() takes mutex_ itself, and a std::mutex cannot be
    // locked twice by one thread.
    release_now();
    std::lock_guard lock(mutex_);
    setting_ = setting;
    // Under the new setting a reason already told is printed again.
    told_.clear();
}

PushToTalkSetting PushToTalk::setting() const {
    std::lock_guard lock(mutex_);
    return setting_;
}

bool PushToTalk::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

void PushToTalk::release_now() {
    std::lock_guard lock(mutex_);
    if (!held_) return;
    held_ = false;
    // held_ is set only after a press through holder_, so holder_ is never null here.
    holder_->release();
}

// Works in two locked steps with prepare() between them. As a stop or another press may come in
// during prepare(), held_ and the stop are looked at again before the key goes down.
bool PushToTalk::press(const PushToTalkSetting& setting, const StopSignal* stop) {
    KeyHolder* holder = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (held_ || (stop && stop->raised())) return held_;
        if (!holder_) holder_ = make_holder_();
        // The plain pointer stays good without the lock, because holder_ is filled once and not
        // replaced afterwards.
        holder = holder_.get();
    }
    // Outside the lock: getting ready may wait for the user, and a stop must not wait with it.
    std::string why = holder->prepare(setting.key);
    std::lock_guard lock(mutex_);
    if (why.empty()) {
        // Under the lock: a stop raised after this look waits for the press, then lets go.
        if (held_ || (stop && stop->raised())) return held_;
        why = holder->press(setting.key);
        if (why.empty()) return held_ = true;
    }
    // Only a failure gets here. A reason equal to the last one told is not repeated: A, A, B
    // prints two lines.
    if (why != told_) std::cerr << "Push-to-talk cannot hold the key " << setting.key << ": " << why << std::endl;
    told_ = why;
    return false;
}

// Copies the setting, so that a set() during the playback does not change this hold's key or
// times.
PushToTalk::Hold::Hold(PushToTalk& owner, const StopSignal* stop)
    : owner_(owner), stop_(stop), setting_(owner.setting()) {
    if (stop_ && setting_.on()) release_on_stop_ = stop_->watch([this] { owner_.release_now(); });
}

PushToTalk::Hold::~Hold() {
    // The watch goes first, as its callback reaches the owner through this hold.
    release_on_stop_ = {};
    if (setting_.on()) owner_.release_now();
}

PlaybackHooks PushToTalk::Hold::hooks(PlaybackHooks hooks) {
    if (!setting_.on()) return hooks;
    // The caller's hook is moved into the new one, which runs it after the key is down and the
    // lead time is over. Both new hooks capture this, so the hold must outlive the playback that
    // uses them.
    hooks.before_first_chunk = [this, before = std::move(hooks.before_first_chunk)] {
        before_sound();
        if (before) before();
    };
    hooks.played_out = [this, after = std::move(hooks.played_out)](std::chrono::steady_clock::time_point last) {
        if (after) after(last);
        after_sound(last);
    };
    return hooks;
}

void PushToTalk::Hold::before_sound() {
    // When the key did not go down there is no lead time to wait for, and the sound starts at
    // once.
    if (!setting_.on() || !owner_.press(setting_, stop_)) return;
    wait_unless_stopped(std::chrono::milliseconds(setting_.press_before_ms), stop_);
}

void PushToTalk::Hold::after_sound(std::chrono::steady_clock::time_point last_sample) {
    if (!setting_.on()) return;
    // The wait is counted from the last sample, not from this call: with a hold time of 250 ms and
    // a call 100 ms after the sample, 150 ms are left. A key already let go by a stop needs no
    // wait.
    if (owner_.held())
        wait_unless_stopped(
            last_sample + std::chrono::milliseconds(setting_.hold_after_ms) - std::chrono::steady_clock::now(), stop_);
    owner_.release_now();
}

}  // namespace vox
