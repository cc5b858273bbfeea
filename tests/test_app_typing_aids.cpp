// Typing aids in the window: abbreviations expanded in the text area and the quick
// entry's line and given back by Backspace, the Abbreviations window and a damaged
// file, and Speak Each Sentence as I Finish It against the local stand-in.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <chrono>
#include <filesystem>

#include "app_fixture.h"
#include "storage/abbreviations.h"
#include "storage/json_text.h"
#include "ui/quick_entry.h"

namespace fs = std::filesystem;
using namespace vox;
using namespace std::chrono_literals;

namespace {

class TypingAidsTest : public test::AppFixture {
protected:
    // Types `keys` into the field as key presses; "\b" is a Backspace.
    static void type_keys(QWidget* field, const std::string& keys) {
        field->setFocus();
        for (const char c : keys) {
            if (c == '\b')
                QTest::keyClick(field, Qt::Key_Backspace);
            else
                QTest::keyClicks(field, QString(QChar(c)));
        }
    }
    QPlainTextEdit* area() const { return widget<QPlainTextEdit>("text_input"); }
    std::vector<std::string> sent() const {
        std::vector<std::string> inputs;
        for (const auto& r : server.requests("/v1/audio/speech")) inputs.push_back(r.json.value("input", ""));
        return inputs;
    }
    void wait_for_jobs() {
        ASSERT_TRUE(test::process_events_until([&] { return !app->jobs_busy(); }, 30s));
    }
};

}  // namespace

TEST_F(TypingAidsTest, AbbreviationsExpandInBothFieldsAndOneBackspaceGivesThemBack) {
    start();
    struct Case {
        const char* keys;
        const char* shown;
    };
    const Case cases[] = {
        {"brb ", "be right back "},
        {"ok brb, then", "ok be right back, then"},
        {"Done. Brb!", "Done. Be right back!"},
        {"IDK?", "I DON'T KNOW?"},
        {"xbrb brbx ", "xbrb brbx "},
        {"brb \b", "brb "},
        {"brb \b\b", "brb"},
        {"brb.\bx", "brb.x"},
        {"brb x\b", "be right back "},
        {"brb  \b", "be right back "},
    };
    auto* quick = static_cast<QuickEntry*>(app->open_quick_entry());
    QLineEdit* line = quick->line();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        area()->clear();
        type_keys(area(), c.keys);
        EXPECT_EQ(text(), c.shown);
        line->clear();
        type_keys(line, c.keys);
        EXPECT_EQ(line->text().toStdString(), c.shown) << "in the quick entry";
    }
    // Ctrl+Z takes the expansion back as one step, leaving the abbreviation.
    area()->clear();
    type_keys(area(), "ty ");
    QTest::keyClick(area(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(text(), "ty");
    EXPECT_TRUE(boxes->events().empty());
}

TEST_F(TypingAidsTest, TheWindowSavesItsRowsAndADamagedFileIsKeptAside) {
    start();
    const fs::path file = abbreviations_file_path();
    test::write_file(file, "[{\"abbreviation\": \"brb\",");
    type_keys(area(), "brb ");
    EXPECT_EQ(text(), "be right back ") << "the starter list in use";
    EXPECT_EQ(test::read_file(fs::path(file) += ".damaged"), "[{\"abbreviation\": \"brb\",");
    EXPECT_EQ(Abbreviations::read(file).entries(), Abbreviations::starter().entries()) << "a fresh file";
    ASSERT_TRUE(test::process_events_until(
        [&] { return widget<QLabel>("status_label")->text().contains("abbreviations.json.damaged"); }, 20s));

    QWidget* win = app->abbreviations();
    auto* table = win->findChild<QTableWidget*>("abbreviation_table");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->accessibleName(), "Abbreviations");
    ASSERT_EQ(table->rowCount(), static_cast<int>(Abbreviations::starter().entries().size()));
    EXPECT_EQ(table->item(0, 0)->text(), "brb");
    auto* add = win->findChild<QPushButton*>("add_abbreviation");
    auto* remove = win->findChild<QPushButton*>("remove_abbreviation");
    ASSERT_TRUE(add && remove);
    EXPECT_EQ(add->accessibleName(), "Add Abbreviation");
    EXPECT_EQ(remove->accessibleName(), "Remove Abbreviation");
    while (table->rowCount() > 2) {
        table->setCurrentCell(2, 0);
        remove->click();
    }
    add->click();
    table->setCurrentItem(nullptr);  // the editor the new row opened goes, as a click elsewhere does
    table->item(0, 1)->setText("back in a minute");
    table->item(2, 0)->setText("hbu");
    table->item(2, 1)->setText("how about you");
    table->setCurrentCell(1, 0);  // btw
    remove->click();
    win->findChild<QPushButton*>("save")->click();
    win->close();
    EXPECT_EQ(Abbreviations::read(file).entries(),
              (std::vector<Abbreviation>{{"brb", "back in a minute"}, {"hbu", "how about you"}}));

    area()->clear();
    type_keys(area(), "brb hbu? btw ");
    EXPECT_EQ(text(), "back in a minute how about you? btw ");
    auto* again = app->abbreviations()->findChild<QTableWidget*>("abbreviation_table");
    ASSERT_EQ(again->rowCount(), 2);
    EXPECT_EQ(again->item(1, 1)->text(), "how about you");
}

TEST_F(TypingAidsTest, AFileThatCannotBeReadIsSaidAndTheStarterListIsInUse) {
    start();
    fs::create_directories(abbreviations_file_path());  // a folder where the file should be
    type_keys(area(), "brb ");
    EXPECT_EQ(text(), "be right back ");
    ASSERT_TRUE(test::process_events_until(
        [&] { return widget<QLabel>("status_label")->text().contains("The abbreviations could not be read"); }, 20s));
    EXPECT_TRUE(boxes->events().empty());
}

TEST_F(TypingAidsTest, EachSentenceIsSpokenInOrderAsItEndsAndEnterSpeaksTheRest) {
    start();
    choose_devices("VirtualCable");
    app->toggle_enter_speaks();
    app->toggle_keep_spoken_phrases();  // a phrase said again is asked for again
    type_keys(area(), "Off at first. ");
    wait_for_jobs();
    EXPECT_TRUE(sent().empty()) << "off at first";

    app->toggle_speak_each_sentence();
    EXPECT_EQ(parse_json_text(test::read_file("settings.json"))["speak_each_sentence"], true);
    area()->clear();
    // Behind a speech asked for before.
    server.push("/v1/audio/speech", test::FakeOpenAIServer::speech_arriving(0.5));
    app->queue_job("before", [this] { app->submit_text_helper("Before"); });
    type_keys(area(), "One. Mr. Two! \"Three?\" Four");
    EXPECT_EQ(text(), "One. Mr. Two! \"Three?\" Four") << "the text area keeps what was typed";
    QTest::keyClick(area(), Qt::Key_Return);
    wait_for_jobs();
    EXPECT_EQ(sent(), (std::vector<std::string>{"Before", "One.", "Mr. Two!", "\"Three?\"", "Four"}));
    EXPECT_EQ(text(), "One. Mr. Two! \"Three?\" Four");

    // All of it spoken, Enter says nothing again; an edit of a spoken sentence is not
    // spoken, nor a sentence without a word.
    QTest::keyClick(area(), Qt::Key_Return);
    QTextCursor caret = area()->textCursor();
    caret.setPosition(3);
    area()->setTextCursor(caret);
    type_keys(area(), "e. ");
    area()->moveCursor(QTextCursor::End);
    type_keys(area(), ". Five. ");
    wait_for_jobs();
    EXPECT_EQ(sent(), (std::vector<std::string>{"Before", "One.", "Mr. Two!", "\"Three?\"", "Four", "Five."}));

    // A text put in place of it all is spoken whole: one typed over a selection, a history entry.
    area()->selectAll();
    type_keys(area(), "Six");
    QTest::keyClick(area(), Qt::Key_Return);
    wait_for_jobs();
    area()->clear();
    QTest::keyClick(area(), Qt::Key_Up);
    ASSERT_EQ(text(), "Six");
    QTest::keyClick(area(), Qt::Key_Return);
    wait_for_jobs();
    EXPECT_EQ(sent(),
              (std::vector<std::string>{"Before", "One.", "Mr. Two!", "\"Three?\"", "Four", "Five.", "Six", "Six"}));

    // With Clear After Speaking, Enter on a text all spoken empties the area for the next.
    app->toggle_clear_after_speaking();
    area()->moveCursor(QTextCursor::End);
    type_keys(area(), " Seven. ");
    QTest::keyClick(area(), Qt::Key_Return);
    EXPECT_EQ(text(), "");
    wait_for_jobs();
    EXPECT_EQ(sent().back(), "Seven.");
}

TEST_F(TypingAidsTest, StopDropsTheSentencesWaiting) {
    start();
    choose_devices("VirtualCable");
    app->toggle_speak_each_sentence();
    test::FakeOpenAIServer::Reply hang;
    hang.hang = true;
    server.push("/v1/audio/speech", hang);
    type_keys(area(), "First. Second. Third. ");
    ASSERT_TRUE(test::process_events_until([&] { return !sent().empty(); }, 30s));
    app->stop_speaking();
    wait_for_jobs();
    type_keys(area(), "Fourth. ");
    wait_for_jobs();
    EXPECT_EQ(sent(), (std::vector<std::string>{"First.", "Fourth."}));
}
