// A started main window with virtual audio devices, a local OpenAI stand-in and
// recorded dialogs, in a fresh working directory.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPlainTextEdit>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/platform.h"
#include "fake_openai_server.h"
#include "qt_app.h"
#include "recording_dialogs.h"
#include "ui/preset_browser.h"
#include "virtual_audio.h"
#include "voxtelle.h"
#include "work_dir.h"

namespace vox::test {

// Stands in for a Linux (or macOS) machine whose home is `home`, with the
// resources beside the built program. Linux's cache folder is beside the home, so
// that no phrase kept by one test is found by another.
inline void set_test_platform(const std::filesystem::path& home, bool mac = false) {
    ::setenv("XDG_CACHE_HOME", (home.parent_path() / "cache").c_str(), 1);
    PlatformFacts f = detect_platform();
    f.os = mac ? OsKind::MacOS : OsKind::Linux;
    f.home = home;
    f.resource_dir = std::filesystem::path(VOXTELLE_BINARY).parent_path();
    set_platform(f);
}

// The window's widget named `name` (by its object name, as the accessibility tree
// names it too), or null.
template <class Widget>
Widget* named(const QObject& window, const char* name) {
    return window.findChild<Widget*>(name);
}

// Whether the window's preset section is collapsed.
inline bool presets_collapsed(const QObject& window) { return window.findChild<PresetBrowser*>()->collapsed(); }

class AppFixture : public ::testing::Test {
protected:
    // Outputs "VirtualCable" and "Headphones", input "Mic" fed with `mic`.
    void start(const std::string& mic = std::string(4096, '\0'), bool mac = false) {
        qt_app();
        set_test_platform(dir.path() / "home", mac);
        boxes = install_recording_dialogs();
        audio = std::make_unique<VirtualAudio>(std::vector<VirtualOutput>{{"VirtualCable"}, {"Headphones"}},
                                               std::vector<VirtualInput>{{"Mic", mic}});
        server.set_env();
        ::setenv("OPENAI_API_KEY", "sk-test-key", 1);
        app = std::make_unique<Voxtelle>(actions);
        ASSERT_TRUE(app->is_running());
        app->wait_for_devices();
    }
    void TearDown() override {
        app.reset();
        ::unsetenv("OPENAI_API_KEY");
    }

    static void choose(QComboBox* combo, const std::string& entry) {
        int at = combo->findText(QString::fromStdString(entry));
        ASSERT_GE(at, 0) << entry;
        combo->setCurrentIndex(at);
    }
    void choose_devices(const std::string& primary, const std::string& secondary = {}) {
        choose(widget<QComboBox>("device_menu"), primary);
        if (!secondary.empty()) choose(widget<QComboBox>("device_menu_2"), secondary);
    }
    void type(const std::string& text) {
        widget<QPlainTextEdit>("text_input")->setPlainText(QString::fromStdString(text));
    }
    std::string text() const { return widget<QPlainTextEdit>("text_input")->toPlainText().toStdString(); }
    template <class Widget>
    Widget* widget(const char* name) const {
        return named<Widget>(*app, name);
    }
    // The files of the phrases kept in this test's cache folder.
    std::vector<std::filesystem::path> kept_phrases() const {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir.path() / "cache" / "voxtelle", ec), end; !ec && it != end;
             it.increment(ec))
            if (it->path().extension() == ".phrase") files.push_back(it->path());
        return files;
    }

    // The window's actions: the program's, unless a test changes them before start().
    std::vector<Action> actions = Voxtelle::program_actions();
    ScopedWorkDir dir;
    FakeOpenAIServer server;
    std::shared_ptr<RecordingDialogs> boxes;
    std::unique_ptr<VirtualAudio> audio;
    std::unique_ptr<Voxtelle> app;
};

}  // namespace vox::test
