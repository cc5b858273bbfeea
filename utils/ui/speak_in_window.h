// The Speak In window: the language the text is spoken in, "As typed" or one that the
// rewriting model translates it into first.
#pragma once

#include "ui/window_layout.h"

class QComboBox;

namespace vox {

class SpeakInWindow : public SettingsWindow {
public:
    SpeakInWindow(QWidget* parent, const std::string& stored, SaveHandler on_save);

    // {"speak_in": <"As typed" or a language of speak_in_languages()>}
    Settings values() const override;

private:
    QComboBox* language_ = nullptr;
};

}  // namespace vox
