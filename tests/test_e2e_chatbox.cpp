// The real program and the VR chatbox on a real X server: liblo stays out of the
// program's memory while the chatbox is off, and while it is on until its first
// message, which an OSC receiver in this process then hears.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/chatbox.h"
#include "desktop.h"
#include "fake_openai_server.h"
#include "osc_receiver.h"
#include "virtual_audio.h"
#include "work_dir.h"

using namespace std::chrono_literals;
using namespace vox::test;

namespace {

// Whether the process has liblo mapped.
bool has_liblo(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find("/liblo.so") != std::string::npos;
}

}  // namespace

TEST(ChatboxProgramTest, LibloIsLoadedAtTheFirstMessageAndNeverWhileTheChatboxIsOff) {
    Desktop desktop;
    if (!desktop.available()) GTEST_SKIP() << "no X server (DISPLAY)";
    ScopedWorkDir dir;
    FakeOpenAIServer server;
    server.set_env();
    ::setenv("OPENAI_API_KEY", "sk-e2e-key", 1);
    VirtualAudio audio({{"VirtualCable"}}, {{"Mic", std::string(4096, '\0')}});
    OscReceiver osc;
    ASSERT_GT(osc.port(), 0);
    const std::map<std::string, std::string> env = {
        {"QT_QPA_PLATFORM", "xcb"}, {"JACK_NO_START_SERVER", "1"}, {"XDG_CACHE_HOME", (dir.path() / "cache").string()}};

    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        write_file("settings.json",
                   vox::Settings{{vox::kChatboxKey, vox::chatbox_value({on, "127.0.0.1", osc.port()})}}.dump());
        ChildProcess program(VOXTELLE_BINARY, dir.path() / (on ? "on.log" : "off.log"), env);
        const unsigned long win = desktop.find_window("Velloray Voxtelle", 15s);
        ASSERT_NE(win, 0u) << program.output();
        EXPECT_FALSE(has_liblo(program.pid())) << "not at the start";
        desktop.focus(win);
        // Tab order: voice, input, primary, secondary, category, Save, text, Record, Play.
        desktop.key("Tab");
        desktop.key("Tab");
        desktop.type("V");  // primary: VirtualCable
        for (int i = 0; i < 4; ++i) desktop.key("Tab");
        desktop.type("Hi there");
        desktop.key("Tab");
        desktop.key("Tab");
        desktop.key("space");  // Play Audio
        ASSERT_TRUE(wait_until([&] { return !audio.received("VirtualCable").empty(); }, 20s)) << program.output();
        if (on) {
            ASSERT_TRUE(wait_until([&] { return osc.inputs().size() == 1; }, 20s)) << program.output();
            EXPECT_EQ(osc.inputs(), std::vector<std::string>{"Hi there"});
            EXPECT_EQ(osc.typing(), (std::vector<std::string>{"T", "F"}));
            EXPECT_TRUE(has_liblo(program.pid()));
        } else {
            EXPECT_FALSE(has_liblo(program.pid())) << "typed and spoken with the chatbox off";
            EXPECT_TRUE(osc.messages().empty());
        }
        desktop.close(win);
        EXPECT_EQ(program.wait(20s), 0) << program.output();
        audio.clear_received();
    }
    ::unsetenv("OPENAI_API_KEY");
}
