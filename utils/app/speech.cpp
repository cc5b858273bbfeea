// Speech: the kept phrases, the engines with their successors and fallback, the
// streamed playback and the last audio.
#include "app/speech.h"

#include <cstdio>
#include <iostream>

#include "app/models.h"
#include "audio/playback.h"
#include "audio/speech_joiner.h"
#include "common/dialogs.h"
#include "common/platform.h"
#include "common/service_error.h"
#include "common/text_pieces.h"
#include "common/text_util.h"
#include "openai/model_table.h"
#include "speech/speech_engines.h"

namespace vox {

std::string cleared_phrases_note(const ClearedPhrases& cleared) {
    // Rounds to the nearest kB: 1499 bytes give 1 kB and 1500 give 2 kB. From 999500 bytes on the
    // rounded value reaches 1000 and the size is shown in MB, there as 1.0 MB.
    const std::uintmax_t kilobytes = (cleared.bytes + 500) / 1000;
    char size[32];
    if (kilobytes < 1000)
        std::snprintf(size, sizeof size, "%ju kB", kilobytes);
    else
        std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(cleared.bytes) / 1e6);
    return "Cleared " + std::to_string(cleared.phrases) +
           (cleared.phrases == 1 ? " spoken phrase (" : " spoken phrases (") + size + ")";
}

Speech::Speech(Models& models, Note note) : models_(models), note_(std::move(note)), phrases_(cache_dir()) {}

// Builds the client and the engines before taking the lock, which then covers only the exchange. A
// phrase being spoken holds its own pointer to the old engines and finishes with them. The paces
// were measured with the old engines and are dropped.
void Speech::use_api_key(const std::string& key, const StopSignal* stop) {
    OpenAIOptions options;
    options.stop = stop;
    auto fresh = std::make_shared<const OpenAIClient>(key, options);
    auto engines = std::make_shared<const SpeechEngines>(speech_engines_for_key(key, options));
    std::lock_guard lock(client_mutex_);
    client_ = std::move(fresh);
    engines_ = std::move(engines);
    paces_.clear();
}

// Replaces the engines only; the client stays as it is.
void Speech::use_engines(SpeechEngines engines) {
    auto fresh = std::make_shared<const SpeechEngines>(std::move(engines));
    std::lock_guard lock(client_mutex_);
    engines_ = std::move(fresh);
    paces_.clear();
}

std::shared_ptr<const OpenAIClient> Speech::client() const {
    std::lock_guard lock(client_mutex_);
    return client_;
}

std::shared_ptr<const SpeechEngines> Speech::engines() const {
    std::lock_guard lock(client_mutex_);
    return engines_;
}

// Paces are kept by engine, not by model, so models of one engine share the last one measured.
std::optional<double> Speech::known_pace(const std::string& engine) const {
    std::lock_guard lock(client_mutex_);
    const auto known = paces_.find(engine);
    return known == paces_.end() ? std::nullopt : std::optional<double>(known->second);
}

void Speech::remember_pace(const std::string& engine, double pace) {
    std::lock_guard lock(client_mutex_);
    paces_[engine] = pace;
}

std::optional<std::string> Speech::last_audio() const {
    std::lock_guard lock(last_audio_mutex_);
    return last_audio_;
}

// Runs on the calling thread until the playback has ended. A stop leaves as Stopped; other
// failures are shown in a box and do not reach the caller.
void Speech::say(const Request& request, const StopSignal& stop) {
    // The answer plays while it arrives; once it is whole it is stored and converted
    // copies are written, while the rest plays on. A kept phrase takes the same way,
    // its whole answer there at once.
    PlaybackHooks hooks = request.hooks;
    // The text is announced only when the first chunks are written, after the caller's own hook.
    // The request is captured by reference, so the playback must be over before say() returns.
    hooks.first_chunks_written = [this, &request, first = request.hooks.first_chunks_written] {
        if (first) first();
        emit spoken_text(QString::fromStdString(request.shown.empty() ? request.text : request.shown));
    };
    StreamedPlayback playback(request.devices, dialogs(), hooks, &stop, request.levels);
    const std::string model = models_.speech_model();
    const PhraseKey key{model, request.voice, request.text};
    // Taken before the lookup and the answer, and handed to put() at the end, so that a clearing
    // of the phrases in between can be noticed.
    const std::uint64_t cleared = phrases_.clears();
    std::optional<std::string> kept = keep_phrases_ ? phrases_.get(key) : std::nullopt;
    Spoken spoken{model, std::nullopt};
    try {
        if (kept) {
            playback.feed_whole(*kept);
        } else {
            // An answer of a service that kept well ahead of the sound the last time starts with its first audio.
            if (const auto pace = known_pace(speech_model_info(model).engine)) playback.expect_pace(*pace);
            // Passes the audio of all pieces on to the one playback. It is told how many pieces to
            // expect, from the same split that speak() makes for this model.
            SpeechJoiner joiner([&](const std::string& bytes) { playback.feed(bytes); },
                                split_for_speech(request.text, speech_model_info(model).max_input_chars).size());
            spoken = speak(model, request.voice, request.text, joiner, stop);
        }
        playback.complete();
        // After a fallback the audio came from two engines or from the offline one alone, so its
        // pace says nothing about the service. Otherwise the pace goes to the engine of the model
        // that really spoke, which may be a successor.
        if (const auto pace = playback.arrival_pace(); pace && !spoken.failure)
            remember_pace(speech_model_info(spoken.model).engine, *pace);
        // A kept phrase that a stop or its devices silenced before it sounded leaves the last answer as it was.
        if (kept && !playback.wait_until_heard()) {
            playback.wait();
            if (stop.raised()) throw Stopped();
            return;
        }
        {
            // The lock covers the path alone, so last_audio() does not wait for the file to be
            // written.
            std::lock_guard lock(last_audio_mutex_);
            last_audio_ = request.audio_path;
        }
        // A replay that is reading the previous answer keeps reading it whole.
        write_file_atomically(request.audio_path, playback.bytes());
        playback.write_conversions(request.audio_path);
    } catch (const Stopped&) {
        // A stop has its own handler, so it shows no error box; the playback is waited for before
        // the caller hears of it.
        playback.wait();
        throw;
    } catch (const std::exception& e) {
        playback.wait();  // what has arrived plays out before the box
        dialogs().error("API Error", std::string("Failed to generate audio: ") + e.what());
        return;
    }
    // Stored under the model that spoke, not the one asked for, so a successor's audio is not kept
    // under the old model's name. An answer finished by the offline voice is not kept.
    if (!kept && !spoken.failure) keep_phrase({spoken.model, request.voice, request.text}, playback.bytes(), cleared);
    playback.wait();
    if (spoken.failure) dialogs().error("API Error", std::string("Failed to generate audio: ") + *spoken.failure);
    // A stop during the last wait is still reported, though the answer has been saved by then.
    if (stop.raised()) throw Stopped();
}

// Returns the model that spoke, with the service's error text when the offline voice had to step
// in. Errors that do not lead to the fallback are thrown on to say().
Speech::Spoken Speech::speak(const std::string& model, const std::string& voice, const std::string& text,
                             SpeechJoiner& joiner, const StopSignal& stop) {
    // This pointer keeps the engines alive for the whole call, even if use_api_key() or
    // use_engines() replaces them meanwhile.
    const std::shared_ptr<const SpeechEngines> engines = this->engines();
    std::string unspoken = text;
    try {
        // The callback works out the voice, the engine and the split from the model it is given,
        // as a successor may differ in all three.
        const std::string spoke = models_.ask_with_successor(kSpeechModelKey, model, [&](const std::string& asked) {
            const SpeechModelInfo info = speech_model_info(asked);
            const std::string played = voice_for_model(asked, voice);
            if (played != voice) note_(asked + " has no voice " + voice + ": speaking with " + played);
            SpeechEngine& engine = engines->engine_for(info);
            const std::vector<std::string> pieces = split_for_speech(text, info.max_input_chars);
            for (size_t i = 0; i < pieces.size(); ++i) {
                const std::optional<std::string> said = engine.speak(info, played, pieces[i], joiner, stop);
                // An engine may return the words it said; they are told only when they differ from
                // the piece.
                if (said && !same_words(*said, pieces[i])) {
                    std::cout << "The voice said: " << *said << std::endl;
                    note_("The voice said: " + *said);
                }
                // Rebuilt after each finished piece from those still to come. With pieces A, B and
                // C it is "B C" after A and empty after C; if B fails, it still holds "B C" for
                // the offline voice.
                unspoken.clear();
                for (size_t rest = i + 1; rest < pieces.size(); ++rest)
                    unspoken += (unspoken.empty() ? "" : " ") + pieces[rest];
            }
        });
        return {spoke, std::nullopt};
    } catch (const ServiceError& e) {
        // Without the service, the local voice says it, and the failure is told after.
        if (!models_.offline_fallback() || !e.service_unavailable() ||
            speech_model_info(model).engine == kOfflineEngine)
            throw;
        std::cout << "The service failed: speaking with the offline voice" << std::endl;
        note_("The service failed: speaking with the offline voice");
        const SpeechModelInfo offline = speech_model_info(kOfflineSpeechModel);
        // Takes the voice as requested, not the one substituted for the service's model, and feeds
        // the same joiner, so the sound goes on in the same playback.
        engines->engine_for(offline).speak(offline, voice, unspoken, joiner, stop);
        // The error text makes say() show the box after the sound and skip both the pace and the
        // keeping of the phrase.
        return {kOfflineSpeechModel, e.what()};
    }
}

// Lets the chosen model's engine get ready before there is a phrase. It is only a preparation, so
// a failure is dropped here.
void Speech::open_ahead() {
    const std::shared_ptr<const SpeechEngines> engines = this->engines();
    if (!engines) return;
    try {
        const SpeechModelInfo info = speech_model_info(models_.speech_model());
        engines->engine_for(info).open_ahead(info);
    } catch (const std::exception&) {
        // A model no engine speaks: the phrase tells it.
    }
}

void Speech::replay(const std::string& file, const std::vector<std::optional<int>>& devices, const PlaybackHooks& hooks,
                    const StopSignal& stop, const std::vector<double>& levels) {
    // The playback takes a list of files beside the list of devices, so the one file is repeated:
    // three devices give three equal entries.
    std::vector<std::string> files(devices.size(), file);
    play_audio_multiplexed(files, devices, dialogs(), hooks, &stop, levels);
}

// The phrase has already been fed to the playback, so a failure to store it is only printed and
// does not fail say().
void Speech::keep_phrase(const PhraseKey& key, const std::string& wav, std::uint64_t cleared) {
    if (!keep_phrases_) return;  // turned off while the answer came
    try {
        phrases_.put(key, wav, cleared);
    } catch (const std::exception& e) {
        std::cerr << "Could not keep the spoken phrase: " << e.what() << std::endl;
    }
}

}  // namespace vox
