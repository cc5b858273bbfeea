// The window's side of speech and replay, transcription and chat-model rewriting,
// the translation into the language of Speak In, and the stop that ends them: what it
// reads from the window and shows there, around the speech and transcription capabilities;
// and the captions of each speech for a stream, with their settings window.
#include <QAction>
#include <QEvent>
#include <QMenu>
#include <filesystem>
#include <iostream>
#include <utility>

#include "app/preferences.h"
#include "app/settings_windows.h"
#include "audio/stream_device.h"
#include "common/dialogs.h"
#include "common/platform.h"
#include "storage/json_text.h"
#include "ui/captions_window.h"
#include "ui/speak_in_window.h"
#include "voxtelle.h"

namespace fs = std::filesystem;
using vox::dialogs;

namespace {

// Saved, the setting is followed by the captions at once (vox::Captions listens to it).
const vox::SettingsWindowRegistrar kCaptionsSettings{
    {"captions_settings", "Captions\u2026", "abbreviations", [](Voxtelle& w) -> QWidget* {
         // Stays empty when the settings can't be loaded; the window is then not opened with
         // made-up values.
         std::optional<vox::Settings> settings;
         Voxtelle::guarded("captions_settings", [&] { settings = w.load_settings(); });
         if (!settings) return nullptr;
         auto* win = new vox::CaptionsWindow(&w, vox::setting_captions(*settings), [&w](const vox::Settings& values) {
             Voxtelle::guarded("save_captions", [&] { w.preferences().merge(values); });
         });
         win->show();
         return win;
     }}};

const vox::SettingsWindowRegistrar kSpeakInSettings{
    {"speak_in", "Speak In\u2026", "captions_settings", [](Voxtelle& w) -> QWidget* {
         std::optional<vox::Settings> settings;
         Voxtelle::guarded("speak_in", [&] { settings = w.load_settings(); });
         if (!settings) return nullptr;
         auto* win = new vox::SpeakInWindow(
             &w, vox::preference_text(*settings, vox::kSpeakInKey), [&w](const vox::Settings& values) {
                 Voxtelle::guarded("save_speak_in", [&] {
                     // The merge comes first: when it throws, the message that the settings were
                     // saved is skipped.
                     w.preferences().merge(values);
                     dialogs().info("Settings Updated", "Your settings have been saved successfully.");
                 });
             });
         win->show();
         return win;
     }}};

}  // namespace

// Speaks in the calling thread, without queueing a job. With no play_text the helper reads the
// text area itself.
void Voxtelle::submit_text(std::optional<std::string> play_text) {
    if (stop_recording_to_speak()) return;
    std::cout << "Submitting text" << std::endl;
    submit_text_helper(std::move(play_text));
}

// Three outcomes are tried in order: ending a recording, speaking the rest of the text, and
// queueing the whole text. The first that applies ends the call, so one press never does two of
// them.
void Voxtelle::speak_from_window() {
    if (stop_recording_to_speak()) return;
    std::cout << "Submitting text" << std::endl;
    if (speak_rest_of_text()) return;
    // The text as it stands now: a phrase asked for behind another is not replaced by the next.
    queue_job("submit_text", [this, text = text_area_text()] { submit_text_helper(text); });
}

// The waiting phrases are dropped before the running job is stopped; in the other order the next
// one could start as soon as the current one ended.
void Voxtelle::stop_speaking() {
    chatbox_.drop_queue();
    if (jobs_.stop()) std::cout << "Playback stopped" << std::endl;
}

// Three forms of the text are kept apart: typed is what the user wrote, shown is what the captions
// display, translated if Speak In asks for it, and text is what the voice gets, with
// pronunciations applied. clears names the text to clear once playback starts, and is typed when
// not given. Each check that can fail returns before speech is requested.
void Voxtelle::submit_text_helper(std::optional<std::string> play_text, std::optional<std::string> clears) {
    std::string text = play_text ? *play_text : read_on_gui([this] { return text_area_text(); });
    if (text.empty()) {
        dialogs().info("Error", "Please enter some text to synthesize.");
        return;
    }
    // The voice is given the text with the pronunciations; the text area keeps what was typed.
    const std::string typed = text;
    text = pronunciation_table().apply(typed);
    std::string voice = voice_var.get();
    const vox::DeviceLookup now;  // the devices found are those played on
    const std::optional<vox::Devices::Outputs> outputs = devices_.find_outputs(now);
    if (!outputs) return;
    // A secondary device alone is not enough. The check comes before the phrase is remembered or
    // translated, so a refused request leaves no trace.
    if (!outputs->primary_chosen) {
        dialogs().error("Error", "Primary device not selected or unavailable.");
        return;
    }
    // Done ahead of the translation, so the phrase is remembered even when the translation fails
    // or is stopped.
    remember_spoken(text);
    const auto index = [](const std::optional<int>& device) {
        return device ? std::to_string(*device) : std::string("None");
    };
    std::cout << "Primary Index: " << index(outputs->primary) << ", Secondary Index: " << index(outputs->secondary)
              << std::endl;
    // The old note is removed first, so it does not stay when no device is missing.
    show_note("");
    if (const std::string missing = outputs->missing_note(); !missing.empty()) show_note(missing);
    const std::optional<std::string> shown = in_speak_in_language(typed);
    // No value means that the translation failed and the reason has already been shown.
    if (!shown) return;
    // Pronunciations are applied to the translation itself, since those applied above were for the
    // typed words. When nothing was translated, the text made above is used as it is.
    if (*shown != typed) text = pronunciation_table().apply(*shown);
    const vox::ActivityScope fetching = showing(Activity::GeneratingSpeech);
    const vox::StopSignal& stop = jobs_.stop_signal();
    const std::vector<std::optional<int>> devices = outputs->to_play_on();
    vox::PlaybackHooks hooks;
    // Until the first chunks are written the window shows that speech is being generated; then it
    // changes to speaking. What is cleared is the typed text, not the translation: with "Hello"
    // typed and "Hallo" spoken, "Hello" is passed, as that is what the text area holds.
    hooks.first_chunks_written = [this, cleared = clears.value_or(typed)] {
        show_activity(Activity::Speaking);
        clear_after_playing(cleared);
    };
    // Locals are destroyed in reverse order, so the caption ends first and the push-to-talk hold
    // after it, also when say throws. Both must be declared before say, which gets hooks wrapped
    // by each of them.
    vox::PushToTalk::Hold talk(push_to_talk_, &stop);  // ends after the playback
    vox::Captions::Line caption(captions_, *shown);    // ends after the playback too
    speech_.say({text, voice, devices, caption.hooks(talk.hooks(hooks)), outputs->levels_of(devices_.playback_levels()),
                 get_audio_file_path("last_output.wav"), *shown},
                stop);
}

// With kSpeakAsTyped the text comes back unchanged and no model is asked. A failed translation
// gives no value instead of the typed text, so the user is not heard in the wrong language without
// knowing it.
std::optional<std::string> Voxtelle::in_speak_in_language(const std::string& typed) {
    const vox::Settings settings = stored_settings();
    const std::string language = vox::preference_text(settings, vox::kSpeakInKey);
    if (language == vox::kSpeakAsTyped) return typed;
    const vox::ActivityScope translating = showing(Activity::Rewriting);
    try {
        return transcription_.translate(vox::setting_text(settings, vox::kChatModelKey, default_model), language, typed,
                                        vox::setting_max_tokens(settings));
    } catch (const vox::Stopped&) {
        throw;  // no failure: the user stopped it
    } catch (const std::exception& e) {
        show_note("Nothing was spoken: the translation into " + language + " failed: " + e.what());
        return std::nullopt;
    }
}

// The event also comes when the window loses focus, which is ignored. exchange returns the old
// value: the first activation gets false and only sets the flag, while the second and later ones
// get true and open the connection ahead of the next phrase.
void Voxtelle::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !isActiveWindow()) return;
    // Not at the start: an idle window holds no connection until the user types or comes back to it.
    if (std::exchange(was_active_, true)) speech_.open_ahead();
}

void Voxtelle::read_keep_spoken_phrases() {
    try {
        const vox::Settings settings = load_settings();
        const auto it = settings.find(vox::kKeepPhrasesKey);
        // Keeping is the default: a missing key or a value that is not a boolean leaves it on, and
        // only a stored false turns it off.
        speech_.keep_phrases() = it == settings.end() || !it->is_boolean() || it->get<bool>();
    } catch (const vox::SettingsError&) {
        // Keeping stays on; the hotkeys' reading of the document, next, reports it.
    }
}

void Voxtelle::toggle_keep_spoken_phrases() {
    toggle_remembered(speech_.keep_phrases(), keep_phrases_action, vox::kKeepPhrasesKey);
}

void Voxtelle::clear_spoken_phrases() {
    if (!dialogs().ask_yes_no("Clear Spoken Phrases",
                              "Remove every kept spoken phrase? Each is asked for from the service again the next "
                              "time it is spoken."))
        return;
    try {
        const std::string freed = vox::cleared_phrases_note(speech_.clear_phrases());
        show_note("");
        show_note(freed);
    } catch (const std::exception& e) {
        dialogs().error("Settings Error", std::string("Failed to clear the spoken phrases: ") + e.what());
    }
}

// Outside macOS the bare name is returned, so the file lies in the working directory.
std::string Voxtelle::get_audio_file_path(const std::string& filename) {
    if (vox::is_macos()) return (vox::app_support_path_mac() / filename).string();
    return filename;
}

// Plays the last file again as it is: no text is read, translated or captioned, and no speech is
// requested. Devices are looked up anew, so the replay goes to those chosen now, at their present
// levels.
void Voxtelle::play_last_audio() {
    std::optional<std::string> file = last_audio();
    if (!file) {
        dialogs().info("No Audio", "No audio has been generated yet.");
        return;
    }
    const vox::DeviceLookup now;  // the devices found are those played on
    const std::optional<vox::Devices::Outputs> outputs = devices_.find_outputs(now);
    if (!outputs) return;
    show_note("");
    if (const std::string missing = outputs->missing_note(); !missing.empty()) show_note(missing);
    const vox::ActivityScope speaking = showing(Activity::Speaking);
    const vox::StopSignal& stop = jobs_.stop_signal();
    // Held until replay returns or throws, so the talk key is released after a stop too.
    vox::PushToTalk::Hold talk(push_to_talk_, &stop);
    vox::Speech::replay(*file, outputs->to_play_on(), talk.hooks(), stop,
                        outputs->levels_of(devices_.playback_levels()));
}

// The lambda may capture by reference because transcribe_with calls it before returning.
void Voxtelle::transcribe_audio(const std::string& file_path, bool auto_play) {
    transcribe_with([&] { return transcription_.transcribe_file(file_path); }, auto_play);
}

void Voxtelle::transcribe_recording(const std::string& wav, bool auto_play) {
    transcribe_with([&] { return transcription_.transcribe_audio(wav, kRecordingFile); }, auto_play);
}

// ask supplies the transcript; the rest is the same for files and recordings. Loading the
// settings, rewriting and auto play lie inside the try as well, so a failure in them is also
// printed as a transcription error and does not reach the caller.
void Voxtelle::transcribe_with(const std::function<std::string()>& ask, bool auto_play) {
    const vox::ActivityScope transcribing = showing(Activity::Transcribing);
    try {
        const std::string transcript = ask();
        vox::Settings settings = load_settings();
        // Both flags are needed: automatic rewriting has no effect while rewriting itself is off.
        bool apply = vox::setting_flag(settings, "chat_gpt_completion") &&
                     vox::setting_flag(settings, "auto_apply_ai_to_recording");
        std::cout << "auto_apply_ai: " << (apply ? "True" : "False") << std::endl;
        std::string result;
        if (apply) {
            std::cout << "applying ai" << std::endl;
            // apply_ai puts its answer in the text area itself, so only the other branch inserts
            // here; a second insertion would double the text.
            result = apply_ai(transcript);
        } else {
            std::cout << "outputting without ai" << std::endl;
            insert_in_text_area(transcript);
            result = transcript;
        }
        if (auto_play) {
            std::cout << "Triggering auto play with: " << result << " " << std::endl;
            // Spoken within this job and not queued, so it follows the transcription directly and
            // the same stop signal ends it.
            submit_text_helper(result);
        }
        std::cout << "Transcription Complete: The audio has been transcribed and the text has been placed in the "
                     "input area."
                  << std::endl;
    } catch (const vox::Stopped&) {
        throw;  // no failure: the user stopped it
    } catch (const std::exception& e) {
        std::cout << "Transcription error: An error occurred during transcription: " << e.what() << std::endl;
    }
}

// With input_text it rewrites a transcript, without it the text area. It returns the answer, or
// the source unchanged when rewriting is off; in that case the text area is left alone.
std::string Voxtelle::apply_ai(std::optional<std::string> input_text) {
    std::string source;
    if (input_text) {
        std::cout << "Will apply AI to input_text" << std::endl;
        source = *input_text;
    } else {
        std::cout << "Will apply AI to UI input box" << std::endl;
        source = read_on_gui([this] { return text_area_text(); });
    }
    vox::Settings settings = load_settings();
    bool enabled = vox::setting_flag(settings, "chat_gpt_completion");
    // The stored limit is read only when rewriting is on. Otherwise the default serves just for
    // the line printed below.
    long long max_tokens = enabled ? vox::setting_max_tokens(settings) : vox::kDefaultMaxTokens;
    std::cout << "GPT Settings: " << vox::dump_one_line(settings) << std::endl;
    std::cout << "Max Tokens: " << max_tokens << std::endl;
    if (!enabled) {
        // The note is for a user who asked for rewriting from the text area; a caller that passed
        // its own text gets that text back silently.
        if (!input_text) show_note("Rewriting is off: Settings \u2192 ChatGPT Manipulation\u2026");
        return source;
    }
    std::string model = vox::setting_text(settings, vox::kChatModelKey, default_model);
    std::string prompt = vox::setting_text(settings, "prompt", "");
    const vox::ActivityScope rewriting = showing(Activity::Rewriting);
    // A failure or a stop throws here, before the text area is touched, so the draft stays as it
    // was.
    const std::string answer = transcription_.rewrite(model, prompt, source, max_tokens);
    // A rewritten transcript joins the draft, as the transcript does; the text area's own text is replaced.
    if (input_text)
        insert_in_text_area(answer);
    else
        set_text_area(answer);
    return answer;
}
