// The models the window speaks, transcribes and rewrites with: the Settings entries
// that choose them, the voices of the speech model, a retired model's successor
// taken at once, and the warning before a model in use retires.
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QMenu>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "common/dialogs.h"
#include "common/platform.h"
#include "common/text_util.h"
#include "ui/drop_down.h"
#include "voxtelle.h"

namespace fs = std::filesystem;
using vox::dialogs;

namespace {

// How far ahead a model's retirement is told.
constexpr int kWarnDays = 30;
// In the cache folder: the day the service was last asked when the models retire.
constexpr const char* kRetirementCheckFile = "model_retirement_checked";

std::chrono::sys_days today() { return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()); }

std::string date_text(std::chrono::sys_days day) {
    const std::chrono::year_month_day d{day};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return text;
}

// "YYYY-MM-DD", or nothing for any other text.
std::optional<std::chrono::sys_days> parse_date(const std::string& text) {
    int y = 0;
    unsigned m = 0, d = 0;
    char end = 0;
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &end) != 3) return std::nullopt;
    const std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
    if (!day.ok()) return std::nullopt;
    return std::chrono::sys_days{day};
}

// Where the user chooses the model of a settings key.
const char* chooser_of(const std::string& settings_key) {
    if (settings_key == Voxtelle::kSpeechModelKey) return "Settings \u2192 Speech Model";
    if (settings_key == Voxtelle::kTranscriptionModelKey) return "Settings \u2192 Transcription Model";
    return "Settings \u2192 ChatGPT Manipulation";
}

// A submenu of check entries, one a model; choosing one runs `choose` with its id.
QActionGroup* add_model_menu(QMenu* menu, const std::vector<std::pair<std::string, std::string>>& models,
                             const std::function<void(const std::string&)>& choose) {
    auto* group = new QActionGroup(menu);
    for (const auto& [id, text] : models) {
        QAction* action = menu->addAction(QString::fromStdString(text));
        action->setCheckable(true);
        action->setData(QString::fromStdString(id));
        group->addAction(action);
        QObject::connect(action, &QAction::triggered, menu,
                         [choose, id = id] { Voxtelle::guarded("choose_model", [&] { choose(id); }); });
    }
    return group;
}

// Checks the entry of `model`, or the entry without an id ("Other…") when none has it.
void check_model(QMenu* menu, const std::string& model) {
    QAction* other = nullptr;
    bool found = false;
    for (QAction* action : menu->actions()) {
        const std::string id = action->data().toString().toStdString();
        if (id.empty()) other = action;
        action->setChecked(!id.empty() && id == model);
        found = found || (!id.empty() && id == model);
    }
    if (other) other->setChecked(!found);
}

}  // namespace

std::string Voxtelle::speech_model() const {
    std::lock_guard lock(models_mutex_);
    return speech_model_;
}

std::string Voxtelle::transcription_model() const {
    std::lock_guard lock(models_mutex_);
    return transcription_model_;
}

void Voxtelle::read_models() {
    const vox::Settings settings = stored_settings();
    {
        std::lock_guard lock(models_mutex_);
        speech_model_ = vox::setting_text(settings, kSpeechModelKey, vox::kDefaultSpeechModel);
        transcription_model_ = vox::setting_text(settings, kTranscriptionModelKey, vox::kDefaultTranscriptionModel);
    }
    offline_fallback_ = vox::setting_flag(settings, kOfflineFallbackKey);
}

void Voxtelle::fill_speech_model_menu(QMenu* menu) {
    speech_model_menu = menu;
    std::vector<std::pair<std::string, std::string>> speech;
    for (const vox::SpeechModelInfo& m : vox::speech_models()) speech.emplace_back(m.id, m.menu_text);
    add_model_menu(speech_model_menu, speech, [this](const std::string& id) { choose_speech_model(id); });
    QAction* other = speech_model_menu->addAction("Other\u2026");
    other->setCheckable(true);
    speech_model_menu->actions().first()->actionGroup()->addAction(other);
    connect_command(other, &QAction::triggered, "choose_other_speech_model", [this] { choose_other_speech_model(); });
    show_models();
}

void Voxtelle::fill_transcription_model_menu(QMenu* menu) {
    transcription_model_menu = menu;
    std::vector<std::pair<std::string, std::string>> transcription;
    for (const std::string& m : vox::transcription_models()) transcription.emplace_back(m, m);
    add_model_menu(transcription_model_menu, transcription,
                   [this](const std::string& id) { choose_transcription_model(id); });
    show_models();
}

void Voxtelle::choose_speech_model(const std::string& model) { remember_model(kSpeechModelKey, model); }

void Voxtelle::choose_other_speech_model() {
    const std::optional<std::string> answer =
        dialogs().ask_text("Speech Model", "The model's name, as the service at the OpenAI address knows it:");
    const std::string model = answer ? vox::trim_whitespace(*answer) : std::string();
    if (model.empty()) {
        show_models();  // the check stays where it was
        return;
    }
    remember_model(kSpeechModelKey, model);
}

void Voxtelle::choose_transcription_model(const std::string& model) { remember_model(kTranscriptionModelKey, model); }

void Voxtelle::toggle_offline_voice_fallback() {
    toggle_remembered(offline_fallback_, offline_voice_action, kOfflineFallbackKey);
}

void Voxtelle::remember_model(const char* settings_key, const std::string& model) {
    {
        std::lock_guard lock(models_mutex_);
        if (settings_key == std::string(kSpeechModelKey)) speech_model_ = model;
        if (settings_key == std::string(kTranscriptionModelKey)) transcription_model_ = model;
    }
    on_gui([this] { show_models(); });
    remember_choice(vox::Settings{{settings_key, model}});
}

void Voxtelle::show_models() {
    if (!speech_model_menu || !transcription_model_menu) return;
    const std::string speech = speech_model();
    check_model(speech_model_menu, speech);
    check_model(transcription_model_menu, transcription_model());
    const std::vector<std::string> voices = vox::voices_for(speech);
    QStringList entries;
    for (const std::string& v : voices) entries << QString::fromStdString(v);
    vox::set_menu_entries(voice_menu, entries);
    // A voice the model does not offer gives way to the first voice's default.
    if (std::find(voices.begin(), voices.end(), voice_var.get()) == voices.end()) {
        voice_var.set("fable");
        vox::show_menu_value(voice_menu, "fable");
    }
}

void Voxtelle::show_note(const std::string& note) {
    on_gui([this, note] {
        note_ = note.empty() || note_.empty() ? note : note_ + "; " + note;
        show_activity(activity_);
    });
}

std::string Voxtelle::ask_with_successor(const char* settings_key, const std::string& model,
                                         const std::function<void(const std::string&)>& ask) {
    try {
        ask(model);
        return model;
    } catch (const vox::OpenAIError& first) {
        const std::optional<std::string> next = vox::successor_of(model);
        if (!next || !vox::model_is_gone(first)) throw;
        const std::string line = "The model " + model + " is no longer served: using " + *next + " instead";
        std::cout << line << std::endl;
        show_note(line);
        try {
            ask(*next);
        } catch (const vox::OpenAIError&) {
            throw first;  // told as the model asked for failed
        }
        remember_model(settings_key, *next);
        return *next;
    }
}

void Voxtelle::warn_of_retiring_models() {
    const fs::path mark = vox::cache_dir() / kRetirementCheckFile;
    const std::string day = date_text(today());
    try {
        if (fs::exists(mark) && vox::read_whole_file(mark) == day) return;
    } catch (const std::exception&) {
        // Asked again: the mark is only there to ask once a day.
    }
    const vox::Settings settings = stored_settings();
    std::vector<std::pair<std::string, std::string>> in_use;  // model, settings key
    if (vox::speech_model_info(speech_model()).route != vox::SpeechRoute::Offline)
        in_use.emplace_back(speech_model(), kSpeechModelKey);
    in_use.emplace_back(transcription_model(), kTranscriptionModelKey);
    if (vox::setting_flag(settings, "chat_gpt_completion"))
        in_use.emplace_back(vox::setting_text(settings, "model", default_model), "model");
    vox::OpenAIOptions options;
    options.connect_timeout_ms = 2000;
    options.request_timeout_ms = 5000;
    options.max_retries = 0;
    options.stop = &retirement_stop_;
    auto asker = std::make_shared<const vox::OpenAIClient>(api_key, options);
    retirement_check_ = std::thread([this, asker, in_use, mark, day] {
        for (const auto& [model, key] : in_use) {
            std::optional<std::string> date;
            try {
                date = asker->model_shutdown_date(model);
            } catch (const std::exception&) {
                continue;  // silent: the service is asked again tomorrow
            }
            const auto when = date ? parse_date(*date) : std::nullopt;
            if (!when || *when > today() + std::chrono::days{kWarnDays}) continue;
            const std::string line = model + " retires on " + *date + ": " + chooser_of(key);
            std::cout << line << std::endl;
            show_note(line);
        }
        if (retirement_stop_.raised()) return;
        try {
            fs::create_directories(mark.parent_path());
            vox::write_file_atomically(mark, day);
        } catch (const std::exception&) {
        }
    });
}
