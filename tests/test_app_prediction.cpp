// Word prediction in the window, with the real English and Spanish databases: the
// chips under the text area and the quick entry's line and their keys, the space a
// chosen word leaves, learning from a spoken phrase, the language setting, a damaged
// user model, a missing database, and sentences from initials against the stand-in.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <fstream>

#include "app/preferences.h"
#include "app_fixture.h"
#include "common/platform.h"
#include "storage/settings_store.h"
#include "ui/suggestion_row.h"

namespace vox::test {
namespace {

using namespace std::chrono_literals;

class PredictionTest : public AppFixture {
protected:
    QPlainTextEdit* area() const { return widget<QPlainTextEdit>("text_input"); }
    QStringList chips() const { return app->text_area_suggestions()->words(); }
    std::string status() const { return widget<QLabel>("status_label")->text().toStdString(); }
    // Waits for chips that satisfy `ok`.
    bool wait_for_chips(const std::function<bool(const QStringList&)>& ok, SuggestionRow* row = nullptr) {
        row = row ? row : app->text_area_suggestions();
        return process_events_until([&] { return ok(row->words()); }, 30s);
    }
    static bool any(const QStringList& words) { return !words.isEmpty(); }
    // The text put in at once but for its last character, which is typed: one text to
    // suggest for, whatever the prediction thread's pace (a word offered and passed over
    // while typing is not offered again).
    void put(const std::string& text) {
        area()->setFocus();
        area()->setPlainText(QString::fromStdString(text.substr(0, text.size() - 1)));
        area()->moveCursor(QTextCursor::End);
        QTest::keyClick(area(), text.back());
    }
};

TEST_F(PredictionTest, ChipsComeAsTypedAndTheirKeysPutTheWordInPlace) {
    start();
    put("I wat");
    ASSERT_TRUE(wait_for_chips([](const QStringList& w) { return w.contains("watched"); }))
        << chips().join(",").toStdString();
    const int at = static_cast<int>(chips().indexOf("watched"));
    auto* chip = widget<QToolButton>(("suggestions_" + std::to_string(at + 1)).c_str());
    EXPECT_EQ(chip->accessibleName().toStdString(), "Suggestion " + std::to_string(at + 1) + ": watched");
    EXPECT_TRUE(chip->text().contains("Ctrl+" + QString::number(at + 1)));

    // A keyboard sends the Ctrl on its own first: it asks for no suggestions (the same text asked
    // for again would offer again the words passed over while it was typed), and the chips stay.
    const QStringList shown = chips();
    QSignalSpy asked(app->text_area_suggestions(), &SuggestionRow::text_changed);
    QTest::keyPress(area(), Qt::Key_Control, Qt::ControlModifier);
    process_events_until([] { return false; }, 100ms);  // a key's asking comes once the key is done
    EXPECT_EQ(asked.count(), 0);
    EXPECT_EQ(chips(), shown);
    QTest::keyClick(area(), static_cast<Qt::Key>(Qt::Key_1 + at), Qt::ControlModifier);
    QTest::keyRelease(area(), Qt::Key_Control);
    EXPECT_EQ(text(), "I watched ");
    // The mark takes the space's place and the space follows it, once.
    QTest::keyClicks(area(), ". ");
    EXPECT_EQ(text(), "I watched. ");
    // After a sentence's end the next words come capitalised.
    ASSERT_TRUE(wait_for_chips([](const QStringList& w) { return any(w) && w.front()[0].isUpper(); }));

    // A click chooses as the key does.
    put("I watched. Thank y");
    ASSERT_TRUE(wait_for_chips([](const QStringList& w) { return w.contains("you"); }));
    widget<QToolButton>(("suggestions_" + std::to_string(chips().indexOf("you") + 1)).c_str())->click();
    EXPECT_EQ(text(), "I watched. Thank you ");
}

TEST_F(PredictionTest, TheQuickEntryHasItsOwnRow) {
    start();
    auto* entry = app->open_quick_entry();
    auto* line = entry->findChild<QLineEdit*>("quick_entry_line");
    SuggestionRow* row = app->quick_entry_suggestions();
    ASSERT_NE(row, nullptr);
    line->setText("Thank ");
    QTest::keyClick(line, 'y');
    ASSERT_TRUE(wait_for_chips([](const QStringList& w) { return w.contains("you"); }, row));
    QTest::keyClick(line, static_cast<Qt::Key>(Qt::Key_1 + row->words().indexOf("you")), Qt::ControlModifier);
    EXPECT_EQ(line->text().toStdString(), "Thank you ");
    // The Shift of the "!" on its own first, as a keyboard sends it.
    QTest::keyPress(line, Qt::Key_Shift, Qt::ShiftModifier);
    QTest::keyClick(line, '!', Qt::ShiftModifier);
    QTest::keyRelease(line, Qt::Key_Shift);
    EXPECT_EQ(line->text().toStdString(), "Thank you! ");
}

TEST_F(PredictionTest, AnExpandedAbbreviationBringsTheNextWordsInBothFields) {
    start();
    auto* line = app->open_quick_entry()->findChild<QLineEdit*>("quick_entry_line");
    // The key that expands goes no further than the expansion, yet the next words come.
    for (const char* key : {" ", ","}) {
        SCOPED_TRACE(key);
        area()->setFocus();
        area()->setPlainText("Ok ty");
        area()->moveCursor(QTextCursor::End);
        QTest::keyClicks(area(), key);
        EXPECT_EQ(text(), std::string("Ok thank you") + key);
        EXPECT_TRUE(wait_for_chips(any)) << "in the text area";
        line->setText("Ok ty");
        QTest::keyClicks(line, key);
        EXPECT_EQ(line->text().toStdString(), std::string("Ok thank you") + key);
        EXPECT_TRUE(wait_for_chips(any, app->quick_entry_suggestions())) << "in the quick entry";
    }
}

TEST_F(PredictionTest, ASpokenPhraseIsLearntAndKept) {
    start();
    choose_devices("VirtualCable");
    app->submit_text_helper("Please bring the xylophone tomorrow");
    put("Please bring the x");
    ASSERT_TRUE(wait_for_chips([](const QStringList& w) { return any(w) && w.front() == "xylophone"; }))
        << chips().join(",").toStdString();
    EXPECT_TRUE(std::filesystem::exists(settings_file_path("prediction_en.db")));
}

TEST_F(PredictionTest, TheLanguageSettingChoosesTheDatabase) {
    start();
    put("qu");
    ASSERT_TRUE(wait_for_chips([](const QStringList& w) { return w.contains("quite"); }));
    app->set_prediction_language("es");
    EXPECT_EQ(load_settings()[kPredictionLanguageKey], "es");
    put("que");
    EXPECT_TRUE(wait_for_chips([](const QStringList& w) {
        return w.contains("querer") || w.contains("quedar") || w.contains("queda") || w.contains("quería");
    })) << chips().join(",").toStdString();
    EXPECT_FALSE(chips().contains("queen"));
}

TEST_F(PredictionTest, ADamagedUserModelIsKeptAsideAndAFreshOneStarts) {
    { std::ofstream("prediction_en.db") << "not a database at all"; }
    start();
    put("Thank y");
    ASSERT_TRUE(wait_for_chips([](const QStringList& w) { return w.contains("you"); }));
    EXPECT_NE(status().find("kept aside as prediction_en.db.damaged"), std::string::npos) << status();
    EXPECT_EQ(read_whole_file("prediction_en.db.damaged"), "not a database at all");
}

TEST_F(PredictionTest, WithoutADatabasePredictionIsOffAndTypingGoesOn) {
    ::setenv("VOXTELLE_PREDICTION_DATA", (dir.path() / "none").c_str(), 1);
    start();
    QTest::keyClicks(area(), "Hello the");
    ASSERT_TRUE(process_events_until([&] { return status().find("Word prediction is off") != std::string::npos; }, 30s))
        << status();
    EXPECT_NE(status().find("no English database is installed"), std::string::npos);
    EXPECT_EQ(text(), "Hello the");
    EXPECT_TRUE(chips().isEmpty());
    ::unsetenv("VOXTELLE_PREDICTION_DATA");
}

TEST_F(PredictionTest, OffInTheSettingsNoRowAndNoPresage) {
    start();
    app->toggle_word_prediction();
    EXPECT_FALSE(load_settings()[kWordPredictionKey].get<bool>());
    EXPECT_FALSE(app->text_area_suggestions()->isVisibleTo(app.get()));
    QTest::keyClicks(area(), "Thank y");
    process_events_until([] { return false; }, 300ms);
    EXPECT_TRUE(chips().isEmpty());
}

class InitialsTest : public PredictionTest {
protected:
    void ask(const char* initials) {
        area()->setFocus();
        QTest::keyClicks(area(), initials);
        QTest::keyClick(area(), Qt::Key_Space, Qt::ControlModifier);
    }
};

TEST_F(InitialsTest, TheModelIsAskedWithTheContextAndASentenceIsChosen) {
    start();
    choose_devices("VirtualCable");
    app->submit_text_helper("I had a long day at the clinic.");
    server.clear();
    server.push("/v1/chat/completions",
                FakeOpenAIServer::chat_reply("1. How are you doing?\n2. \"Have a yummy dinner.\"\n"
                                             "How about you describe your day at the clinic to me?"));
    const QSize size = app->size();
    ask("hayd");
    ASSERT_TRUE(wait_for_chips([](const QStringList& w) { return w.size() == 3; })) << chips().join("|").toStdString();
    EXPECT_EQ(chips(), (QStringList{"How are you doing?", "Have a yummy dinner.",
                                    "How about you describe your day at the clinic to me?"}));
    // A long sentence is cut short on its chip, whole for a screen reader: the window keeps its size.
    EXPECT_EQ(widget<QToolButton>("suggestions_3")->accessibleName(),
              "Suggestion 3: How about you describe your day at the clinic to me?");
    EXPECT_EQ(app->size(), size);

    const auto asked = server.requests("/v1/chat/completions");
    ASSERT_EQ(asked.size(), 1u);
    const auto body = nlohmann::json::parse(asked[0].body);
    EXPECT_EQ(body["model"].get<std::string>(), load_settings()[kChatModelKey].get<std::string>());
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("first letter of each word"), std::string::npos);
    const std::string user = body["messages"][1]["content"];
    EXPECT_NE(user.find("I had a long day at the clinic."), std::string::npos) << user;
    EXPECT_NE(user.find("Initials: hayd"), std::string::npos) << user;

    QTest::keyClick(area(), Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(text(), "How are you doing? ");
    EXPECT_TRUE(server.requests("/v1/audio/speech").empty());  // nothing spoken until the user speaks it
}

TEST_F(InitialsTest, AFailureSaysWhyAndLeavesTheInitials) {
    start();
    server.set_default("/v1/chat/completions", FakeOpenAIServer::error(500, "The server had an error", "server_error"));
    ask("hayd");
    ASSERT_TRUE(process_events_until([&] { return status().find("No sentences from") != std::string::npos; }, 30s))
        << status();
    EXPECT_NE(status().find("The server had an error"), std::string::npos) << status();
    EXPECT_EQ(text(), "hayd");
    EXPECT_TRUE(chips().isEmpty() || !chips().contains("Rewritten text."));
    EXPECT_TRUE(server.requests("/v1/audio/speech").empty());
}

}  // namespace
}  // namespace vox::test
