// The microphone recorder: starts and stops that take turns, the cues, the boxes,
// and the hand-over of a finished recording to transcription.
#include "app/recorder.h"

#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "app/cues.h"
#include "app/devices.h"
#include "audio/playback.h"
#include "audio/stream_device.h"
#include "common/dialogs.h"

namespace vox {

RecorderControl::RecorderControl(Devices& devices, Hooks hooks) : devices_(devices), hooks_(std::move(hooks)) {}

void RecorderControl::toggle() {
    if (!recording_.load())
        start();
    else
        stop(false, false);
}

// Starts and stops may be asked for from the GUI thread and the hotkey thread at
// nearly the same moment. They take turns on `mutex_`, so they never run
// interleaved; a request that had to wait is looked at afresh once it gets its
// turn: a start that finds a recording running, and a stop that finds none, are
// dropped. While the mutex is held nothing waits for the GUI thread (the hooks
// queue their changes to it, and boxes are shown only once the mutex is free),
// so the GUI thread waiting for the mutex can never close a cycle.
void RecorderControl::start(bool with_cue) {
    const DeviceLookup now;  // the device found is the one recorded from
    std::vector<std::string> gone;
    std::optional<int> index = devices_.find_input(now, gone);
    if (!index) {
        // The hotkey answers a device that is gone as one that was never chosen.
        if (with_cue) {
            try {
                play_sound(cue::kSelectInput);
            } catch (const std::exception& e) {
                std::cerr << "Could not play the cue: " << e.what() << std::endl;
            }
        } else if (!gone.empty()) {
            Devices::report_unavailable(gone);
        } else {
            dialogs().error("Error", "Selected audio device is not available.");
        }
        return;
    }
    DeviceInfo info = get_device_info(*index);
    int rate = static_cast<int>(info.defaultSampleRate);
    std::cout << "Device info: " << info.describe() << std::endl;

    std::unique_lock lock(mutex_);
    if (recording_.load() || recorder_.active()) return;  // a start got here first
    std::string failure;
    try {
        recording_ = true;
        hooks_.show(true);
        recorder_.open(*index, rate);
        if (with_cue) play_sound(cue::kRecordStartStop);
        recorder_.start_capture();
    } catch (const std::exception& e) {
        failure = e.what();
        stop_locked(true, false);
    }
    lock.unlock();
    if (!failure.empty()) dialogs().error("Recording Error", "Failed to record audio: " + failure);
}

void RecorderControl::stop(bool cancel_save, bool auto_play) {
    std::unique_lock lock(mutex_);
    if (!recording_.load() && !recorder_.active()) return;  // a stop got here first
    stop_and_unlock(lock, cancel_save, auto_play);
}

bool RecorderControl::stop_to_speak() {
    std::unique_lock lock(mutex_);
    const bool running = recording_.load();
    std::cout << "submit text self recording: " << (running ? "True" : "False") << std::endl;
    if (!running) return false;
    std::cout << "Stopping recording" << std::endl;
    stop_and_unlock(lock, false, true);
    return true;
}

// A recording still running at the end is kept on disk but not transcribed; the
// capture thread ends within one buffer.
void RecorderControl::end() {
    std::lock_guard lock(mutex_);
    if (!recording_.load()) return;
    recording_ = false;
    recorder_.stop();
    try {
        recorder_.save(kRecordingFile);
        std::cout << "Recording saved." << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "Could not save the recording: " << e.what() << std::endl;
    }
}

void RecorderControl::stop_and_unlock(std::unique_lock<std::mutex>& lock, bool cancel_save, bool auto_play) {
    std::string failure = stop_locked(cancel_save, auto_play);
    lock.unlock();
    // The buffers stay in memory until the next start; the user learns at once.
    if (!failure.empty()) dialogs().error("Recording Error", "Failed to save the recording: " + failure);
}

std::string RecorderControl::stop_locked(bool cancel_save, bool auto_play) {
    recording_ = false;
    recorder_.stop();
    std::string failure;
    if (!cancel_save) {
        try {
            save(auto_play);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    hooks_.show(false);
    return failure;
}

void RecorderControl::save(bool auto_play) {
    std::string wav = recorder_.save(kRecordingFile);
    std::cout << "Recording saved." << std::endl;
    // A later recording may replace the file before it is transcribed: the hand-over carries its own bytes.
    hooks_.recorded(std::move(wav), auto_play);
}

}  // namespace vox
