// The VR chatbox over OSC, heard by a real OSC receiver on 127.0.0.1 (liblo's server
// thread): its window, the spoken texts in pages at a readable pace, the typing,
// a stop that drops the queue, and an address that cannot be reached.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "app/chatbox.h"
#include "app_fixture.h"
#include "osc_receiver.h"
#include "ui/quick_entry.h"

using namespace vox;
using namespace std::chrono_literals;
using vox::test::Heard;
using vox::test::OscReceiver;

namespace {

// Runs the application against a loopback OSC receiver and checks what its chatbox sends. A test
// puts an address into the preferences or saves it in the settings window, then types or speaks.
// The receiver's own thread collects the messages while the test thread runs the Qt event loop, so
// results are waited for and then compared in order. The tests without this fixture check paging,
// reading time, settings and failure notes directly, and the last one inspects the built program.
class ChatboxTest : public test::AppFixture {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // port nothing listens on.
        ASSERT_GT(osc.port(), 0) << "no OSC receiver";
        start();
        choose_devices("VirtualCable");
    }
    void use_chatbox(const std::string& host, int port) {
        // Goes straight into the preferences, past the settings window, so a test can also set a
        // host that is not well formed.
        app->preferences().merge(Settings{{kChatboxKey, chatbox_value({true, host, port})}});
    }
    // Speaks `text` as the Play button does and waits until the job is done.
    void speak(const std::string& text) {
        app->submit_text(text);
        // Only the speech job is awaited here. Pages of the text may still be queued for the
        // chatbox when this returns, so callers wait for the receiver separately.
        ASSERT_TRUE(test::process_events_until([&] { return !app->jobs_busy(); }, 30s));
    }
    bool heard_until(const std::function<bool()>& done) { return test::process_events_until(done, 30s); }
    QString status() const { return widget<QLabel>("status_label")->text(); }

    OscReceiver osc;
};

// Words of `n` characters and a space, to `length` characters.
std::string words(std::size_t length, std::size_t n = 9) {
    std::string text;
    // Stops once the length is reached, so the result can run past it: k words take 10k - 1
    // characters, and 300 gives 31 words or 309 characters. The letter changes from word to word,
    // which makes pages differ and a swapped page show up.
    for (std::size_t i = 0; text.size() < length; ++i)
        text += (text.empty() ? "" : " ") + std::string(n, static_cast<char>('a' + i % 26));
    return text;
}

}  // namespace

TEST(ChatboxPages, AtMostAPageEachCutAtWordEnds) {
    struct Case {
        std::string text;
        std::vector<std::string> pages;
    };
    // Fourteen words fill 139 characters and a fifteenth would make 149, over the 144 of a page.
    // The cut falls on the space at 139, which belongs to neither page; the next page starts at
    // 140, and the last one holds the 29 characters from 280.
    const std::string long_words = words(300);
    std::string u;
    for (int i = 0; i < 144; ++i) u += "\u00fc";  // 144 characters, 288 bytes
    const Case cases[] = {
        {"Hello there", {"Hello there"}},
        {u, {u}},
        {std::string(150, 'x'), {std::string(144, 'x'), std::string(6, 'x')}},  // a word longer than a page
        {long_words, {long_words.substr(0, 139), long_words.substr(140, 139), long_words.substr(280)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(chatbox_pages(c.text), c.pages);
    }
}

TEST(ChatboxPages, EachStaysLongEnoughToReadAndNoneLessThanTheLeastGap) {
    EXPECT_EQ(chatbox_page_time("Hi"), kChatboxLeastGap);
    EXPECT_EQ(chatbox_page_time(std::string(144, 'x')), std::chrono::milliseconds(144 * 1000 / kChatboxReadingPace));
    std::string u;
    for (int i = 0; i < 100; ++i) u += "\u00fc";
    // The text is 200 bytes long, so counting bytes would double the time.
    EXPECT_EQ(chatbox_page_time(u), std::chrono::milliseconds(100 * 1000 / kChatboxReadingPace)) << "by characters";
}

TEST(ChatboxSettingTest, AMissingOrWrongMemberReadsAsItsDefault) {
    struct Case {
        const char* json;
        ChatboxSetting setting;
    };
    // Members are judged one by one: in the fourth case the host of the wrong type and the port
    // above 65535 fall back, yet "on" stays true.
    const Case cases[] = {
        {R"({})", {false, "127.0.0.1", 9000}},
        {R"({"chatbox": {"on": true, "host": "192.168.1.20", "port": 9001}})", {true, "192.168.1.20", 9001}},
        {R"({"chatbox": {"on": "yes", "host": "", "port": 0}})", {false, "127.0.0.1", 9000}},
        {R"({"chatbox": {"on": true, "host": 5, "port": 70000}})", {true, "127.0.0.1", 9000}},
        {R"({"chatbox": true})", {false, "127.0.0.1", 9000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(setting_chatbox(Settings::parse(c.json)), c.setting);
    }
    const ChatboxSetting kept{true, "headset.local", 9002};
    EXPECT_EQ(setting_chatbox(Settings{{kChatboxKey, chatbox_value(kept)}}), kept);
}

TEST(ChatboxSettingTest, OnlyAnAddressOrAMachineNameIsLookedUp) {
    for (const char* host : {"127.0.0.1", "::1", "fe80::1", "headset.local", "quest-3", "my_pc"})
        EXPECT_TRUE(chatbox_host_well_formed(host)) << host;
    // A colon alone does not make an address: "x:y" is refused although "::1" passes.
    for (const char* host : {"", "bad host!", "a/b", "x:y", "http://127.0.0.1"})
        EXPECT_FALSE(chatbox_host_well_formed(host)) << host;
}

TEST_F(ChatboxTest, TheWindowSavesTheSettingAndTheSpokenTextIsShownWithTheTyping) {
    QAction* entry = nullptr;
    for (QAction* a : app->menubar->actions().first()->menu()->actions())
        if (a->text() == "Chatbox (OSC)\u2026") entry = a;
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    auto* win = app->findChild<QWidget*>("chatbox_settings");
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->windowTitle(), "Chatbox (OSC)");
    EXPECT_FALSE(win->findChild<QCheckBox*>("chatbox_on")->isChecked()) << "off at first";
    EXPECT_EQ(win->findChild<QLineEdit*>("chatbox_host")->text(), "127.0.0.1");
    EXPECT_EQ(win->findChild<QSpinBox*>("chatbox_port")->value(), 9000);

    type("typed while off");
    speak("Said while off");
    win->findChild<QCheckBox*>("chatbox_on")->setChecked(true);
    win->findChild<QSpinBox*>("chatbox_port")->setValue(osc.port());
    win->findChild<QPushButton*>("save")->click();
    // Both sides are parsed, so spacing in the file does not matter.
    EXPECT_EQ(Settings::parse(test::read_file("settings.json"))["chatbox"],
              Settings::parse(R"({"on": true, "host": "127.0.0.1", "port": )" + std::to_string(osc.port()) + "}"));
    win->close();
    EXPECT_EQ(app->chatbox_setting(), (ChatboxSetting{true, "127.0.0.1", osc.port()}));

    // Typing is told once as it starts and once as it ends, whatever is typed between.
    type("");
    type("H");
    type("He");
    type("Hello");
    ASSERT_TRUE(heard_until([&] { return osc.typing().size() == 1; }));
    speak("Hello there");
    ASSERT_TRUE(heard_until([&] { return !osc.inputs().empty(); }));
    const std::vector<Heard> heard = osc.messages();
    ASSERT_EQ(heard.size(), 3u) << "nothing of the speech and the typing while it was off";
    EXPECT_EQ(heard[0].path + " " + heard[0].types, "/chatbox/typing T");
    EXPECT_EQ(heard[1].path + " " + heard[1].types, "/chatbox/typing F") << "the typing ends before the text";
    EXPECT_EQ(heard[2].path, "/chatbox/input");
    EXPECT_EQ(heard[2].types, "sTF") << "shown at once, without the notification sound";
    EXPECT_EQ(heard[2].args, (std::vector<std::string>{"s:Hello there", "T", "F"}));

    // The text area still holds text: the next change is typing again, and clearing it ends it.
    type("Hello again");
    // The count runs from the start of the test: T and F came before the speech, and this T is the
    // third.
    ASSERT_TRUE(heard_until([&] { return osc.typing().size() == 3; }));
    type("");
    ASSERT_TRUE(heard_until([&] { return osc.typing().size() == 4; }));
    EXPECT_EQ(osc.typing(), (std::vector<std::string>{"T", "F", "T", "F"}));
}

TEST_F(ChatboxTest, TheQuickEntrysTypingIsToldToo) {
    use_chatbox("127.0.0.1", osc.port());
    auto* quick = static_cast<QuickEntry*>(app->open_quick_entry());
    QTest::keyClicks(quick->line(), "Hi");
    ASSERT_TRUE(heard_until([&] { return osc.typing().size() == 1; }));
    QTest::keyClick(quick->line(), Qt::Key_Backspace);
    // The first Backspace leaves "H", which is still typing; only the second empties the line and
    // ends it.
    QTest::keyClick(quick->line(), Qt::Key_Backspace);
    ASSERT_TRUE(heard_until([&] { return osc.typing().size() == 2; }));
    EXPECT_EQ(osc.typing(), (std::vector<std::string>{"T", "F"}));
}

TEST_F(ChatboxTest, ALongTextIsShownInPagesAtAPaceTheChatboxTakes) {
    use_chatbox("127.0.0.1", osc.port());
    const std::string text = words(300);
    speak(text);
    speak("And a short one.");
    // Three pages of the long text and one of the short text, which was queued behind them.
    ASSERT_TRUE(heard_until([&] { return osc.inputs().size() == 4; }));
    const std::vector<Heard> heard = osc.on("/chatbox/input");
    std::vector<std::string> expected = chatbox_pages(text);
    ASSERT_EQ(expected.size(), 3u);
    expected.push_back("And a short one.");
    EXPECT_EQ(osc.inputs(), expected) << "in order";
    for (std::size_t i = 1; i < heard.size(); ++i) {
        SCOPED_TRACE(i);
        const auto gap = heard[i].at - heard[i - 1].at;
        EXPECT_GE(gap, 1400ms);
        // A full page stays several seconds, long enough to be read (loosely: the figure is in docs/benchmarks.md).
        if (expected[i - 1].size() > 100) {
            // The gap depends on the page before it: the two pages of 139 characters must each
            // stay this long, while the third, with 29, need only meet the lower bound above.
            EXPECT_GE(gap, 5s);
        }
    }
}

TEST_F(ChatboxTest, AStopDropsThePagesNotYetShown) {
    use_chatbox("127.0.0.1", osc.port());
    const std::string text = words(300);
    speak(text);
    ASSERT_TRUE(heard_until([&] { return osc.inputs().size() == 1; }));
    // The first page has just arrived and is still in its reading time, so the other two are
    // waiting when the stop comes.
    app->stop_speaking();
    speak("After the stop.");
    ASSERT_TRUE(heard_until([&] { return osc.inputs().size() == 2; }));
    EXPECT_EQ(osc.inputs(), (std::vector<std::string>{chatbox_pages(text)[0], "After the stop."}));
}

TEST_F(ChatboxTest, AnAddressThatCannotBeReachedIsToldInTheStatusLineAndTheSpeechGoesOn) {
    use_chatbox("bad host!", 9000);
    speak("Still spoken");
    // Exactly one request: the failing chatbox neither prevents the speech nor causes it to be
    // asked for again.
    EXPECT_EQ(server.requests("/v1/audio/speech").size(), 1u);
    EXPECT_FALSE(audio->received("VirtualCable").empty()) << "the speech was heard";
    const QString why = "The chatbox at bad host!:9000 cannot be reached: the address cannot be resolved";
    ASSERT_TRUE(test::process_events_until([&] { return status().contains(why); }, 30s)) << status().toStdString();
    EXPECT_TRUE(boxes->events().empty());

    // A good address takes over.
    use_chatbox("127.0.0.1", osc.port());
    speak("Heard at last");
    ASSERT_TRUE(heard_until([&] { return !osc.inputs().empty(); }));
    // The text spoken while the address was bad is not sent later to the good one.
    EXPECT_EQ(osc.inputs(), std::vector<std::string>{"Heard at last"});
}

TEST(ChatboxFailure, AFailingAddressIsToldOnceForAllItsMessages) {
    test::qt_app();
    std::mutex mutex;
    std::vector<std::string> notes;
    // The callback refers to the mutex and the notes, so both are declared before the box and
    // outlive it.
    Chatbox box([&](const std::string& note) {
        std::lock_guard lock(mutex);
        notes.push_back(note);
    });
    box.set({true, "bad host!", 9000});
    box.typing(true);
    // 159 characters, cut into 139 and 19. With the typing before them, several messages fail for
    // a single note.
    box.show(words(150));  // two pages
    ASSERT_TRUE(test::process_events_until([&] { return !box.busy(); }, 30s));
    // Locked only after the wait, since a callback needing the mutex could not finish while the
    // test held it.
    std::lock_guard lock(mutex);
    EXPECT_EQ(notes, std::vector<std::string>{
                         "The chatbox at bad host!:9000 cannot be reached: the address cannot be resolved"});
}

TEST(ChatboxProgram, TheProgramDoesNotLinkLiblo) {
    FILE* p = ::popen(("readelf -d '" + std::string(VOXTELLE_BINARY) + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string dynamic;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) dynamic.append(buf, n);
    ASSERT_EQ(::pclose(p), 0);
    // Makes sure readelf really listed needed libraries; with empty output the next check would
    // pass without proving anything.
    ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("liblo"), std::string::npos) << "loaded at the chatbox's first send instead";
}
