// The real program on a real X server, driven from the keyboard as a person
// would, against virtual audio devices and the local OpenAI stand-in, and seen
// through the accessibility bus as a screen reader sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "accessibility_bus.h"
#include "desktop.h"
#include "fake_openai_server.h"
#include "qt_app.h"
#include "storage/json_text.h"
#include "storage/settings_store.h"
#include "virtual_audio.h"
#include "voxtelle.h"
#include "work_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vox::test;

namespace {

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.available()) GTEST_SKIP() << "no X server (DISPLAY)";
        server.set_env();
    }
    std::map<std::string, std::string> env() const {
        return {{"QT_QPA_PLATFORM", "xcb"},
                {"JACK_NO_START_SERVER", "1"},
                {"XDG_CACHE_HOME", (dir.path() / "cache").string()}};
    }

    // From the window's first focus (the voice menu): primary VirtualCable, secondary
    // Headphones, `text` typed into the text area, then Play Audio.
    void speak(const std::string& text) const {
        desktop.key("Tab");
        desktop.key("Tab");
        desktop.type("V");
        desktop.key("Tab");
        desktop.type("H");
        for (int i = 0; i < 3; ++i) desktop.key("Tab");
        desktop.type(text);
        desktop.key("Tab");
        desktop.key("Tab");
        desktop.key("space");
    }

    ScopedWorkDir dir;
    FakeOpenAIServer server;
    Desktop desktop;
};

}  // namespace

TEST_F(ProgramTest, TypedTextIsSpokenOnBothDevices) {
    VirtualAudio audio({{"VirtualCable"}, {"Headphones"}}, {{"Mic", std::string(4096, '\0')}});
    ::setenv("OPENAI_API_KEY", "sk-e2e-key", 1);
    ChildProcess program(VOXTELLE_BINARY, dir.path() / "program.log", env());
    unsigned long win = desktop.find_window("Velloray Voxtelle", 15s);
    ASSERT_NE(win, 0u) << program.output();
    // The first start writes the default settings, with the hotkeys registered from them.
    EXPECT_TRUE(wait_until([] { return fs::exists("settings.json"); }, 5s));
    EXPECT_EQ(read_file("settings.json"),
              vox::dump_one_line(
                  vox::default_settings(vox::kDefaultModel, vox::default_hotkeys(Voxtelle::program_actions(), true))));
    desktop.focus(win);

    // Voice keeps "fable". Tab order: voice, input, primary, secondary, category,
    // Save, text, Record, Play.
    desktop.key("Tab");
    desktop.key("Tab");
    desktop.type("V");  // primary: VirtualCable
    desktop.key("Tab");
    desktop.type("H");  // secondary: Headphones
    desktop.key("Tab");
    desktop.key("Tab");
    desktop.key("Tab");
    desktop.type("Hello from the keyboard.");
    if (const char* shots = std::getenv("VOXTELLE_SCREENSHOTS"))
        desktop.screenshot(fs::path(shots) / "main-window.png");
    desktop.key("Tab");
    desktop.key("Tab");
    desktop.key("space");  // Play Audio

    ASSERT_TRUE(wait_until(
        [&] { return program.output().find("Sample Rate: 44100\nSample Rate: 44100") != std::string::npos; }, 15s))
        << program.output();
    ASSERT_TRUE(wait_until(
        [&] { return !audio.received("VirtualCable").empty() && !audio.received("Headphones").empty(); }, 10s));
    auto reqs = server.requests("/v1/audio/speech");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(
        reqs[0].json,
        nlohmann::json::parse(
            R"({"model": "tts-1", "voice": "fable", "input": "Hello from the keyboard.", "response_format": "wav"})"));
    EXPECT_EQ(reqs[0].authorization, "Bearer sk-e2e-key");
    std::string out = program.output();
    // PortAudio's own messages on standard error may come between the lines.
    const size_t submitted = out.find("submit text self recording: False\nSubmitting text\n");
    EXPECT_NE(submitted, std::string::npos) << out;
    EXPECT_NE(out.find("Primary Index: ", submitted), std::string::npos) << out;
    EXPECT_EQ(out.find("sk-e2e-key"), std::string::npos) << "the key is never printed";
    // Speech starts while the answer arrives; the answer is stored once it is whole.
    EXPECT_TRUE(wait_until([] { return fs::exists("last_output.wav"); }, 10s));

    desktop.close(win);
    EXPECT_EQ(program.wait(10s), 0) << out;
    ::unsetenv("OPENAI_API_KEY");
}

// Without a key the box offers the offline voice (Return) or Quit (Escape); both end with status 0.
TEST_F(ProgramTest, WithoutAKeyTheProgramEndsWithStatusZero) {
    ::unsetenv("OPENAI_API_KEY");
    for (const bool offline_voice : {false, true}) {
        SCOPED_TRACE(offline_voice);
        ChildProcess program(VOXTELLE_BINARY, dir.path() / "program.log", env());
        unsigned long ask = desktop.find_window("API Key", 15s);
        ASSERT_NE(ask, 0u) << program.output();
        EXPECT_NE(desktop.find_window("How to Use", 2s), 0u);
        desktop.focus(ask);
        desktop.key("Escape");  // Cancel
        unsigned long needed = desktop.find_window("API Key Needed", 10s);
        ASSERT_NE(needed, 0u) << program.output();
        desktop.focus(needed);
        desktop.key(offline_voice ? "Return" : "Escape");
        if (offline_voice) {
            // The program runs with the offline voice; its window closes as usual.
            ASSERT_TRUE(wait_until([] { return fs::exists("settings.json"); }, 15s)) << program.output();
            unsigned long win = desktop.find_window("Velloray Voxtelle", 15s);
            ASSERT_NE(win, 0u) << program.output();
            desktop.close(win);
        }
        EXPECT_EQ(program.wait(10s), 0) << program.output();
        EXPECT_TRUE(fs::is_directory("config"));
        EXPECT_FALSE(fs::exists("config/.env"));
        EXPECT_EQ(fs::exists("settings.json"), offline_voice) << "nothing past the key is built on Quit";
    }
}

// While it speaks, the window answers a screen reader at once (its text area's text,
// the status line, the play button reading "Stop"), the status line announces each
// change, and Escape silences both devices.
TEST_F(ProgramTest, WhileItSpeaksTheWindowAnswersAndEscapeStopsIt) {
    qt_app();
    AccessibilityBus a11y;
    if (!a11y.started()) GTEST_SKIP() << a11y.why();
    a11y.listen_for_name_changes();
    VirtualAudio audio({{"VirtualCable"}, {"Headphones"}}, {{"Mic", std::string(4096, '\0')}});
    server.push("/v1/audio/speech", FakeOpenAIServer::speech_arriving(10));
    ::setenv("OPENAI_API_KEY", "sk-e2e-key", 1);
    auto environment = env();
    environment.merge(a11y.env());
    ChildProcess program(VOXTELLE_BINARY, dir.path() / "program.log", environment);
    unsigned long win = desktop.find_window("Velloray Voxtelle", 15s);
    ASSERT_NE(win, 0u) << program.output();
    desktop.focus(win);
    speak("Stop me please.");
    ASSERT_TRUE(wait_until(
        [&] { return !audio.received("VirtualCable").empty() && !audio.received("Headphones").empty(); }, 15s))
        << program.output();

    const auto text_area = a11y.find("Voxtelle", "text", std::nullopt, 10s);
    ASSERT_TRUE(text_area);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(a11y.text(*text_area, 1s), "Stop me please.");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << "the window answers while it speaks";
    const auto status = a11y.find("Voxtelle", "status bar", std::nullopt, 5s);
    ASSERT_TRUE(status);
    EXPECT_EQ(a11y.name(*status, 1s), "Speaking");
    if (const char* shots = std::getenv("VOXTELLE_SCREENSHOTS")) desktop.screenshot(fs::path(shots) / "speaking.png");
    EXPECT_TRUE(a11y.find("Voxtelle", "push button", "Stop", 5s));

    const size_t cable = audio.received("VirtualCable").size(), phones = audio.received("Headphones").size();
    desktop.key("Escape");
    ASSERT_TRUE(wait_until([&] { return program.output().find("Playback stopped\n") != std::string::npos; }, 5s))
        << program.output();
    ASSERT_TRUE(wait_until([&] { return a11y.name(*status, 1s) == ""; }, 5s));
    std::this_thread::sleep_for(500ms);                                       // anything that would still come
    EXPECT_LE(audio.received("VirtualCable").size(), cable + 44100 * 2 / 2);  // within half a second
    EXPECT_LE(audio.received("Headphones").size(), phones + 44100 * 2 / 2);
    EXPECT_TRUE(a11y.find("Voxtelle", "push button", "Play Audio", 5s));
    // Each change was announced: to the request, to the speech, and back to nothing.
    const std::vector<std::string> announced = a11y.names_announced(*status);
    ASSERT_GE(announced.size(), 3u);
    EXPECT_NE(std::find(announced.begin(), announced.end(), "Speaking"), announced.end());
    EXPECT_EQ(announced.back(), "");
    EXPECT_FALSE(fs::exists("last_output.wav")) << "an answer cut off is not kept";

    desktop.close(win);
    EXPECT_EQ(program.wait(10s), 0) << program.output();
    ::unsetenv("OPENAI_API_KEY");
}

// A screen reader hears a recording start and end, and not each tick of its clock and level.
TEST_F(ProgramTest, AScreenReaderHearsARecordingStartAndEnd) {
    qt_app();
    AccessibilityBus a11y;
    if (!a11y.started()) GTEST_SKIP() << a11y.why();
    a11y.listen_for_name_changes();
    VirtualAudio audio({{"VirtualCable"}, {"Headphones"}}, {{"Mic", std::string(4 * 44100 * 2, '\x10')}});
    ::setenv("OPENAI_API_KEY", "sk-e2e-key", 1);
    auto environment = env();
    environment.merge(a11y.env());
    ChildProcess program(VOXTELLE_BINARY, dir.path() / "program.log", environment);
    unsigned long win = desktop.find_window("Velloray Voxtelle", 15s);
    ASSERT_NE(win, 0u) << program.output();
    desktop.focus(win);
    desktop.key("Tab");
    desktop.type("M");                               // input: Mic
    for (int i = 0; i < 6; ++i) desktop.key("Tab");  // to Record Mic
    desktop.key("space");
    const auto status = a11y.find("Voxtelle", "status bar", "Recording", 10s);
    ASSERT_TRUE(status) << program.output();
    std::this_thread::sleep_for(1500ms);  // the clock ticks
    if (const char* shots = std::getenv("VOXTELLE_SCREENSHOTS")) desktop.screenshot(fs::path(shots) / "recording.png");
    EXPECT_EQ(a11y.name(*status, 1s), "Recording");
    desktop.key("space");  // Stop and Insert
    ASSERT_TRUE(wait_until([&] { return program.output().find("Transcription Complete") != std::string::npos; }, 15s))
        << program.output();
    ASSERT_TRUE(wait_until([&] { return a11y.name(*status, 1s) == ""; }, 5s));
    const std::vector<std::string> announced = a11y.names_announced(*status);
    EXPECT_EQ(std::count(announced.begin(), announced.end(), "Recording"), 1) << "its start, once";
    const auto start = std::find(announced.begin(), announced.end(), "Recording");
    ASSERT_NE(start, announced.end());
    EXPECT_NE(start + 1, announced.end()) << "and its end";
    for (const std::string& name : announced) EXPECT_EQ(name.find("0:0"), std::string::npos) << name;

    desktop.close(win);
    EXPECT_EQ(program.wait(10s), 0) << program.output();
    ::unsetenv("OPENAI_API_KEY");
}

// With 10,000 phrases in 50 categories a screen reader finds the preset browser's
// tiles by their phrases' whole texts, and after a tab switch the window answers it at once.
TEST_F(ProgramTest, AScreenReaderReadsThePresetTilesOfALargeSet) {
    qt_app();
    AccessibilityBus a11y;
    if (!a11y.started()) GTEST_SKIP() << a11y.why();
    nlohmann::ordered_json categories = nlohmann::ordered_json::array();
    for (int c = 0; c < 50; ++c) {
        nlohmann::ordered_json phrases = nlohmann::ordered_json::array();
        for (int p = 0; p < 200; ++p)
            phrases.push_back({{"text", "Phrase " + std::to_string(c * 200 + p) + " of category " + std::to_string(c) +
                                            ", a text too long for the three lines of its tile"},
                               {"isFavourite", false}});
        categories.push_back({{"category", "Category " + std::to_string(c)}, {"phrases", phrases}});
    }
    fs::create_directories("config");
    write_file("config/presets.json", nlohmann::ordered_json{{"presets", categories}}.dump());
    ::setenv("OPENAI_API_KEY", "sk-e2e-key", 1);
    auto environment = env();
    environment.merge(a11y.env());
    ChildProcess program(VOXTELLE_BINARY, dir.path() / "program.log", environment);
    unsigned long win = desktop.find_window("Velloray Voxtelle", 15s);
    ASSERT_NE(win, 0u) << program.output();

    const auto section = a11y.find("Voxtelle", "push button", "Presets", 10s);
    ASSERT_TRUE(section);
    ASSERT_TRUE(a11y.press(*section, 5s));
    const std::string first = "Phrase 0 of category 0, a text too long for the three lines of its tile";
    const auto tile = a11y.find("Voxtelle", "label", first, 10s);
    ASSERT_TRUE(tile) << program.output();
    EXPECT_TRUE(a11y.find("Voxtelle", "push button", "Favourite: " + first, 5s));
    EXPECT_TRUE(a11y.find("Voxtelle", "push button", "Delete: " + first, 5s));

    const auto tab = a11y.find("Voxtelle", "check box", "Category 7", 5s);
    ASSERT_TRUE(tab);
    a11y.press(*tab, 5s);
    const std::string seventh = "Phrase 1400 of category 7, a text too long for the three lines of its tile";
    const auto switched = a11y.find("Voxtelle", "label", seventh, 10s);
    ASSERT_TRUE(switched) << program.output();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(a11y.name(*switched, 1s), seventh);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << "the window answers after a tab switch";
    EXPECT_FALSE(a11y.find("Voxtelle", "label", first, 1s)) << "the tab's tiles only";

    desktop.close(win);
    EXPECT_EQ(program.wait(10s), 0) << program.output();
    ::unsetenv("OPENAI_API_KEY");
}

// It ends within a second here; the bound leaves a loaded machine room, and is still far below the
// ten seconds of speech the program would wait for if the close did not stop it.
TEST_F(ProgramTest, ClosingTheWindowDuringSpeechEndsTheProgramWithoutWaitingForIt) {
    VirtualAudio audio({{"VirtualCable"}, {"Headphones"}}, {{"Mic", std::string(4096, '\0')}});
    server.push("/v1/audio/speech", FakeOpenAIServer::speech_arriving(10));
    ::setenv("OPENAI_API_KEY", "sk-e2e-key", 1);
    ChildProcess program(VOXTELLE_BINARY, dir.path() / "program.log", env());
    unsigned long win = desktop.find_window("Velloray Voxtelle", 15s);
    ASSERT_NE(win, 0u) << program.output();
    desktop.focus(win);
    speak("Close me.");
    ASSERT_TRUE(wait_until([&] { return !audio.received("Headphones").empty(); }, 15s)) << program.output();
    desktop.close(win);
    EXPECT_EQ(program.wait(4s), 0) << program.output();
    ::unsetenv("OPENAI_API_KEY");
}

// The libraries of the network, the Realtime client and the offline voice, none of
// which the idle program has loaded.
const std::vector<std::string> kLoadedAtFirstUse{"libcurl.so", "libssl.so", "libcrypto.so", "libespeak-ng.so",
                                                 "libvoxtelle_realtime.so"};

bool mapped(const ChildProcess& program, const std::string& library) {
    return read_file("/proc/" + std::to_string(program.pid()) + "/maps").find(library) != std::string::npos;
}

// As users have it, with the service's https address: it is read at the first request, and the
// models' retirement, asked about today already, is not asked again.
TEST_F(ProgramTest, TheIdleProgramHasNotLoadedTheLibrariesOfItsEngines) {
    VirtualAudio audio({{"VirtualCable"}, {"Headphones"}}, {{"Mic", std::string(4096, '\0')}});
    const std::chrono::year_month_day d{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
    char today[16];
    std::snprintf(today, sizeof today, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    fs::create_directories(dir.path() / "cache" / "voxtelle");
    write_file(dir.path() / "cache" / "voxtelle" / "model_retirement_checked", today);
    ::setenv("OPENAI_API_KEY", "sk-e2e-key", 1);
    ::setenv("OPENAI_BASE_URL", ("https://127.0.0.1:" + std::to_string(server.port()) + "/v1").c_str(), 1);
    ChildProcess program(VOXTELLE_BINARY, dir.path() / "program.log", env());
    unsigned long win = desktop.find_window("Velloray Voxtelle", 15s);
    ASSERT_NE(win, 0u) << program.output();
    EXPECT_TRUE(wait_until([] { return fs::exists("settings.json"); }, 15s));
    for (const std::string& library : kLoadedAtFirstUse)
        EXPECT_FALSE(mapped(program, library)) << library << " in the idle program";
    desktop.close(win);
    EXPECT_EQ(program.wait(10s), 0) << program.output();
    EXPECT_TRUE(server.requests().empty()) << "nothing was asked of the service";
    ::unsetenv("OPENAI_API_KEY");
}

// Each engine's libraries are loaded when it first speaks, and the speech then reaches
// both devices. (The stand-in's plain http address is checked at start, with libcurl.)
TEST_F(ProgramTest, EachEnginesLibrariesAreLoadedWhenItFirstSpeaks) {
    struct Case {
        std::string model;
        std::vector<std::string> loaded;
    };
    const Case cases[] = {
        {"tts-1", {}},
        {"gpt-realtime-2.1-mini", {"libvoxtelle_realtime.so"}},
        {vox::kOfflineSpeechModel, {"libespeak-ng.so"}},
    };
    ::setenv("OPENAI_API_KEY", "sk-e2e-key", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        VirtualAudio audio({{"VirtualCable"}, {"Headphones"}}, {{"Mic", std::string(4096, '\0')}});
        vox::Settings settings = vox::default_settings();
        settings[vox::kSpeechModelKey] = c.model;
        write_file("settings.json", vox::dump_one_line(settings));
        ChildProcess program(VOXTELLE_BINARY, dir.path() / "program.log", env());
        unsigned long win = desktop.find_window("Velloray Voxtelle", 15s);
        ASSERT_NE(win, 0u) << program.output();
        desktop.focus(win);
        for (const std::string library : {"libvoxtelle_realtime.so", "libespeak-ng.so"})
            EXPECT_FALSE(mapped(program, library)) << library << " before the first phrase";
        speak("Loaded when needed.");
        ASSERT_TRUE(wait_until(
            [&] { return !audio.received("VirtualCable").empty() && !audio.received("Headphones").empty(); }, 30s))
            << program.output();
        for (const std::string& library : c.loaded) EXPECT_TRUE(mapped(program, library)) << library;
        desktop.close(win);
        EXPECT_EQ(program.wait(10s), 0) << program.output();
    }
    ::unsetenv("OPENAI_API_KEY");
}
