// The manipulation settings window: chat-model rewriting on or off, the model,
// the token limit, the prompt, and whether recordings are rewritten at once.
#pragma once

#include <string>
#include <vector>

#include "ui/window_layout.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;

namespace vox {

class ChatGptSettingsWindow : public SettingsWindow {
public:
    // Shows the rewriting keys of `settings`; `models` are the models offered and
    // `default_model` is shown when the document names none.
    ChatGptSettingsWindow(QWidget* parent, const std::vector<std::string>& models, const Settings& settings,
                          const std::string& default_model, SaveHandler on_save);

    // The five keys in the order they are saved: chat_gpt_completion, model,
    // prompt (without white space at either end), auto_apply_ai_to_recording, max_tokens.
    Settings values() const override;

private:
    QCheckBox* add_check_box(int row, const char* text, const char* name);
    QPlainTextEdit* add_prompt(int row);
    void show_settings(const Settings& settings, const std::string& default_model);

    QCheckBox* enabled_ = nullptr;
    QComboBox* model_ = nullptr;
    QComboBox* tokens_ = nullptr;
    QPlainTextEdit* prompt_ = nullptr;
    QCheckBox* auto_apply_ = nullptr;
};

}  // namespace vox
