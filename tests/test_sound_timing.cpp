// Playback timing on a real sound server: speech on two of its devices, reached as
// the program reaches them, must reach both whole and without a silent gap, also
// while the answer is still arriving. These tests run alone (the machine's load
// would show as gaps in the recordings).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "audio/playback.h"
#include "audio/sound_server.h"
#include "audio/stream_device.h"
#include "audio/wav.h"
#include "recording_dialogs.h"
#include "sound_server_daemon.h"
#include "work_dir.h"

using namespace vox;
using test::write_file;

namespace {

// A speech answer as the service sends it (24 kHz mono 16-bit, sizes unknown)
// holding a steady tone.
std::string tone_answer(double seconds) { return streamed_wav_header(1, 24000, 2) + test::steady_tone(seconds, 24000); }

// Two null sinks as a desktop's virtual cable (at 48 kHz) and headphones, listed and
// reached as the program reaches a sound server's devices: they play on its clock.
class PlaybackTimingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.started()) GTEST_SKIP() << server.why();
        DeviceMap outputs = get_audio_devices();
        auto sound_server = SoundServer::connect();
        ASSERT_TRUE(sound_server);
        add_server_devices(outputs, sound_server->sinks(), false);
        cable = outputs.find("Cable");
        phones = outputs.find("Phones");
        ASSERT_TRUE(cable && phones);
    }

    // latency_msec as for the recordings: 0 leaves the sinks with the server's large
    // buffers, a few milliseconds make them run as a call's virtual cable does.
    void plays_whole_without_gaps(double seconds, int latency_msec) {
        write_file("last_output.wav", tone_answer(seconds));
        heard_whole_without_gaps(seconds, latency_msec, [&] {
            play_audio_multiplexed({"last_output.wav", "last_output.wav"}, {cable, phones}, boxes);
        });
    }

    // Records both sinks while `play` plays a tone of `seconds` on them.
    void heard_whole_without_gaps(double seconds, int latency_msec, const std::function<void()>& play) {
        test::SoundServerDaemon::Recording cable_recording(server, "cable.monitor", latency_msec),
            phones_recording(server, "phones.monitor", latency_msec);
        play();
        EXPECT_TRUE(boxes.events().empty());
        // Small buffers bring the sound to the recorder at once.
        const std::chrono::milliseconds settle(latency_msec ? 300 : 2500);
        const WavData cable_heard = cable_recording.stop(settle);
        const WavData phones_heard = phones_recording.stop(settle);
        for (const auto& [name, heard] : {std::pair{"cable", &cable_heard}, std::pair{"phones", &phones_heard}}) {
            SCOPED_TRACE(name);
            const test::ToneSpan tone = test::find_tone(*heard);
            ASSERT_TRUE(tone.found);
            EXPECT_NEAR(tone.length_s(), seconds, 0.001) << "nothing lost at the start or the end";
            EXPECT_LE(tone.longest_gap_ms, 5.0);
        }
    }

    test::SoundServerDaemon server{{{"cable", "Cable", 48000, 1}, {"phones", "Phones", 44100, 1}}};
    test::ScopedWorkDir work;
    test::RecordingDialogs boxes;
    std::optional<int> cable, phones;
};

}  // namespace

TEST_F(PlaybackTimingTest, AShortAnswerPlaysWholeOnBothDevices) { plays_whole_without_gaps(1.0, 5); }

// Long enough to outlast every buffer of the server and of the devices.
TEST_F(PlaybackTimingTest, ALongAnswerPlaysWithoutGapsOnBothDevices) { plays_whole_without_gaps(20.0, 0); }

// Speech played while the answer arrives, faster than it plays and slower (when a
// lead is buffered first): the devices never run dry.
TEST_F(PlaybackTimingTest, SpeechPlayedWhileItArrivesHasNoGaps) {
    constexpr double kSeconds = 3.0;
    const std::string answer = tone_answer(kSeconds);
    for (const double delivery : {2.0, 0.8}) {  // times real time
        SCOPED_TRACE(delivery);
        heard_whole_without_gaps(kSeconds, 5, [&] {
            StreamedPlayback playback({cable, phones}, boxes);
            const double bytes_per_s = 24000 * 2 * delivery;
            const auto start = std::chrono::steady_clock::now();
            for (size_t at = 0; at < answer.size(); at += 4096) {
                std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(at / bytes_per_s)));
                playback.feed(answer.substr(at, 4096));
            }
            playback.complete();
            playback.wait();
        });
    }
}

// A stop during playback: both devices fall silent, and nothing of the rest is heard
// later. (How fast: bench_sound_server measures it on one clock.)
TEST_F(PlaybackTimingTest, AStopSilencesBothDevicesAndTheRestIsNeverHeard) {
    write_file("last_output.wav", tone_answer(5.0));
    test::SoundServerDaemon::Recording cable_recording(server, "cable.monitor", 5),
        phones_recording(server, "phones.monitor", 5);
    StopSignal stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        stop.raise();
    });
    const auto start = std::chrono::steady_clock::now();
    play_audio_multiplexed({"last_output.wav", "last_output.wav"}, {cable, phones}, boxes, {}, &stop);
    const double returned_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stopper.join();
    EXPECT_LT(returned_after, 1.5);
    EXPECT_TRUE(boxes.events().empty());
    const WavData cable_heard = cable_recording.stop(std::chrono::milliseconds(1000));
    const WavData phones_heard = phones_recording.stop(std::chrono::milliseconds(0));
    for (const auto& [name, heard] : {std::pair{"cable", &cable_heard}, std::pair{"phones", &phones_heard}}) {
        SCOPED_TRACE(name);
        const test::ToneSpan tone = test::find_tone(*heard);
        ASSERT_TRUE(tone.found);
        EXPECT_GT(tone.length_s(), 0.7);
        EXPECT_LT(tone.length_s(), 1.2) << "five seconds were to come";
    }
}
