// The models the program speaks and transcribes with, chosen and kept in the
// settings; a retired model's successor taken at once; and, once a day off the GUI
// thread, the warning before a model in use retires.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/preferences.h"
#include "common/stop_signal.h"
#include "storage/settings_store.h"

namespace vox {

class Models {
public:
    struct Hooks {
        // A model was chosen (or a successor taken) under its settings key: to be shown and stored.
        std::function<void(const char* settings_key, const std::string& model)> chosen;
        // A line for the status line's notes. From any thread.
        std::function<void(const std::string&)> note;
    };
    explicit Models(Hooks hooks);
    ~Models();  // stop_retirement_check()
    Models(const Models&) = delete;
    Models& operator=(const Models&) = delete;

    // The models and the fallback as the settings give them (the defaults where they name none).
    void load(const Settings& settings);
    std::string speech_model() const;
    std::string transcription_model() const;
    // Offline Voice When the Service Fails.
    std::atomic<bool>& offline_fallback() { return offline_fallback_; }
    bool falls_back_offline() const { return offline_fallback_; }

    // Keeps `model` as the settings key's model and tells the `chosen` hook.
    void choose(const char* settings_key, const std::string& model);

    // Runs ask(model); when the service no longer serves the model and the model table
    // names a successor, says so and runs ask(successor) at once, and once that has
    // answered chooses it under `settings_key`. A successor that fails too: the first
    // failure is thrown. Returns the model that answered. Any engine's ServiceError counts.
    std::string ask_with_successor(const char* settings_key, const std::string& model,
                                   const std::function<void(const std::string&)>& ask);

    // The models in use, each with its settings key.
    using InUse = std::vector<std::pair<std::string, std::string>>;
    // Unless the service was asked today: asks it, on a thread of its own, when the
    // models that in_use() gives retire, and says a date within 30 days in a note and
    // on standard output. `api_key` is the key in use.
    void check_retirements(const std::string& api_key, const std::function<InUse()>& in_use);
    // Ends the check under way and waits for its thread.
    void stop_retirement_check();

private:
    Hooks hooks_;
    mutable std::mutex mutex_;  // guards the two models
    std::string speech_model_;
    std::string transcription_model_;
    std::atomic<bool> offline_fallback_{true};
    std::thread retirement_check_;
    StopSignal retirement_stop_;
};

}  // namespace vox
