// Not a Google Benchmark: the command line against the window's own Play button, on the
// real program under the X server in DISPLAY, with virtual ALSA devices and the tests'
// OpenAI stand-in. In turn, ROUNDS times each (default 10): Play Audio pressed through
// XTest, and `voxtelle --say` started, each to the first audio written to the primary
// device (the same fresh phrase asked of the stand-in every time); beside them how long
// the command itself takes to its end. Then ROUNDS stops of a 10 s speech 1 s in: from
// the end of `voxtelle --stop` to the device's last write. Prints the median, the minimum
// and the maximum of each.
//
//   command_latency [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop.h"
#include "fake_openai_server.h"
#include "virtual_audio.h"
#include "work_dir.h"

using namespace std::chrono_literals;
using namespace vox::test;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void print_figures(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%s, %zu runs: median %.1f ms, min %.1f ms, max %.1f ms\n", what, values.size(),
                values[values.size() / 2], values.front(), values.back());
}

struct Bench {
    ScopedWorkDir dir;
    VirtualAudio audio{{{"VirtualCable"}, {"Headphones"}}};
    FakeOpenAIServer server;
    Desktop desktop;
    int commands = 0;

    std::map<std::string, std::string> env() const {
        return {{"QT_QPA_PLATFORM", "xcb"},
                {"JACK_NO_START_SERVER", "1"},
                {"XDG_CACHE_HOME", (dir.path() / "cache").string()},
                {"XDG_RUNTIME_DIR", dir.path().string()}};
    }
    // Runs `voxtelle` with these arguments to its end; its exit status.
    std::optional<int> command(std::vector<std::string> args) {
        args.insert(args.begin(), VOXTELLE_BINARY);
        ChildProcess run(args, dir.path() / ("command-" + std::to_string(++commands) + ".log"), env());
        return run.wait(30s);
    }
    std::string status() {
        ChildProcess run(std::vector<std::string>{VOXTELLE_BINARY, "--status"}, dir.path() / "status.log", env());
        run.wait(30s);
        return run.output();
    }
    bool idle() {
        return wait_until([&] { return status() == "idle\n"; }, 30s);
    }
    // From `from` to the first byte on the primary device, polled every 0.2 ms on a thread
    // of its own from before `act` runs, which may take its time (XTest's key waits).
    std::optional<double> first_chunk(const std::function<void()>& act) {
        std::optional<Clock::time_point> first;
        std::thread watch([&] {
            const auto until = Clock::now() + 20s;
            while (Clock::now() < until && audio.received("VirtualCable").empty()) std::this_thread::sleep_for(200us);
            if (!audio.received("VirtualCable").empty()) first = Clock::now();
        });
        const Clock::time_point from = Clock::now();
        act();
        watch.join();
        if (!first) return std::nullopt;
        return ms(*first - from);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    Bench b;
    if (!b.desktop.available()) {
        std::fprintf(stderr, "no X server in DISPLAY\n");
        return 1;
    }
    b.server.set_env();
    ::setenv("OPENAI_API_KEY", "sk-bench-key", 1);
    write_file("settings.json",
               R"({"primary_device": "VirtualCable", "secondary_device": "None", "keep_spoken_phrases": false})");
    ChildProcess program(std::vector<std::string>{VOXTELLE_BINARY}, b.dir.path() / "program.log", b.env());
    const unsigned long window = b.desktop.find_window("Velloray Voxtelle", 15s);
    if (!window || !b.idle()) {
        std::fprintf(stderr, "the program did not start: %s\n", program.output().c_str());
        return 1;
    }
    const std::string phrase = "Every word of this phrase is asked for afresh.";
    // The focus on Play Audio, the phrase in the text area: voice, input, primary,
    // secondary, category, Save, text, Record, Play.
    b.desktop.focus(window);
    for (int i = 0; i < 6; ++i) b.desktop.key("Tab");
    b.desktop.type(phrase);
    b.desktop.key("Tab");
    b.desktop.key("Tab");

    std::vector<double> play, say, status_runs;
    for (int i = 0; i < rounds; ++i) {
        b.audio.clear_received();
        if (auto t = b.first_chunk([&] { b.desktop.key("space"); })) play.push_back(*t);
        if (!b.idle()) return 1;

        b.audio.clear_received();
        std::optional<ChildProcess> run;
        const auto t = b.first_chunk([&] {
            run.emplace(std::vector<std::string>{VOXTELLE_BINARY, "--say", phrase}, b.dir.path() / "say.log", b.env());
        });
        if (run->wait(30s) != 0) return 1;
        if (t) say.push_back(*t);
        if (!b.idle()) return 1;
    }
    if (b.server.requests("/v1/audio/speech").size() != 2u * rounds) {
        std::fprintf(stderr, "not every phrase was asked for afresh\n");
        return 1;
    }
    // The command alone, from its start to its end, with nothing spoken.
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point started = Clock::now();
        b.command({"--status"});
        status_runs.push_back(ms(Clock::now() - started));
    }

    std::vector<double> stops, stop_starts;
    for (int i = 0; i < rounds; ++i) {
        b.server.push("/v1/audio/speech", FakeOpenAIServer::speech_arriving(10));
        b.audio.clear_received();
        if (!b.first_chunk([&] { b.command({"--say", "A long phrase to stop."}); })) return 1;
        std::this_thread::sleep_for(1s);
        // The device's last write, once it has not grown for a second after the command's end.
        ChildProcess stop(std::vector<std::string>{VOXTELLE_BINARY, "--stop"}, b.dir.path() / "stop.log", b.env());
        const Clock::time_point started = Clock::now();
        std::optional<Clock::time_point> ended;
        size_t size = b.audio.received("VirtualCable").size();
        Clock::time_point last = started;
        while (!ended || Clock::now() - std::max(last, *ended) < 1s) {
            std::this_thread::sleep_for(200us);
            if (!ended && !stop.running()) ended = Clock::now();
            const size_t now = b.audio.received("VirtualCable").size();
            if (now != size) {
                size = now;
                last = Clock::now();
            }
        }
        stop_starts.push_back(ms(last - started));
        stops.push_back(ms(last - *ended));
        if (!b.idle()) return 1;
    }

    print_figures("Play Audio pressed (XTest) to the first chunk on the device", play);
    print_figures("voxtelle --say started to the first chunk on the device", say);
    print_figures("voxtelle --status, start to end", status_runs);
    print_figures("voxtelle --stop started to the device's last write", stop_starts);
    print_figures("voxtelle --stop ended to the device's last write (below 0: silent before its end)", stops);
    b.desktop.close(window);
    program.wait(15s);
    return 0;
}
