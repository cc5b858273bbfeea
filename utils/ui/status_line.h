// The status line under the buttons: a recording that runs, what the window's job
// is doing, with the notes said beside it, and at its right end an "Undo" button
// while a note offers one. Screen readers hear it: its accessible role is a status
// bar, its name is the text with a recording's clock and level left out, and every
// change of the name is announced: a recording's start and end are, its ticks are not.
// Beside it, the scope that shows what a job is doing for as long as it does it.
#pragma once

#include <QLabel>
#include <functional>
#include <string>

class QPushButton;

namespace vox {

// What the window's job is doing. While speech is fetched or played the play button reads "Stop".
enum class Activity { None, GeneratingSpeech, Speaking, Transcribing, Rewriting, TestingMicrophone };

// Shows an activity through `show` while it lives, then `before`, the one shown until then.
class ActivityScope {
public:
    using Show = std::function<void(Activity)>;
    ActivityScope(Show show, Activity before, Activity activity) : show_(std::move(show)), before_(before) {
        show_(activity);
    }
    ~ActivityScope() { show_(before_); }
    ActivityScope(const ActivityScope&) = delete;
    ActivityScope& operator=(const ActivityScope&) = delete;

private:
    Show show_;
    Activity before_;
};

class StatusLine : public QLabel {
public:
    explicit StatusLine(QWidget* parent = nullptr);

    // Shows `activity`, with the notes after it.
    void show_activity(Activity activity);
    // Adds a note beside the activity; "" clears the notes, as a new speech does.
    void add_note(const std::string& note);
    // Shows a running recording's time and the microphone's level (0 to 1), as
    // "Recording 0:07 ▮▮▮▯▯"; end_recording() takes it away.
    void show_recording(int seconds, float level);
    void end_recording();
    // Shows the "Undo" button, which runs `undo`, until the notes are cleared; an
    // empty `undo` takes it away.
    void offer_undo(std::function<void()> undo);

private:
    void show_text();

    QPushButton* undo_button_ = nullptr;
    std::function<void()> undo_;
    Activity activity_ = Activity::None;
    QString recording_;  // "" while no recording runs
    std::string notes_;
};

}  // namespace vox
