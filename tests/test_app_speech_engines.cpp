// The speech capability with engines that are not OpenAI's: a retired model's
// successor and the offline voice when the service fails follow the failure's kind,
// whichever engine raised it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/models.h"
#include "app/speech.h"
#include "audio/playback.h"
#include "common/service_error.h"
#include "work_dir.h"

using vox::ServiceError;
using Kind = vox::ServiceError::Kind;

namespace {

// Speaks a few silent samples for each piece, or raises `fails` from its call number `fail_at` (0 the first) on.
class FakeEngine : public vox::SpeechEngine {
public:
    explicit FakeEngine(std::optional<Kind> fails = std::nullopt, size_t fail_at = 0)
        : fails_(fails), fail_at_(fail_at) {}
    std::optional<std::string> speak(const vox::SpeechModelInfo& model, const std::string& voice,
                                     const std::string& piece, vox::SpeechJoiner& joiner,
                                     const vox::StopSignal&) override {
        asked.push_back({model.id, voice, piece});
        if (fails_ && asked.size() > fail_at_) throw ServiceError(*fails_, model.id + " failed");
        joiner.pcm(std::string(4, '\0'), vox::kServiceSpeechFormat);
        return std::nullopt;
    }
    struct Asked {
        std::string model, voice, piece;
        bool operator==(const Asked&) const = default;
    };
    std::vector<Asked> asked;

private:
    std::optional<Kind> fails_;
    size_t fail_at_;
};

// Two pieces for tts-1: more than its 4096 characters, split between the words.
std::string two_pieces() {
    std::string text;
    while (text.size() < 4200) text += "word ";
    return text + "end";
}

struct Case {
    const char* name;
    Kind kind;
    bool fallback;
    bool successor_fails = false;
    size_t fail_at = 0;  // the piece that fails
    // What follows: the model that spoke ("" when the failure is thrown), and whether the offline voice stood in.
    std::string spoke;
    bool offline = false;
};

TEST(SpeechEnginesTest, TheFailuresKindChoosesBetweenTheSuccessorTheOfflineVoiceAndTheBox) {
    const Case cases[] = {
        {"a gone model goes on to its successor", Kind::GoneModel, false, false, 0, "gpt-realtime-2.1-mini"},
        {"a gone model, the fallback on, still goes to its successor", Kind::GoneModel, true, false, 0,
         "gpt-realtime-2.1-mini"},
        {"a successor that fails too: the first failure", Kind::GoneModel, true, true, 0, ""},
        {"no network: the offline voice", Kind::NoNetwork, true, false, 0, "offline-voice", true},
        {"a fault of the service: the offline voice", Kind::Server, true, false, 0, "offline-voice", true},
        {"a refused key: the offline voice", Kind::RefusedKey, true, false, 0, "offline-voice", true},
        {"an exhausted quota: the offline voice", Kind::Quota, true, false, 0, "offline-voice", true},
        {"the second piece fails: the offline voice says the rest", Kind::NoNetwork, true, false, 1, "offline-voice",
         true},
        {"no network, the fallback off: the failure", Kind::NoNetwork, false, false, 0, ""},
        {"any other failure: thrown, the fallback on", Kind::Other, true, false, 0, ""},
    };
    vox::test::ScopedWorkDir dir;
    ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
    const std::string text = two_pieces();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> chosen;
        std::vector<std::string> notes;
        vox::Models models({[&](const char* key, const std::string& model) { chosen.emplace_back(key, model); },
                            [&](const std::string& note) { notes.push_back(note); }});
        models.load(vox::Settings::object());
        models.offline_fallback() = c.fallback;
        vox::Speech speech(models, [&](const std::string& note) { notes.push_back(note); });
        auto first = std::make_shared<FakeEngine>(c.kind, c.fail_at);
        auto successor =
            std::make_shared<FakeEngine>(c.successor_fails ? std::optional<Kind>(Kind::Server) : std::nullopt);
        auto offline = std::make_shared<FakeEngine>();
        speech.use_engines(vox::SpeechEngines(
            {{vox::kSpeechEndpointEngine, first}, {vox::kRealtimeEngine, successor}, {vox::kOfflineEngine, offline}}));
        std::string joined;
        vox::SpeechJoiner joiner([&](const std::string& bytes) { joined += bytes; }, 2);
        vox::StopSignal stop;

        if (c.spoke.empty()) {
            try {
                speech.speak("tts-1", "fable", text, joiner, stop);
                ADD_FAILURE() << "nothing was thrown";
            } catch (const ServiceError& e) {
                EXPECT_EQ(e.kind(), c.kind) << "the first failure is told";
                EXPECT_EQ(std::string(e.what()), "tts-1 failed");
            }
            EXPECT_TRUE(offline->asked.empty());
            EXPECT_TRUE(chosen.empty());
            continue;
        }
        const vox::Speech::Spoken spoken = speech.speak("tts-1", "fable", text, joiner, stop);
        EXPECT_EQ(spoken.model, c.spoke);
        EXPECT_FALSE(joined.empty());
        if (c.offline) {
            EXPECT_EQ(spoken.failure, std::optional<std::string>("tts-1 failed"));
            ASSERT_EQ(offline->asked.size(), 1u);
            // The pieces spoken before the failure are not said again; the voice is the one asked for.
            const std::string rest = c.fail_at == 0 ? text : first->asked.back().piece;
            EXPECT_EQ(offline->asked[0], (FakeEngine::Asked{"offline-voice", "fable", rest}));
            EXPECT_EQ(notes, (std::vector<std::string>{"The service failed: speaking with the offline voice"}));
            EXPECT_TRUE(chosen.empty());
        } else {
            EXPECT_FALSE(spoken.failure);
            EXPECT_TRUE(offline->asked.empty());
            // The successor speaks both pieces, with its stand-in for a voice it lacks, and is chosen.
            ASSERT_EQ(successor->asked.size(), 2u);
            EXPECT_EQ(successor->asked[0].voice, "ballad");
            EXPECT_EQ(successor->asked[0].piece + " " + successor->asked[1].piece, text);
            EXPECT_EQ(chosen,
                      (std::vector<std::pair<std::string, std::string>>{{"speech_model", "gpt-realtime-2.1-mini"}}));
            EXPECT_EQ(notes.front(), "The model tts-1 is no longer served: using gpt-realtime-2.1-mini instead");
        }
    }
    ::unsetenv("XDG_CACHE_HOME");
}

// A row whose engine none of the engines has is a failure of its own, not the service's.
TEST(SpeechEnginesTest, AModelWhoseEngineIsMissingFailsWithoutTheFallback) {
    vox::Models models({[](const char*, const std::string&) {}, [](const std::string&) {}});
    models.load(vox::Settings::object());
    models.offline_fallback() = true;
    vox::Speech speech(models, [](const std::string&) {});
    speech.use_engines(vox::SpeechEngines({{vox::kOfflineEngine, std::make_shared<FakeEngine>()}}));
    vox::SpeechJoiner joiner([](const std::string&) {}, 1);
    vox::StopSignal stop;
    EXPECT_THROW(speech.speak("tts-1", "fable", "Hello", joiner, stop), std::runtime_error);
}

}  // namespace
