// The preset browser and the save row: tiles, tabs, the debounced rebuild, the
// section's toggle and the main frame's layout around it, the tile actions.
#include <QAccessible>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <filesystem>
#include <set>

#include "app/deleted_phrases.h"
#include "app/preset_store.h"
#include "app_fixture.h"
#include "storage/history.h"
#include "storage/presets.h"

namespace fs = std::filesystem;
using namespace vox;
using nlohmann::ordered_json;
using vox::test::DialogEvent;

namespace {

// "Hello there" stands in both categories but is a favourite in the first alone, so tests can tell
// which copy an action touched. The favourites are two of the five phrases, and `added` is a
// member the program does not use but must keep.
const char* kDocument = R"({"presets": [
  {"category": "Greetings", "phrases": [
    {"text": "Hello there", "isFavourite": true},
    {"text": "Thanks everyone for joining the call today", "isFavourite": false},
    {"text": "Good morning", "isFavourite": true}]},
  {"category": "Games", "phrases": [
    {"text": "Good game", "isFavourite": false, "added": "2024"},
    {"text": "Hello there", "isFavourite": false}]}]})";

class PresetBrowserTest : public test::AppFixture {
protected:
    void start_with(const std::string& document) {
        fs::create_directories("config");
        test::write_file(kPresetsDocument, document);
        start();
        // The tiles are built from the section's first opening on.
        widget<QPushButton>("presets_button")->click();
        widget<QPushButton>("presets_button")->click();
        wait_for_build();
    }
    QList<QFrame*> tiles() const {
        return widget<QWidget>("presets_scrollable_frame")
            ->findChildren<QFrame*>("preset_tile", Qt::FindDirectChildrenOnly);
    }
    QFrame* tile(const QString& phrase) const {
        for (QFrame* t : tiles())
            if (t->accessibleName() == phrase) return t;
        return nullptr;
    }
    QList<QPushButton*> tabs() const {
        return widget<QWidget>("tabs_frame_inner")
            ->findChildren<QPushButton*>("preset_tab", Qt::FindDirectChildrenOnly);
    }
    // Runs the event loop until the pending rebuild has run.
    void wait_for_build() {
        ASSERT_TRUE(test::process_events_until(
            [&] { return widget<QTimer>("refresh_handle") && !widget<QTimer>("refresh_handle")->isActive(); },
            std::chrono::seconds(2)));
        QCoreApplication::processEvents();
    }
    ordered_json document() const { return ordered_json::parse(test::read_file(kPresetsDocument)); }
    // The document's phrases on disk, a category to a line: "Games: Good game | Hello there".
    std::string phrases_on_disk() const {
        std::string out;
        const ordered_json doc = document();
        for (const ordered_json& c : doc["presets"]) {
            out += c["category"].get<std::string>() + ":";
            for (const ordered_json& p : c["phrases"]) out += " " + p["text"].get<std::string>() + " |";
            out += "\n";
        }
        return out;
    }
    QString status() const { return widget<QLabel>("status_label")->text(); }
    QAction* settings_entry(const QString& text) const {
        for (QAction* entry : app->menubar->actions().first()->menu()->actions())
            if (entry->text() == text) return entry;
        ADD_FAILURE() << "no Settings entry " << text.toStdString();
        return nullptr;
    }
};

}  // namespace

// A phrase is shown as it was written: markup in it is text, not formatting.
TEST_F(PresetBrowserTest, TilesShowMarkupAsPlainText) {
    start_with(R"({"presets": [{"category": "Chat", "phrases": [{"text": "<b>Hi</b> all", "isFavourite": false}]}]})");
    QFrame* t = tile("<b>Hi</b> all");
    ASSERT_TRUE(t);
    auto* label = t->findChild<QLabel*>("preset_label");
    EXPECT_EQ(label->text(), "<b>Hi</b> all");
    // The label's text reads the same in either format, so this is the check that proves the tags
    // are shown and not applied.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST_F(PresetBrowserTest, FivePhrasesMakeFourTilesToARowWithTheirNames) {
    start_with(kDocument);
    ASSERT_EQ(tiles().size(), 5);
    // Rows and columns by the tiles' places: the distinct tops and lefts, in order.
    std::set<int> tops, lefts;
    for (QFrame* t : tiles()) {
        tops.insert(t->y());
        lefts.insert(t->x());
    }
    auto place = [](const std::set<int>& of, int at) {
        return static_cast<int>(std::distance(of.begin(), of.find(at)));
    };
    const char* phrases[] = {"Hello there", "Thanks everyone for joining the call today", "Good morning", "Good game",
                             "Hello there"};
    for (int i = 0; i < 5; ++i) {
        QFrame* t = tiles()[i];
        EXPECT_EQ(std::make_pair(place(tops, t->y()), place(lefts, t->x())), std::make_pair(i / 4, i % 4))
            << phrases[i];
        EXPECT_EQ(t->accessibleName(), phrases[i]);
    }
    QFrame* long_one = tile("Thanks everyone for joining the call today");
    const QString shown = long_one->findChild<QLabel*>("preset_label")->text();
    EXPECT_TRUE(
        QString(shown).replace('\n', ' ') == "Thanks everyone for joining the call today" ||
        (shown.endsWith(QString::fromUtf8("\u2026")) &&
         QString("Thanks everyone for joining the call today ").startsWith(shown.chopped(1).replace('\n', ' ') + ' ')))
        << "whole, or cut after a word: " << shown.toStdString();
    EXPECT_EQ(long_one->toolTip(), "Thanks everyone for joining the call today");
    EXPECT_EQ(long_one->findChild<QPushButton*>("favourite_button")->accessibleName(),
              "Favourite: Thanks everyone for joining the call today");
    EXPECT_EQ(long_one->findChild<QPushButton*>("favourite_button")->text(), QString::fromUtf8("\u2661"));
    EXPECT_EQ(tile("Good morning")->findChild<QPushButton*>("favourite_button")->text(),
              QString::fromUtf8("\u2764\uFE0F"));
    EXPECT_EQ(long_one->findChild<QPushButton*>("delete_button")->accessibleName(),
              "Delete: Thanks everyone for joining the call today");

    QStringList names;
    for (QPushButton* t : tabs()) names << t->text();
    EXPECT_EQ(names, (QStringList{"All", "Favourites", "Greetings", "Games"}));
    EXPECT_TRUE(tabs()[0]->isChecked());
    EXPECT_FALSE(tabs()[2]->isChecked());
    QStringList categories;
    for (int i = 0; i < widget<QComboBox>("category_menu")->count(); ++i)
        categories << widget<QComboBox>("category_menu")->itemText(i);
    EXPECT_EQ(categories, (QStringList{"Greetings", "Games"}));
}

// Start-up builds no tiles, nor does a phrase saved before the section first opens.
TEST_F(PresetBrowserTest, TilesWaitForTheSectionsFirstOpening) {
    fs::create_directories("config");
    test::write_file(kPresetsDocument, kDocument);
    start();
    choose(widget<QComboBox>("category_menu"), "Games");
    type("See you");
    app->save_current_text_as_preset();
    QTest::qWait(150);
    EXPECT_TRUE(tiles().empty());
    EXPECT_FALSE(widget<QTimer>("refresh_handle") && widget<QTimer>("refresh_handle")->isActive());

    widget<QPushButton>("presets_button")->click();
    wait_for_build();
    EXPECT_EQ(tiles().size(), 6);
    EXPECT_TRUE(tile("See you"));
}

// Changes of the document close together give one build; a tab chosen is built at
// the next turn of the event loop, a pending build with it.
TEST_F(PresetBrowserTest, RefreshesCloseTogetherGiveOneBuild) {
    start_with(kDocument);
    testing::internal::CaptureStdout();
    app->refresh_presets_display();
    EXPECT_TRUE(tiles().empty()) << "the tiles go at once";
    QTest::qWait(40);
    app->refresh_presets_display();
    QTest::qWait(40);
    app->switch_category("Greetings");
    wait_for_build();
    QTest::qWait(150);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("preset width: "), out.rfind("preset width: ")) << out;
    EXPECT_NE(out.find("preset width: 150\n"), std::string::npos) << "the hidden area was never laid out: " << out;
    ASSERT_EQ(tiles().size(), 3);
    EXPECT_EQ(tiles()[0]->accessibleName(), "Hello there");
    for (QPushButton* t : tabs()) EXPECT_EQ(t->isChecked(), t->text() == "Greetings") << t->text().toStdString();
}

TEST_F(PresetBrowserTest, ToggleKeepsEveryMainFrameControlInPlace) {
    start_with(kDocument);
    QWidget* frame = app->findChild<QWidget*>("main_frame");
    // A menu given a new size asks the grid again: the layout takes a few turns of the loop.
    const auto settle = [] { test::process_events_until([] { return false; }, std::chrono::milliseconds(50)); };
    auto places = [&] {
        std::vector<QRect> r;
        // What is on screen: a drop-down menu's closed list is laid out only when it opens.
        for (QWidget* w : frame->findChildren<QWidget*>())
            if (w->isVisible()) r.push_back(QRect(w->mapTo(app.get(), QPoint(0, 0)), w->size()));
        return r;
    };
    settle();
    EXPECT_EQ(app->size(), QSize(590, 460));
    std::vector<QRect> before = places();

    // The window grows by the section's frame, and shrinks by it again.
    widget<QPushButton>("presets_button")->click();
    settle();
    EXPECT_EQ(app->size(), QSize(590, 460 + widget<QWidget>("presets_frame")->height()));
    EXPECT_FALSE(test::presets_collapsed(*app));
    EXPECT_EQ(widget<QPushButton>("presets_button")->text(), QString::fromUtf8("\u25BC Presets"));
    EXPECT_TRUE(widget<QWidget>("presets_frame")->isVisible());
    EXPECT_EQ(places(), before);

    widget<QPushButton>("presets_button")->click();
    settle();
    EXPECT_EQ(app->size(), QSize(590, 460));
    EXPECT_EQ(widget<QPushButton>("presets_button")->text(), QString::fromUtf8("\u25B6 Presets"));
    EXPECT_FALSE(widget<QWidget>("presets_frame")->isVisible());
    EXPECT_EQ(places(), before);

    // A larger window gives its room to the text area: what is above it stays at its
    // height, what is below it moves down by as much, and opening the presets keeps
    // the width.
    auto* area = widget<QPlainTextEdit>("text_input");
    const QRect area_before(area->mapTo(app.get(), QPoint(0, 0)), area->size());
    app->resize(900, 1000);
    settle();
    EXPECT_EQ(QRect(area->mapTo(app.get(), QPoint(0, 0)), area->size()), area_before.adjusted(0, 0, 310, 540));
    const std::vector<QRect> larger = places();
    ASSERT_EQ(larger.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i].bottom() < area_before.top()) {
            EXPECT_EQ(larger[i].top(), before[i].top());
            EXPECT_EQ(larger[i].height(), before[i].height());
        } else if (before[i].top() > area_before.bottom()) {
            EXPECT_EQ(larger[i].top(), before[i].top() + 540);
            EXPECT_EQ(larger[i].height(), before[i].height());
        }
    }
    widget<QPushButton>("presets_button")->click();
    settle();
    EXPECT_EQ(app->size(), QSize(900, 1000 + widget<QWidget>("presets_frame")->height()));
    EXPECT_EQ(places(), larger);

    // It reads in the desktop's own font, not one of fixed width.
    EXPECT_EQ(area->font(), QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    EXPECT_FALSE(QFontInfo(area->font()).fixedPitch());
}

TEST_F(PresetBrowserTest, ClearingAFavouriteDropsItFromTheFavouritesView) {
    start_with(kDocument);
    app->switch_category("Favourites");
    wait_for_build();
    // "Hello there" from Greetings and "Good morning". The copy of "Hello there" in Games is no
    // favourite and stays out.
    ASSERT_EQ(tiles().size(), 2);
    tile("Good morning")->findChild<QPushButton*>("favourite_button")->click();
    // Read before waiting for the build: the click has already written the file.
    EXPECT_FALSE(document()["presets"][0]["phrases"][2]["isFavourite"].get<bool>());
    wait_for_build();
    ASSERT_EQ(tiles().size(), 1);
    EXPECT_EQ(tiles()[0]->accessibleName(), "Hello there");

    // Deleting from a collective view removes every phrase of that text from its own category only.
    tiles()[0]->findChild<QPushButton*>("delete_button")->click();
    wait_for_build();
    EXPECT_TRUE(tiles().empty());
    ordered_json doc = document();
    // Greetings is down from three phrases to two, while the same text in Games is still there.
    EXPECT_EQ(doc["presets"][0]["phrases"].size(), 2u);
    EXPECT_EQ(doc["presets"][1]["phrases"][1]["text"], "Hello there");
    EXPECT_EQ(doc["presets"][1]["phrases"][0]["added"], "2024") << "members the program does not use are kept";
}

TEST_F(PresetBrowserTest, ClickInsertsAndDoubleClickSpeaks) {
    start_with(kDocument);
    choose_devices("VirtualCable");
    auto* label = tile("Thanks everyone for joining the call today")->findChild<QLabel*>("preset_label");
    // Other text is put in first, so the check shows that a click replaces the content and does
    // not add to it.
    type("something else");
    QTest::mouseClick(label, Qt::LeftButton);
    // The whole phrase goes in, not the label's shortened form.
    EXPECT_EQ(text(), "Thanks everyone for joining the call today");
    EXPECT_TRUE(server.requests("/v1/audio/speech").empty());

    label = tile("Good game")->findChild<QLabel*>("preset_label");
    // The text area gets the phrase as well as the devices, so what was spoken can be edited and
    // sent again.
    QTest::mouseDClick(label, Qt::LeftButton);
    EXPECT_EQ(text(), "Good game");
    // Speaking runs as a job beyond the click, so the requests and the audio are read after the
    // jobs have finished.
    ASSERT_TRUE(test::process_events_until([&] { return !app->jobs_busy(); }, std::chrono::seconds(10)));
    auto reqs = server.requests("/v1/audio/speech");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].json["input"], "Good game");
    EXPECT_FALSE(audio->received("VirtualCable").empty());
    EXPECT_TRUE(boxes->events().empty());
}

TEST_F(PresetBrowserTest, SaveRowAddsTheTextToTheChosenCategory) {
    start_with(kDocument);
    type("  Hello there \n");
    app->save_current_text_as_preset();  // no category chosen yet
    choose(widget<QComboBox>("category_menu"), "Games");
    type("  \n ");
    app->save_current_text_as_preset();
    const DialogEvent refused{"info", "Error", "Please enter text and select a category before saving."};
    EXPECT_EQ(boxes->events(), (std::vector<DialogEvent>{refused, refused}));
    EXPECT_EQ(document(), ordered_json::parse(kDocument)) << "nothing was written";

    boxes->clear();
    choose(widget<QComboBox>("category_menu"), "Greetings");
    type("  Hello there \n");
    app->save_current_text_as_preset();
    EXPECT_EQ(boxes->events(), (std::vector<DialogEvent>{{"info", "Save Successful",
                                                          "The text has been successfully saved to the category: "
                                                          "'Greetings'."}}));
    ordered_json phrases = document()["presets"][0]["phrases"];
    ASSERT_EQ(phrases.size(), 4u);
    EXPECT_EQ(phrases[3], ordered_json::parse(R"({"text": "Hello there", "isFavourite": false})"));
    EXPECT_EQ(text(), "  Hello there \n") << "the text area keeps its text";
    wait_for_build();
    EXPECT_EQ(tiles().size(), 6);
}

TEST_F(PresetBrowserTest, WheelAndArrowsScrollByTenths) {
    start_with(kDocument);
    widget<QPushButton>("presets_button")->click();
    for (int i = 0; i < 16; ++i) app->add_preset("Games", "phrase " + std::to_string(i));
    wait_for_build();
    QScrollBar* bar = widget<QScrollBar>("presets_scrollbar");
    ASSERT_GT(bar->maximum(), 50);
    app->on_vertical_scroll(0, -240);  // two units forward
    EXPECT_EQ(bar->value(), 50);
    app->on_vertical_scroll(0, 60);  // less than one step: nothing
    EXPECT_EQ(bar->value(), 50);
    app->on_vertical_scroll(0, 180);
    EXPECT_EQ(bar->value(), 25);
    app->on_vertical_scroll(4, 0);
    app->on_vertical_scroll(4, 0);
    EXPECT_EQ(bar->value(), 0) << "the view stops at the top";

    int step = widget<QWidget>("tabs_canvas")->width() / 10;
    app->scroll_right();
    app->scroll_right();
    EXPECT_EQ(widget<QWidget>("tabs_frame_inner")->x(), -10 * step);
    app->scroll_left();
    app->scroll_left();
    app->scroll_left();
    EXPECT_EQ(widget<QWidget>("tabs_frame_inner")->x(), 5 * step) << "the tab strip has no bounds";
}

// The Recent tab, after "Favourites", shows the texts spoken, newest first, as tiles:
// a click puts one in the text area, a double click speaks it, the heart saves it as
// a favourite preset, a bin asks to remove it. A category of the user's named "Recent" keeps its own tab.
TEST_F(PresetBrowserTest, TheRecentTabShowsTheSpokenTextsAsTiles) {
    start_with(R"({"presets": [{"category": "Recent", "phrases": [{"text": "mine", "isFavourite": false}]},
                               {"category": "Games", "phrases": []}]})");
    choose_devices("VirtualCable");
    for (const char* said : {"first said", "second said", "first said"}) {
        type(said);
        app->submit_text();
    }
    auto* recent = widget<QWidget>("tabs_frame_inner")->findChild<QPushButton*>("recent_tab");
    ASSERT_TRUE(recent);
    QAccessibleInterface* named = QAccessible::queryAccessibleInterface(recent);
    EXPECT_EQ(named->text(QAccessible::Name), "Recent");
    EXPECT_EQ(named->text(QAccessible::Description), "The texts spoken last, newest first");
    QStringList order;
    for (QPushButton* t :
         widget<QWidget>("tabs_frame_inner")->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
        order << t->objectName() + ":" + t->text();
    EXPECT_EQ(order, (QStringList{"preset_tab:All", "preset_tab:Favourites", "recent_tab:Recent", "preset_tab:Recent",
                                  "preset_tab:Games"}));

    recent->click();
    wait_for_build();
    EXPECT_TRUE(widget<QWidget>("tabs_frame_inner")->findChild<QPushButton*>("recent_tab")->isChecked());
    ASSERT_EQ(tiles().size(), 2);
    EXPECT_EQ(tiles()[0]->accessibleName(), "first said") << "newest first, once";
    EXPECT_EQ(tiles()[1]->accessibleName(), "second said");
    EXPECT_EQ(tiles()[0]->findChild<QPushButton*>("delete_button")->accessibleName(), "Remove from Recent: first said");

    // A text spoken while the tab is shown joins it.
    type("third said");
    app->submit_text();
    wait_for_build();
    ASSERT_EQ(tiles().size(), 3);
    EXPECT_EQ(tiles()[0]->accessibleName(), "third said");

    QTest::mouseClick(tile("second said")->findChild<QLabel*>("preset_label"), Qt::LeftButton);
    EXPECT_EQ(text(), "second said");
    audio->clear_received();
    QTest::mouseDClick(tile("second said")->findChild<QLabel*>("preset_label"), Qt::LeftButton);
    ASSERT_TRUE(test::process_events_until([&] { return !app->jobs_busy(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(audio->received("VirtualCable").empty()) << "spoken (a kept phrase: no request)";
    EXPECT_EQ(app->spoken_history().back(), "second said");
    wait_for_build();
    EXPECT_EQ(tiles()[0]->accessibleName(), "second said");

    // The heart: into the save row's category, or "Saved" while none is chosen.
    tile("second said")->findChild<QPushButton*>("favourite_button")->click();
    wait_for_build();
    choose(widget<QComboBox>("category_menu"), "Games");
    tile("third said")->findChild<QPushButton*>("favourite_button")->click();
    wait_for_build();
    EXPECT_EQ(document(), ordered_json::parse(R"({"presets": [
        {"category": "Recent", "phrases": [{"text": "mine", "isFavourite": false}]},
        {"category": "Games", "phrases": [{"text": "third said", "isFavourite": true}]},
        {"category": "Saved", "phrases": [{"text": "second said", "isFavourite": true}]}]})"))
        << "nothing of the Recent tab is written";
    EXPECT_EQ(tile("second said")->findChild<QPushButton*>("favourite_button")->text(),
              QString::fromUtf8("\u2764\uFE0F"));
    EXPECT_NE(widget<QComboBox>("category_menu")->findText("Saved"), -1);
    EXPECT_TRUE(widget<QWidget>("tabs_frame_inner")->findChild<QPushButton*>("recent_tab")->isChecked());

    // The user's own "Recent" is a category like any other.
    for (QPushButton* t : tabs())
        if (t->text() == "Recent") t->click();
    wait_for_build();
    ASSERT_EQ(tiles().size(), 1);
    EXPECT_EQ(tiles()[0]->accessibleName(), "mine");
    EXPECT_FALSE(widget<QWidget>("tabs_frame_inner")->findChild<QPushButton*>("recent_tab")->isChecked());
    EXPECT_TRUE(boxes->events().empty());
}

// Up on the text area's first line steps back through the spoken texts, Down on
// its last line forward, and past the newest the text being typed comes back.
TEST_F(PresetBrowserTest, UpAndDownInTheTextAreaStepThroughTheSpokenTexts) {
    start_with(kDocument);
    choose_devices("VirtualCable");
    for (const char* said : {"one", "two\nlines"}) {
        type(said);
        app->submit_text();
    }
    EXPECT_EQ(History(dir.path() / kHistoryFile).entries(), (std::vector<std::string>{"one", "two\nlines"}));
    QPlainTextEdit* area = widget<QPlainTextEdit>("text_input");
    area->setFocus();
    type("draft\nsecond line");
    area->moveCursor(QTextCursor::End);
    auto key = [&](Qt::Key k) { QTest::keyClick(area, k); };
    key(Qt::Key_Up);  // on the last line: the caret goes up a line
    EXPECT_EQ(text(), "draft\nsecond line");
    key(Qt::Key_Up);
    EXPECT_EQ(text(), "two\nlines");
    EXPECT_EQ(area->textCursor().position(), 0);
    key(Qt::Key_Up);
    EXPECT_EQ(text(), "one");
    key(Qt::Key_Up);
    EXPECT_EQ(text(), "one") << "nothing older";
    key(Qt::Key_Down);
    EXPECT_EQ(text(), "two\nlines");
    EXPECT_EQ(area->textCursor().position(), area->toPlainText().size()) << "on the last line, to step on";
    key(Qt::Key_Down);
    EXPECT_EQ(text(), "draft\nsecond line") << "the typed text comes back";
    key(Qt::Key_Down);
    EXPECT_EQ(text(), "draft\nsecond line");
    QTest::keyClick(area, Qt::Key_Up, Qt::ShiftModifier);  // a selection, no step
    EXPECT_EQ(text(), "draft\nsecond line");
}

// The bin deletes at once; Undo in the status line, or Ctrl+Z while the browser has the
// focus, puts the phrases back where they were, favourite flag and all, newest first.
TEST_F(PresetBrowserTest, DeletionsAreUndoneNewestFirst) {
    start_with(kDocument);
    const ordered_json before = document();
    QPushButton* undo = widget<QPushButton>("undo_button");
    EXPECT_TRUE(undo->isHidden());

    tile("Hello there")->findChild<QPushButton*>("delete_button")->click();  // Greetings' own, a favourite
    wait_for_build();
    EXPECT_EQ(phrases_on_disk(),
              "Greetings: Thanks everyone for joining the call today | Good morning |\n"
              "Games: Good game | Hello there |\n");
    EXPECT_EQ(status(), QString::fromUtf8("Deleted \u201cHello there\u201d"));
    ASSERT_FALSE(undo->isHidden());
    undo->click();
    wait_for_build();
    EXPECT_EQ(document(), before);
    EXPECT_EQ(tiles().size(), 5);
    EXPECT_EQ(status(), QString::fromUtf8("Restored \u201cHello there\u201d"));
    EXPECT_TRUE(undo->isHidden()) << "nothing left to undo";

    for (const char* text : {"Good game", "Hello there", "Thanks everyone for joining the call today"}) {
        tile(text)->findChild<QPushButton*>("delete_button")->click();
        wait_for_build();
    }
    EXPECT_EQ(phrases_on_disk(), "Greetings: Good morning |\nGames: Hello there |\n");
    EXPECT_EQ(status(), QString::fromUtf8("Deleted \u201cThanks everyone for joining the call\u2026\u201d"));

    // Ctrl+Z in the text area is the text's own undo.
    app->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
    widget<QPlainTextEdit>("text_input")->setFocus();
    QTest::keyClick(widget<QPlainTextEdit>("text_input"), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(phrases_on_disk(), "Greetings: Good morning |\nGames: Hello there |\n");

    const char* const steps[] = {
        "Greetings: Thanks everyone for joining the call today | Good morning |\nGames: Hello there |\n",
        "Greetings: Hello there | Thanks everyone for joining the call today | Good morning |\nGames: Hello there |\n",
        ("Greetings: Hello there | Thanks everyone for joining the call today | Good morning |\n"
         "Games: Good game | Hello there |\n")};
    for (const char* step : steps) {
        widget<QPushButton>("presets_button")->setFocus();
        QTest::keyClick(widget<QPushButton>("presets_button"), Qt::Key_Z, Qt::ControlModifier);
        wait_for_build();
        EXPECT_EQ(phrases_on_disk(), step);
    }
    EXPECT_EQ(document(), before) << "every member as it was";
    EXPECT_EQ(tiles().size(), 5);
    EXPECT_TRUE(undo->isHidden());
    EXPECT_TRUE(boxes->events().empty());
}

// The last kDeletionsKept deletions are kept; a category gone meanwhile comes back at its place.
TEST(DeletedPhrases, KeepsTheLastDeletionsAndBringsBackTheirCategory) {
    ordered_json presets = ordered_json::parse(R"([{"category": "A", "phrases": []},
                                                    {"category": "B", "phrases": [{"text": "b", "isFavourite": true}]}])");
    for (size_t i = 0; i <= kDeletionsKept; ++i)
        presets[0]["phrases"].push_back({{"text", "p" + std::to_string(i)}, {"isFavourite", i % 2 == 0}});
    const ordered_json whole = presets;
    DeletedPhrases deleted;
    EXPECT_FALSE(deleted.remove(presets, 0, "not there"));
    for (size_t i = 0; i <= kDeletionsKept; ++i) ASSERT_TRUE(deleted.remove(presets, 0, "p" + std::to_string(i)));
    for (size_t i = kDeletionsKept; i >= 1; --i) EXPECT_EQ(deleted.undo(presets), "p" + std::to_string(i));
    EXPECT_FALSE(deleted.undo(presets)) << "the oldest deletion is no longer kept";
    EXPECT_TRUE(deleted.empty());
    ordered_json expected = whole;
    expected[0]["phrases"].erase(0);
    EXPECT_EQ(presets, expected);

    ASSERT_TRUE(deleted.remove(presets, 1, "b"));
    presets.erase(1);
    presets.push_back({{"category", "C"}, {"phrases", ordered_json::array()}});
    EXPECT_EQ(deleted.undo(presets), "b");
    ASSERT_EQ(presets.size(), 3u);
    EXPECT_EQ(presets[1], whole[1]);
    EXPECT_EQ(presets[2]["category"], "C");
}

// The store writes over a document it could not read only after keeping a copy of it, at
// its first save; from then on the document is the program's own and no copy is kept again.
TEST(PresetStore, ADamagedDocumentIsKeptAsideBeforeTheFirstSaveOnly) {
    test::ScopedWorkDir dir;
    fs::create_directories("config");
    const std::string damaged_copy = std::string(kPresetsDocument) + ".damaged";
    auto copy = [&] { return fs::exists(damaged_copy) ? test::read_file(damaged_copy) : std::string("(none)"); };
    for (const bool damaged : {true, false}) {
        SCOPED_TRACE(damaged ? "damaged" : "whole");
        fs::remove(damaged_copy);
        const std::string text = damaged ? "{\"presets\": [" : "{\"presets\": []}";
        test::write_file(kPresetsDocument, text);
        PresetStore store([] {});
        EXPECT_EQ(store.load().empty(), !damaged);
        EXPECT_EQ(store.unread(), damaged);
        fs::remove(damaged_copy);  // the copy made while reading is gone meanwhile

        store.add("Mine", "Hello", false);
        EXPECT_FALSE(store.unread());
        EXPECT_EQ(copy(), damaged ? text : "(none)");
        EXPECT_EQ(ordered_json::parse(test::read_file(kPresetsDocument))["presets"], store.document());

        if (damaged) test::write_file(damaged_copy, "the user's own");
        store.add("Mine", "Again", true);
        EXPECT_EQ(copy(), damaged ? "the user's own" : "(none)");
        EXPECT_EQ(ordered_json::parse(test::read_file(kPresetsDocument))["presets"], store.document());
    }
}

// Undo puts the phrases back at their places and saves; the browser is told each time
// places change (and only then), before the save; a category gone meanwhile is said to be back.
TEST(PresetStore, UndoPutsThePhrasesBackAtTheirPlacesAndTellsOfACategoryBack) {
    test::ScopedWorkDir dir;
    fs::create_directories("config");
    const char* document = R"({"presets": [
        {"category": "A", "phrases": [{"text": "x", "isFavourite": false}, {"text": "y", "isFavourite": true},
                                      {"text": "x", "isFavourite": true}]},
        {"category": "B", "phrases": [{"text": "b", "isFavourite": false}]}]})";
    test::write_file(kPresetsDocument, document);
    int told = 0;
    std::string on_disk_when_told;
    PresetStore store([&] {
        ++told;
        on_disk_when_told = test::read_file(kPresetsDocument);
    });
    ASSERT_EQ(store.load(), "");
    const ordered_json whole = store.document();
    auto on_disk = [] { return ordered_json::parse(test::read_file(kPresetsDocument))["presets"]; };

    EXPECT_FALSE(store.remove(0, "b"));
    EXPECT_FALSE(store.can_undo());
    EXPECT_EQ(told, 0);
    const std::string before_remove = test::read_file(kPresetsDocument);
    ASSERT_TRUE(store.remove(0, "x"));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(on_disk_when_told, before_remove) << "told before the save";
    EXPECT_EQ(on_disk()[0]["phrases"], ordered_json::parse(R"([{"text": "y", "isFavourite": true}])"));
    store.toggle_favourite(0, 0);
    store.toggle_favourite(0, 0);
    store.add("A", "z", false);
    EXPECT_EQ(told, 1) << "no place changed";

    const std::optional<PresetStore::Restored> restored = store.undo();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->text, "x");
    EXPECT_FALSE(restored->category_back);
    EXPECT_EQ(told, 2);
    ordered_json expected = whole;
    expected[0]["phrases"].push_back({{"text", "z"}, {"isFavourite", false}});
    EXPECT_EQ(on_disk(), expected);
    EXPECT_FALSE(store.undo());
    EXPECT_EQ(told, 2);

    // B's phrase deleted, then B gone from the document read again.
    ASSERT_TRUE(store.remove(1, "b"));
    test::write_file(kPresetsDocument, R"({"presets": [{"category": "C", "phrases": []}]})");
    ASSERT_EQ(store.load(), "");
    const std::optional<PresetStore::Restored> back = store.undo();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, "b");
    EXPECT_TRUE(back->category_back);
    EXPECT_EQ(on_disk(), ordered_json::parse(R"([{"category": "C", "phrases": []},
        {"category": "B", "phrases": [{"text": "b", "isFavourite": false}]}])"));
}

// A Recent tile's bin forgets its text, Settings -> Clear History... forgets them all
// once the user says Yes; both are gone from the file too.
TEST_F(PresetBrowserTest, RecentTextsRemovedOrClearedStayGone) {
    start_with(kDocument);
    choose_devices("VirtualCable");
    for (const char* said : {"one", "two", "three"}) {
        type(said);
        app->submit_text();
    }
    app->show_recent();
    wait_for_build();
    tile("two")->findChild<QPushButton*>("delete_button")->click();
    wait_for_build();
    ASSERT_EQ(tiles().size(), 2);
    EXPECT_EQ(tiles()[0]->accessibleName(), "three");
    EXPECT_EQ(tiles()[1]->accessibleName(), "one");
    EXPECT_EQ(History(dir.path() / kHistoryFile).entries(), (std::vector<std::string>{"one", "three"}));

    const DialogEvent asked{"question", "Clear History",
                            "Remove every spoken text from the history? The Recent tab will be empty, and this "
                            "cannot be undone."};
    settings_entry("Clear History\u2026")->trigger();  // No
    EXPECT_EQ(boxes->events(), std::vector<DialogEvent>{asked});
    EXPECT_EQ(app->spoken_history(), (std::vector<std::string>{"one", "three"}));
    boxes->clear();
    boxes->answer_yes_no(true);
    settings_entry("Clear History\u2026")->trigger();
    EXPECT_EQ(boxes->events(), std::vector<DialogEvent>{asked});
    EXPECT_TRUE(app->spoken_history().empty());
    wait_for_build();
    EXPECT_TRUE(tiles().empty());

    type("four");
    app->submit_text();
    app.reset();
    app = std::make_unique<Voxtelle>(actions);
    EXPECT_EQ(app->spoken_history(), std::vector<std::string>{"four"}) << "after a restart too";
}
