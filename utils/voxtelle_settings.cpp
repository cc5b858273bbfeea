// The settings document and the manipulation settings window.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <iostream>

#include "common/dialogs.h"
#include "ui/window_layout.h"
#include "ui/drop_down.h"
#include "common/text_util.h"
#include "voxtelle.h"

std::string Voxtelle::get_settings_file_path(const std::string& filename) { return vox::settings_file_path(filename); }

vox::Settings Voxtelle::load_settings() { return vox::load_settings(default_model); }

void Voxtelle::save_settings_to_JSON(const vox::Settings& settings) { vox::save_settings(settings); }

namespace {

const std::vector<int> kTokenChoices{100, 250, 500, 750, 1000, 1250, 1500};

using vox::put_in_grid;

}  // namespace

QWidget* Voxtelle::chat_gpt_settings() {
    vox::Settings settings;
    try {
        settings = load_settings();
    } catch (const std::exception& e) {
        std::cerr << "Exception in chat_gpt_settings: " << e.what() << std::endl;
        return nullptr;
    }

    QGridLayout* grid = nullptr;
    QDialog* win = vox::make_settings_window(this, "chat_gpt_settings", "ChatGPT Manipulation Settings", grid);

    // The plain theme from here on, also for the main window.
    qApp->setStyle(QStyleFactory::create("Fusion"));

    const Qt::Alignment west = Qt::AlignLeft | Qt::AlignVCenter;
    auto* enabled = new QCheckBox("Enable ChatGPT Completion");
    enabled->setObjectName("chat_gpt_completion");
    put_in_grid(grid, enabled, 0, 1, west, 2);

    put_in_grid(grid, new QLabel("Model:"), 1, 0, west, 2);
    auto* model = new vox::ChoiceMenu;
    model->setObjectName("model");
    model->setAccessibleName("Model:");
    for (const auto& m : available_models) model->addItem(QString::fromStdString(m));
    put_in_grid(grid, model, 1, 1, west, 2);

    put_in_grid(grid, new QLabel("Max Tokens:"), 2, 0, west, 2);
    auto* tokens = new vox::ChoiceMenu;
    tokens->setObjectName("max_tokens");
    tokens->setAccessibleName("Max Tokens:");
    for (int t : kTokenChoices) tokens->addItem(QString::number(t));
    put_in_grid(grid, tokens, 2, 1, west, 2);

    put_in_grid(grid, new QLabel("Prompt:"), 3, 0, Qt::AlignLeft | Qt::AlignTop, 2);
    auto* prompt = new QPlainTextEdit;
    prompt->setObjectName("prompt");
    prompt->setAccessibleName("Prompt:");
    prompt->setTabChangesFocus(true);
    {
        QFontMetrics fm(prompt->font());
        int frame_px = 2 * prompt->frameWidth() + 8;
        prompt->setFixedSize(fm.horizontalAdvance('0') * 40 + frame_px, fm.lineSpacing() * 4 + frame_px);
    }
    put_in_grid(grid, prompt, 3, 1, west, 2);

    auto* auto_apply = new QCheckBox("Auto Apply to Recorded Transcript");
    auto_apply->setObjectName("auto_apply_ai_to_recording");
    put_in_grid(grid, auto_apply, 4, 1, west, 2);

    auto* save = new QPushButton("Save");
    save->setObjectName("save");
    put_in_grid(grid, save, 5, 1, {}, 10);

    enabled->setChecked(vox::setting_flag(settings, "chat_gpt_completion"));
    vox::show_menu_value(model, QString::fromStdString(vox::setting_text(settings, "model", default_model)));
    // The limit a rewrite would send, so the window and the requests never disagree.
    vox::show_menu_value(tokens, QString::number(vox::setting_max_tokens(settings)));
    prompt->setPlainText(QString::fromStdString(vox::setting_text(settings, "prompt", "")));
    auto_apply->setChecked(vox::setting_flag(settings, "auto_apply_ai_to_recording"));

    connect(save, &QPushButton::clicked, win, [=, this] {
        try {
            vox::Settings values = vox::Settings::object();
            values["chat_gpt_completion"] = enabled->isChecked();
            values["model"] = vox::menu_value(model).toStdString();
            values["prompt"] = vox::trim_whitespace(prompt->toPlainText().toStdString());
            values["auto_apply_ai_to_recording"] = auto_apply->isChecked();
            values["max_tokens"] = vox::menu_value(tokens).toLongLong();
            save_chat_gpt_settings(values);
        } catch (const std::exception& e) {
            std::cerr << "Exception in save_chat_gpt_settings: " << e.what() << std::endl;
        }
    });

    win->show();
    return win;
}

void Voxtelle::save_chat_gpt_settings(const vox::Settings& settings) {
    // Only the rewriting keys belong to this window; every other key stays as it is on disk.
    vox::Settings owned = vox::Settings::object();
    for (const char* key : {"chat_gpt_completion", "model", "prompt", "auto_apply_ai_to_recording", "max_tokens"})
        if (settings.contains(key)) owned[key] = settings[key];
    vox::merge_settings(owned, default_model);
    vox::dialogs().info("Settings Updated", "Your settings have been saved successfully.");
}
