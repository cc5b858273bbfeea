// Speaking from anywhere: the spoken history that the text area, the Recent tab and
// the quick entry step through, the quick entry itself and the clipboard's speech.
#include <QClipboard>
#include <QGuiApplication>

#include "audio/playback.h"
#include "common/text_util.h"
#include "ui/quick_entry.h"
#include "voxtelle.h"

void Voxtelle::remember_spoken(const std::string& text) {
    history_.add(text);
    on_gui([this] {
        if (recent_shown()) refresh_presets_display();
    });
}

void Voxtelle::speak_clipboard() {
    const std::string text =
        vox::trim_whitespace(read_on_gui([] { return QGuiApplication::clipboard()->text().toStdString(); }));
    if (text.empty()) {
        vox::play_sound(vox::cue::kStopPressed);
        return;
    }
    submit_text_helper(text);
}

QWidget* Voxtelle::open_quick_entry() {
    if (!quick_entry_)
        quick_entry_ = std::make_unique<vox::QuickEntry>([this] { return spoken_history(); },
                                                         [this](const std::string& text) {
                                                             queue_job("speak_quick_entry",
                                                                       [this, text] { submit_text_helper(text); });
                                                         });
    quick_entry_->open();
    return quick_entry_.get();
}
