// The status line under the buttons: what the window's job is doing, with the
// notes said beside it, and at its right end an "Undo" button while a note offers
// one. Screen readers hear it: its accessible role is a status bar, its name is
// the text, and every change of the text is announced.
#pragma once

#include <QLabel>
#include <functional>
#include <string>

class QPushButton;

namespace vox {

// What the window's job is doing. While speech is fetched or played the play button reads "Stop".
enum class Activity { None, GeneratingSpeech, Speaking, Transcribing, Rewriting, TestingMicrophone };

class StatusLine : public QLabel {
public:
    explicit StatusLine(QWidget* parent = nullptr);

    // Shows `activity`, with the notes after it.
    void show_activity(Activity activity);
    // Adds a note beside the activity; "" clears the notes, as a new speech does.
    void add_note(const std::string& note);
    // Shows the "Undo" button, which runs `undo`, until the notes are cleared; an
    // empty `undo` takes it away.
    void offer_undo(std::function<void()> undo);

private:
    void show_text();

    QPushButton* undo_button_ = nullptr;
    std::function<void()> undo_;
    Activity activity_ = Activity::None;
    std::string notes_;
};

}  // namespace vox
