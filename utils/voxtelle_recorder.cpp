// The microphone recorder as the window shows it: the buttons, and the hand-over of
// a finished recording to transcription. What it does is the recorder's (app/recorder.h).
#include "common/queued_call.h"
#include "ui/main_panel.h"
#include "voxtelle.h"

vox::RecorderControl::Hooks Voxtelle::recorder_hooks() {
    return {[this](bool recording_now) { set_recording_buttons(recording_now); },
            [this](std::string wav, bool auto_play) {
                queue_job("transcribe_audio",
                          [this, wav = std::move(wav), auto_play] { transcribe_recording(wav, auto_play); });
            }};
}

void Voxtelle::set_recording_buttons(bool recording_now) {
    vox::queue_on(this, [this, recording_now] {
        if (panel_) panel_->show_recording(recording_now);
    });
}
