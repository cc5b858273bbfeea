// The window's parts on their own, without the window: what the main panel and
// the preset browser send for the user's presses, and what the panel and the
// status line show for what they are told.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRect>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qt_app.h"
#include "ui/button_style.h"
#include "ui/drop_down.h"
#include "ui/main_panel.h"
#include "ui/preset_browser.h"
#include "ui/status_line.h"

using namespace vox;
using namespace std::chrono_literals;

namespace {

// Fixture for the panel alone. The five values live here and the panel works on them by reference,
// so a test reads a menu's effect straight from the variable. Parts are reached by object name,
// since the panel gives no access to its widgets beyond its own calls and signals.
class MainPanelTest : public ::testing::Test {
protected:
    // The application object has to exist before the first widget is constructed, so it is asked
    // for ahead of the panel.
    MainPanelTest() {
        test::qt_app();
        panel = std::make_unique<MainPanel>(MainPanel::Choices{voice, input, primary, secondary, category},
                                            MainPanel::Entries{"Select Device",
                                                               "None",
                                                               {"alloy", "fable"},
                                                               {"Mic"},
                                                               {"VirtualCable", "Headphones"},
                                                               {"Greetings"},
                                                               [] { return std::vector<std::string>{}; }});
    }
    // Finds a part by type and object name together. It returns null when either does not match,
    // and the tests use the result unchecked, so renaming an object in the panel means renaming it
    // here too.
    template <class Widget>
    Widget* part(const char* name) const {
        return panel->findChild<Widget*>(name);
    }

    // Declared before the panel, so they are destroyed after it: the panel refers to them for as
    // long as it lives. "Select Device" and "Select Category" are not among the entries offered;
    // they stand for nothing chosen yet.
    TextVar voice{"fable"}, input{"None"}, primary{"Select Device"}, secondary{"None"}, category{"Select Category"};
    std::unique_ptr<MainPanel> panel;
};

// The rows run in order on one panel, each starting from the state the last one left. A recording
// takes precedence over speech: with both on, the button reads "Stop and Play" and a press sends
// play, not stop. Only speech without a recording makes the press a stop.
TEST_F(MainPanelTest, ThePlayButtonSendsPlayOrStopAsItReadsForTheRecordingAndTheSpeech) {
    QSignalSpy play(panel.get(), &MainPanel::play_pressed), stop(panel.get(), &MainPanel::stop_pressed);
    auto* button = part<QPushButton>("submit_button");
    auto* record = part<QPushButton>("record_button");
    struct Case {
        const char* step;
        bool recording, speech;
        const char* text;
        const char* style;
        const char* record_text;
        bool stops;
    } cases[] = {
        {"speech", false, true, "Stop", "Stop.TButton", "Record Mic", true},
        {"a recording during speech", true, true, "Stop and Play", "Recording.TButton", "Stop and Insert", false},
        {"the recording ends, speech on", false, true, "Stop", "Stop.TButton", "Record Mic", true},
        {"after a recording", false, false, "Play", "Green.TButton", "Record Mic", false},
    };
    // The first text differs from the later one: it is "Play Audio" until the panel has been told
    // of any state, and "Play" once recording and speech have both ended.
    EXPECT_EQ(button->text(), "Play Audio");
    EXPECT_EQ(button_style(button), "Green.TButton");
    for (const Case& c : cases) {
        panel->show_recording(c.recording);
        panel->show_speech(c.speech);
        EXPECT_EQ(button->text(), c.text) << c.step;
        EXPECT_EQ(button_style(button), c.style) << c.step;
        EXPECT_EQ(record->text(), c.record_text) << c.step;
        // The spies gather signals over the whole test, so they are emptied before each press; the
        // counts below are then of this press alone.
        play.clear();
        stop.clear();
        // A press within the double-click interval of the one before is part of it.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
        button->click();
        // The two counts are checked together so that a press sends exactly one of the signals,
        // never both and never neither.
        EXPECT_EQ(stop.count(), c.stops ? 1 : 0) << c.step;
        EXPECT_EQ(play.count(), c.stops ? 0 : 1) << c.step;
    }
}

// The order of the rows matters. A combo box reports a change only when its index really changes,
// so the rows that choose "None" come after the same menu has been set to a device; placed first,
// they would choose what is already shown and send nothing.
TEST_F(MainPanelTest, MenusSetTheirValuesAndOnlyTheInputAndPrimaryDeviceChangeTheRoute) {
    QSignalSpy route(panel.get(), &MainPanel::route_changed), chosen(panel.get(), &MainPanel::menu_chosen);
    struct Case {
        const char* menu;
        TextVar& var;
        const char* entry;
        int routes;
        int kept;  // choices told to be kept
    } cases[] = {
        {"voice_menu", voice, "alloy", 0, 1},           {"input_device_menu", input, "Mic", 1, 1},
        {"device_menu", primary, "Headphones", 1, 1},   {"device_menu_2", secondary, "VirtualCable", 0, 1},
        {"category_menu", category, "Greetings", 0, 0}, {"device_menu_2", secondary, "None", 0, 1},
        {"input_device_menu", input, "None", 1, 1},
    };
    for (const Case& c : cases) {
        route.clear();
        chosen.clear();
        auto* menu = part<QComboBox>(c.menu);
        // An entry that is not offered gives index -1, which clears the selection; the check of
        // the variable below then fails and names the menu.
        menu->setCurrentIndex(menu->findText(c.entry));
        EXPECT_EQ(c.var.get(), c.entry) << c.menu;
        EXPECT_EQ(route.count(), c.routes) << c.menu;
        // This must stop the test when it fails, because the first recorded signal is read next
        // and would not exist if nothing had been sent. The category's row expects none: its value
        // is set, but it is not a choice to be kept.
        ASSERT_EQ(chosen.count(), c.kept) << c.menu;
        if (c.kept) {
            EXPECT_EQ(chosen.at(0).at(1).toString(), c.entry) << c.menu;
        }
    }
    // New entries keep the value shown, which is offered again once its device is back;
    // while it is away it is shown as missing, and said so to screen readers.
    auto* primary_menu = part<QComboBox>("device_menu");
    // The table left the primary device at "Headphones". Output devices are the first list and
    // microphones the second, so the call below takes away the chosen output and the only
    // microphone.
    chosen.clear();
    panel->set_devices({"VirtualCable"}, {});
    // The value is read with menu_value because the combo box has no current entry at this point:
    // its index is -1 and the name is visible only as placeholder text.
    EXPECT_EQ(menu_value(primary_menu), "Headphones");
    EXPECT_EQ(primary_menu->placeholderText(), "Headphones (missing)");
    EXPECT_EQ(primary_menu->currentIndex(), -1);
    // The interface belongs to Qt's accessibility cache and is not deleted here. It reads the
    // widget's state at each call, so the same pointer serves again after the device has come
    // back.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(primary_menu);
    EXPECT_EQ(iface->text(QAccessible::Value), "Headphones (missing)");
    EXPECT_TRUE(iface->text(QAccessible::Description).contains("\"Headphones\" is missing"))
        << iface->text(QAccessible::Description).toStdString();
    EXPECT_EQ(chosen.count(), 0) << "a device that goes away is not a choice";
    // The returning device is selected again from the kept value, without the user and therefore
    // without a menu_chosen signal.
    panel->set_devices({"VirtualCable", "Headphones"}, {"Mic"});
    EXPECT_EQ(primary_menu->currentText(), "Headphones");
    EXPECT_EQ(primary.get(), "Headphones");
    EXPECT_TRUE(iface->text(QAccessible::Description).isEmpty());
    EXPECT_EQ(chosen.count(), 0);

    // "None" stays offered in the optional devices' menus whatever they show; the
    // primary device's menu shows "Select Device" without marking it missing.
    panel->set_devices({}, {});
    for (const char* name : {"device_menu_2", "input_device_menu"}) {
        EXPECT_EQ(part<QComboBox>(name)->itemText(0), "None") << name;
        EXPECT_EQ(part<QComboBox>(name)->count(), 1) << name;
    }
    // With both lists empty the menu still held the missing "Headphones". Showing "Select Device"
    // must drop the missing mark and its tooltip, since that text is a prompt and not a device.
    show_menu_value(primary_menu, "Select Device");
    EXPECT_EQ(primary_menu->placeholderText(), "Select Device");
    EXPECT_TRUE(primary_menu->toolTip().isEmpty());
}

// The text is checked along with the signal: an Enter that asks for speech must not also leave a
// line break in what is to be spoken, while one that does not ask must still insert it.
TEST_F(MainPanelTest, EnterInTheTextAreaAsksForSpeechOnlyWithEnterSpeaksOn) {
    QSignalSpy enter(panel.get(), &MainPanel::enter_pressed);
    auto* area = part<QPlainTextEdit>("text_input");
    struct Case {
        const char* keys;
        bool on;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int asks;
        const char* text;  // after "Hi" and the key
    } cases[] = {
        {"Enter, off", false, Qt::Key_Return, Qt::NoModifier, 0, "Hi\n"},
        {"Enter", true, Qt::Key_Return, Qt::NoModifier, 1, "Hi"},
        {"the keypad's Enter", true, Qt::Key_Enter, Qt::KeypadModifier, 1, "Hi"},
        {"Shift+Enter", true, Qt::Key_Return, Qt::ShiftModifier, 0, "Hi\n"},
    };
    for (const Case& c : cases) {
        panel->set_enter_speaks(c.on);
        panel->set_text("Hi");
        // The key has to act at the end of the text, wherever set_text leaves the cursor; at the
        // start, the line break would come before "Hi".
        area->moveCursor(QTextCursor::End);
        enter.clear();
        QTest::keyClick(area, c.key, c.modifiers);
        EXPECT_EQ(enter.count(), c.asks) << c.keys;
        EXPECT_EQ(panel->text(), c.text) << c.keys;
    }
}

// Each label stands beside the menu it names, level with it; the menus share one
// width, also when one of them holds a longer entry; the text area's label is above it.
TEST_F(MainPanelTest, LabelsStandLevelBesideTheirMenusWhichShareOneWidth) {
    // The long name gives the output menus a wider natural size than the voice menu, so equal
    // widths can only come from the layout and not from similar entries.
    panel->set_devices({"VirtualCable", "Headphones of a rather long name"}, {"Mic"});
    panel->resize(700, 500);
    panel->show();
    // Qt puts off layout work to the event loop, which does not run here. Activating the layout
    // applies the geometry at once, before it is measured.
    panel->layout()->activate();
    // Widgets give their position relative to their parent. Mapping everything into the panel's
    // coordinates makes rectangles comparable whatever containers the widgets sit in.
    auto place = [&](const QWidget* w) { return QRect(w->mapTo(panel.get(), QPoint(0, 0)), w->size()); };
    // Counts the labels that were really compared. Without it, labels that had lost their buddies
    // would all be skipped and the loop would pass having checked nothing.
    int labelled = 0;
    for (QLabel* label : panel->findChildren<QLabel*>()) {
        auto* menu = qobject_cast<QComboBox*>(label->buddy());
        if (!menu) continue;
        SCOPED_TRACE(label->text().toStdString());
        ++labelled;
        EXPECT_EQ(place(label).center().y(), place(menu).center().y());
        // QRect::right() is the last pixel inside the rectangle, so the difference is the gap plus
        // one: a gap of 14 pixels gives 15 and passes, one of 15 gives 16 and fails.
        EXPECT_LT(place(menu).left() - place(label).right(), 16) << "beside it";
        EXPECT_EQ(place(menu).left(), place(part<QComboBox>("voice_menu")).left());
        EXPECT_EQ(menu->width(), part<QComboBox>("voice_menu")->width());
    }
    EXPECT_EQ(labelled, 4);
    auto* area = part<QPlainTextEdit>("text_input");
    QLabel* area_label = nullptr;
    for (QLabel* label : panel->findChildren<QLabel*>())
        if (label->buddy() == area) area_label = label;
    ASSERT_TRUE(area_label);
    EXPECT_EQ(place(area_label).left(), place(area).left());
    EXPECT_LT(place(area_label).bottom(), place(area).top());
    EXPECT_EQ(place(area).right(), place(part<QComboBox>("voice_menu")).right()) << "as wide as the rows";
}

// An em dash separates the activity from the notes and a semicolon separates the notes from each
// other. Ending the activity takes the dash with it and keeps the notes; an empty note clears
// them, so that the next activity stands alone.
TEST(StatusLineTest, TheActivityComesFirstAndTheNotesFollowItUntilCleared) {
    test::qt_app();
    StatusLine line;
    line.show_activity(Activity::Speaking);
    EXPECT_EQ(line.text(), "Speaking");
    line.add_note("tts-1 is retired on 2027-02-01");
    line.add_note("using gpt-4o-mini-tts");
    EXPECT_EQ(line.text(), QString::fromUtf8("Speaking \u2014 tts-1 is retired on 2027-02-01; using gpt-4o-mini-tts"));
    line.show_activity(Activity::None);
    EXPECT_EQ(line.text(), "tts-1 is retired on 2027-02-01; using gpt-4o-mini-tts");
    line.add_note("");
    line.show_activity(Activity::Transcribing);
    EXPECT_EQ(line.text(), QString::fromUtf8("Transcribing\u2026"));
}

// A running recording comes first, with its time and the microphone's level; a screen
// reader's name for it is "Recording", whatever the clock and the level.
TEST(StatusLineTest, ARecordingShowsItsTimeAndLevelBeforeTheActivity) {
    test::qt_app();
    StatusLine line;
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(&line);
    // Seconds are padded to two digits and minutes are not: 75 gives 1:15 and 600 gives 10:00. The
    // meter follows decibels rather than amplitude: 0.1 is a tenth of full scale and yet fills
    // three of the five bars.
    struct Case {
        int seconds;
        float level;
        const char* shown;
    } cases[] = {
        {0, 0.0f, "Recording 0:00 \u25AF\u25AF\u25AF\u25AF\u25AF"},
        {7, 0.001f, "Recording 0:07 \u25AF\u25AF\u25AF\u25AF\u25AF"},   // -60 dBFS
        {59, 0.016f, "Recording 0:59 \u25AE\u25AE\u25AF\u25AF\u25AF"},  // -36 dBFS
        {75, 0.1f, "Recording 1:15 \u25AE\u25AE\u25AE\u25AF\u25AF"},    // -20 dBFS
        {600, 1.0f, "Recording 10:00 \u25AE\u25AE\u25AE\u25AE\u25AE"},
    };
    for (const Case& c : cases) {
        line.show_recording(c.seconds, c.level);
        EXPECT_EQ(line.text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(reader->text(QAccessible::Name), "Recording");
    }
    // The recording is still running from the last row, so its 10:00 and full meter stay in front
    // while the activity and the note are added behind them.
    line.show_activity(Activity::Speaking);
    line.add_note("a note");
    EXPECT_EQ(line.text(),
              QString::fromUtf8("Recording 10:00 \u25AE\u25AE\u25AE\u25AE\u25AE \u2014 Speaking \u2014 a note"));
    // The spoken name keeps the activity and the note but leaves out the clock and the meter,
    // which would otherwise change it with every update.
    EXPECT_EQ(reader->text(QAccessible::Name), QString::fromUtf8("Recording \u2014 Speaking \u2014 a note"));
    line.end_recording();
    EXPECT_EQ(line.text(), QString::fromUtf8("Speaking \u2014 a note"));
    EXPECT_EQ(reader->text(QAccessible::Name), line.text());
}

// Fixture for the browser alone, working on a document the tests own. The browser reads that
// document in place, so a test edits it and then tells the browser to build again. The recent
// texts come from a callback with a single entry, and commands handed to the last argument run at
// once.
class PresetBrowserPartTest : public ::testing::Test {
protected:
    PresetBrowserPartTest() {
        test::qt_app();
        browser = std::make_unique<PresetBrowser>(
            presets, [] { return std::vector<std::string>{"Spoken once"}; },
            [](const char*, const std::function<void()>& command) { command(); });
        // The browser has to be shown and its section open before tiles are looked for, since
        // tile() accepts only visible ones.
        browser->show();
        browser->toggle();
        browser->want_tiles();
        wait_for_build();
    }
    // Building runs from a timer, and an inactive timer means the build is done. Call this after
    // anything that rebuilds the tiles, before looking for one. A failed ASSERT leaves only this
    // helper: the failure is recorded and the test itself carries on.
    void wait_for_build() {
        auto* timer = browser->findChild<QTimer*>("refresh_handle");
        ASSERT_TRUE(timer);
        ASSERT_TRUE(test::process_events_until([&] { return !timer->isActive(); }, 2s));
    }
    // Tiles are known by their accessible name, which holds the whole phrase even where the label
    // is cut. Hidden tiles are passed over, and null means that no visible tile has the phrase.
    QFrame* tile(const QString& phrase) const {
        for (QFrame* t : browser->findChildren<QFrame*>("preset_tile"))
            if (t->accessibleName() == phrase && t->isVisible()) return t;
        return nullptr;
    }

    // Declared before the browser, so that it outlives it. "Bye" is phrase 1 of category 1, the
    // place the tests below expect.
    nlohmann::ordered_json presets = nlohmann::ordered_json::parse(R"([
        {"category": "Greetings", "phrases": [{"text": "Hello", "isFavourite": false}]},
        {"category": "Calls", "phrases": [{"text": "Can you hear me?", "isFavourite": false},
                                          {"text": "Bye", "isFavourite": true}]}])");
    std::unique_ptr<PresetBrowser> browser;
};

TEST_F(PresetBrowserPartTest, ATileAsksForItsPhraseByItsPlaceInTheDocument) {
    QSignalSpy insert(browser.get(), &PresetBrowser::insert_requested);
    QSignalSpy play(browser.get(), &PresetBrowser::play_requested);
    QSignalSpy remove(browser.get(), &PresetBrowser::delete_requested);
    QSignalSpy favourite(browser.get(), &PresetBrowser::favourite_requested);
    QFrame* bye = tile("Bye");
    ASSERT_TRUE(bye);
    auto* label = bye->findChild<QLabel*>("preset_label");
    QTest::keyClick(label, Qt::Key_Space);   // as a click
    QTest::keyClick(label, Qt::Key_Return);  // as a double click
    bye->findChild<QPushButton*>("delete_button")->click();
    bye->findChild<QPushButton*>("favourite_button")->click();
    ASSERT_EQ(insert.count(), 1);
    EXPECT_EQ(insert[0][0].value<std::string>(), "Bye");
    ASSERT_EQ(play.count(), 1);
    EXPECT_EQ(play[0][0].value<std::string>(), "Bye");
    ASSERT_EQ(remove.count(), 1);
    EXPECT_EQ(remove[0][0].value<std::size_t>(), 1u);
    EXPECT_EQ(remove[0][1].value<std::string>(), "Bye");
    ASSERT_EQ(favourite.count(), 1);
    // The favourite request names its phrase by two positions, category and then phrase, both
    // counted from zero.
    EXPECT_EQ(favourite[0][0].value<std::size_t>(), 1u);
    EXPECT_EQ(favourite[0][1].value<std::size_t>(), 1u);

    // Once phrases have left the document, a tile built before asks for nothing:
    // the tiles are built anew from the document as it is.
    presets[1]["phrases"].erase(0);
    // The removal moved "Bye" from place 1 to place 0, so a tile built earlier would ask with a
    // place that now lies past the end of the list. Until the rebuild its heart is silent;
    // afterwards it asks with 0.
    browser->phrases_removed();
    favourite.clear();
    tile("Bye")->findChild<QPushButton*>("favourite_button")->click();
    EXPECT_EQ(favourite.count(), 0);
    wait_for_build();
    EXPECT_FALSE(tile("Can you hear me?"));
    ASSERT_TRUE(tile("Bye"));
    tile("Bye")->findChild<QPushButton*>("favourite_button")->click();
    ASSERT_EQ(favourite.count(), 1);
    EXPECT_EQ(favourite[0][1].value<std::size_t>(), 0u);
}

TEST_F(PresetBrowserPartTest, TheRecentTabShowsTheSpokenTextsWithAHeartThatAsksToKeepThemAndABin) {
    QSignalSpy keep(browser.get(), &PresetBrowser::recent_favourite_requested);
    QSignalSpy forget(browser.get(), &PresetBrowser::recent_delete_requested);
    browser->findChild<QPushButton*>("recent_tab")->click();
    EXPECT_TRUE(browser->recent_shown());
    wait_for_build();
    EXPECT_FALSE(tile("Hello"));
    QFrame* spoken = tile("Spoken once");
    ASSERT_TRUE(spoken);
    // A recent text has no place in the preset document, so both of its buttons send the text
    // itself, through signals separate from those of the presets.
    spoken->findChild<QPushButton*>("favourite_button")->click();
    ASSERT_EQ(keep.count(), 1);
    EXPECT_EQ(keep[0][0].value<std::string>(), "Spoken once");
    spoken->findChild<QPushButton*>("delete_button")->click();
    ASSERT_EQ(forget.count(), 1);
    EXPECT_EQ(forget[0][0].value<std::string>(), "Spoken once");
}

// A text too long for its tile ends with an ellipsis after its last whole word that
// fits; every line fits the label; the tooltip and the accessible name hold it whole.
TEST_F(PresetBrowserPartTest, ATileShowsWhatFitsOfItsTextCutAfterAWord) {
    const QString ellipsis = QString::fromUtf8("\u2026");
    const QStringList texts = {
        "Good luck, have fun",
        "I am deaf and non-speaking, I use this program to talk, please give me a moment to type",
        "Yes",
        "Supercalifragilisticexpialidociouslyextraordinarily long",
    };
    presets = nlohmann::ordered_json::array();
    presets.push_back({{"category", "Chat"}, {"phrases", nlohmann::ordered_json::array()}});
    for (const QString& t : texts) presets[0]["phrases"].push_back({{"text", t.toStdString()}, {"isFavourite", false}});
    // The cut depends on the label's width, so the tiles are rebuilt after each resize and every
    // text is checked at a narrow and at a wide size.
    for (int width : {590, 900}) {
        browser->resize(width, browser->height());
        browser->refresh();
        wait_for_build();
        for (const QString& full : texts) {
            QFrame* t = tile(full);
            ASSERT_TRUE(t) << full.toStdString();
            auto* label = t->findChild<QLabel*>("preset_label");
            const QString shown = label->text();
            const std::string what = std::to_string(width) + ": " + shown.toStdString();
            EXPECT_EQ(t->toolTip(), full);
            EXPECT_EQ(QAccessible::queryAccessibleInterface(t)->text(QAccessible::Name), full);
            EXPECT_EQ(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), full);
            // Two line breaks at most, which is three lines.
            EXPECT_LE(shown.count('\n'), 2) << what;
            for (const QString& line : shown.split('\n'))
                EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->width()) << what;
            // Lines are broken at spaces, so turning the breaks back into spaces gives text that
            // can be compared with the phrase. If it equals the phrase, nothing was cut and the
            // ellipsis checks do not apply.
            const QString words = QString(shown).replace('\n', ' ');
            if (words == full) continue;
            ASSERT_TRUE(words.contains(ellipsis)) << what;
            if (!full.startsWith("Supercali")) {  // one word wider than a line: cut within it
                EXPECT_TRUE((full + ' ').startsWith(words.chopped(1) + ' ')) << what;
            }
        }
    }
    ASSERT_TRUE(tile("Yes"));
    EXPECT_EQ(tile("Yes")->findChild<QLabel*>("preset_label")->text(), "Yes");
}

// Thousands of phrases: only the rows in view (and one either side) are tiles, made
// as the area scrolls; each still asks for its own phrase, and Tab goes on in order.
TEST_F(PresetBrowserPartTest, OnlyTheTilesInViewAreMade) {
    presets = nlohmann::ordered_json::array();
    // Five categories of 400 phrases, numbered straight through: phrase n is in category n / 400
    // at place n % 400, so "phrase 1999" is at place 399 of category 4.
    for (int c = 0; c < 5; ++c) {
        presets.push_back({{"category", "C" + std::to_string(c)}, {"phrases", nlohmann::ordered_json::array()}});
        for (int p = 0; p < 400; ++p)
            presets[c]["phrases"].push_back(
                {{"text", "phrase " + std::to_string(c * 400 + p)}, {"isFavourite", false}});
    }
    // The categories themselves have changed, so the tabs are filled again before the tiles are
    // built.
    browser->populate_tabs();
    browser->refresh();
    wait_for_build();
    // Counts the tiles that exist, visible or not, which is what the limit is about; tile() would
    // leave hidden ones out.
    auto made = [&] {
        return browser->findChild<QWidget*>("presets_scrollable_frame")
            ->findChildren<QFrame*>("preset_tile", Qt::FindDirectChildrenOnly);
    };
    EXPECT_LT(made().size(), 40);
    EXPECT_TRUE(tile("phrase 0"));
    auto* bar = browser->findChild<QScrollBar*>("presets_scrollbar");
    // No wait follows: the tiles for the new position are made, and those out of reach dropped,
    // while the scroll bar's value changes.
    bar->setValue(bar->maximum());
    EXPECT_LT(made().size(), 40);
    EXPECT_FALSE(tile("phrase 0"));
    ASSERT_TRUE(tile("phrase 1999"));
    QSignalSpy favourite(browser.get(), &PresetBrowser::favourite_requested);
    tile("phrase 1999")->findChild<QPushButton*>("favourite_button")->click();
    ASSERT_EQ(favourite.count(), 1);
    EXPECT_EQ(favourite[0][0].value<std::size_t>(), 4u);
    EXPECT_EQ(favourite[0][1].value<std::size_t>(), 399u);

    // From the last tile wholly in view, Tab goes on to the next phrase's tile.
    bar->setValue(0);
    const int shown_height = browser->findChild<QWidget*>("presets_canvas")->height();
    // Picks the lowest tile that is wholly in view and, within its row, the rightmost. Positions
    // are compared because the order of the child widgets need not be their order on screen.
    QWidget* focused = nullptr;
    for (QFrame* t : made())
        if (t->geometry().bottom() < shown_height &&
            (!focused || t->y() > focused->y() || (t->y() == focused->y() && t->x() > focused->x())))
            focused = t;
    ASSERT_TRUE(focused);
    const QString last = focused->accessibleName();
    // The heart is the tile's last stop for Tab, so the next Tab has to leave the tile.
    focused->findChild<QPushButton*>("favourite_button")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* now = QApplication::focusWidget();
    ASSERT_TRUE(now && now->parentWidget());
    EXPECT_EQ(now->objectName(), "preset_label");
    // "phrase " is seven characters long, so mid(7) is the number: after "phrase 11" the focus
    // belongs on "phrase 12".
    EXPECT_EQ(now->parentWidget()->accessibleName(), "phrase " + QString::number(last.mid(7).toInt() + 1));
    // A row holds four tiles. If the last in view was 11, the focus is now in the row 12 to 15,
    // and 11 + 5 = 16 opens the row after it, which has to exist already for the keys to go on.
    EXPECT_TRUE(tile("phrase " + QString::number(last.mid(7).toInt() + 5))) << "the next row is made";

    // The arrow keys go from tile to tile, through rows not yet made, and stop at the view's ends.
    bar->setValue(0);
    tile("phrase 0")->findChild<QLabel*>("preset_label")->setFocus();
    // The steps continue from one another, and Down adds 4. From 4, the first Up reaches 0 and the
    // second has nowhere to go. From 400, 399 presses of Down reach 1996 in the last row and the
    // 400th changes nothing; of five presses of Right, three reach 1999 and two stay there.
    struct Step {
        Qt::Key key;
        int times;
        int phrase;  // whose label then has the focus
    } steps[] = {{Qt::Key_Right, 1, 1}, {Qt::Key_Down, 1, 5},     {Qt::Key_Left, 1, 4},      {Qt::Key_Up, 2, 0},
                 {Qt::Key_Left, 1, 0},  {Qt::Key_Down, 100, 400}, {Qt::Key_Down, 400, 1996}, {Qt::Key_Right, 5, 1999}};
    for (const Step& step : steps) {
        // The focused widget is asked for anew before every press, since each press may move the
        // focus to another tile and drop the one it came from.
        for (int i = 0; i < step.times; ++i) QTest::keyClick(QApplication::focusWidget(), step.key);
        QWidget* at = QApplication::focusWidget();
        ASSERT_TRUE(at && at->objectName() == "preset_label") << step.phrase;
        EXPECT_EQ(at->parentWidget()->accessibleName(), "phrase " + QString::number(step.phrase));
        EXPECT_LT(made().size(), 40);
    }
}

// The search field shows the phrases of every category that hold its text, whatever
// the case; Enter speaks the first; emptied, the tab's phrases come back.
TEST_F(PresetBrowserPartTest, TheSearchFieldFiltersEveryCategoryAndEnterSpeaksTheFirst) {
    QSignalSpy play(browser.get(), &PresetBrowser::play_requested);
    // Starting in a single category shows that the search reaches beyond the tab: "e" also finds
    // phrases from Calls, and clearing the field brings back only "Hello".
    browser->switch_category("Greetings");
    wait_for_build();
    auto* search = browser->findChild<QLineEdit*>("preset_search");
    ASSERT_TRUE(search);
    EXPECT_EQ(search->accessibleName(), "Search phrases");
    struct Case {
        const char* typed;
        std::vector<QString> shown;
    } cases[] = {
        {"e", {"Hello", "Can you hear me?", "Bye"}},
        {"HEAR", {"Can you hear me?"}},
        {"nothing like it", {}},
        {"", {"Hello"}},
    };
    for (const Case& c : cases) {
        search->setText(c.typed);
        wait_for_build();
        std::vector<QString> shown;
        for (QFrame* t : browser->findChild<QWidget*>("presets_scrollable_frame")
                             ->findChildren<QFrame*>("preset_tile", Qt::FindDirectChildrenOnly))
            shown.push_back(t->accessibleName());
        // The order is compared too, because Enter speaks the first tile: matches have to come in
        // the order of the document.
        EXPECT_EQ(shown, c.shown) << c.typed;
        play.clear();
        QTest::keyClick(search, Qt::Key_Return);
        // Enter sends nothing when no phrase matches, and also nothing in an empty field, although
        // the tab's "Hello" is shown then.
        ASSERT_EQ(play.count(), c.shown.empty() || !*c.typed ? 0 : 1) << c.typed;
        if (play.count()) {
            EXPECT_EQ(play[0][0].value<std::string>(), c.shown[0].toStdString());
        }
    }
}

// Ctrl+Z anywhere in the browser asks for an undo; the Recent tab opens at its newest text.
TEST_F(PresetBrowserPartTest, CtrlZAsksForUndoAndRecentOpensAtItsNewest) {
    QSignalSpy undo(browser.get(), &PresetBrowser::undo_requested);
    // Keyboard focus belongs to the active window, so the browser is activated before the label
    // takes the focus; the key press is then sent to whatever widget has it.
    browser->activateWindow();
    tile("Bye")->findChild<QLabel*>("preset_label")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(undo.count(), 1);

    presets[1]["phrases"].clear();
    for (int p = 0; p < 200; ++p)
        presets[1]["phrases"].push_back({{"text", "p" + std::to_string(p)}, {"isFavourite", false}});
    browser->refresh();
    wait_for_build();
    auto* bar = browser->findChild<QScrollBar*>("presets_scrollbar");
    bar->setValue(bar->maximum());
    // Makes sure the view really was scrolled down; otherwise finding the bar at 0 after the
    // change of tab would say nothing.
    ASSERT_GT(bar->value(), 0);
    browser->findChild<QPushButton*>("recent_tab")->click();
    wait_for_build();
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(tile("Spoken once"));
}

}  // namespace
