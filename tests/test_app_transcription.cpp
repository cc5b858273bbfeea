// Transcription into the text area, rewriting by the chat model, and the
// window that sets the rewriting up.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app_fixture.h"
#include "storage/json_text.h"
#include "storage/settings_store.h"
#include "ui/drop_down.h"

using namespace vox;
using vox::test::DialogEvent;
using vox::test::FakeOpenAIServer;
using namespace std::chrono_literals;

namespace {

// The fake server files what it receives under these paths. Tests use them to count requests,
// queue a single reply with push() or set a lasting one with set_default().
const char* kChat = "/v1/chat/completions";
const char* kSpeech = "/v1/audio/speech";
const char* kTranscribe = "/v1/audio/transcriptions";

// Builds the user message the chat endpoint should receive. The text goes in untouched, so a test
// must pass it exactly as the program sends it: apply_ai() trims the typed text first, so "  hi
// there  \n" is expected as wrapped("hi there"), while a transcript is sent with its outer spaces.
// Empty text still gives the heading and both hyphen lines.
std::string wrapped(const std::string& text) {
    return "\n\n# Apply to the following (Do not output system prompt or hyphens markup or anything before this "
           "line):\n\n-----\n\n" +
           text + "\n\n-----";
}

// Each test begins with a started window, a chosen device and an output.wav that holds samples,
// because the fake service refuses a recording without any. No settings text is written here, so a
// test that depends on certain settings calls settings() itself.
class TranscriptionTest : public test::AppFixture {
protected:
    void SetUp() override {
        start();
        choose_devices("VirtualCable");
        test::write_file("output.wav", FakeOpenAIServer::pcm_wav(16000, 16000));
    }
    // Replaces the whole document behind the running program's back. Tests change it between calls
    // and expect the next call to follow it, so the program has to read the settings at each use
    // and not keep them from the start.
    void settings(const std::string& json) { test::write_file("settings.json", json); }
    // Searches the menus in menu bar order and returns the first entry whose text is exactly the
    // label, including any ellipsis. Gives nullptr when there is none and records no failure
    // itself. Every action in the menu bar is expected to carry a menu.
    QAction* menu_entry(const QString& label) const {
        for (QAction* m : app->menubar->actions())
            for (QAction* a : m->menu()->actions())
                if (a->text() == label) return a;
        return nullptr;
    }
    // Returns what f prints to stdout. f has to return normally: an exception would skip the line
    // that ends the capture, and googletest allows just one stdout capture at a time. That is why
    // tests expecting a throw call apply_ai() directly.
    std::string run_captured(const std::function<void()>& f) {
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }
};

}  // namespace

TEST_F(TranscriptionTest, RewritingOffMakesNoRequest) {
    settings(R"({"chat_gpt_completion": false, "max_tokens": 1500, "prompt": "x"})");
    type("  keep me  ");
    std::string result;
    std::string out = run_captured([&] { result = app->apply_ai(); });
    // Compared as a whole, so one extra printed line fails the test. The limit reads 750 although
    // 1500 is stored: with rewriting off the stored number is not used, while with rewriting on
    // the same 1500 is sent and printed.
    EXPECT_EQ(out, "Will apply AI to UI input box\nGPT Settings: " +
                       dump_one_line(
                           Settings::parse(R"({"chat_gpt_completion": false, "max_tokens": 1500, "prompt": "x"})")) +
                       "\nMax Tokens: 750\n");
    // Only the returned copy is trimmed; the draft in the window keeps its outer spaces.
    EXPECT_EQ(result, "keep me");
    EXPECT_EQ(text(), "  keep me  ");
    EXPECT_TRUE(server.requests(kChat).empty());
}

TEST_F(TranscriptionTest, ApplyingWithRewritingOffSaysWhyInTheStatusLine) {
    settings(R"({"chat_gpt_completion": false})");
    type("keep me");
    // Goes through the menu and not through apply_ai(), so the work runs as a job and its outcome
    // shows up only while events are processed.
    menu_entry("Apply AI Manipulation to Input Text")->trigger();
    const QString why = "Rewriting is off: Settings \u2192 ChatGPT Manipulation\u2026";
    EXPECT_TRUE(test::process_events_until([&] { return widget<QLabel>("status_label")->text() == why; }, 5s))
        << widget<QLabel>("status_label")->text().toStdString();
    // The message can appear before the job is over. Waiting for the job makes the checks below
    // cover everything it did.
    EXPECT_TRUE(test::process_events_until([&] { return !app->jobs_busy(); }, 5s));
    EXPECT_EQ(text(), "keep me");
    EXPECT_TRUE(server.requests(kChat).empty());
    EXPECT_TRUE(boxes->events().empty());
}

TEST_F(TranscriptionTest, RewritingOnSendsPromptAndWrappedTextAndReplacesTheTextArea) {
    // A missing limit and a limit of 0 both come out as 750; a positive one, here 1500, is sent as
    // stored.
    struct Case {
        const char* settings;
        int max_tokens;
    } cases[] = {
        {R"({"chat_gpt_completion": true, "model": "gpt-4o", "prompt": "Be polite."})", 750},
        {R"({"chat_gpt_completion": true, "model": "gpt-4o", "prompt": "Be polite.", "max_tokens": 0})", 750},
        {R"({"chat_gpt_completion": true, "model": "gpt-4o", "prompt": "Be polite.", "max_tokens": 1500})", 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // Drops the requests of the case before, so the count of one below belongs to this case
        // alone.
        server.clear();
        settings(c.settings);
        type("  hi there  \n");
        std::string result = app->apply_ai();
        auto reqs = server.requests(kChat);
        ASSERT_EQ(reqs.size(), 1u);
        // The comparison is on parsed JSON: the order of keys does not matter, but a field too
        // many or too few in the request fails it. The user text is expected without the spaces
        // and the newline that were typed around it.
        nlohmann::json expected = {
            {"model", "gpt-4o"},
            {"messages",
             {{{"role", "system"}, {"content", "Be polite."}}, {{"role", "user"}, {"content", wrapped("hi there")}}}},
            {"max_tokens", c.max_tokens}};
        EXPECT_EQ(reqs[0].json, expected);
        // No reply was queued, so this is the fake server's standing chat answer. It is both
        // returned and put in place of the entire draft.
        EXPECT_EQ(result, "Rewritten text.");
        EXPECT_EQ(text(), "Rewritten text.");
    }
    // An empty text area and an empty prompt are still sent.
    server.clear();
    // Only the switch is stored. Model and prompt have to come from the defaults, gpt-4o-mini and
    // an empty prompt, and the system message is sent even though it is empty.
    settings(R"({"chat_gpt_completion": true})");
    type("");
    app->apply_ai();
    auto messages = server.requests(kChat).at(0).json["messages"];
    EXPECT_EQ(messages[0], (nlohmann::json{{"role", "system"}, {"content", ""}}));
    EXPECT_EQ(messages[1]["content"], wrapped(""));
    EXPECT_EQ(server.requests(kChat).at(0).json["model"], "gpt-4o-mini");
}

TEST_F(TranscriptionTest, FailedRewriteLeavesTheTextArea) {
    settings(R"({"chat_gpt_completion": true})");
    type("original");
    server.push(kChat, FakeOpenAIServer::error(401, "Incorrect API key provided: sk-tes***key.",
                                               "invalid_request_error", "invalid_api_key"));
    // The service's error leaves apply_ai() as an exception. The text area may be replaced only
    // once a usable answer is in hand, otherwise the user would lose the draft.
    EXPECT_THROW(app->apply_ai(), std::exception);
    EXPECT_EQ(text(), "original");
    // A well-formed completion whose content is null, as a refusal has it. It must count as a
    // failure too: taking it for an empty string would wipe the draft.
    FakeOpenAIServer::Reply null_content;
    null_content.body =
        R"({"id": "c", "object": "chat.completion", "choices": [{"index": 0, "message": {"role": "assistant", "content": null, "refusal": "no"}, "finish_reason": "stop"}]})";
    server.push(kChat, null_content);
    EXPECT_THROW(app->apply_ai(), std::exception);
    EXPECT_EQ(text(), "original");
}

TEST_F(TranscriptionTest, TranscriptLandsInTheTextAreaAndIsSpokenWhenAsked) {
    struct Case {
        const char* name;
        const char* settings;
        bool auto_play;
        const char* shown;   // the text area afterwards: in at the caret, which type() leaves at the start
        const char* spoken;  // nullptr: nothing spoken
        // True only where both switches are on. The first case has chat_gpt_completion off and the
        // second has auto_apply_ai_to_recording off, and either one is enough to leave the
        // transcript as it came.
        bool rewrite;
    } cases[] = {
        {"plain insert", R"({"chat_gpt_completion": false, "auto_apply_ai_to_recording": true})", false,
         "Hello from the fake service. before", nullptr, false},
        {"plain, spoken", R"({"chat_gpt_completion": true, "auto_apply_ai_to_recording": false})", true,
         "Hello from the fake service. before", " Hello from the fake service. ", false},
        {"rewritten and spoken", R"({"chat_gpt_completion": true, "auto_apply_ai_to_recording": true})", true,
         "Rewritten text. before", "Rewritten text.", true},
        {"rewritten, not spoken", R"({"chat_gpt_completion": true, "auto_apply_ai_to_recording": true})", false,
         "Rewritten text. before", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear();
        // The outer spaces are there on purpose. The inserted text loses them and gets one space
        // before the draft, giving "Hello from the fake service. before", while the speech and the
        // chat requests carry the transcript with both spaces.
        server.set_default(kTranscribe, FakeOpenAIServer::transcription_reply(" Hello from the fake service. "));
        settings(c.settings);
        type("before");
        std::string out = run_captured([&] { app->transcribe_audio("output.wav", c.auto_play); });
        EXPECT_EQ(text(), c.shown);
        auto up = server.requests(kTranscribe);
        // Stops the test here if the upload is missing, since the lines below index the first
        // request.
        ASSERT_EQ(up.size(), 1u);
        EXPECT_EQ(up[0].form_fields["model"], "whisper-1");
        EXPECT_EQ(up[0].form_fields["response_format"], "verbose_json");
        EXPECT_EQ(up[0].file_name, "output.wav");
        // The recording is uploaded byte for byte, under its own file name.
        EXPECT_EQ(up[0].file_content, test::read_file("output.wav"));
        EXPECT_EQ(server.requests(kChat).size(), c.rewrite ? 1u : 0u);
        if (c.rewrite) {
            // Here the transcript is wrapped untrimmed, unlike typed text that goes through
            // apply_ai().
            EXPECT_EQ(server.requests(kChat)[0].json["messages"][1]["content"],
                      wrapped(" Hello from the fake service. "));
        }
        // No events are processed in between, so transcribe_audio() must have made its speech
        // request by the time it returns.
        auto speech = server.requests(kSpeech);
        ASSERT_EQ(speech.size(), c.spoken ? 1u : 0u);
        if (c.spoken) {
            // Only the new text is spoken, rewritten where that applies; the "before" already in
            // the text area is not.
            EXPECT_EQ(speech[0].json["input"], c.spoken);
        }
        // Both lines are looked for as one string, so the reported decision and the branch taken
        // have to agree and follow each other directly.
        std::string expected_lines =
            std::string("auto_apply_ai: ") + (c.rewrite ? "True\napplying ai\n" : "False\noutputting without ai\n");
        EXPECT_NE(out.find(expected_lines), std::string::npos) << out;
        if (c.spoken) {
            // The space before the line end belongs to the message. In the second case it follows
            // the transcript's own trailing space, so two spaces are printed there.
            EXPECT_NE(out.find(std::string("Triggering auto play with: ") + c.spoken + " \n"), std::string::npos)
                << out;
        }
        EXPECT_NE(out.find("Transcription Complete: The audio has been transcribed and the text has been placed in the "
                           "input area.\n"),
                  std::string::npos);
    }
    EXPECT_TRUE(boxes->events().empty());
}

// The transcript goes in at the caret, a space between it and the draft where there is
// none, and one undo takes it out again.
TEST_F(TranscriptionTest, TheTranscriptGoesInAtTheCaretAndOneUndoTakesItOut) {
    // Nothing in the loop clears the server, so this one reply serves all the cases.
    server.set_default(kTranscribe, FakeOpenAIServer::transcription_reply(" transcript "));
    struct Case {
        const char* draft;
        int caret;  // -1: at the end
        // A space is added only on a side that lacks one. In "Hello world" at 5 the space after
        // the caret is already there and one is added in front; at 6 it is the other way round.
        // After a line break, in an empty area and at the end of the text none is added.
        const char* shown;
    } cases[] = {
        {"My draft: ", -1, "My draft: transcript"},
        {"My draft:", -1, "My draft: transcript"},
        {"Hello world", 5, "Hello transcript world"},
        {"Hello world", 6, "Hello transcript world"},
        {"", 0, "transcript"},
        {"line one\n", -1, "line one\ntranscript"},
    };
    auto* edit = widget<QPlainTextEdit>("text_input");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.draft) + " @" + std::to_string(c.caret));
        type(c.draft);
        QTextCursor caret = edit->textCursor();
        // The size counts bytes and a cursor position counts UTF-16 units. They agree because the
        // drafts are plain ASCII; a draft with other characters would need its QString length.
        caret.setPosition(c.caret < 0 ? static_cast<int>(std::string(c.draft).size()) : c.caret);
        edit->setTextCursor(caret);
        run_captured([&] { app->transcribe_audio("output.wav", false); });
        EXPECT_EQ(text(), c.shown);
        edit->undo();
        EXPECT_EQ(text(), c.draft);
        // Holds only if the transcript and its added space form a single undo step and type()
        // leaves no step of its own behind.
        EXPECT_FALSE(edit->document()->isUndoAvailable()) << "one undo took it all";
    }
}

TEST_F(TranscriptionTest, EmptyTranscriptKeepsTheDraftAndSpeaksNothing) {
    server.set_default(kTranscribe, FakeOpenAIServer::transcription_reply(""));
    type("before");
    std::string out = run_captured([&] { app->transcribe_audio("output.wav", true); });
    EXPECT_EQ(text(), "before");
    EXPECT_TRUE(server.requests(kSpeech).empty());
    // Auto play was asked for, so the empty text still reaches the speaking step, which answers
    // with this box and makes no request. The transcription itself counts as done and prints its
    // usual line.
    EXPECT_EQ(boxes->events(), (std::vector<DialogEvent>{{"info", "Error", "Please enter some text to synthesize."}}));
    EXPECT_NE(out.find("Transcription Complete"), std::string::npos);
}

TEST_F(TranscriptionTest, RefusedFileAndFailuresPrintOneLineAndChangeNothing) {
    // A recording with no samples: the service refuses it.
    test::write_file("output.wav", FakeOpenAIServer::pcm_wav(0, 16000));
    type("before");
    std::string out = run_captured([&] { app->transcribe_audio("output.wav", true); });
    // This is the entire output: the failure comes before the rewriting decision, so neither the
    // auto_apply_ai line nor "Transcription Complete" may appear.
    EXPECT_EQ(out,
              "Transcription error: An error occurred during transcription: Error code: 400 - Audio file is too "
              "short. Minimum audio length is 0.1 seconds.\n");
    EXPECT_EQ(text(), "before");

    // A failed rewrite: the transcript is shown nowhere, nothing is spoken.
    test::write_file("output.wav", FakeOpenAIServer::pcm_wav(16000, 16000));
    settings(R"({"chat_gpt_completion": true, "auto_apply_ai_to_recording": true})");
    // Queued for the chat path alone, so the transcription succeeds and the failure strikes
    // between it and the insertion.
    server.push(kChat, FakeOpenAIServer::error(401, "Incorrect API key provided: sk-tes***key.",
                                               "invalid_request_error", "invalid_api_key"));
    out = run_captured([&] { app->transcribe_audio("output.wav", true); });
    // The rewrite fails inside transcribe_audio(), so its error is reported under the
    // transcription's heading and does not reach the caller as an exception.
    EXPECT_NE(out.find("Transcription error: An error occurred during transcription: Error code: 401"),
              std::string::npos)
        << out;
    EXPECT_EQ(text(), "before");
    EXPECT_TRUE(server.requests(kSpeech).empty());

    // Settings that cannot be read are kept aside, and the transcript comes with the defaults.
    settings("{not json");
    out = run_captured([&] { app->transcribe_audio("output.wav", false); });
    // Damaged settings must not cost the user a recording. The unreadable text is kept unchanged
    // under the .damaged name.
    EXPECT_EQ(out.find("Transcription error"), std::string::npos) << out;
    EXPECT_NE(text().find("Hello from the fake service."), std::string::npos) << text();
    EXPECT_EQ(test::read_file("settings.json.damaged"), "{not json");
}

TEST_F(TranscriptionTest, SettingsWindowShowsTheDocumentAndSavesWithTheMergeRule) {
    // The window is modal, yet the call returns it at once, which lets the test work its controls
    // and click Save.
    QWidget* win = app->chat_gpt_settings();
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->windowTitle(), "ChatGPT Manipulation Settings");
    EXPECT_TRUE(win->isModal());
    auto* enabled = win->findChild<QCheckBox*>("chat_gpt_completion");
    auto* model = win->findChild<QComboBox*>("model");
    auto* tokens = win->findChild<QComboBox*>("max_tokens");
    auto* prompt = win->findChild<QPlainTextEdit*>("prompt");
    auto* auto_apply = win->findChild<QCheckBox*>("auto_apply_ai_to_recording");
    auto* save = win->findChild<QPushButton*>("save");
    // The controls are found by object name; a renamed one gives a null pointer, caught here
    // before it is used.
    ASSERT_TRUE(enabled && model && tokens && prompt && auto_apply && save);
    // No document yet: the defaults, and the document now exists.
    EXPECT_FALSE(enabled->isChecked());
    EXPECT_EQ(model->currentText(), "gpt-4o-mini");
    EXPECT_EQ(tokens->currentText(), "750");
    EXPECT_EQ(prompt->toPlainText(), "");
    EXPECT_FALSE(auto_apply->isChecked());
    QStringList offered;
    for (int i = 0; i < model->count(); ++i) offered << model->itemText(i);
    EXPECT_EQ(offered, (QStringList{"gpt-4o-mini", "gpt-4o", "gpt-4-turbo", "gpt-6-luna", "gpt-6.1-sol"}));
    QStringList token_choices;
    for (int i = 0; i < tokens->count(); ++i) token_choices << tokens->itemText(i);
    EXPECT_EQ(token_choices, (QStringList{"100", "250", "500", "750", "1000", "1250", "1500"}));
    // Taken after opening and before any change, to show later that a save leaves the hotkeys
    // alone.
    std::string before = test::read_file("settings.json");

    enabled->setChecked(true);
    // findText() matches the whole text by default, so this does not stop at "gpt-4o-mini", which
    // comes earlier in the list.
    model->setCurrentIndex(model->findText("gpt-4o"));
    // Blank lines and spaces at both ends are cut on saving, while the line break between the two
    // lines stays.
    prompt->setPlainText("\n\n  First line\nSecond line  \n\n");
    save->click();
    // A second save from the same window has to work like the first and must not add keys twice.
    save->click();
    EXPECT_EQ(boxes->events(),
              (std::vector<DialogEvent>{{"info", "Settings Updated", "Your settings have been saved successfully."},
                                        {"info", "Settings Updated", "Your settings have been saved successfully."}}));
    EXPECT_TRUE(win->isVisible()) << "the window stays open after a save";
    Settings saved = Settings::parse(test::read_file("settings.json"));
    // The order of keys is part of the check: those already in the document keep their places and
    // a new one, here max_tokens, goes to the end.
    std::vector<std::string> keys;
    for (auto it = saved.begin(); it != saved.end(); ++it) keys.push_back(it.key());
    // The primary device the fixture chose was kept before the window saved.
    EXPECT_EQ(keys, (std::vector<std::string>{"chat_gpt_completion", "model", "prompt", "auto_apply_ai_to_recording",
                                              "hotkeys", "primary_device", "max_tokens"}));
    EXPECT_EQ(saved["prompt"], "First line\nSecond line");
    EXPECT_EQ(saved["model"], "gpt-4o");
    // Stored as a number, though the control holds it as text.
    EXPECT_EQ(saved["max_tokens"], 750);
    EXPECT_EQ(saved["hotkeys"], Settings::parse(before)["hotkeys"]);
    win->close();
}

TEST_F(TranscriptionTest, TokenLimitAgreesInRequestConsoleAndWindow) {
    struct Case {
        // Raw JSON put into the document as it stands, so it can be a number, a quoted string or a
        // number too large for an integer.
        const char* stored;
        // Only a positive whole number counts. 4096 is used although the window does not offer it;
        // a negative, zero, a string, 1e3 (which JSON parsing yields as a floating-point value)
        // and the thirty-digit number all become 750.
        const char* limit;
    } cases[] = {{"4096", "4096"},    {"-5", "750"},  {"0", "750"},
                 {"\"lots\"", "750"}, {"1e3", "750"}, {"123456789012345678901234567890", "750"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        server.clear();
        settings(std::string(R"({"chat_gpt_completion": true, "max_tokens": )") + c.stored + "}");
        type("x");
        std::string out = run_captured([&] { app->apply_ai(); });
        EXPECT_NE(out.find(std::string("\nMax Tokens: ") + c.limit + "\n"), std::string::npos) << out;
        // dump() gives the JSON text, so a limit sent as a string would show its quotes and fail.
        EXPECT_EQ(server.requests(kChat).at(0).json["max_tokens"].dump(), c.limit);
        QWidget* win = app->chat_gpt_settings();
        // 4096 is not among the offered entries, so it cannot be read as a selected one;
        // menu_value() gives the value the control stands for in either case.
        EXPECT_EQ(vox::menu_value(win->findChild<QComboBox*>("max_tokens")).toStdString(), c.limit);
        win->close();
    }
}

TEST_F(TranscriptionTest, SettingsWindowKeepsValuesItDoesNotOffer) {
    settings(
        R"({"model": "o9-preview", "extra": [1], "max_tokens": 1500, "chat_gpt_completion": true, "prompt": "P"})");
    QWidget* win = app->chat_gpt_settings();
    auto* model = win->findChild<QComboBox*>("model");
    auto* tokens = win->findChild<QComboBox*>("max_tokens");
    // No entry is selected for a model outside the list; its name is carried by the placeholder,
    // and a save must take it from there.
    EXPECT_EQ(model->currentIndex(), -1);
    EXPECT_EQ(model->placeholderText(), "o9-preview");
    EXPECT_EQ(tokens->currentText(), "1500");
    {
        // Drawn like a chosen entry of the same text, not in the faint colour of a hint.
        QComboBox chosen;
        // Same palette, text and size, so that any difference in the pixels comes from how the
        // placeholder is drawn. RGB32 leaves transparency out of the comparison.
        chosen.setPalette(model->palette());
        chosen.addItem("o9-preview");
        chosen.resize(model->size());
        model->resize(model->size());
        auto pixels = [](QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); };
        EXPECT_EQ(pixels(model), pixels(&chosen));
    }
    // Saved without touching a control: the unlisted model, the unknown "extra" key and the order
    // all survive, and the one setting of this window that was missing is added at the end.
    win->findChild<QPushButton*>("save")->click();
    EXPECT_EQ(
        test::read_file("settings.json"),
        R"({"model": "o9-preview", "extra": [1], "max_tokens": 1500, "chat_gpt_completion": true, "prompt": "P", "auto_apply_ai_to_recording": false})");
    win->close();

    // A broken document: the window opens on the defaults, and the file is kept aside.
    settings("{broken");
    // Opening the window is enough to move the broken text aside; no save is needed.
    win = app->chat_gpt_settings();
    ASSERT_NE(win, nullptr);
    EXPECT_FALSE(win->findChild<QCheckBox*>("chat_gpt_completion")->isChecked());
    EXPECT_EQ(vox::menu_value(win->findChild<QComboBox*>("max_tokens")).toStdString(), "750");
    EXPECT_EQ(test::read_file("settings.json.damaged"), "{broken");
    win->close();
}
