// The program's speech without its window: a text said by the engine of the chosen
// model, piece by piece within the model's limit, played on the devices while it
// arrives; a retired model's successor taken; the offline voice when the service
// fails and the user asked for it; the answers spoken whole kept and said again
// without a request; the last speech kept for a replay; and the key's client and
// engines, replaced when the key changes while a job may still use the old ones.
// Each text, once it sounds, is told to the listeners of spoken_text().
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/output_stream.h"
#include "common/stop_signal.h"
#include "openai/openai_client.h"
#include "speech/speech_engine.h"
#include "storage/phrase_cache.h"

namespace vox {

class Models;

// What Clear Spoken Phrases says it freed: "Cleared 42 spoken phrases (3.1 MB)", under a
// megabyte in kilobytes.
std::string cleared_phrases_note(const ClearedPhrases& cleared);

class Speech : public QObject {
    Q_OBJECT

public:
    // A line for the status line's notes ("" clears them). From any thread.
    using Note = std::function<void(const std::string&)>;
    Speech(Models& models, Note note);

    // The client and the engines of `key`, in place of the old ones at once; a job that
    // took the old ones ends with them. `stop` ends their requests under way.
    void use_api_key(const std::string& key, const StopSignal* stop);
    // `engines` in place of those of the key.
    void use_engines(SpeechEngines engines);
    // The client of the key in use.
    std::shared_ptr<const OpenAIClient> client() const;

    // One speech, as the window asks for it.
    struct Request {
        std::string text;  // as the voice is given it, the pronunciations applied
        std::string voice;
        std::vector<std::optional<int>> devices;  // the primary device, and the secondary one if chosen
        PlaybackHooks hooks;
        std::vector<double> levels;  // the devices' output levels
        std::string audio_path;      // where the speech is written once whole
        std::string shown;           // the text spoken_text() tells (before the pronunciations); empty: text
    };
    // Says the request's text with the chosen model: a kept phrase without a request,
    // else by the model's engine while the answer plays as it arrives. Once whole, the
    // speech is written to audio_path (with its converted copies) and becomes the last
    // audio, and a whole answer is kept. A failure is told in an "API Error" box, once
    // what arrived has played. A stop silences it and ends the request: throws Stopped,
    // and an answer cut off so is not kept. spoken_text() is sent once its first chunks are
    // on the devices.
    void say(const Request& request, const StopSignal& stop);

    // What speak() spoke with: the model that answered (a successor, or the offline
    // voice's), and the service's failure when the offline voice stood in.
    struct Spoken {
        std::string model;
        std::optional<std::string> failure;
    };
    // Speaks `text` with `model` into `joiner`, piece by piece, by the engine the
    // model's row names, through Models::ask_with_successor(). When the service
    // cannot be had and the fallback is on, the offline voice says what is left unspoken.
    Spoken speak(const std::string& model, const std::string& voice, const std::string& text, SpeechJoiner& joiner,
                 const StopSignal& stop);

    // Gets the chosen model's engine ready for the next phrase (the Realtime connection
    // opened), without waiting and sending nothing to be spoken; from any thread.
    void open_ahead();

    // Plays `file` again on the devices, as say() plays.
    static void replay(const std::string& file, const std::vector<std::optional<int>>& devices,
                       const PlaybackHooks& hooks, const StopSignal& stop, const std::vector<double>& levels);
    // The file of the last speech, once there is one.
    std::optional<std::string> last_audio() const;

    // Keep Spoken Phrases.
    std::atomic<bool>& keep_phrases() { return keep_phrases_; }
    bool keeps_phrases() const { return keep_phrases_; }
    // Forgets every kept phrase and says how much that freed; throws when the folder cannot be emptied.
    ClearedPhrases clear_phrases() { return phrases_.clear(); }

signals:
    // The text of a speech that has begun to sound, as the user would read it (translated
    // when it was, without the pronunciations), sent on the playback's thread.
    void spoken_text(const QString& text);

private:
    // Keeps a whole answer, unless keeping was turned off meanwhile or the kept phrases
    // were cleared since `cleared` (phrases_.clears() when the answer was asked for); a
    // folder that cannot take it is reported on standard error.
    void keep_phrase(const PhraseKey& key, const std::string& wav, std::uint64_t cleared);
    std::shared_ptr<const SpeechEngines> engines() const;
    // The pace the last whole answer of an engine arrived at (of more than one piece),
    // which the next answer of that engine is expected to keep; forgotten with the engines.
    std::optional<double> known_pace(const std::string& engine) const;
    void remember_pace(const std::string& engine, double pace);

    Models& models_;
    Note note_;
    mutable std::mutex client_mutex_;  // guards the client and the engines against their replacement
    std::shared_ptr<const OpenAIClient> client_;
    std::shared_ptr<const SpeechEngines> engines_;
    std::map<std::string, double> paces_;  // by engine name, guarded by client_mutex_
    PhraseCache phrases_;
    std::atomic<bool> keep_phrases_{true};
    mutable std::mutex last_audio_mutex_;
    std::optional<std::string> last_audio_;
};

}  // namespace vox
