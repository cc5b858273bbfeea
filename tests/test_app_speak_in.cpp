// Speak In: its window, the typed or transcribed text translated by the rewriting
// model before it is spoken and shown in the chatbox while the text area keeps the
// original, and a failed translation that speaks nothing.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include "app/chatbox.h"
#include "app/transcription.h"
#include "app_fixture.h"
#include "osc_receiver.h"
#include "storage/settings_store.h"

using namespace vox;
using vox::test::DialogEvent;
using vox::test::FakeOpenAIServer;
using vox::test::OscReceiver;
using namespace std::chrono_literals;

namespace {

// Drives the path from typed or recorded text through translation to speech, against a fake
// service that records requests and gives prepared replies. Each test starts the app through the
// shared fixture, selects a language in the settings and then compares what reached the chat
// endpoint, the speech endpoint, the chatbox receiver, the text area and the status line.
// settings.json is rewritten while the app is running, so the checks rely on the choice being read
// again for each speech. A reply has to be in place before the text is submitted.
const char* kChat = "/v1/chat/completions";
const char* kSpeech = "/v1/audio/speech";

class SpeakInTest : public test::AppFixture {
protected:
    void SetUp() override {
        start();
        choose_devices("VirtualCable");
        // The transcribed case passes this recording to transcribe_audio, so it has to exist
        // before the test body runs.
        test::write_file("output.wav", FakeOpenAIServer::pcm_wav(16000, 16000));
    }
    void settings(const std::string& json) { test::write_file("settings.json", json); }
    QString status() const { return widget<QLabel>("status_label")->text(); }
};

}  // namespace

TEST_F(SpeakInTest, TheWindowOffersAsTypedFirstThenTheLanguagesAndSavesTheChoice) {
    QAction* entry = nullptr;
    // The entry is found by its exact label, ellipsis character included. If none matches, entry
    // stays null and the assertion ends the test before the trigger.
    for (QAction* a : app->menubar->actions().first()->menu()->actions())
        if (a->text() == "Speak In\u2026") entry = a;
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    auto* win = app->findChild<QWidget*>("speak_in");
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->windowTitle(), "Speak In");
    auto* menu = win->findChild<QComboBox*>("speak_in_language");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->currentText(), "As typed");
    EXPECT_EQ(menu->itemText(0), "As typed");
    // "As typed" takes row 0 in front of the languages, hence one more row than
    // speak_in_languages() returns.
    EXPECT_EQ(static_cast<std::size_t>(menu->count()), speak_in_languages().size() + 1);
    choose(menu, "Spanish");
    win->findChild<QPushButton*>("save")->click();
    EXPECT_EQ(Settings::parse(test::read_file("settings.json"))["speak_in"], "Spanish");
    EXPECT_EQ(boxes->events(),
              (std::vector<DialogEvent>{{"info", "Settings Updated", "Your settings have been saved successfully."}}));
    win->close();
}

TEST_F(SpeakInTest, TheTypedOrTranscribedTextIsSpokenAndShownTranslatedAndTheTextAreaKeepsIt) {
    OscReceiver osc;
    ASSERT_GT(osc.port(), 0);
    // The chatbox is pointed at the port this receiver was given, so the messages counted below
    // are the ones the app sends.
    app->preferences().merge(Settings{{kChatboxKey, chatbox_value({true, "127.0.0.1", osc.port()})}});
    struct Case {
        const char* how;
        std::string speak_in;
        std::function<void()> speak;
        std::string source;     // the text given to translate
        std::string text_area;  // after the speech
        std::string translated;
    };
    // The order matters. The first case leaves "Good morning" in the text area, and the second
    // puts its transcription in front of that, while only the transcription itself is translated.
    const Case cases[] = {
        {"typed", "Spanish", [&] { app->submit_text(); }, "Good morning", "Good morning", "Buenos d\u00edas"},
        {"transcribed", "Japanese", [&] { app->transcribe_audio("output.wav", true); }, "Hello from the fake service.",
         "Hello from the fake service. Good morning", "\u304a\u306f\u3088\u3046"},
    };
    type("Good morning");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Forgets the requests of the case before, so that the counts of one below belong to this
        // case alone.
        server.clear();
        settings(R"({"speak_in": ")" + c.speak_in + R"(", "model": "gpt-4o", "max_tokens": 900})");
        server.push(kChat, FakeOpenAIServer::chat_reply(" " + c.translated + " \n"));  // trimmed
        // The receiver is not emptied between cases, so the count before speaking is the base: 0
        // for the first case and 1 for the second.
        const std::size_t shown = osc.inputs().size();
        c.speak();

        const auto chat = server.requests(kChat);
        ASSERT_EQ(chat.size(), 1u);
        EXPECT_EQ(chat[0].json["model"], "gpt-4o");
        EXPECT_EQ(chat[0].json["max_tokens"], 900);
        ASSERT_EQ(chat[0].json["messages"].size(), 2u);
        EXPECT_EQ(chat[0].json["messages"][0]["role"], "system");
        EXPECT_NE(chat[0].json["messages"][0]["content"].get<std::string>().find("into " + c.speak_in + "."),
                  std::string::npos)
            << chat[0].json.dump();
        EXPECT_EQ(chat[0].json["messages"][1]["role"], "user");
        // The source must stand between blank lines. In the second case this shows that the older
        // text area content was not sent along with it.
        EXPECT_NE(chat[0].json["messages"][1]["content"].get<std::string>().find("\n\n" + c.source + "\n\n"),
                  std::string::npos)
            << chat[0].json.dump();
        const auto speech = server.requests(kSpeech);
        ASSERT_EQ(speech.size(), 1u);
        EXPECT_EQ(speech[0].json["input"], c.translated);
        EXPECT_EQ(text(), c.text_area);
        // The chatbox message comes in over the network, so the event loop runs until it is there
        // or 30 seconds have passed.
        ASSERT_TRUE(test::process_events_until([&] { return osc.inputs().size() == shown + 1; }, 30s));
        EXPECT_EQ(osc.inputs().back(), c.translated);
    }
    EXPECT_TRUE(boxes->events().empty());

    // As typed: no translation.
    server.clear();
    settings(R"({"speak_in": "As typed"})");
    app->submit_text();
    EXPECT_TRUE(server.requests(kChat).empty());
    ASSERT_EQ(server.requests(kSpeech).size(), 1u);
    // The text area now holds "Hello from the fake service. Good morning", and all of it is spoken
    // unchanged.
    EXPECT_EQ(server.requests(kSpeech)[0].json["input"], text());
}

TEST_F(SpeakInTest, AFailedTranslationSaysWhyAndSpeaksNothing) {
    struct Case {
        const char* what;
        FakeOpenAIServer::Reply reply;
        std::string why;
    };
    // The second reply is a successful request whose two spaces trim to nothing, which counts as a
    // failed translation just like the refusal.
    const Case cases[] = {
        {"refused", FakeOpenAIServer::error(500, "The server had an error.", "server_error"),
         "The server had an error."},
        {"empty", FakeOpenAIServer::chat_reply("  "), "the model answered with no text"},
    };
    settings(R"({"speak_in": "German"})");
    type("Good night");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.clear();
        // A standing reply answers however often the model is asked. The check after the speech
        // therefore wants at least one chat request, not an exact number.
        server.set_default(kChat, c.reply);
        app->submit_text();
        EXPECT_FALSE(server.requests(kChat).empty());
        EXPECT_TRUE(server.requests(kSpeech).empty());
        ASSERT_TRUE(test::process_events_until(
            [&] { return status().contains("Nothing was spoken: the translation into German failed: "); }, 30s))
            << status().toStdString();
        EXPECT_TRUE(status().contains(QString::fromStdString(c.why))) << status().toStdString();
        EXPECT_EQ(text(), "Good night");
        // No speech has succeeded in this test, so there must be nothing to replay after either
        // case.
        EXPECT_TRUE(app->last_audio() == std::nullopt);
    }
}
