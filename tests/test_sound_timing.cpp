// Playback timing on a real sound server: speech on two of its devices, reached as
// the program reaches them, must reach both whole and without a silent gap, also
// while the answer is still arriving, and a stop must silence each at once, however
// fast the answer arrives. These tests run alone (the machine's load would show as
// gaps in the recordings).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

    // Ends both sinks' recordings, the cable's after `cable_settle`, the headphones' after
    // `phones_settle`, and finds the tone in each.
    static std::vector<std::pair<const char*, test::ToneSpan>> tones_heard(
        test::SoundServerDaemon::Recording& cable_recording, test::SoundServerDaemon::Recording& phones_recording,
        std::chrono::milliseconds cable_settle, std::chrono::milliseconds phones_settle) {
        const WavData cable_heard = cable_recording.stop(cable_settle);
        const WavData phones_heard = phones_recording.stop(phones_settle);
        return {{"cable", test::find_tone(cable_heard)}, {"phones", test::find_tone(phones_heard)}};
    }

    // Records both sinks while `play` plays a tone of `seconds` on them.
    void heard_whole_without_gaps(double seconds, int latency_msec, const std::function<void()>& play) {
        test::SoundServerDaemon::Recording cable_recording(server, "cable.monitor", latency_msec),
            phones_recording(server, "phones.monitor", latency_msec);
        play();
        EXPECT_TRUE(boxes.events().empty());
        // Small buffers bring the sound to the recorder at once.
        const std::chrono::milliseconds settle(latency_msec ? 300 : 2500);
        for (const auto& [name, tone] : tones_heard(cable_recording, phones_recording, settle, settle)) {
            SCOPED_TRACE(name);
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
// lead is buffered first): the devices never run dry, also when the answer arrives
// far ahead of the sound and the devices' threads are held to their streams' buffers,
// on sinks with small buffers and with the server's large ones, and when the player,
// told the pace the last answer came at, starts with the first piece.
TEST_F(PlaybackTimingTest, SpeechPlayedWhileItArrivesHasNoGaps) {
    struct Case {
        double seconds;
        double delivery;  // times real time
        int latency_msec;
        double told = 0;  // the pace the player is told to expect; 0: none
    };
    for (const Case c : {Case{3, 2.0, 5}, Case{3, 0.8, 5}, Case{8, 10.0, 5}, Case{20, 10.0, 0}, Case{3, 1.5, 5, 1.5},
                         Case{8, 2.0, 0, 2.0}}) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s at " << c.delivery << "x, latency " << c.latency_msec
                                        << ", told " << c.told);
        const std::string answer = tone_answer(c.seconds);
        heard_whole_without_gaps(c.seconds, c.latency_msec, [&] {
            StreamedPlayback playback({cable, phones}, boxes);
            if (c.told > 0) playback.expect_pace(c.told);
            const double bytes_per_s = 24000 * 2 * c.delivery;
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
    for (const auto& [name, tone] : tones_heard(cable_recording, phones_recording, std::chrono::milliseconds(1000),
                                                std::chrono::milliseconds(0))) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(tone.found);
        EXPECT_GT(tone.length_s(), 0.7);
        EXPECT_LT(tone.length_s(), 1.2) << "five seconds were to come";
    }
}

namespace {

// How the devices are reached: as the program lists a sound server's devices, by a
// user's ALSA names for the two sinks, or the cable (the server's default sink) by
// ALSA's "default" or "pulse" beside the headphones by their ALSA or server name.
enum class Route { ServerDevices, AlsaNames, AlsaDefault, AlsaPulse };

struct StopCase {
    double pace;  // times real time the answer arrives at
    Route route;
};

class StopTimingTest : public PlaybackTimingTest, public ::testing::WithParamInterface<StopCase> {
protected:
    void SetUp() override {
        PlaybackTimingTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        write_file("names.asoundrc",
                   "pcm.cable_line { type pulse; device \"cable\" }\n"
                   "pcm.phones_line { type pulse; device \"phones\" }\n");
        saved_alsa_path = std::getenv("ALSA_CONFIG_PATH") ? std::optional<std::string>(std::getenv("ALSA_CONFIG_PATH"))
                                                          : std::nullopt;
        ::setenv("ALSA_CONFIG_PATH",
                 ("/usr/share/alsa/alsa.conf:" + (std::filesystem::current_path() / "names.asoundrc").string()).c_str(),
                 1);
        server.pactl("set-default-sink cable");
        const DeviceMap listed = get_audio_devices();
        switch (GetParam().route) {
            case Route::ServerDevices: break;
            case Route::AlsaNames:
                cable = listed.find("cable_line");
                phones = listed.find("phones_line");
                break;
            case Route::AlsaDefault:
                cable = listed.find("default");
                phones = listed.find("phones_line");
                break;
            case Route::AlsaPulse: cable = listed.find("pulse"); break;
        }
        ASSERT_TRUE(cable && phones);
    }
    void TearDown() override {
        if (saved_alsa_path)
            ::setenv("ALSA_CONFIG_PATH", saved_alsa_path->c_str(), 1);
        else
            ::unsetenv("ALSA_CONFIG_PATH");
    }
    std::optional<std::string> saved_alsa_path;
};

}  // namespace

// A stop 2 s into the speech of a 10 s answer that arrives at 1×, 2× or 10× real time:
// the device's thread has then had up to 8 s of audio to write ahead. Each sink falls
// silent within 50 ms of the stop (less the start's own delay, which this clock-free
// measure leaves in: bench_sound_server times both on one clock).
TEST_P(StopTimingTest, AStopSilencesEveryDeviceWithin50msHoweverFastTheAnswerArrives) {
    const std::string answer = tone_answer(10.0);
    test::SoundServerDaemon::Recording cable_recording(server, "cable.monitor", 5),
        phones_recording(server, "phones.monitor", 5);
    using Clock = std::chrono::steady_clock;
    StopSignal stop;
    std::atomic<Clock::time_point> first_chunks{Clock::time_point{}};
    Clock::time_point stopped_at;
    {
        PlaybackHooks hooks;
        hooks.first_chunks_written = [&] { first_chunks = Clock::now(); };
        StreamedPlayback playback({cable, phones}, boxes, hooks, &stop);
        std::thread stopper([&] {
            while (first_chunks.load() == Clock::time_point{} && !stop.raised())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_until(first_chunks.load() + std::chrono::seconds(2));
            stopped_at = Clock::now();
            stop.raise();
        });
        const double bytes_per_s = 24000 * 2 * GetParam().pace;
        const auto start = Clock::now();
        for (size_t at = 0; at < answer.size() && !stop.raised(); at += 4096) {
            std::this_thread::sleep_until(
                start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at / bytes_per_s)));
            playback.feed(answer.substr(at, 4096));
        }
        stopper.join();
        playback.wait();
    }
    EXPECT_TRUE(boxes.events().empty());
    const double played = std::chrono::duration<double>(stopped_at - first_chunks.load()).count();
    for (const auto& [name, tone] : tones_heard(cable_recording, phones_recording, std::chrono::milliseconds(1000),
                                                std::chrono::milliseconds(0))) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(tone.found);
        EXPECT_GT(tone.length_s(), played - 0.1) << "it played up to the stop";
        EXPECT_LT(tone.length_s(), played + 0.05) << "silent within 50 ms of the stop";
        EXPECT_LE(tone.longest_gap_ms, 5.0);
    }
}

namespace {

std::string stop_case_name(const ::testing::TestParamInfo<StopCase>& info) {
    static const char* const kRoutes[] = {"ServerDevices", "AlsaNames", "AlsaDefault", "AlsaPulse"};
    return std::string(kRoutes[static_cast<int>(info.param.route)]) + "At" +
           std::to_string(static_cast<int>(info.param.pace)) + "x";
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(PacesAndRoutes, StopTimingTest,
                         ::testing::Values(StopCase{1, Route::ServerDevices}, StopCase{2, Route::ServerDevices},
                                           StopCase{10, Route::ServerDevices}, StopCase{2, Route::AlsaNames},
                                           StopCase{10, Route::AlsaNames}, StopCase{10, Route::AlsaDefault},
                                           StopCase{10, Route::AlsaPulse}),
                         stop_case_name);
