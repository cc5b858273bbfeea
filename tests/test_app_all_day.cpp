// Talking all day: the pronunciations window and what the voice is sent, Enter
// Speaks, Clear After Speaking, and Close to Tray on a desktop without a tray.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTest>
#include <chrono>
#include <filesystem>

#include "app_fixture.h"
#include "storage/json_text.h"
#include "ui/pronunciations_window.h"

namespace fs = std::filesystem;
using namespace vox;
using namespace std::chrono_literals;

namespace {

// Follows the app through the habits of someone who talks through it all day, with a fake server
// taking the speech requests. Tests change a setting or a table, put text in the text area, submit
// it by call or by key, and then compare three things: the inputs the server received, the text
// left in the area, and the files on disk. Speech started by a key or a preset runs as a job, so
// wait_for_jobs has to come before the requests are read.
class AllDayTest : public test::AppFixture {
protected:
    QMenu* settings_menu() const { return app->menubar->actions().first()->menu(); }
    // A missing entry is recorded as a failure without stopping the test, and null comes back, so
    // a caller has to check the result before using it.
    static QAction* entry(const QMenu* menu, const QString& text) {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        ADD_FAILURE() << "no entry " << text.toStdString();
        return nullptr;
    }
    std::vector<std::string> sent() const {
        std::vector<std::string> inputs;
        // A request without an input adds an empty string, so it still shows up in a comparison of
        // the whole list.
        for (const auto& r : server.requests("/v1/audio/speech")) inputs.push_back(r.json.value("input", ""));
        return inputs;
    }
    void wait_for_jobs() {
        // The wait keeps the event loop running. When it times out, the assertion leaves only this
        // helper and the calling test goes on.
        ASSERT_TRUE(test::process_events_until([&] { return !app->jobs_busy(); }, 10s));
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        widget<QPlainTextEdit>("text_input")->setFocus();
        QTest::keyClick(widget<QPlainTextEdit>("text_input"), key, modifiers);
    }
    // Parsed anew at each call, so a check right after a toggle sees what has really been written.
    Settings settings_on_disk() const { return parse_json_text(test::read_file("settings.json")); }
};

}  // namespace

TEST_F(AllDayTest, NewSettingsEntriesAreGroupedAndOffAtFirst) {
    start();
    QMenu* settings = settings_menu();
    QList<QAction*> entries = settings->actions();
    // Separators are actions too and would shift the positions counted from the end below.
    entries.removeIf([](const QAction* a) { return a->isSeparator(); });
    ASSERT_GE(entries.size(), 7);
    EXPECT_EQ(entries[entries.size() - 7]->text(), "Pronunciations\u2026");
    EXPECT_EQ(entries[entries.size() - 6]->text(), "Abbreviations\u2026");
    EXPECT_EQ(entries[entries.size() - 5]->text(), "Captions\u2026");
    EXPECT_EQ(entries[entries.size() - 4]->text(), "Speak In\u2026");
    EXPECT_EQ(entries[entries.size() - 3]->text(), "Chatbox (OSC)\u2026");
    QMenu* typing = entries[entries.size() - 2]->menu();
    ASSERT_TRUE(typing);
    EXPECT_EQ(typing->title(), "Typing");
    for (const char* check : {"Enter Speaks", "Clear After Speaking", "Speak Each Sentence as I Finish It"}) {
        QAction* a = entry(typing, check);
        ASSERT_TRUE(a);
        EXPECT_TRUE(a->isCheckable());
        EXPECT_FALSE(a->isChecked()) << check;
    }
    for (const QAction* a : entries) EXPECT_NE(a->text(), "Close to Tray") << "offered only where there is a tray";
    EXPECT_EQ(entries.last()->text(), "Reset Settings\u2026");
    // Off is the absence of the key: a default is not written out until the user changes it.
    for (const char* key : {"enter_speaks", "clear_after_speaking", "close_to_tray", "speak_each_sentence"})
        EXPECT_FALSE(settings_on_disk().contains(key)) << key;

    entry(typing, "Enter Speaks")->trigger();
    // A toggle is stored at once, with no separate save.
    EXPECT_EQ(settings_on_disk()["enter_speaks"], true);
    EXPECT_TRUE(entry(typing, "Enter Speaks")->isChecked());
}

TEST_F(AllDayTest, APronunciationChangesWhatIsSentNotTheTextArea) {
    start();
    choose_devices("VirtualCable");
    auto* win = app->pronunciations();
    ASSERT_TRUE(win);
    auto* table = win->findChild<QTableWidget*>("pronunciation_table");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->accessibleName(), "Pronunciations");
    auto* add = win->findChild<QPushButton*>("add_pronunciation");
    auto* remove = win->findChild<QPushButton*>("remove_pronunciation");
    ASSERT_TRUE(add && remove);
    EXPECT_EQ(add->accessibleName(), "Add Pronunciation");
    EXPECT_EQ(remove->accessibleName(), "Remove Pronunciation");
    add->click();
    add->click();
    ASSERT_EQ(table->rowCount(), 2);
    table->setCurrentItem(nullptr);  // the editor the new row opened goes, as a click elsewhere does
    table->item(0, 0)->setText("SQL");
    table->item(0, 1)->setText("sequel");
    table->item(1, 0)->setText("gone");
    // Remove acts on the row of the current cell, so "gone" must be current before the click; the
    // saved file then holds the SQL row alone.
    table->setCurrentCell(1, 0);
    remove->click();
    win->findChild<QPushButton*>("save")->click();
    win->close();
    EXPECT_EQ(Pronunciations::read("pronunciations.jsonl").entries(), (std::vector<Pronunciation>{{"SQL", "sequel"}}));

    // Typed in small letters against an entry in capitals, so the match must ignore case.
    type("Run the sql query");
    app->submit_text();
    // No wait stands before this check: submit_text has to have sent the request by the time it
    // returns.
    EXPECT_EQ(sent(), std::vector<std::string>{"Run the sequel query"});
    EXPECT_EQ(text(), "Run the sql query");
    // The phrase is kept under what was sent.
    ASSERT_EQ(kept_phrases().size(), 1u);
    // The cache file is found by model, voice and text together, so asking with the text as typed
    // would name a different phrase.
    EXPECT_EQ(kept_phrases()[0], PhraseCache(dir.path() / "cache" / "voxtelle")
                                     .file_of({app->speech_model(), app->voice_var.get(), "Run the sequel query"}));
    EXPECT_TRUE(boxes->events().empty());

    // A preset spoken goes the same way; the window shows the saved table when opened again.
    app->play_preset("SQL rocks");
    wait_for_jobs();
    EXPECT_EQ(sent().back(), "sequel rocks");
    auto* again = app->pronunciations()->findChild<QTableWidget*>("pronunciation_table");
    ASSERT_EQ(again->rowCount(), 1);
    EXPECT_EQ(again->item(0, 1)->text(), "sequel");
}

TEST_F(AllDayTest, EnterSpeaksOnlyWhenTurnedOn) {
    start();
    choose_devices("VirtualCable");
    type("Hello");
    // Without this the new line could land before or inside "Hello" and the comparison would fail.
    widget<QPlainTextEdit>("text_input")->moveCursor(QTextCursor::End);
    press(Qt::Key_Return);
    wait_for_jobs();
    EXPECT_EQ(text(), "Hello\n") << "off, Enter makes a new line";
    EXPECT_TRUE(sent().empty());

    app->toggle_enter_speaks();
    type("Hello");
    widget<QPlainTextEdit>("text_input")->moveCursor(QTextCursor::End);
    // With the setting on, Shift+Enter is the way left to start a new line, and it must send
    // nothing.
    press(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(text(), "Hello\n");
    widget<QPlainTextEdit>("text_input")->insertPlainText("there");
    // The keypad's Enter is a different key to Qt than Return and carries a modifier of its own,
    // yet it must count as a plain Enter.
    press(Qt::Key_Enter, Qt::KeypadModifier);
    wait_for_jobs();
    // One request with both lines: the whole text area is spoken, and Shift+Enter before it sent
    // nothing.
    EXPECT_EQ(sent(), std::vector<std::string>{"Hello\nthere"});
    EXPECT_EQ(text(), "Hello\nthere") << "Clear After Speaking is off";
}

TEST_F(AllDayTest, ClearAfterSpeakingEmptiesTheTextAreaOnceItPlays) {
    start();
    choose_devices("VirtualCable");
    app->toggle_clear_after_speaking();
    EXPECT_EQ(settings_on_disk()["clear_after_speaking"], true);

    // A failed request leaves the text for another try.
    server.push("/v1/audio/speech", test::FakeOpenAIServer::error(400, "Invalid input.", "invalid_request_error"));
    type("First try");
    app->submit_text();
    // The condition never holds, so this is a plain wait of 200 ms with the event loop running,
    // long enough for a wrong clearing to show itself.
    test::process_events_until([] { return false; }, 200ms);
    EXPECT_EQ(text(), "First try");
    ASSERT_EQ(boxes->events().size(), 1u);

    // The error was queued for one request, so the same text goes through this time and the area
    // empties.
    app->submit_text();
    ASSERT_TRUE(test::process_events_until([&] { return text().empty(); }, 10s));
    EXPECT_FALSE(audio->received("VirtualCable").empty());

    // Text typed while the speech was fetched stays.
    app->submit_text("Something else");
    // The area now holds other words than those being spoken, so the clearing that follows the
    // speech must leave them alone.
    type("Typed meanwhile");
    test::process_events_until([] { return false; }, 200ms);
    EXPECT_EQ(text(), "Typed meanwhile");
}

TEST_F(AllDayTest, WithoutATrayClosingEndsTheProgramEvenWithCloseToTray) {
    start();
    // The rest holds only on a desktop without a tray, so this is checked first.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_EQ(app->tray(), nullptr);
    app->toggle_close_to_tray();
    EXPECT_EQ(settings_on_disk()["close_to_tray"], true);
    // close() gives true when the window accepted the closing instead of just hiding. Together
    // with quitOnLastWindowClosed that ends the program.
    EXPECT_TRUE(app->close());
    EXPECT_FALSE(app->isVisible());
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
}
