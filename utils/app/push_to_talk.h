// Push-to-talk: a key held down system-wide while the program speaks, so that a
// game or a voice channel that transmits only while its push-to-talk key is held
// hears the speech. The key goes down its lead time before the first chunk reaches
// the devices (the playback waits for it) and comes up its hold time after the last
// sample has played, or at once on a stop, a failure or the program's end. The
// platform's KeyHolder does the holding.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/preferences.h"
#include "audio/output_stream.h"
#include "common/stop_signal.h"
#include "hotkeys/key_holder.h"

namespace vox {

// The setting, under kPushToTalkKey, absent until the user sets push-to-talk:
// {"push_to_talk": {"key": "v", "press_before_ms": 150, "hold_after_ms": 250}}; "key" is "" for none.
inline constexpr int kDefaultPressBeforeMs = 150;
inline constexpr int kDefaultHoldAfterMs = 250;
inline constexpr int kMaxPushToTalkMs = 5000;

struct PushToTalkSetting {
    std::string key;  // a name of push_to_talk_key_names(); empty: push-to-talk is off
    int press_before_ms = kDefaultPressBeforeMs;
    int hold_after_ms = kDefaultHoldAfterMs;
    bool on() const { return !key.empty(); }
};

// The stored setting. Missing, or a key name the window does not offer, reads as
// off; a time that is no whole number from 0 to kMaxPushToTalkMs as its default.
PushToTalkSetting setting_push_to_talk(const Settings& settings);
// The settings key's value for `setting`.
Settings push_to_talk_value(const PushToTalkSetting& setting);

// The platform's key holder; the desktop portal's holder keeps the user's consent
// in "remote_desktop_token" beside the settings.
std::unique_ptr<KeyHolder> make_program_key_holder();

class PushToTalk {
public:
    using MakeHolder = std::function<std::unique_ptr<KeyHolder>()>;
    // The holder is made at the first press, so that nothing is asked of the system
    // while push-to-talk is off.
    explicit PushToTalk(MakeHolder make_holder = make_program_key_holder);
    ~PushToTalk();  // lets go of the key
    PushToTalk(const PushToTalk&) = delete;
    PushToTalk& operator=(const PushToTalk&) = delete;

    // Takes effect from the next playback; a key held now comes up at once.
    void set(const PushToTalkSetting& setting);
    PushToTalkSetting setting() const;

    // Lets go of the key at once, if it is down. From any thread, also from a stop's
    // wake-up and a termination signal's watcher.
    void release_now();
    bool held() const;

    // One playback's hold of the key: made before the playback, ended after it.
    // A raised `stop` (if given) lets go of the key at once, and so does the end of
    // the hold, whatever ended the playback.
    class Hold {
    public:
        Hold(PushToTalk& owner, const StopSignal* stop);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        // The playback's hooks: the key goes down before the first chunk, and comes
        // up the hold time after the last sample. `hooks` are run as well.
        PlaybackHooks hooks(PlaybackHooks hooks = {});

        // Puts the key down and waits its lead time (less when stopped meanwhile).
        // A key that cannot be held is told once on standard error; the playback goes on.
        void before_sound();
        // Waits until the hold time after `last_sample` (less when stopped), then lets go.
        void after_sound(std::chrono::steady_clock::time_point last_sample);

    private:
        PushToTalk& owner_;
        const StopSignal* stop_;
        const PushToTalkSetting setting_;
        StopSignal::Watch release_on_stop_;
    };

private:
    // Puts the key down unless `stop` is raised; false when it did not go down.
    bool press(const PushToTalkSetting& setting, const StopSignal* stop);

    MakeHolder make_holder_;
    mutable std::mutex mutex_;  // guards everything below
    PushToTalkSetting setting_;
    std::unique_ptr<KeyHolder> holder_;
    bool held_ = false;
    std::string told_;  // the last reason a key could not be held, told once
};

}  // namespace vox
