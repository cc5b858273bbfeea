// Writing the program's files when the disk is full, the file system is read-only
// or a directory stands where a file belongs: the previous file stays whole, the
// user is told, and the program goes on.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "app_fixture.h"
#include "small_disk.h"
#include "storage/presets.h"

namespace fs = std::filesystem;
using namespace vox;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using vox::test::DialogEvent;
using vox::test::FakeOpenAIServer;

namespace {

enum class Fault { DiskFull, ReadOnly, DirectoryInPlace };

std::string fault_name(const ::testing::TestParamInfo<Fault>& info) {
    switch (info.param) {
        case Fault::DiskFull: return "DiskFull";
        case Fault::ReadOnly: return "ReadOnly";
        case Fault::DirectoryInPlace: return "DirectoryInPlace";
    }
    return "";
}

class WriteFaultTest : public test::AppFixture, public ::testing::WithParamInterface<Fault> {
protected:
    void SetUp() override {
        // Room for a first recording however slowly the test runs: the file-backed microphone has no
        // clock, so a recording holds whatever it read between its start and its stop.
        disk = std::make_unique<test::SmallDisk>(16 * 1024);
        if (!disk->available()) GTEST_SKIP() << disk->why_not();
        start(std::string(8192, '\x11'));
        // The program's files go to the small disk from here on.
        fs::current_path(disk->path());
        fs::create_directory("config");
    }
    void TearDown() override {
        fs::current_path(dir.path());
        AppFixture::TearDown();
        disk.reset();
    }

    // Puts the fault in place for `file`, whose content so far is `before`.
    void break_writing(const std::string& file) {
        before = test::read_file(file);
        switch (GetParam()) {
            case Fault::DiskFull: disk->fill(); break;
            case Fault::ReadOnly: disk->make_read_only(); break;
            case Fault::DirectoryInPlace:
                fs::remove(file);
                fs::create_directory(file);
                test::write_file(file + "/keep", before);
                break;
        }
    }
    // The previous file, or the directory in its place, is as it was.
    void expect_previous_whole(const std::string& file) {
        if (GetParam() == Fault::DirectoryInPlace)
            EXPECT_EQ(test::read_file(file + "/keep"), before);
        else
            EXPECT_EQ(test::read_file(file), before);
        std::vector<std::string> left;
        for (const auto& e :
             fs::directory_iterator(fs::path(file).parent_path().empty() ? "." : fs::path(file).parent_path()))
            if (e.path().filename().string().find(".tmp") != std::string::npos) left.push_back(e.path().string());
        EXPECT_TRUE(left.empty()) << "no half-written file is left: " << left.front();
    }
    // The single box shown, which must carry the system's reason.
    void expect_one_box(const char* kind, const char* title, const std::string& lead) {
        auto ev = boxes->events();
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].kind, kind);
        EXPECT_EQ(ev[0].title, title);
        EXPECT_EQ(ev[0].message.rfind(lead, 0), 0u) << ev[0].message;
        EXPECT_GT(ev[0].message.size(), lead.size() + 5) << "the reason is given";
    }

    std::unique_ptr<test::SmallDisk> disk;
    std::string before;
};

}  // namespace

TEST_P(WriteFaultTest, SettingsSaveIsReportedAndTheDocumentKept) {
    test::write_file("settings.json",
                     R"({"chat_gpt_completion": false, "mine": 12345678901234567890123, "prompt": "old"})");
    QWidget* win = app->chat_gpt_settings();
    ASSERT_NE(win, nullptr);
    win->findChild<QCheckBox*>("chat_gpt_completion")->setChecked(true);
    break_writing("settings.json");
    testing::internal::CaptureStderr();
    win->findChild<QPushButton*>("save")->click();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Exception in save_chat_gpt_settings: "), std::string::npos) << err;
    EXPECT_TRUE(boxes->events().empty()) << "no \"Settings Updated\"";
    EXPECT_TRUE(win->isVisible()) << "the window stays open with its values";
    EXPECT_TRUE(win->findChild<QCheckBox*>("chat_gpt_completion")->isChecked());
    expect_previous_whole("settings.json");
    win->close();
}

// The hotkeys in force stay those of the document that could not be replaced: the
// combinations are registered anew only after a write that worked.
TEST_P(WriteFaultTest, HotkeySaveIsReportedAndTheDocumentKept) {
    test::write_file("settings.json", R"({"hotkeys": {"play_last_audio": ["ctrl", "shift", "8"]}, "mine": 1.50})");
    QWidget* win = app->hotkey_settings();
    ASSERT_NE(win, nullptr);
    auto* key = win->findChild<QComboBox*>("play_last_audio_3");
    key->setCurrentIndex(key->findText("a"));
    break_writing("settings.json");
    testing::internal::CaptureStderr();
    win->findChild<QPushButton*>("save")->click();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Exception in save_hotkey_settings: "), std::string::npos) << err;
    EXPECT_EQ(err.find("Hotkeys"), std::string::npos) << "nothing is registered anew: " << err;
    EXPECT_TRUE(boxes->events().empty()) << "no \"Settings Updated\"";
    EXPECT_TRUE(win->isVisible()) << "the window stays open with its values";
    EXPECT_EQ(key->currentText(), "a");
    expect_previous_whole("settings.json");
    win->close();
}

TEST_P(WriteFaultTest, SpeechThatCannotBeStoredIsReportedAndTheLastAudioKept) {
    choose_devices("VirtualCable");
    type("first");
    app->submit_text();
    ASSERT_TRUE(boxes->events().empty());
    FakeOpenAIServer::Reply other;
    other.body = FakeOpenAIServer::speech_wav(12000);
    other.content_type = "audio/wav";
    server.push("/v1/audio/speech", other);
    break_writing("last_output.wav");
    type("second");
    app->submit_text();
    expect_one_box("error", "API Error", "Failed to generate audio: ");
    expect_previous_whole("last_output.wav");
    // Replay goes on with what was stored.
    boxes->clear();
    if (GetParam() != Fault::DirectoryInPlace) {
        audio->clear_received();
        app->play_last_audio();
        EXPECT_TRUE(boxes->events().empty());
        EXPECT_FALSE(audio->received("VirtualCable").empty());
    }
}

TEST_P(WriteFaultTest, RecordingThatCannotBeSavedIsReportedAndTheLastOneKept) {
    choose(widget<QComboBox>("input_device_menu"), "Mic");
    app->start_recording();
    app->stop_recording();
    ASSERT_EQ(boxes->events(), std::vector<test::DialogEvent>{});
    break_writing("output.wav");
    app->start_recording();
    app->stop_recording();
    expect_one_box("error", "Recording Error", "Failed to save the recording: ");
    expect_previous_whole("output.wav");
    test::process_events_until([] { return false; }, 30ms);
    EXPECT_FALSE(app->recording.load());
    EXPECT_EQ(widget<QPushButton>("record_button")->text(), "Record Mic");
}

TEST_P(WriteFaultTest, KeyThatCannotBeStoredIsReportedAndStillUsed) {
    test::write_file("config/.env", "OPENAI_API_KEY=sk-old\n");
    break_writing("config/.env");
    boxes->answer(std::string("sk-new"));
    app->change_api_key();
    auto ev = boxes->events();
    ASSERT_EQ(ev.size(), 3u);  // the dialog, the failure, then the update
    EXPECT_EQ(ev[1].kind, "error");
    EXPECT_EQ(ev[1].title, "Error");
    EXPECT_EQ(ev[1].message.rfind("Failed to save API key: ", 0), 0u) << ev[1].message;
    EXPECT_EQ(ev[2], (DialogEvent{"info", "API Key Updated", "The OpenAI API Key has been updated successfully."}));
    EXPECT_EQ(app->api_key, "sk-new");
    expect_previous_whole("config/.env");
}

TEST_P(WriteFaultTest, PresetChangesThatCannotBeSavedAreReportedAndKeptInMemory) {
    test::write_file(kPresetsDocument,
                     presets_document_text(ordered_json::parse(R"([{"category": "Greetings", "phrases": [
        {"text": "Hello there", "isFavourite": false}, {"text": "Good morning", "isFavourite": true}]}])")));
    app->load_presets();
    widget<QPushButton>("presets_button")->click();  // the tiles are built from the section's first opening on
    choose(widget<QComboBox>("category_menu"), "Greetings");
    auto* save = app->findChild<QPushButton*>("save_button");
    type("See you");
    save->click();  // the document as it stands before the fault
    ASSERT_EQ(boxes->events().size(), 1u);
    ASSERT_EQ(boxes->events()[0].title, "Save Successful");
    boxes->clear();
    auto wait_for_tiles = [&] {
        ASSERT_TRUE(test::process_events_until([&] { return !widget<QTimer>("refresh_handle")->isActive(); }, 2s));
        QCoreApplication::processEvents();
    };
    wait_for_tiles();
    auto button = [&](const char* phrase, const char* name) {
        for (auto* tile : widget<QWidget>("presets_scrollable_frame")->findChildren<QFrame*>("preset_tile"))
            if (tile->accessibleName() == phrase) return tile->findChild<QPushButton*>(name);
        return static_cast<QPushButton*>(nullptr);
    };
    break_writing(kPresetsDocument);

    // Each of the user's changes: the failure on standard error, no box (no success
    // either), the document whole.
    const std::function<void()> changes[] = {
        [&] {
            type("Bye");
            save->click();
        },
        [&] { button("Hello there", "favourite_button")->click(); },
        [&] { button("Good morning", "delete_button")->click(); },
    };
    for (const auto& change : changes) {
        testing::internal::CaptureStderr();
        change();
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Exception in "), std::string::npos);
        EXPECT_TRUE(boxes->events().empty());
        expect_previous_whole(kPresetsDocument);
        boxes->clear();
    }
    // The program goes on with the changes in memory.
    EXPECT_EQ(app->presets(), ordered_json::parse(R"([{"category": "Greetings", "phrases": [
        {"text": "Hello there", "isFavourite": true}, {"text": "See you", "isFavourite": false},
        {"text": "Bye", "isFavourite": false}]}])"));
    app->switch_category("Favourites");
    wait_for_tiles();
    EXPECT_NE(button("Hello there", "favourite_button"), nullptr);
    EXPECT_EQ(button("Good morning", "favourite_button"), nullptr);
    EXPECT_TRUE(boxes->events().empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteFaultTest,
                         ::testing::Values(Fault::DiskFull, Fault::ReadOnly, Fault::DirectoryInPlace), fault_name);
