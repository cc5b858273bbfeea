// The manipulation settings window: its rows, the values it shows and the values it saves.
#include "ui/chat_gpt_settings_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>

#include "common/text_util.h"

namespace vox {

namespace {

// Builds a form for the rewriting settings, fills it from a settings document and turns its state
// back into one. The constructor creates the widgets row by row, keeps pointers to those that hold
// values, and then has show_settings() fill them. values() goes the other way and returns just the
// five keys the form edits, under the names show_settings() reads.
std::vector<std::string> token_choices() {
    std::vector<std::string> choices;
    for (int t : {100, 250, 500, 750, 1000, 1250, 1500}) choices.push_back(std::to_string(t));
    return choices;
}

}  // namespace

ChatGptSettingsWindow::ChatGptSettingsWindow(QWidget* parent, const std::vector<std::string>& models,
                                             const Settings& settings, const std::string& default_model,
                                             SaveHandler on_save)
    : SettingsWindow(parent, "chat_gpt_settings", "ChatGPT Manipulation Settings") {
    enabled_ = add_check_box(0, "Enable ChatGPT Completion", "chat_gpt_completion");
    add_label(1, "Model:");
    model_ = add_menu(1, 1, "model", "Model:", models);
    add_label(2, "Max Tokens:");
    tokens_ = add_menu(2, 1, "max_tokens", "Max Tokens:", token_choices());
    add_label(3, "Prompt:", Qt::AlignLeft | Qt::AlignTop);
    prompt_ = add_prompt(3);
    auto_apply_ = add_check_box(4, "Auto Apply to Recorded Transcript", "auto_apply_ai_to_recording");
    add_save_button(5, std::move(on_save));
    // Has to follow the widgets' creation, since it writes through the pointers set above.
    show_settings(settings, default_model);
}

QCheckBox* ChatGptSettingsWindow::add_check_box(int row, const char* text, const char* name) {
    auto* box = new QCheckBox(text);
    box->setObjectName(name);
    put(box, row, 1, kWest, 2);
    return box;
}

QPlainTextEdit* ChatGptSettingsWindow::add_prompt(int row) {
    auto* prompt = new QPlainTextEdit;
    prompt->setObjectName("prompt");
    prompt->setAccessibleName("Prompt:");
    // Tab moves to the next widget instead of typing a tab, so the keyboard can leave the field.
    prompt->setTabChangesFocus(true);
    // Four lines high and 40 characters wide, with the frame and the document's margin.
    QFontMetrics fm(prompt->font());
    int frame_px = 2 * prompt->frameWidth() + 8;
    prompt->setFixedSize(fm.horizontalAdvance('0') * 40 + frame_px, fm.lineSpacing() * 4 + frame_px);
    put(prompt, row, 1, kWest, 2);
    return prompt;
}

void ChatGptSettingsWindow::show_settings(const Settings& settings, const std::string& default_model) {
    enabled_->setChecked(setting_flag(settings, "chat_gpt_completion"));
    // A stored model that is missing or not a string shows as the default model.
    show_menu_value(model_, QString::fromStdString(setting_text(settings, "model", default_model)));
    // The limit a rewrite would send, so the window and the requests never disagree.
    show_menu_value(tokens_, QString::number(setting_max_tokens(settings)));
    prompt_->setPlainText(QString::fromStdString(setting_text(settings, "prompt", "")));
    auto_apply_->setChecked(setting_flag(settings, "auto_apply_ai_to_recording"));
}

Settings ChatGptSettingsWindow::values() const {
    Settings values = Settings::object();
    values["chat_gpt_completion"] = enabled_->isChecked();
    values["model"] = menu_value(model_).toStdString();
    // A prompt of nothing but white space is saved as an empty string.
    values["prompt"] = trim_whitespace(prompt_->toPlainText().toStdString());
    values["auto_apply_ai_to_recording"] = auto_apply_->isChecked();
    // Saved as a number because setting_max_tokens() ignores strings: "500" becomes 500. Text that
    // is not a number converts to 0, which reads back as 750.
    values["max_tokens"] = menu_value(tokens_).toLongLong();
    return values;
}

}  // namespace vox
