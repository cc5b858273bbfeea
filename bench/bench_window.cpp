// The main window while it speaks, with the tests' stand-in for the OpenAI API and
// two virtual devices (virtual ALSA devices, as in the tests).
//
// The event loop: a 10-second answer that arrives as fast as it plays. A timer due
// every 5 ms notes how late each of its ticks comes; reported: the longest stall of
// the loop and the 99th percentile of the lateness. Two ways of asking, in the same run:
//   job:    the Play button, as the window asks now (the speech is a job of its worker);
//   direct: submit_text() called on the GUI thread, as the window once asked (the
//           yardstick: the loop then stands still for the whole speech).
//
// The start of a phrase: from the call of submit_text() to the first audio written
// to both devices, for a kept phrase and, in the same run, for the same phrase asked
// for afresh of the speech endpoint and of the Realtime model in an open session (each
// answer arriving at twice the speed it plays at); and the first phrase of a run on the
// Realtime route, with the connection opened ahead by the typing and without.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "counting_dialogs.h"
#include "fake_openai_server.h"
#include "fake_realtime.h"
#include "virtual_audio.h"
#include "voxtelle.h"
#include "work_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(5);

vox::test::FakeOpenAIServer::Reply ten_seconds_of_speech() {
    vox::test::FakeOpenAIServer::Reply r;
    r.body = vox::test::FakeOpenAIServer::speech_wav(10 * 24000);
    r.content_type = "audio/wav";
    r.chunked = true;
    r.bytes_per_second = 24000 * 2;
    return r;
}

// One window for the whole run: the virtual devices must be there before PortAudio
// first starts in this process.
struct Stage {
    vox::test::ScopedWorkDir work;
    vox::test::VirtualAudio audio{{{"VirtualCable"}, {"Headphones"}}};
    vox::test::FakeOpenAIServer server;
    std::shared_ptr<CountingDialogs> boxes = std::make_shared<CountingDialogs>();
    std::unique_ptr<Voxtelle> window;
};
Stage* g_stage = nullptr;

void BM_EventLoopWhileSpeaking(benchmark::State& state) {
    const bool as_job = state.range(0) == 0;
    auto& [work, audio, server, boxes, window] = *g_stage;
    std::ostringstream console;  // the window's lines, out of the report's way
    std::streambuf* const stdout_buf = std::cout.rdbuf(console.rdbuf());
    if (window->keeps_spoken_phrases()) window->toggle_keep_spoken_phrases();  // every run asks the service
    for (auto _ : state) {
        server.push("/v1/audio/speech", ten_seconds_of_speech());
        audio.clear_received();
        std::vector<double> late_ms;
        bool asked = false, finished = false;
        Clock::time_point last = Clock::now();
        QEventLoop loop;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(kTick);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const Clock::time_point now = Clock::now();
            late_ms.push_back(std::chrono::duration<double, std::milli>(now - last - kTick).count());
            last = now;
            if (finished) {
                loop.quit();  // this tick has measured the end
            } else if (!asked) {
                asked = true;
                if (as_job) {
                    window->findChild<QPushButton*>("submit_button")->click();
                } else {
                    window->submit_text();
                    finished = true;
                }
            } else if (as_job && !window->jobs_busy()) {
                finished = true;
            }
        });
        ticker.start();
        loop.exec();
        ticker.stop();
        std::sort(late_ms.begin(), late_ms.end());
        state.counters["longest_stall_ms"] = late_ms.back();
        state.counters["p99_late_ms"] = late_ms[late_ms.size() * 99 / 100];
        state.counters["played_bytes"] = static_cast<double>(audio.received("Headphones").size());
    }
    std::cout.rdbuf(stdout_buf);
    if (boxes->boxes != 0) state.SkipWithError("the speech showed a box");
}
BENCHMARK(BM_EventLoopWhileSpeaking)
    ->ArgName("direct")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(3);

// The context switches so far of every thread of this process but the calling one.
long others_context_switches() {
    const std::string own = std::to_string(::gettid());
    long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == own) continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

// From the call of submit_text() with `phrase` to the first bytes in both devices'
// files, looked for every 0.2 ms; none when nothing was heard.
std::optional<Clock::duration> heard_after_press(Stage& stage, const std::string& phrase) {
    stage.audio.clear_received();
    std::atomic<bool> done{false};
    Clock::time_point heard{};
    std::thread watcher([&] {
        while (!done) {
            if (!stage.audio.received("VirtualCable").empty() && !stage.audio.received("Headphones").empty()) {
                heard = Clock::now();
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const Clock::time_point pressed = Clock::now();
    stage.window->submit_text(phrase);
    done = true;
    watcher.join();
    if (heard == Clock::time_point{}) return std::nullopt;
    return heard - pressed;
}

// Manual time: heard_after_press(). kept=1: the phrase is kept; kept=0: it is asked for, of the
// speech endpoint or, with realtime=1, of the Realtime model over the session that a
// phrase before opened. Every answer arrives at twice the speed it plays at.
void BM_PhraseStartFromPress(benchmark::State& state) {
    const bool kept = state.range(0) == 1;
    const bool realtime = state.range(1) == 1;
    auto& [work, audio, server, boxes, window] = *g_stage;
    const std::string phrase = "Three seconds of speech.";
    vox::test::FakeOpenAIServer::Reply answer;
    answer.body = vox::test::FakeOpenAIServer::speech_wav(3 * 24000);
    answer.content_type = "audio/wav";
    answer.chunked = true;
    answer.bytes_per_second = 2 * 24000 * 2;
    vox::test::FakeRealtime::Script spoken;
    spoken.frames = 3 * 24000;
    spoken.bytes_per_second = 2 * 24000 * 2;
    server.realtime().set_script(spoken);
    std::ostringstream console;
    std::streambuf* const stdout_buf = std::cout.rdbuf(console.rdbuf());
    if (window->keeps_spoken_phrases() != kept) window->toggle_keep_spoken_phrases();
    window->choose_speech_model(realtime ? "gpt-realtime-2.1-mini" : "tts-1");
    if (kept || realtime) {
        server.push("/v1/audio/speech", answer);
        window->submit_text(phrase);  // kept, or the session opened
    }
    auto asked = [&] {
        if (!realtime) return server.requests("/v1/audio/speech").size();
        size_t responses = 0;
        for (const nlohmann::json& e : server.realtime().events()) responses += e["type"] == "response.create";
        return responses;
    };
    const size_t requests_before = asked();
    for (auto _ : state) {
        if (!kept && !realtime) server.push("/v1/audio/speech", answer);
        const std::optional<Clock::duration> heard = heard_after_press(*g_stage, phrase);
        if (!heard) {
            state.SkipWithError("nothing was heard");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*heard).count());
    }
    state.counters["requests"] = static_cast<double>(asked() - requests_before);
    state.counters["handshakes"] = static_cast<double>(server.realtime().handshakes().size());
    window->choose_speech_model("tts-1");
    std::cout.rdbuf(stdout_buf);
    if (boxes->boxes != 0) state.SkipWithError("the speech showed a box");
}
BENCHMARK(BM_PhraseStartFromPress)
    ->ArgNames({"kept", "realtime"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

// The first phrase of a run on the Realtime route, against a service whose handshake
// takes 150 ms, and the second over the same connection, each answer arriving at twice
// the speed it plays at. Manual time: heard_after_press() of the first phrase; counter
// "second_ms": the median of the second's. ahead=0: no connection is open at the press
// (the service dropped the last one); ahead=1: a key typed in the text area opened it
// before the press, as the user types the phrase (the handshake is not timed then).
// Counter "idle_wakeups": the context switches of every thread of the process but this
// one in 2 s without events afterwards, the connection open: what an idle window with
// the connection kept costs.
void BM_RealtimeFirstPhraseFromPress(benchmark::State& state) {
    const bool ahead = state.range(0) == 1;
    auto& [work, audio, server, boxes, window] = *g_stage;
    vox::test::FakeRealtime::Script spoken;
    spoken.frames = 3 * 24000;
    spoken.bytes_per_second = 2 * 24000 * 2;
    spoken.handshake_delay_ms = 150;
    server.realtime().set_script(spoken);
    std::ostringstream console;
    std::streambuf* const stdout_buf = std::cout.rdbuf(console.rdbuf());
    if (window->keeps_spoken_phrases()) window->toggle_keep_spoken_phrases();
    window->choose_speech_model("gpt-realtime-2.1-mini");
    QPlainTextEdit* const text = window->findChild<QPlainTextEdit*>("text_input");
    std::vector<double> second_ms;
    for (auto _ : state) {
        server.realtime().drop_connections();
        if (ahead) {
            const size_t sessions = server.realtime().sessions();
            QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
            QApplication::sendEvent(text, &key);
            if (!server.realtime().wait_for_sessions(sessions + 1, std::chrono::seconds(20))) {
                state.SkipWithError("nothing was opened ahead");
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the user types on
        const std::optional<Clock::duration> first = heard_after_press(*g_stage, "The first phrase.");
        const std::optional<Clock::duration> second = heard_after_press(*g_stage, "The second phrase.");
        if (!first || !second) {
            state.SkipWithError("nothing was heard");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*first).count());
        second_ms.push_back(std::chrono::duration<double, std::milli>(*second).count());
    }
    if (!second_ms.empty()) {
        std::sort(second_ms.begin(), second_ms.end());
        state.counters["second_ms"] = second_ms[second_ms.size() / 2];
    }
    state.counters["handshakes"] = static_cast<double>(server.realtime().handshakes().size());
    const long before = others_context_switches();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    state.counters["idle_wakeups"] = static_cast<double>(others_context_switches() - before);
    server.realtime().clear();
    window->choose_speech_model("tts-1");
    std::cout.rdbuf(stdout_buf);
    if (boxes->boxes != 0) state.SkipWithError("the speech showed a box");
}
BENCHMARK(BM_RealtimeFirstPhraseFromPress)
    ->ArgName("ahead")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Stage stage;
    // The phrases the window keeps go to the scratch folder, never the user's cache.
    ::setenv("XDG_CACHE_HOME", (stage.work.path() / "cache").c_str(), 1);
    stage.server.set_env();
    ::setenv("OPENAI_API_KEY", "sk-bench-key", 1);
    vox::PlatformFacts facts = vox::detect_platform();
    facts.resource_dir = std::filesystem::path(VOXTELLE_BINARY).parent_path();
    vox::set_platform(facts);
    vox::set_dialogs(stage.boxes);
    std::ostringstream console;  // the window's lines, out of the report's way
    std::streambuf* const stdout_buf = std::cout.rdbuf(console.rdbuf());
    stage.window = std::make_unique<Voxtelle>();
    stage.window->wait_for_devices();
    for (auto [menu, name] : {std::pair{stage.window->findChild<QComboBox*>("device_menu"), "VirtualCable"},
                              std::pair{stage.window->findChild<QComboBox*>("device_menu_2"), "Headphones"}})
        menu->setCurrentIndex(menu->findText(name));
    stage.window->findChild<QPlainTextEdit*>("text_input")->setPlainText("Ten seconds of speech.");
    // The window's first tile rebuild runs shortly after start-up: it is no part of the speech.
    QEventLoop settle;
    QTimer::singleShot(std::chrono::seconds(2), &settle, &QEventLoop::quit);
    settle.exec();
    std::cout.rdbuf(stdout_buf);
    g_stage = &stage;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stage.window.reset();
    return 0;
}
