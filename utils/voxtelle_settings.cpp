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

#include "dialogs.h"
#include "qt_menus.h"
#include "text_util.h"
#include "voxtelle.h"

std::string Voxtelle::get_settings_file_path(const std::string& filename) { return vox::settings_file_path(filename); }

vox::Settings Voxtelle::load_settings() { return vox::load_settings(default_model); }

void Voxtelle::save_settings_to_JSON(const vox::Settings& settings) { vox::save_settings(settings); }

namespace {

const std::vector<int> kTokenChoices{100, 250, 500, 750, 1000, 1250, 1500};

void put(QGridLayout* grid, QWidget* w, int row, int col, Qt::Alignment align, int pad) {
    auto* holder = new QWidget;
    auto* box = new QVBoxLayout(holder);
    box->setContentsMargins(0, pad, 0, pad);
    box->addWidget(w, 0, align);
    grid->addWidget(holder, row, col);
}

}  // namespace

QWidget* Voxtelle::chat_gpt_settings() {
    vox::Settings settings;
    try {
        settings = load_settings();
    } catch (const std::exception& e) {
        std::cerr << "Exception in chat_gpt_settings: " << e.what() << std::endl;
        return nullptr;
    }

    auto* win = new QDialog(this);
    win->setObjectName("chat_gpt_settings");
    win->setAttribute(Qt::WA_DeleteOnClose);
    win->setWindowTitle("ChatGPT Manipulation Settings");
    win->setWindowModality(Qt::ApplicationModal);
    auto* outer = new QGridLayout(win);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QWidget;
    outer->addWidget(frame, 0, 0);
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setSpacing(0);

    // The plain theme from here on, also for the main window.
    qApp->setStyle(QStyleFactory::create("Fusion"));

    const Qt::Alignment west = Qt::AlignLeft | Qt::AlignVCenter;
    auto* enabled = new QCheckBox("Enable ChatGPT Completion");
    enabled->setObjectName("chat_gpt_completion");
    put(grid, enabled, 0, 1, west, 2);

    put(grid, new QLabel("Model:"), 1, 0, west, 2);
    auto* model = new vox::ChoiceMenu;
    model->setObjectName("model");
    model->setAccessibleName("Model:");
    for (const auto& m : available_models) model->addItem(QString::fromStdString(m));
    put(grid, model, 1, 1, west, 2);

    put(grid, new QLabel("Max Tokens:"), 2, 0, west, 2);
    auto* tokens = new vox::ChoiceMenu;
    tokens->setObjectName("max_tokens");
    tokens->setAccessibleName("Max Tokens:");
    for (int t : kTokenChoices) tokens->addItem(QString::number(t));
    put(grid, tokens, 2, 1, west, 2);

    put(grid, new QLabel("Prompt:"), 3, 0, Qt::AlignLeft | Qt::AlignTop, 2);
    auto* prompt = new QPlainTextEdit;
    prompt->setObjectName("prompt");
    prompt->setAccessibleName("Prompt:");
    prompt->setTabChangesFocus(true);
    {
        QFontMetrics fm(prompt->font());
        int frame_px = 2 * prompt->frameWidth() + 8;
        prompt->setFixedSize(fm.horizontalAdvance('0') * 40 + frame_px, fm.lineSpacing() * 4 + frame_px);
    }
    put(grid, prompt, 3, 1, west, 2);

    auto* auto_apply = new QCheckBox("Auto Apply to Recorded Transcript");
    auto_apply->setObjectName("auto_apply_ai_to_recording");
    put(grid, auto_apply, 4, 1, west, 2);

    auto* save = new QPushButton("Save");
    save->setObjectName("save");
    auto* save_holder = new QWidget;
    auto* save_box = new QVBoxLayout(save_holder);
    save_box->setContentsMargins(0, 10, 0, 10);
    save_box->addWidget(save);
    grid->addWidget(save_holder, 5, 1);

    enabled->setChecked(vox::setting_flag(settings, "chat_gpt_completion"));
    vox::show_menu_value(model, QString::fromStdString(vox::setting_text(settings, "model", default_model)));
    {
        auto it = settings.find("max_tokens");
        long long stored = (it != settings.end() && it->is_number_integer()) ? it->get<long long>()
                                                                            : vox::kDefaultMaxTokens;
        vox::show_menu_value(tokens, QString::number(stored));
    }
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
