// Not a Google Benchmark: the real program in live use for a long time, run by
// scripts/soak.sh. On the X server in DISPLAY, with a PulseAudio server of its own
// and the tests' stand-in for the OpenAI API, it drives the program round after
// round as a person would: a new phrase typed and spoken, a long one stopped
// mid-word with Escape, the last speech replayed and stopped by the hotkeys, a kept
// phrase spoken again, recordings started and ended by the hotkeys (transcribed and
// spoken, or put into the text area), the microphone pass-through switched on and
// off from the Settings menu, and a sink plugged in and taken away every minute.
// Each action must be answered within 2 s, as the sound server (the program's
// streams, recordings and modules) or the stand-in (its requests) sees it.
//
// It notes the program's resident memory, threads, open files and the server's
// modules at the start and then at the first quiet moment after every interval
// (5 minutes; a twelfth of a shorter run, at least 20 s), prints them as a table,
// ends the program with SIGTERM and checks the targets:
//   - memory: no sample after the baseline more than 5 MB above it, the baseline
//     being the first sample from five minutes on; a run under ten minutes takes its
//     baseline from the first interval on and only reports the growth, which there
//     still holds the filling of caches that settles within minutes;
//   - threads and open files: every sample after the baseline equal to it
//     (each is taken with the program idle: nothing playing or recording, the
//     pass-through off, the extra sink away);
//   - the program's own modules are its two at every sample, and after it ends
//     the server holds exactly the modules it held before the program started;
//   - no hang: every action answered within 2 s, and the program ends within 10 s
//     of SIGTERM with status 0.
// Exits with 1 when a target is missed.
//
//   soak_live SECONDS
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop.h"
#include "fake_openai_server.h"
#include "sound_server_daemon.h"
#include "work_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vox::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kAnswerWithin = 2s;
constexpr long kMemoryGrowthKib = 5 * 1024;

// What the program holds at one moment.
struct Sample {
    double at_s = 0;
    long rss_kib = 0;
    int threads = 0;
    int files = 0;
    int modules = 0;      // all of the server's
    int own_modules = 0;  // those the program loaded
};

long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

int entries(const fs::path& dir) {
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

int lines_with(const std::string& text, const std::string& part) {
    std::istringstream lines(text);
    int n = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos) ++n;
    return n;
}

// The program's standard output and error from a mark on.
class LogTail {
public:
    explicit LogTail(fs::path file) : file_(std::move(file)) {}
    void mark() {
        std::error_code ec;
        from_ = fs::file_size(file_, ec);
    }
    bool seen(const std::string& text) const {
        std::ifstream in(file_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(from_));
        std::ostringstream rest;
        rest << in.rdbuf();
        return rest.str().find(text) != std::string::npos;
    }
    // The last lines, without the messages of ALSA and JACK that PortAudio's probing prints.
    std::string last(size_t count) const {
        std::ifstream in(file_, std::ios::binary);
        std::vector<std::string> kept;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("ALSA lib", 0) != 0 && line.rfind("Cannot connect", 0) != 0 &&
                line.rfind("jack server", 0) != 0 && line.rfind("JackShm", 0) != 0)
                kept.push_back(line);
        std::string text;
        for (size_t i = kept.size() > count ? kept.size() - count : 0; i < kept.size(); ++i) text += kept[i] + "\n";
        return text;
    }

private:
    fs::path file_;
    std::uintmax_t from_ = 0;
};

// A click of the first mouse button at a point of a window, as a person clicks a menu.
void click(unsigned long window, int x, int y) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    int root_x = 0, root_y = 0;
    Window child = 0;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), x, y, &root_x, &root_y, &child);
    XTestFakeMotionEvent(d, -1, root_x, root_y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    XCloseDisplay(d);
    std::this_thread::sleep_for(300ms);
}

class Soak {
public:
    explicit Soak(int seconds)
        : seconds_(seconds),
          interval_(std::clamp(seconds / 12, 20, 300)),
          daemon_({{"phones", "Headphones", 48000}}),
          log_(dir_.path() / "program.log") {}

    int run() {
        if (!desktop_.available()) return fail_to_start("no X server (DISPLAY)");
        if (!daemon_.started()) return fail_to_start(daemon_.why());
        daemon_.pactl("load-module module-null-source source_name=quiet 'description=\"Quiet Microphone\"'");
        prepare_stand_in();
        fs::create_directories("config");
        write_file("config/.env", "OPENAI_API_KEY=sk-soak-key\n");
        write_file("settings.json", R"({"virtual_microphone": true})");
        ::unsetenv("OPENAI_API_KEY");
        modules_before_ = daemon_.pactl("list modules short");

        program_ = std::make_unique<ChildProcess>(
            VOXTELLE_BINARY, dir_.path() / "program.log",
            std::map<std::string, std::string>{{"QT_QPA_PLATFORM", "xcb"},
                                               {"JACK_NO_START_SERVER", "1"},
                                               {"XDG_CACHE_HOME", (dir_.path() / "cache").string()},
                                               {"XDG_CONFIG_HOME", (dir_.path() / "config-home").string()}});
        window_ = desktop_.find_window("Velloray Voxtelle", 20s);
        if (!window_ || !wait_until([&] { return own_modules() == 2; }, 20s))
            return fail_to_start("the program showed no window with its virtual microphone:\n" + log_.last(40));
        choose_devices();

        start_ = Clock::now();
        std::printf("%8s %10s %8s %6s %8s %12s\n", "time s", "memory MB", "threads", "files", "modules",
                    "the program's");
        take_sample();
        int next_sample = interval_;
        // A round begins only when it can end within the time.
        for (double round_s = 0; ok_ && elapsed() + round_s <= seconds_; ++round_) {
            const double began = elapsed();
            play_round();
            round_s = elapsed() - began;
            if (ok_ && elapsed() >= next_sample) {
                take_sample();
                while (next_sample <= elapsed()) next_sample += interval_;
            }
        }
        if (ok_ && samples_.back().at_s < elapsed() - 1) take_sample();
        end_program();
        return report();
    }

private:
    // Every speech answer is 3 s long and arrives at twice the speed it plays at.
    void prepare_stand_in() {
        server_.clear();
        FakeOpenAIServer::Reply speech;
        speech.body = FakeOpenAIServer::speech_wav(3 * 24000);
        speech.content_type = "audio/wav";
        speech.chunked = true;
        speech.bytes_per_second = 2 * 24000 * 2;
        server_.set_default("/v1/audio/speech", speech);
        server_.set_env();
    }

    // From the window's first focus (the voice menu): the quiet microphone as the input
    // device, the virtual cable (chosen already) as primary and the headphones as
    // secondary, then on to the text area.
    void choose_devices() {
        desktop_.focus(window_);
        desktop_.key("Tab");
        desktop_.type("Q");
        desktop_.key("Tab");
        desktop_.key("Tab");
        desktop_.type("H");
        for (int i = 0; i < 3; ++i) desktop_.key("Tab");
    }

    void play_round() {
        prepare_stand_in();  // forgets the last round's requests
        const bool plug = elapsed() >= next_plug_;
        if (plug) {
            daemon_.add_sink({"spare", "Spare Speaker", 44100});
            check("sink added", [&] { return lines_with(daemon_.pactl("list short sinks"), "\tspare\t") == 1; });
            next_plug_ += 60;
        }
        switch_pass_through(true);
        speak("Round " + std::to_string(round_) + ", the weather is fine today.", false);
        speak_and_stop();
        replay_and_stop();
        speak("Thank you, see you next time.", round_ > 1);
        switch_pass_through(false);
        record(/*speak=*/true);
        record(/*speak=*/false);
        if (plug) {
            daemon_.remove_sink("spare");
            check("sink removed", [&] { return lines_with(daemon_.pactl("list short sinks"), "\tspare\t") == 0; });
        }
    }

    // Types the text over the text area's and presses Play Audio; focus returns to the text area.
    void type_and_play(const std::string& text, const std::string& action, const std::function<bool()>& seen) {
        desktop_.chord({"Control_L", "a"}, 30ms);
        desktop_.type(text);
        desktop_.key("Tab");
        desktop_.key("Tab");
        act(
            action, [&] { desktop_.key("space"); }, seen);
    }

    void back_to_text() {
        desktop_.key("Tab", true);
        desktop_.key("Tab", true);
    }

    void speak(const std::string& text, bool kept) {
        const size_t asked = speech_requests();
        type_and_play(text, kept ? "kept phrase spoken" : "phrase spoken",
                      [&] { return playing(2) && (kept || speech_requests() > asked); });
        settle(kept ? "kept phrase played" : "phrase played");
        if (kept && speech_requests() != asked) miss("the kept phrase was asked of the service");
        back_to_text();
    }

    // Ten seconds of speech arriving as fast as it plays, stopped after a second.
    void speak_and_stop() {
        FakeOpenAIServer::Reply long_answer;
        long_answer.body = FakeOpenAIServer::speech_wav(10 * 24000);
        long_answer.content_type = "audio/wav";
        long_answer.chunked = true;
        long_answer.bytes_per_second = 24000 * 2;
        server_.push("/v1/audio/speech", long_answer);
        type_and_play("This one is cut off in the middle of a word.", "phrase spoken", [&] { return playing(2); });
        std::this_thread::sleep_for(1s);
        log_.mark();
        act(
            "stopped with Escape", [&] { desktop_.key("Escape"); },
            [&] { return log_.seen("Playback stopped\n") && !playing(); });
        back_to_text();
    }

    void replay_and_stop() {
        act(
            "replay hotkey", [&] { hotkey("8"); }, [&] { return playing(2); });
        std::this_thread::sleep_for(1s);
        act(
            "stop hotkey", [&] { hotkey("7"); }, [&] { return !playing(); });
    }

    // A recording started by the record hotkey and ended by it again, when its transcript is
    // spoken, or by the stop-recording hotkey, when its transcript goes to the text area.
    void record(bool speak) {
        const size_t heard = transcription_requests();
        act(
            "record hotkey", [&] { hotkey("0"); }, [&] { return recording(); });
        std::this_thread::sleep_for(1500ms);
        log_.mark();
        act(
            speak ? "record hotkey ends it" : "stop-recording hotkey", [&] { hotkey(speak ? "0" : "9"); },
            [&] { return !recording() && transcription_requests() > heard; });
        if (!ok_) return;
        if (!wait_until([&] { return log_.seen("Transcription Complete"); }, speak ? 15s : 10s))
            miss(speak ? "the transcript was not spoken" : "the transcript did not reach the text area");
        else if (speak && !log_.seen("Triggering auto play with: Hello from the fake service."))
            miss("the transcript was not spoken");
        settle(speak ? "transcript played" : "cue played");
    }

    // Settings → Microphone Pass-Through: the menu opened with a click on its title,
    // the seventh entry chosen with the keyboard.
    void switch_pass_through(bool on) {
        click(window_, 20, 10);
        for (int i = 0; i < 7; ++i) desktop_.key("Down");
        act(
            on ? "pass-through on" : "pass-through off", [&] { desktop_.key("Return"); },
            [&] { return loopbacks() == (on ? 1 : 0); });
    }

    void hotkey(const std::string& key) const { desktop_.chord({"Control_L", "Shift_L", key}, 50ms); }

    // Does the action, then waits up to 2 s for what shows it was answered.
    void act(const std::string& name, const std::function<void()>& action, const std::function<bool()>& seen) {
        if (!ok_) return;
        const auto sent = Clock::now();
        action();
        if (!wait_until(seen, kAnswerWithin)) {
            miss(name + ": no answer within 2 s");
            return;
        }
        answers_[name].push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }

    void check(const std::string& name, const std::function<bool()>& seen) {
        act(
            name, [] {}, seen);
    }

    // Waits until nothing of the program plays or records for half a second.
    void settle(const std::string& what) {
        if (!ok_) return;
        auto quiet_since = Clock::now();
        const bool quiet = wait_until(
            [&] {
                if (playing() || recording()) quiet_since = Clock::now();
                return Clock::now() - quiet_since >= 500ms;
            },
            20s);
        if (!quiet) miss(what + ": still playing after 20 s");
    }

    void miss(const std::string& what) {
        if (!ok_) return;
        ok_ = false;
        std::printf("round %d, %.0f s: %s\n", round_, elapsed(), what.c_str());
        std::printf("the program's last output:\n%s\n", log_.last(40).c_str());
        if (const char* shots = std::getenv("VOXTELLE_SCREENSHOTS"))
            desktop_.screenshot(fs::path(shots) / ("soak-round-" + std::to_string(round_) + ".png"));
    }

    // The program's streams on the server (a loopback's are the server's own).
    // Speech and replays play on both devices at once; a cue plays on one.
    bool playing(int streams = 1) const {
        return lines_with(daemon_.pactl("list short sink-inputs"), "protocol-native.c") >= streams;
    }
    bool recording() const { return lines_with(daemon_.pactl("list short source-outputs"), "protocol-native.c") > 0; }
    int own_modules() const { return static_cast<int>(daemon_.modules_with(owner_mark()).size()); }
    int loopbacks() const { return lines_with(daemon_.pactl("list modules short"), "module-loopback\t"); }
    std::string owner_mark() const { return "voxtelle.owner=" + std::to_string(program_->pid()) + " "; }
    size_t speech_requests() const { return server_.requests("/v1/audio/speech").size(); }
    size_t transcription_requests() const { return server_.requests("/v1/audio/transcriptions").size(); }

    double elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    void take_sample() {
        const pid_t pid = program_->pid();
        const std::string proc = "/proc/" + std::to_string(pid);
        Sample s{elapsed(),
                 rss_kib(pid),
                 entries(proc + "/task"),
                 entries(proc + "/fd"),
                 lines_with(daemon_.pactl("list modules short"), "module-"),
                 own_modules()};
        std::printf("%8.0f %10.1f %8d %6d %8d %12d\n", s.at_s, s.rss_kib / 1024.0, s.threads, s.files, s.modules,
                    s.own_modules);
        std::fflush(stdout);
        samples_.push_back(s);
    }

    void end_program() {
        ::kill(program_->pid(), SIGTERM);
        status_ = program_->wait(10s);
        modules_after_ = daemon_.pactl("list modules short");
    }

    int report() {
        std::printf("\n%d rounds in %.0f s\n", round_ - 1, elapsed());
        std::printf("%-26s %7s %10s %8s\n", "action", "times", "median ms", "max ms");
        for (auto& [name, ms] : answers_) {
            std::sort(ms.begin(), ms.end());
            std::printf("%-26s %7zu %10.0f %8.0f\n", name.c_str(), ms.size(), ms[ms.size() / 2], ms.back());
        }
        bool met = ok_;
        auto target = [&](bool held, const std::string& text) {
            std::printf("%s: %s\n", held ? "met   " : "MISSED", text.c_str());
            met = met && held;
        };
        target(ok_, "every action answered within 2 s");
        // The start-up's own growth is done by the baseline: PortAudio kept started with
        // its ALSA plugins at the first phrase, and Qt's pixmap cache filled up to its
        // bound with the style's drawings of the buttons, which takes some minutes.
        const int settled = seconds_ >= 600 ? 300 : interval_;
        const auto base =
            std::find_if(samples_.begin(), samples_.end(), [&](const Sample& s) { return s.at_s >= settled - 1; });
        if (base == samples_.end()) {
            target(false, "a sample after " + std::to_string(settled) + " s");
        } else {
            long grown = 0;
            bool threads_flat = true, files_flat = true, own_flat = true;
            for (auto s = base; s != samples_.end(); ++s) {
                grown = std::max(grown, s->rss_kib - base->rss_kib);
                threads_flat = threads_flat && s->threads == base->threads;
                files_flat = files_flat && s->files == base->files;
            }
            for (const Sample& s : samples_) own_flat = own_flat && s.own_modules == 2;
            char text[200];
            std::snprintf(text, sizeof text, "memory grown %.1f MB after %.0f s (at most 5 MB)", grown / 1024.0,
                          base->at_s);
            if (seconds_ >= 600)
                target(grown <= kMemoryGrowthKib, text);
            else
                std::printf("noted : %s, judged in runs of ten minutes or more\n", text);
            target(threads_flat, "threads as at " + std::to_string(static_cast<int>(base->at_s)) + " s (" +
                                     std::to_string(base->threads) + ") at every later sample");
            target(files_flat, "open files as at " + std::to_string(static_cast<int>(base->at_s)) + " s (" +
                                   std::to_string(base->files) + ") at every later sample");
            target(own_flat, "the program's two modules at every sample");
        }
        target(status_ && *status_ == 0, "the program ended within 10 s of SIGTERM with status 0");
        target(modules_after_ == modules_before_, "the server's modules after the program as before it");
        if (modules_after_ != modules_before_)
            std::printf("before:\n%s\nafter:\n%s\n", modules_before_.c_str(), modules_after_.c_str());
        return met ? 0 : 1;
    }

    int fail_to_start(const std::string& why) {
        std::fprintf(stderr, "soak_live: %s\n", why.c_str());
        return 2;
    }

    const int seconds_;
    const int interval_;
    ScopedWorkDir dir_;
    SoundServerDaemon daemon_;
    FakeOpenAIServer server_;
    Desktop desktop_;
    LogTail log_;
    std::unique_ptr<ChildProcess> program_;
    unsigned long window_ = 0;
    Clock::time_point start_ = Clock::now();
    int round_ = 1;
    double next_plug_ = 0;
    bool ok_ = true;
    std::vector<Sample> samples_;
    std::map<std::string, std::vector<double>> answers_;
    std::string modules_before_, modules_after_;
    std::optional<int> status_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: soak_live SECONDS\n");
        return 2;
    }
    return Soak(std::stoi(argv[1])).run();
}
