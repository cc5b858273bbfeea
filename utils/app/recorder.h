// The microphone recorder as the program drives it, without a window: starts and stops
// from any thread taking turns, the cue, the saved recording and its hand-over to
// transcription. What it shows goes out through its hooks.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "audio/recorder.h"

namespace vox {

class Devices;

class RecorderControl {
public:
    // Where a stopped recording is saved; each is transcribed from its own bytes.
    static constexpr const char* kRecordingFile = "output.wav";

    struct Hooks {
        // The recording started (true) or ended (false): the window's buttons follow, in
        // the order of the calls. Called with the recorder's mutex held: it must not wait
        // for the GUI thread.
        std::function<void(bool recording)> show;
        // A saved recording's WAV bytes, to be transcribed (and spoken with `auto_play`).
        // Called with the recorder's mutex held, as `show` is.
        std::function<void(std::string wav, bool auto_play)> recorded;
    };

    // Records from the input device that `devices` finds chosen.
    RecorderControl(Devices& devices, Hooks hooks);

    // Whether a recording runs; from any thread.
    const std::atomic<bool>& recording() const { return recording_; }
    // The microphone's peak since the last call while a recording runs (audio/recorder.h),
    // read without waiting.
    float take_input_peak() { return recorder_.take_input_peak(); }

    void toggle();
    // Starts recording the input menu's device; `with_cue` (a hotkey's start) plays the
    // cue as it starts, and answers a device that is not there with a cue, not a box.
    void start(bool with_cue = false);
    // Stops the recording and, unless `cancel_save`, saves it and hands it over.
    void stop(bool cancel_save = false, bool auto_play = false);
    // Prints whether a recording runs and, when one does, stops it to be transcribed and
    // spoken. True when it stopped one. Looked at and stopped in one turn on the recorder,
    // so that a recording stopped from elsewhere meanwhile is never taken for no recording.
    bool stop_to_speak();
    // At the program's end: a recording still running is saved, not handed over.
    void end();

private:
    // Stops with the mutex held; returns why saving failed, or nothing.
    std::string stop_locked(bool cancel_save, bool auto_play);
    // Stops with the mutex held by `lock`, lets it go and shows a failed save.
    void stop_and_unlock(std::unique_lock<std::mutex>& lock, bool cancel_save, bool auto_play);
    void save(bool auto_play);

    Devices& devices_;
    Hooks hooks_;
    std::atomic<bool> recording_{false};
    Recorder recorder_{recording_};
    std::mutex mutex_;  // start and stop take turns on it
};

}  // namespace vox
