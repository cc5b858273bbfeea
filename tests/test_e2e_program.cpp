// The real program on a real X server, driven from the keyboard as a person
// would, against virtual audio devices and the local OpenAI stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "desktop.h"
#include "fake_openai_server.h"
#include "storage/json_text.h"
#include "storage/settings_store.h"
#include "virtual_audio.h"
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
        return {{"QT_QPA_PLATFORM", "xcb"}, {"JACK_NO_START_SERVER", "1"}};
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
    EXPECT_EQ(read_file("settings.json"), vox::dump_one_line(vox::default_settings()));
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

TEST_F(ProgramTest, WithoutAKeyTheProgramEndsWithStatusZero) {
    ::unsetenv("OPENAI_API_KEY");
    ChildProcess program(VOXTELLE_BINARY, dir.path() / "program.log", env());
    unsigned long ask = desktop.find_window("API Key", 15s);
    ASSERT_NE(ask, 0u) << program.output();
    EXPECT_NE(desktop.find_window("How to Use", 2s), 0u);
    desktop.focus(ask);
    desktop.key("Escape");  // Cancel
    unsigned long needed = desktop.find_window("API Key Needed", 10s);
    ASSERT_NE(needed, 0u) << program.output();
    desktop.focus(needed);
    desktop.key("Return");
    EXPECT_EQ(program.wait(10s), 0) << program.output();
    EXPECT_TRUE(fs::is_directory("config"));
    EXPECT_FALSE(fs::exists("config/.env"));
    EXPECT_FALSE(fs::exists("settings.json")) << "nothing past the key is built";
}
