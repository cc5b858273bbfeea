// Model choice, successors, and the retirement check.
#include "app/models.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "common/platform.h"
#include "common/service_error.h"
#include "common/text_util.h"
#include "openai/model_table.h"
#include "openai/openai_client.h"

namespace fs = std::filesystem;

namespace vox {

namespace {

// How far ahead a model's retirement is told.
constexpr int kWarnDays = 30;
// In the cache folder: the day the service was last asked when the models retire.
constexpr const char* kRetirementCheckFile = "model_retirement_checked";

// system_clock counts in UTC, so the day changes at midnight UTC and not at local midnight.
std::chrono::sys_days today() { return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()); }

// The zero padding gives each day one fixed spelling, which lets check_retirements() compare days
// as plain text.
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
    // The trailing %c must find nothing: a fourth converted field means that text follows the
    // date. The length check turns away short forms such as "2025-1-5".
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &end) != 3) return std::nullopt;
    const std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
    // Catches dates that have the right form but do not exist, such as 2025-02-30.
    if (!day.ok()) return std::nullopt;
    return std::chrono::sys_days{day};
}

// Where the user chooses the model of a settings key.
const char* chooser_of(const std::string& settings_key) {
    if (settings_key == kSpeechModelKey) return "Settings \u2192 Speech Model";
    if (settings_key == kTranscriptionModelKey) return "Settings \u2192 Transcription Model";
    return "Settings \u2192 ChatGPT Manipulation";
}

}  // namespace

Models::Models(Hooks hooks) : hooks_(std::move(hooks)) {}

// The check's thread uses hooks_ and retirement_stop_, so it has to be joined before the members
// go.
Models::~Models() { stop_retirement_check(); }

void Models::load(const Settings& settings) {
    {
        // Both names change under one lock, but the getters lock separately, so two calls may
        // straddle a load. The chosen hook is not called here, as the values come from the
        // settings.
        std::lock_guard lock(mutex_);
        speech_model_ = setting_text(settings, kSpeechModelKey, kDefaultSpeechModel);
        transcription_model_ = setting_text(settings, kTranscriptionModelKey, kDefaultTranscriptionModel);
    }
    offline_fallback_ = preference_flag(settings, kOfflineFallbackKey);
}

std::string Models::speech_model() const {
    std::lock_guard lock(mutex_);
    return speech_model_;
}

std::string Models::transcription_model() const {
    std::lock_guard lock(mutex_);
    return transcription_model_;
}

void Models::choose(const char* settings_key, const std::string& model) {
    {
        std::lock_guard lock(mutex_);
        // Making a std::string of one side compares the text; two const char* would compare
        // addresses. A key that is neither of these changes no member but still reaches the hook.
        if (settings_key == std::string(kSpeechModelKey)) speech_model_ = model;
        if (settings_key == std::string(kTranscriptionModelKey)) transcription_model_ = model;
    }
    // Called after the lock is released: a hook that asks for speech_model() would otherwise lock
    // the same mutex twice.
    hooks_.chosen(settings_key, model);
}

std::string Models::ask_with_successor(const char* settings_key, const std::string& model,
                                       const std::function<void(const std::string&)>& ask) {
    try {
        ask(model);
        return model;
    } catch (const ServiceError& first) {
        const std::optional<std::string> next = successor_of(model);
        // Other failures, and a gone model without a successor, go to the caller unchanged.
        if (!next || first.kind() != ServiceError::Kind::GoneModel) throw;
        // Kept now because within the inner handler a bare throw would rethrow the successor's
        // failure instead of this one.
        const std::exception_ptr failed = std::current_exception();
        const std::string line = "The model " + model + " is no longer served: using " + *next + " instead";
        std::cout << line << std::endl;
        hooks_.note(line);
        try {
            ask(*next);
        } catch (const ServiceError&) {
            std::rethrow_exception(failed);  // told as the model asked for failed
        }
        // Reached only once the successor has answered, so a failed attempt leaves the user's
        // choice as it was.
        choose(settings_key, *next);
        return *next;
    }
}

void Models::check_retirements(const std::string& api_key, const std::function<InUse()>& in_use) {
    const fs::path mark = cache_dir() / kRetirementCheckFile;
    const std::string day = date_text(today());
    // A mark that cannot be read counts as no mark: the cost is one more round of questions.
    try {
        if (fs::exists(mark) && read_whole_file(mark) == day) return;
    } catch (const std::exception&) {
        // Asked again: the mark is only there to ask once a day.
    }
    // Called on the caller's thread, before the new one starts; the thread gets its own list and
    // never calls in_use.
    InUse models = in_use();
    OpenAIOptions options;
    options.connect_timeout_ms = 2000;
    options.request_timeout_ms = 5000;
    options.max_retries = 0;
    options.stop = &retirement_stop_;
    auto asker = std::make_shared<const OpenAIClient>(api_key, options);
    // Assigning to a std::thread that is still joinable ends the program, so an earlier check must
    // have been joined first. day is captured too, so a check that runs past midnight still marks
    // the day it began.
    retirement_check_ = std::thread([this, asker, models = std::move(models), mark, day] {
        for (const auto& [model, key] : models) {
            std::optional<std::string> date;
            try {
                date = asker->model_shutdown_date(model);
            } catch (const std::exception&) {
                continue;  // silent: the service is asked again tomorrow
            }
            const auto when = date ? parse_date(*date) : std::nullopt;
            // Only the far end is bounded: on 2025-01-01 a date of 2025-01-31 is told and
            // 2025-02-01 is not, while a date already past is told too. A missing or unreadable
            // date is passed over.
            if (!when || *when > today() + std::chrono::days{kWarnDays}) continue;
            const std::string line = model + " retires on " + *date + ": " + chooser_of(key);
            std::cout << line << std::endl;
            hooks_.note(line);
        }
        // A check that was stopped leaves no mark, so the next start asks again.
        if (retirement_stop_.raised()) return;
        try {
            fs::create_directories(mark.parent_path());
            // Written even when some models gave no answer, so those too wait for the next day.
            write_file_atomically(mark, day);
        } catch (const std::exception&) {
        }
    });
}

void Models::stop_retirement_check() {
    // Raised before the join, so that a request under way, which was given this signal, can end
    // early.
    retirement_stop_.raise();
    if (retirement_check_.joinable()) retirement_check_.join();
}

}  // namespace vox
