// The sound server seen through libpulse, against a real PulseAudio (and PipeWire,
// where it runs here): listing by description, the watch of devices that come and
// go, devices found by their server names, playback on server sinks, the virtual
// microphone's modules and the microphone pass-through into it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <numbers>
#include <thread>

#include "audio/pass_through.h"
#include "audio/playback.h"
#include "audio/recorder.h"
#include "audio/sound_server.h"
#include "audio/stream_device.h"
#include "fake_openai_server.h"
#include "sound_server_daemon.h"
#include "work_dir.h"

using namespace vox;
using namespace vox::test;
using namespace std::chrono_literals;

namespace {

const std::vector<NullSink> kSinks{
    {"cable", "Virtual Cable", 48000}, {"phones", "Studio Headphones", 44100}, {"spare", "Spare Speakers", 48000}};

std::vector<std::string> descriptions(const std::vector<ServerDevice>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.description);
    return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// A sine of `hz` at half scale as a mono 16-bit WAV file's bytes.
std::string sine_wav(double hz, double seconds, int rate) {
    std::string data;
    for (int f = 0; f < static_cast<int>(seconds * rate); ++f) {
        const auto s = static_cast<int16_t>(std::lround(16383 * std::sin(2 * std::numbers::pi * hz * f / rate)));
        data.push_back(static_cast<char>(s & 0xFF));
        data.push_back(static_cast<char>((s >> 8) & 0xFF));
    }
    return encode_wav(1, rate, 2, data);
}

// How strongly one frequency sounds in the first channel of a 16-bit recording, as
// the amplitude of a sine spread over the whole recording.
double amplitude_at(const WavData& wav, double hz) {
    double re = 0, im = 0;
    const size_t frames = wav.frames();
    for (size_t f = 0; f < frames; ++f) {
        const size_t at = f * wav.frame_size();
        const int x = static_cast<int16_t>(static_cast<unsigned char>(wav.data[at]) |
                                           static_cast<unsigned char>(wav.data[at + 1]) << 8);
        const double phase = 2 * std::numbers::pi * hz * static_cast<double>(f) / wav.sample_rate;
        re += x * std::cos(phase);
        im -= x * std::sin(phase);
    }
    return frames ? 2 * std::hypot(re, im) / static_cast<double>(frames) : 0;
}

class SoundServerTest : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        daemon = std::make_unique<SoundServerDaemon>(kSinks, GetParam());
        if (!daemon->started()) GTEST_SKIP() << daemon->why();
        daemon->pactl(
            "load-module module-remap-source master=cable.monitor source_name=cable_mic "
            "\"source_properties='device.description=\\\"Cable Mic\\\"'\"");
    }
    std::unique_ptr<SoundServerDaemon> daemon;
};

}  // namespace

TEST_P(SoundServerTest, ListsSinksAndSourcesByDescriptionWithoutMonitors) {
    auto server = SoundServer::connect();
    ASSERT_TRUE(server);
    const auto sinks = descriptions(server->sinks());
    for (const auto& s : kSinks) EXPECT_TRUE(has(sinks, s.description)) << s.description;
    const auto sources = server->sources();
    EXPECT_TRUE(has(descriptions(sources), "Cable Mic"));
    for (const auto& s : sources) EXPECT_EQ(s.name.find(".monitor"), std::string::npos) << s.name;
    for (const auto& s : server->sinks()) {
        if (s.name == "cable") {
            EXPECT_EQ(s.rate, 48000);
        }
    }
}

TEST_P(SoundServerTest, SpeechReachesExactlyTheTwoChosenSinks) {
    ScopedWorkDir dir;
    write_file("speech.wav", FakeOpenAIServer::speech_wav());
    auto server = SoundServer::connect();
    ASSERT_TRUE(server);
    DeviceMap outputs;
    const auto sinks = server->sinks();
    add_server_devices(outputs, sinks, false);
    SoundServerDaemon::Recording cable(*daemon, "cable.monitor"), phones(*daemon, "phones.monitor"),
        spare(*daemon, "spare.monitor");
    play_audio_multiplexed({"speech.wav", "speech.wav"},
                           {outputs.find("Virtual Cable"), outputs.find("Studio Headphones")});
    for (auto* sink : {&cable, &phones}) {
        const WavData heard = sink->stop();
        EXPECT_GT(peak(heard), 3000);
        // The whole second of speech: neither its first nor its last milliseconds are lost.
        EXPECT_NEAR(find_tone(heard).length_s(), 1.0, 0.001);
    }
    EXPECT_LT(peak(spare.stop()), 50);
    // Each converted to its sink's own rate.
    EXPECT_EQ(read_wav("resampled_speech.wav").sample_rate, 48000);
    EXPECT_EQ(read_wav("resampled_44100_speech.wav").sample_rate, 44100);
}

// Each device plays at its own level; at 100 % the sink receives the file's samples as they are.
TEST_P(SoundServerTest, EachSinkReceivesTheSpeechAtItsDevicesLevel) {
    ScopedWorkDir dir;
    write_file("speech.wav", FakeOpenAIServer::speech_wav(48000, 48000));  // peak 8000
    auto server = SoundServer::connect();
    ASSERT_TRUE(server);
    DeviceMap outputs;
    add_server_devices(outputs, server->sinks(), false);
    SoundServerDaemon::Recording cable(*daemon, "cable.monitor"), spare(*daemon, "spare.monitor");
    play_audio_multiplexed({"speech.wav", "speech.wav"},
                           {outputs.find("Virtual Cable"), outputs.find("Spare Speakers")}, dialogs(), {}, nullptr,
                           {1.0, 0.5});
    const WavData full = cable.stop(), half = spare.stop();
    EXPECT_EQ(peak(full), 8000);
    EXPECT_NEAR(peak(half), 4000, 1);
}

TEST_P(SoundServerTest, TheRecorderReadsASourceByItsIndex) {
    ScopedWorkDir dir;
    write_file("speech.wav", FakeOpenAIServer::speech_wav(48000));
    auto server = SoundServer::connect();
    ASSERT_TRUE(server);
    DeviceMap outputs, inputs;
    add_server_devices(outputs, server->sinks(), false);
    add_server_devices(inputs, server->sources(), true);
    const auto mic = inputs.find("Cable Mic");
    ASSERT_TRUE(mic);
    std::atomic<bool> recording{true};
    Recorder recorder(recording);
    recorder.open(*mic, static_cast<int>(get_device_info(mic).defaultSampleRate));
    recorder.start_capture();
    play_audio_multiplexed({"speech.wav"}, {outputs.find("Virtual Cable")});
    recording = false;
    recorder.stop();
    recorder.save("output.wav");
    EXPECT_GT(peak(read_wav("output.wav")), 3000);
}

TEST_P(SoundServerTest, VirtualMicrophoneComesAndGoesAndLeavesOthersAlone) {
    auto server = SoundServer::connect();
    ASSERT_TRUE(server);
    VirtualMicrophone mic;
    mic.create(*server);
    EXPECT_TRUE(has(descriptions(server->sinks()), kVirtualCableDescription));
    const auto sources = server->sources();  // monitors are left out: this one is a microphone
    EXPECT_TRUE(has(descriptions(sources), kVirtualMicrophoneDescription)) << daemon->pactl("list sources");
    EXPECT_EQ(daemon->modules_with("voxtelle.owner=" + std::to_string(::getpid())).size(), 2u);
    EXPECT_EQ(VirtualMicrophone::remove_leftovers(*server), 0) << "a running program's modules are no leftovers";
    mic.remove(*server);
    EXPECT_TRUE(daemon->modules_with("voxtelle").empty());
    EXPECT_FALSE(has(descriptions(server->sinks()), kVirtualCableDescription));

    // What a killed run leaves: the pair, marked by a process that has ended.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string mark = "voxtelle.owner=" + std::to_string(gone);
    daemon->pactl(std::string("load-module module-null-sink sink_name=") + kVirtualCableName +
                  " sink_properties=" + mark);
    daemon->pactl(std::string("load-module module-remap-source master=") + kVirtualCableName +
                  ".monitor source_name=" + kVirtualMicrophoneName + " source_properties=" + mark);
    ASSERT_EQ(daemon->modules_with(mark).size(), 2u);
    const size_t others = daemon->modules_with("module-").size() - 2;
    EXPECT_EQ(VirtualMicrophone::remove_leftovers(*server), 2);
    EXPECT_TRUE(daemon->modules_with("voxtelle").empty());
    EXPECT_EQ(daemon->modules_with("module-").size(), others) << "modules the program did not load stay";
}

// A run is told by its process id, namespace and start time: a process that took
// over a dead run's id keeps nothing alive, and marks that cannot be checked here stay.
TEST_P(SoundServerTest, LeftoversAreToldByTheirRunNotByTheirProcessIdAlone) {
    auto server = SoundServer::connect();
    ASSERT_TRUE(server);
    const pid_t live = ::fork();
    if (live == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string pid = std::to_string(live);
    const std::string run = vox::run_mark(live);
    ASSERT_FALSE(run.empty());
    const std::string ns = run.substr(0, run.find(':'));
    const struct {
        std::string mark;
        bool removed;
    } cases[] = {
        {"voxtelle.owner=" + pid + " voxtelle.run=" + ns + ":1", true},  // the id was taken over by another process
        {"voxtelle.owner=" + pid + " voxtelle.run=" + run, false},       // that run is alive
        {"voxtelle.owner=" + pid, false},                                // an older mark of a live process
        {"voxtelle.owner=4194300 voxtelle.run=1:1", false},              // another namespace: not ours to judge
        {"voxtelle.owner=99999999999999999999999 voxtelle.run=" + ns + ":1", false},  // no process id at all
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        daemon->pactl("load-module module-null-sink \"sink_name=leftover_" + std::to_string(i) + " sink_properties='" +
                      cases[i].mark + "'\"");
    EXPECT_EQ(VirtualMicrophone::remove_leftovers(*server), 1);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(daemon->modules_with("leftover_" + std::to_string(i) + " ").empty(), cases[i].removed)
            << cases[i].mark;
    ::kill(live, SIGKILL);
    ::waitpid(live, nullptr, 0);
}

TEST_P(SoundServerTest, TheWatchReportsTheDevicesAsTheyComeAndGo) {
    auto server = SoundServer::connect();
    ASSERT_TRUE(server);
    std::mutex mutex;
    std::condition_variable reported;
    std::vector<ServerDevices> reports;
    const auto sees = [&](const std::function<bool(const ServerDevices&)>& what) {
        std::unique_lock lock(mutex);
        return reported.wait_for(lock, 10s, [&] { return !reports.empty() && what(reports.back()); });
    };
    const auto has_sink = [](const ServerDevices& d, const std::string& name) {
        return std::any_of(d.sinks.begin(), d.sinks.end(), [&](const ServerDevice& s) { return s.name == name; });
    };
    // Started from lists that are out of date, it reports the devices as they are.
    DeviceWatch watch({}, [&](const ServerDevices& now) {
        std::lock_guard lock(mutex);
        reports.push_back(now);
        reported.notify_all();
    });
    const ServerDevices there = server->devices();
    EXPECT_TRUE(sees([&](const ServerDevices& d) { return d == there; }));

    daemon->add_sink({"usb", "USB Headset", 48000});
    EXPECT_TRUE(sees([&](const ServerDevices& d) { return has_sink(d, "usb"); }));
    daemon->remove_sink("usb");
    EXPECT_TRUE(sees([&](const ServerDevices& d) { return !has_sink(d, "usb"); }));
    EXPECT_EQ(reports.back(), server->devices());
    std::lock_guard lock(mutex);
    for (size_t i = 1; i < reports.size(); ++i) EXPECT_NE(reports[i], reports[i - 1]) << "only changes are reported";
}

TEST_P(SoundServerTest, AServerDeviceIsFoundByItsServerNameAndKeepsItsIndex) {
    auto server = SoundServer::connect();
    ASSERT_TRUE(server);
    DeviceMap outputs;
    add_server_devices(outputs, server->sinks(), false);
    const auto phones = outputs.find("Studio Headphones");
    ASSERT_TRUE(phones);
    EXPECT_EQ(DeviceLookup().find(outputs, "Studio Headphones", false), phones);
    // PipeWire makes and removes a sink a moment after it is asked to.
    const auto listed = [&](bool wanted) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            const auto sinks = server->sinks();
            const bool there =
                std::any_of(sinks.begin(), sinks.end(), [](const ServerDevice& d) { return d.name == "phones"; });
            if (there == wanted || std::chrono::steady_clock::now() > end) return there == wanted;
            std::this_thread::sleep_for(20ms);
        }
    };
    daemon->remove_sink("phones");
    ASSERT_TRUE(listed(false));
    EXPECT_EQ(DeviceLookup().find(outputs, "Studio Headphones", false), std::nullopt);
    // Back, at another rate and after another device: the same index, with the new rate.
    daemon->add_sink({"usb", "USB Headset", 48000});
    daemon->add_sink({"phones", "Studio Headphones", 48000});
    ASSERT_TRUE(listed(true));
    DeviceMap now;
    add_server_devices(now, server->sinks(), false);
    EXPECT_EQ(now.find("Studio Headphones"), phones);
    EXPECT_EQ(DeviceLookup().find(outputs, "Studio Headphones", false), phones);
    EXPECT_EQ(get_device_info(phones).defaultSampleRate, 48000);
}

// The user's microphone ("Cable Mic", fed through its cable) reaches the virtual
// microphone only while the pass-through is on, then together with the speech and at
// the microphone's level.
TEST_P(SoundServerTest, PassThroughCarriesTheInputIntoTheVirtualMicrophoneBesideTheSpeech) {
    ScopedWorkDir dir;
    write_file("voice.wav", sine_wav(1000, 1.0, 48000));
    write_file("speech.wav", FakeOpenAIServer::speech_wav(48000, 48000));  // 440 Hz
    auto server = SoundServer::connect();
    ASSERT_TRUE(server);
    VirtualMicrophone mic;
    mic.create(*server);
    DeviceMap outputs;
    add_server_devices(outputs, server->sinks(), false);
    const auto voice = outputs.find("Virtual Cable"), speech = outputs.find(kVirtualCableDescription);
    ASSERT_TRUE(voice && speech);
    const auto hear = [&](const std::vector<std::string>& files, const std::vector<std::optional<int>>& devices) {
        SoundServerDaemon::Recording call(*daemon, std::string(kVirtualCableName) + ".monitor");
        play_audio_multiplexed(files, devices);
        return call.stop();
    };

    ServerPassThrough pass;
    EXPECT_LT(amplitude_at(hear({"voice.wav"}, {voice}), 1000), 100) << "off: the call does not hear the user";
    pass.start(*server, "cable_mic");
    EXPECT_TRUE(pass.active());
    EXPECT_EQ(daemon->modules_with("voxtelle.owner=" + std::to_string(::getpid())).size(), 3u);
    const WavData both = hear({"voice.wav", "speech.wav"}, {voice, speech});
    EXPECT_GT(amplitude_at(both, 1000), 1000) << "the user";
    EXPECT_GT(amplitude_at(both, 440), 1000) << "the speech";
    // The microphone's level is the loopback's volume: half as loud at 50 %.
    const int loud = peak(hear({"voice.wav"}, {voice}));
    pass.set_level(0.5);
    EXPECT_NEAR(peak(hear({"voice.wav"}, {voice})), loud / 2.0, loud * 0.05);
    pass.set_level(1.0);

    // Into itself it would only hear itself again: refused, and the pass-through is off.
    for (const std::string& itself : {std::string(kVirtualMicrophoneName), std::string(kVirtualCableName) + ".monitor"})
        EXPECT_THROW(pass.start(*server, itself), SoundServerError) << itself;
    EXPECT_FALSE(pass.active());
    EXPECT_EQ(daemon->modules_with("module-loopback").size(), 0u);
    pass.start(*server, "cable_mic");
    pass.stop(*server);
    EXPECT_EQ(daemon->modules_with("module-loopback").size(), 0u);
    mic.remove(*server);

    // What a killed run leaves, the loopback with the pair, is removed by the next run.
    const pid_t killed = ::fork();
    if (killed == 0) {  // libpulse serves no forked process: a fresh one
        ::execl("/proc/self/exe", "killed_run", "--gtest_also_run_disabled_tests",
                "--gtest_filter=SoundServerKilledRun.DISABLED_LeavesTheVirtualMicrophoneWithPassThrough", nullptr);
        ::_exit(127);
    }
    int status = -1;
    ::waitpid(killed, &status, 0);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(daemon->modules_with("voxtelle.owner=" + std::to_string(killed)).size(), 3u);
    EXPECT_EQ(VirtualMicrophone::remove_leftovers(*server), 3);
    EXPECT_TRUE(daemon->modules_with("voxtelle").empty());
}

// The run that the test above kills: it leaves without removing anything.
TEST(SoundServerKilledRun, DISABLED_LeavesTheVirtualMicrophoneWithPassThrough) {
    auto server = SoundServer::connect();
    if (!server) ::_exit(2);
    VirtualMicrophone mic;
    ServerPassThrough pass;
    mic.create(*server);
    pass.start(*server, "cable_mic");
    ::_exit(0);
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundServerTest, ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& info) {
                             return info.param == ServerKind::PulseAudio ? "PulseAudio" : "PipeWire";
                         });

TEST(SoundServerAbsent, NoServerMeansNoConnectionAndNoDevices) {
    ScopedWorkDir empty_runtime;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", empty_runtime.path().c_str(), 1);
    ::unsetenv("PULSE_SERVER");
    EXPECT_FALSE(SoundServer::connect());
    if (old)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(ServerDeviceNames, DescriptionsStayUniqueInAMap) {
    DeviceMap map;
    map.add("pulse", 0);
    const auto added = add_server_devices(
        map,
        {{"a", "Speakers", 48000, 2}, {"b", "Speakers", 44100, 2}, {"pulse", "pulse", 44100, 2}, {"c", "", 48000, 2}},
        false);
    EXPECT_EQ(added, (std::vector<std::string>{"Speakers", "Speakers [b]", "pulse [pulse]", "c"}));
    EXPECT_EQ(map.size(), 5u);
    const auto b = server_endpoint(*map.find("Speakers [b]"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->server_name, "b");
    EXPECT_EQ(b->rate, 44100);
    EXPECT_EQ(get_device_info(map.find("Speakers [b]")).defaultSampleRate, 44100);
    EXPECT_FALSE(server_endpoint(0));
}
