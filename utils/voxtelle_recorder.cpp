// The microphone recorder as the window drives it: buttons, cues and boxes,
// and the hand-over of a finished recording to transcription.
#include <iostream>

#include "audio/playback.h"
#include "audio/recorder.h"
#include "audio/stream_device.h"
#include "common/dialogs.h"
#include "common/queued_call.h"
#include "ui/main_panel.h"
#include "voxtelle.h"

using vox::dialogs;

// Queued on every thread, the GUI thread too: the buttons change in the order in
// which the recorder did, also when a change from another thread is still waiting.
void Voxtelle::set_recording_buttons(bool recording_now) {
    vox::queue_on(this, [this, recording_now] {
        if (panel_) panel_->show_recording(recording_now);
    });
}

void Voxtelle::toggle_recording() {
    if (!recording.load())
        start_recording();
    else
        stop_recording(false, false);
}

// Starts and stops may be asked for from the GUI thread and the hotkey thread at
// nearly the same moment. They take turns on `recorder_mutex_`, so they never run
// interleaved; a request that had to wait is looked at afresh once it gets its
// turn: a start that finds a recording running, and a stop that finds none, are
// dropped. While the mutex is held nothing waits for the GUI thread (button
// changes are queued to it, and boxes are shown only once the mutex is free),
// so the GUI thread waiting for the mutex can never close a cycle.
void Voxtelle::start_recording(bool play_confirm_sound) {
    const vox::DeviceLookup now;  // the device found is the one recorded from
    std::vector<std::string> gone;
    std::optional<int> index = find_chosen(now, input_device_index, kNoDevice, true, gone);
    if (!index) {
        // The hotkey answers a device that is gone as one that was never chosen.
        if (play_confirm_sound) {
            try {
                vox::play_sound(vox::cue::kSelectInput);
            } catch (const std::exception& e) {
                std::cerr << "Could not play the cue: " << e.what() << std::endl;
            }
        } else if (!gone.empty()) {
            report_unavailable(gone);
        } else {
            dialogs().error("Error", "Selected audio device is not available.");
        }
        return;
    }
    vox::DeviceInfo info = vox::get_device_info(*index);
    int rate = static_cast<int>(info.defaultSampleRate);
    std::cout << "Device info: " << info.describe() << std::endl;

    std::unique_lock lock(recorder_mutex_);
    if (recording.load() || recorder_->active()) return;  // a start got here first
    std::string failure;
    try {
        recording = true;
        set_recording_buttons(true);
        recorder_->open(*index, rate);
        if (play_confirm_sound) vox::play_sound(vox::cue::kRecordStartStop);
        recorder_->start_capture();
    } catch (const std::exception& e) {
        failure = e.what();
        stop_recording_locked(true, false);
    }
    lock.unlock();
    if (!failure.empty()) dialogs().error("Recording Error", "Failed to record audio: " + failure);
}

void Voxtelle::stop_recording(bool cancel_save, bool auto_play) {
    std::unique_lock lock(recorder_mutex_);
    if (!recording.load() && !recorder_->active()) return;  // a stop got here first
    stop_recording_and_unlock(lock, cancel_save, auto_play);
}

bool Voxtelle::stop_recording_to_speak() {
    std::unique_lock lock(recorder_mutex_);
    const bool running = recording.load();
    std::cout << "submit text self recording: " << (running ? "True" : "False") << std::endl;
    if (!running) return false;
    std::cout << "Stopping recording" << std::endl;
    stop_recording_and_unlock(lock, false, true);
    return true;
}

void Voxtelle::stop_recording_and_unlock(std::unique_lock<std::mutex>& lock, bool cancel_save, bool auto_play) {
    std::string failure = stop_recording_locked(cancel_save, auto_play);
    lock.unlock();
    // The buffers stay in memory until the next start; the user learns at once.
    if (!failure.empty()) dialogs().error("Recording Error", "Failed to save the recording: " + failure);
}

std::string Voxtelle::stop_recording_locked(bool cancel_save, bool auto_play) {
    recording = false;
    recorder_->stop();
    std::string failure;
    if (!cancel_save) {
        try {
            save_recording(auto_play);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    set_recording_buttons(false);
    return failure;
}

void Voxtelle::save_recording(bool auto_play) {
    std::string wav = recorder_->save(kRecordingFile);
    std::cout << "Recording saved." << std::endl;
    // A later recording may replace the file before this job runs: the job sends its own.
    queue_job("transcribe_audio", [this, wav = std::move(wav), auto_play] { transcribe_recording(wav, auto_play); });
}
