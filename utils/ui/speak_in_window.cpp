// The Speak In window and the setting it saves.
#include "ui/speak_in_window.h"

#include <QComboBox>

#include "app/preferences.h"
#include "app/transcription.h"

namespace vox {

// Offers one menu of languages and gives its choice back as a single-key Settings; values() reads
// the menu as it stands, not the stored value it opened with.
SpeakInWindow::SpeakInWindow(QWidget* parent, const std::string& stored, SaveHandler on_save)
    : SettingsWindow(parent, "speak_in", "Speak In") {
    add_label(0, "Speak In:");
    // Typed text comes first in the menu, ahead of the languages.
    std::vector<std::string> entries{kSpeakAsTyped};
    entries.insert(entries.end(), speak_in_languages().begin(), speak_in_languages().end());
    language_ = add_menu(0, 1, "speak_in_language", "Speak In:", entries);
    show_menu_value(language_, QString::fromStdString(stored));
    add_save_button(1, std::move(on_save));
}

Settings SpeakInWindow::values() const { return Settings{{kSpeakInKey, menu_value(language_).toStdString()}}; }

}  // namespace vox
