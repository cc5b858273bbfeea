// Not a Google Benchmark: how soon the captions' page shows a speech after its first
// chunk, on a real PulseAudio null sink. The program's Captions serve the page to a
// headless Chromium; each run plays a 1 s tone as a kept phrase plays (StreamedPlayback
// with the whole answer) on a thread of its own, with a caption's hooks, while the
// page's script notes the moment its caption first shows (a MutationObserver, on the
// wall clock, to a fraction of a millisecond). Reported over 20 runs: the first chunk
// written to the caption shown, the first sound heard on the sink's monitor to the
// caption shown (negative: shown before it is heard), and, as the yardstick of the same
// runs, the first chunk written to its sound heard on the monitor.
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/captions.h"
#include "audio/devices.h"
#include "audio/playback.h"
#include "audio/sound_server.h"
#include "audio/stream_device.h"
#include "audio/wav.h"
#include "call_watch.h"
#include "common/platform.h"
#include "headless_chromium.h"
#include "recording_dialogs.h"
#include "sound_server_daemon.h"
#include "work_dir.h"

namespace {

using Steady = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;

double wall_ms(Wall::time_point at) { return std::chrono::duration<double, std::milli>(at.time_since_epoch()).count(); }
double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void print_figures(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%s, %zu runs: median %.1f ms, min %.1f ms, max %.1f ms\n", what, values.size(),
                values[values.size() / 2], values.front(), values.back());
}

std::string tone_wav(double seconds) {
    std::string pcm;
    for (int i = 0; i < static_cast<int>(seconds * 24000); ++i) {
        const auto s = static_cast<int16_t>((i / 27) % 2 ? 12000 : -12000);
        pcm.push_back(static_cast<char>(s & 0xFF));
        pcm.push_back(static_cast<char>((s >> 8) & 0xFF));
    }
    vox::write_wav("tone.wav", 1, 24000, 2, pcm);
    return vox::test::read_file("tone.wav");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qt(argc, argv);
    vox::test::ScopedWorkDir dir;
    vox::PlatformFacts facts = vox::detect_platform();
    facts.home = dir.path() / "home";
    vox::set_platform(facts);
    if (vox::test::HeadlessChromium::program().empty()) {
        std::fprintf(stderr, "chromium is not installed\n");
        return 1;
    }
    vox::test::SoundServerDaemon server({{"cable", "Cable", 48000, 1}});
    if (!server.started()) {
        std::fprintf(stderr, "no sound server: %s\n", server.why().c_str());
        return 1;
    }
    vox::test::MonitorWatch call("cable.monitor");
    if (!call.started()) {
        std::fprintf(stderr, "the sink's monitor cannot be read\n");
        return 1;
    }
    const std::string wav = tone_wav(1);
    vox::DeviceMap outputs = vox::get_audio_devices();
    if (auto sound_server = vox::SoundServer::connect()) vox::add_server_devices(outputs, sound_server->sinks(), false);
    const std::optional<int> cable = outputs.find("Cable");

    vox::Preferences preferences;
    preferences.merge({{vox::kCaptionsKey, vox::captions_value({true, 0})}});
    vox::Captions captions(preferences, {});
    if (!captions.port()) return 1;
    vox::test::HeadlessChromium browser;
    browser.open(vox::captions_address(*captions.port()) + "?hold=1");
    const auto until = Steady::now() + std::chrono::seconds(30);
    while (captions.listeners() == 0 && Steady::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    vox::test::RecordingDialogs boxes;

    constexpr int kRuns = 20;
    std::vector<double> shown_after_chunk, shown_after_sound, sound_after_chunk;
    for (int i = 0; i < kRuns; ++i) {
        call.clear();
        browser.evaluate(
            "window.shownAt = new Promise(done => new MutationObserver((m, o) => {"
            "if (document.getElementById('caption').textContent) { o.disconnect();"
            "done(performance.timeOrigin + performance.now()); } })"
            ".observe(document.getElementById('caption'), {childList: true})); true");
        Wall::time_point written_wall{};
        Steady::time_point written{};
        std::thread speaking([&] {
            vox::StopSignal stop;
            vox::Captions::Line line(captions, "A caption for the stream, run " + std::to_string(i));
            vox::PlaybackHooks hooks = line.hooks();
            hooks.first_chunks_written = [&, sounded = hooks.first_chunks_written] {
                written = Steady::now();
                written_wall = Wall::now();
                sounded();
            };
            vox::StreamedPlayback playback({cable}, boxes, hooks, &stop);
            playback.feed_whole(wav);
            playback.complete();
            playback.wait();
        });
        const double shown = browser.evaluate("window.shownAt").get<double>();
        speaking.join();
        browser.evaluate(
            "new Promise(done => { (function look() { if (!document.getElementById('caption').textContent) done(true);"
            "else setTimeout(look, 20); })(); })");
        const auto heard = call.first();
        if (!heard) {
            std::fprintf(stderr, "run %d: the sound was not heard on the monitor\n", i);
            return 1;
        }
        shown_after_chunk.push_back(shown - wall_ms(written_wall));
        sound_after_chunk.push_back(ms(*heard - written));
        shown_after_sound.push_back(shown_after_chunk.back() - sound_after_chunk.back());
    }
    print_figures("first chunk written to the caption shown", shown_after_chunk);
    print_figures("first sound heard on the sink's monitor to the caption shown", shown_after_sound);
    print_figures("first chunk written to its sound heard on the monitor (yardstick)", sound_after_chunk);
    return boxes.events().empty() ? 0 : 1;
}
