// The microphone recorder as the window shows it: the buttons, and the hand-over of
// a finished recording to transcription. What it does is the recorder's (app/recorder.h).
#include <QPushButton>

#include "ui/queued_call.h"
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
        if (!record_button || !submit_button) return;
        record_button->setText(recording_now ? "Stop and Insert" : "Record Mic");
        set_button_style(record_button, recording_now ? "Recording.TButton" : "TButton");
        recording_shown_ = recording_now;
        if (!recording_now) idle_play_text_ = "Play";
        show_play_button();
    });
}
