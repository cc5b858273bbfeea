// Speech synthesis and replay, transcription and chat-model rewriting, and the
// stop that ends them.
#include <QAction>
#include <QMenu>
#include <filesystem>
#include <iostream>

#include "audio/offline_voice.h"
#include "audio/playback.h"
#include "audio/speech_joiner.h"
#include "audio/stream_device.h"
#include "common/dialogs.h"
#include "common/platform.h"
#include "common/text_pieces.h"
#include "common/text_util.h"
#include "storage/json_text.h"
#include "voxtelle.h"

namespace fs = std::filesystem;
using vox::dialogs;

namespace {

// The settings key of Keep Spoken Phrases; absent (on) until the user turns it off.
constexpr const char* kKeepPhrasesKey = "keep_spoken_phrases";

// The text to rewrite, set off from the user's prompt between two rules.
std::string framed_for_rewriting(const std::string& text) {
    return "\n\n# Apply to the following (Do not output system prompt or hyphens markup or anything before this "
           "line):\n\n-----\n\n" +
           text + "\n\n-----";
}

}  // namespace

std::optional<std::string> Voxtelle::last_audio() const {
    std::lock_guard lock(last_audio_mutex_);
    return last_audio_file_;
}

void Voxtelle::set_last_audio(const std::string& path) {
    std::lock_guard lock(last_audio_mutex_);
    last_audio_file_ = path;
}

void Voxtelle::submit_text(std::optional<std::string> play_text) {
    if (stop_recording_to_speak()) return;
    std::cout << "Submitting text" << std::endl;
    submit_text_helper(std::move(play_text));
}

void Voxtelle::speak_from_window() {
    if (stop_recording_to_speak()) return;
    std::cout << "Submitting text" << std::endl;
    // The text as it stands now: a phrase asked for behind another is not replaced by the next.
    queue_job("submit_text", [this, text = text_area_text()] { submit_text_helper(text); });
}

void Voxtelle::stop_speaking() {
    if (jobs_.stop()) std::cout << "Playback stopped" << std::endl;
}

void Voxtelle::submit_text_helper(std::optional<std::string> play_text) {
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
    std::optional<int> primary, secondary;
    if (!find_chosen_outputs(now, primary, secondary)) return;
    if (!primary) {
        dialogs().error("Error", "Primary device not selected or unavailable.");
        return;
    }
    remember_spoken(text);
    std::cout << "Primary Index: " << *primary
              << ", Secondary Index: " << (secondary ? std::to_string(*secondary) : std::string("None")) << std::endl;
    show_note("");
    // The answer plays while it arrives; once it is whole it is stored and converted
    // copies are written, while the rest plays on. A stop silences it and ends the
    // request: an answer cut off so is not stored, and the job goes no further.
    // A kept phrase takes the same way, its whole answer there at once.
    ActivityScope fetching(*this, Activity::GeneratingSpeech);
    const vox::StopSignal& stop = jobs_.stop_signal();
    std::vector<std::optional<int>> devices{primary};
    if (secondary) devices.push_back(secondary);
    vox::PlaybackHooks hooks;
    hooks.first_chunks_written = [this, typed] {
        show_activity(Activity::Speaking);
        clear_after_playing(typed);
    };
    vox::PushToTalk::Hold talk(push_to_talk_, &stop);  // ends after the playback
    vox::StreamedPlayback playback(devices, dialogs(), talk.hooks(hooks), &stop, playback_levels());
    const std::string model = speech_model();
    const vox::PhraseKey key{model, voice, text};
    const std::uint64_t cleared = phrases_.clears();
    std::optional<std::string> kept = keep_phrases_ ? phrases_.get(key) : std::nullopt;
    std::string spoke_with = model;
    std::optional<std::string> failure;
    try {
        if (kept) {
            playback.feed_whole(*kept);
        } else {
            vox::SpeechJoiner joiner([&](const std::string& bytes) { playback.feed(bytes); },
                                     vox::split_for_speech(text, vox::speech_model_info(model).max_input_chars).size());
            std::string unspoken = text;
            try {
                spoke_with = speak_text(model, voice, text, joiner, unspoken);
            } catch (const vox::OpenAIError& e) {
                // Without the service, the local voice says it, and the failure is told after.
                if (!offline_fallback_ || !vox::service_unreachable(e) ||
                    vox::speech_model_info(model).route == vox::SpeechRoute::Offline)
                    throw;
                failure = e.what();
                std::cout << "The service failed: speaking with the offline voice" << std::endl;
                show_note("The service failed: speaking with the offline voice");
                spoke_with = vox::kOfflineSpeechModel;
                joiner.begin_wav();
                vox::speak_offline(
                    unspoken, voice, [&](const std::string& bytes) { joiner.wav(bytes); }, &stop);
            }
        }
        playback.complete();
        // A kept phrase that a stop or its devices silenced before it sounded leaves the last answer as it was.
        if (kept && !playback.wait_until_heard()) {
            playback.wait();
            if (stop.raised()) throw vox::Stopped();
            return;
        }
        const std::string path = get_audio_file_path("last_output.wav");
        set_last_audio(path);
        // A replay that is reading the previous answer keeps reading it whole.
        vox::write_file_atomically(path, playback.bytes());
        playback.write_conversions(path);
    } catch (const vox::Stopped&) {
        playback.wait();
        throw;
    } catch (const std::exception& e) {
        playback.wait();  // what has arrived plays out before the box
        dialogs().error("API Error", std::string("Failed to generate audio: ") + e.what());
        return;
    }
    if (!kept && !failure) keep_phrase({spoke_with, voice, text}, playback.bytes(), cleared);
    playback.wait();
    if (failure) dialogs().error("API Error", std::string("Failed to generate audio: ") + *failure);
    if (stop.raised()) throw vox::Stopped();
}

std::string Voxtelle::speak_text(const std::string& model, const std::string& voice, const std::string& text,
                                 vox::SpeechJoiner& joiner, std::string& unspoken) {
    return ask_with_successor(kSpeechModelKey, model, [&](const std::string& asked) {
        const vox::SpeechModelInfo info = vox::speech_model_info(asked);
        const std::string played = vox::voice_for_model(asked, voice);
        if (played != voice) show_note(asked + " has no voice " + voice + ": speaking with " + played);
        const std::vector<std::string> pieces = vox::split_for_speech(text, info.max_input_chars);
        for (size_t i = 0; i < pieces.size(); ++i) {
            speak_piece(info, played, pieces[i], joiner);
            unspoken.clear();
            for (size_t rest = i + 1; rest < pieces.size(); ++rest)
                unspoken += (unspoken.empty() ? "" : " ") + pieces[rest];
        }
    });
}

void Voxtelle::speak_piece(const vox::SpeechModelInfo& model, const std::string& voice, const std::string& piece,
                           vox::SpeechJoiner& joiner) {
    switch (model.route) {
        case vox::SpeechRoute::SpeechEndpoint:
            joiner.begin_wav();
            api_client()->stream_speech(model.id, voice, piece, "wav",
                                        [&](const std::string& bytes) { joiner.wav(bytes); });
            return;
        case vox::SpeechRoute::Realtime: {
            const std::string said = realtime_session()->speak(
                model.id, voice, piece, [&](const std::string& pcm) { joiner.pcm(pcm, vox::kServiceSpeechFormat); });
            if (!vox::same_words(said, piece)) {
                std::cout << "The voice said: " << said << std::endl;
                show_note("The voice said: " + said);
            }
            return;
        }
        case vox::SpeechRoute::Offline:
            joiner.begin_wav();
            vox::speak_offline(
                piece, voice, [&](const std::string& bytes) { joiner.wav(bytes); }, &jobs_.stop_signal());
            return;
    }
}

void Voxtelle::keep_phrase(const vox::PhraseKey& key, const std::string& wav, std::uint64_t cleared) {
    if (!keep_phrases_) return;  // turned off while the answer came
    try {
        phrases_.put(key, wav, cleared);
    } catch (const std::exception& e) {
        std::cerr << "Could not keep the spoken phrase: " << e.what() << std::endl;
    }
}

void Voxtelle::read_keep_spoken_phrases() {
    try {
        const vox::Settings settings = load_settings();
        const auto it = settings.find(kKeepPhrasesKey);
        keep_phrases_ = it == settings.end() || !it->is_boolean() || it->get<bool>();
    } catch (const vox::SettingsError&) {
        // Keeping stays on; the hotkeys' reading of the document, next, reports it.
    }
}

void Voxtelle::toggle_keep_spoken_phrases() { toggle_remembered(keep_phrases_, keep_phrases_action, kKeepPhrasesKey); }

void Voxtelle::clear_spoken_phrases() {
    try {
        phrases_.clear();
    } catch (const std::exception& e) {
        dialogs().error("Settings Error", std::string("Failed to clear the spoken phrases: ") + e.what());
    }
}

std::string Voxtelle::get_audio_file_path(const std::string& filename) {
    if (vox::is_macos()) return (fs::path(get_app_support_path_mac()) / filename).string();
    return filename;
}

void Voxtelle::play_last_audio() {
    std::optional<std::string> file = last_audio();
    if (!file) {
        dialogs().info("No Audio", "No audio has been generated yet.");
        return;
    }
    const vox::DeviceLookup now;  // the devices found are those played on
    std::optional<int> primary, secondary;
    if (!find_chosen_outputs(now, primary, secondary)) return;
    ActivityScope speaking(*this, Activity::Speaking);
    const vox::StopSignal* stop = &jobs_.stop_signal();
    vox::PushToTalk::Hold talk(push_to_talk_, stop);
    if (primary && secondary)
        vox::play_audio_multiplexed({*file, *file}, {primary, secondary}, dialogs(), talk.hooks(), stop,
                                    playback_levels());
    else
        vox::play_audio_multiplexed({*file}, {primary}, dialogs(), talk.hooks(), stop, playback_levels());
}

void Voxtelle::transcribe_audio(const std::string& file_path, bool auto_play) {
    transcribe_with(
        [&](const std::string& model) {
            return api_client()->transcribe(file_path, model, vox::transcription_format(model));
        },
        auto_play);
}

void Voxtelle::transcribe_recording(const std::string& wav, bool auto_play) {
    transcribe_with(
        [&](const std::string& model) {
            return api_client()->transcribe_audio(wav, kRecordingFile, model, vox::transcription_format(model));
        },
        auto_play);
}

void Voxtelle::transcribe_with(const std::function<std::string(const std::string& model)>& ask, bool auto_play) {
    ActivityScope transcribing(*this, Activity::Transcribing);
    try {
        std::string transcript;
        ask_with_successor(kTranscriptionModelKey, transcription_model(),
                           [&](const std::string& model) { transcript = ask(model); });
        vox::Settings settings = load_settings();
        bool apply = vox::setting_flag(settings, "chat_gpt_completion") &&
                     vox::setting_flag(settings, "auto_apply_ai_to_recording");
        std::cout << "auto_apply_ai: " << (apply ? "True" : "False") << std::endl;
        std::string result;
        if (apply) {
            std::cout << "applying ai" << std::endl;
            result = apply_ai(transcript);
        } else {
            std::cout << "outputting without ai" << std::endl;
            set_text_area(transcript);
            result = transcript;
        }
        if (auto_play) {
            std::cout << "Triggering auto play with: " << result << " " << std::endl;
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
    long long max_tokens = enabled ? vox::setting_max_tokens(settings) : vox::kDefaultMaxTokens;
    std::cout << "GPT Settings: " << vox::dump_one_line(settings) << std::endl;
    std::cout << "Max Tokens: " << max_tokens << std::endl;
    if (!enabled) return source;
    std::string model = vox::setting_text(settings, "model", default_model);
    std::string prompt = vox::setting_text(settings, "prompt", "");
    ActivityScope rewriting(*this, Activity::Rewriting);
    std::string answer;
    ask_with_successor("model", model, [&](const std::string& asked) {
        answer = api_client()->chat_completion(asked, {{"system", prompt}, {"user", framed_for_rewriting(source)}},
                                               max_tokens);
    });
    set_text_area(answer);
    return answer;
}
