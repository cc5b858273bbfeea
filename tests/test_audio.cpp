// The audio engine against real PortAudio on virtual ALSA devices that capture the
// exact bytes played on them (tests/support/virtual_audio.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "audio/level.h"
#include "audio/pass_through.h"
#include "audio/playback.h"
#include "audio/wav.h"
#include "common/platform.h"
#include "recording_dialogs.h"
#include "virtual_audio.h"
#include "work_dir.h"

namespace fs = std::filesystem;
using namespace vox;
using test::DialogEvent;
using test::read_file;
using test::VirtualAudio;
using test::write_file;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A voice-like test signal: two partials under a slow swell, different on each channel.
double signal(int channel, double t) {
    // The swell runs between 0.2 and 1.0, so the sum stays within 0.4 + 0.1 = 0.5 of full scale.
    // That headroom keeps the clamp in put_sample() out of play and leaves a converter room to
    // overshoot without clipping.
    const double swell = 0.6 + 0.4 * std::sin(2 * kPi * 3 * t);
    return 0.4 * swell * std::sin(2 * kPi * (220 + 110 * channel) * t) + 0.1 * std::sin(2 * kPi * 1375 * t + channel);
}

// Appends one sample in WAV byte order, low byte first. The scale is 2^(8*width-1): at width 2,
// 0.5 becomes 16384 and is stored as 00 40. The clamp is lopsided because the positive side of
// two's complement ends one step earlier, at 32767 against -32768. One-byte WAV samples are
// unsigned, hence the shift by 128 that turns silence into 0x80.
void put_sample(std::string& out, double x, int width) {
    const double scale = std::ldexp(1.0, 8 * width - 1);
    const long v = std::clamp(std::lround(x * scale), static_cast<long>(-scale), static_cast<long>(scale - 1));
    if (width == 1) {
        out.push_back(static_cast<char>(v + 128));
        return;
    }
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The inverse of put_sample(). The position counts samples, not bytes or frames, so a caller
// multiplies the frame by the channel count and adds the channel itself.
double get_sample(const std::string& data, size_t at, int width) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + at * width;
    if (width == 1) return (p[0] - 128) / 128.0;
    long v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<long>(p[i]) << (8 * i);
    // Extends the sign by hand, since the bytes were gathered as an unsigned number. At width 2,
    // the bytes 00 C0 give 49152; bit 15 is set, so 65536 is taken off, leaving -16384, which is
    // returned as -0.5.
    if (v & (1L << (8 * width - 1))) v -= 1L << (8 * width);
    return std::ldexp(static_cast<double>(v), -(8 * width - 1));
}

// Builds interleaved frames by evaluating signal() at f / rate, a time and not a sample number.
// The same moment therefore has the same value at every rate, which is what lets the conversion
// tests compare a converted file with signal() directly. The frame count is rounded: 0.1 s at
// 44100 Hz gives 4410 frames.
std::string samples(int width, int channels, int rate, double seconds) {
    std::string out;
    const size_t frames = static_cast<size_t>(std::lround(seconds * rate));
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) put_sample(out, signal(c, static_cast<double>(f) / rate), width);
    return out;
}

// Bytes are pushed one by one, so zero bytes stay in the string: 1000 becomes E8 03 00 00.
std::string le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// The low half comes first in little-endian order, so the first two bytes of the 32-bit form are
// the 16-bit form.
std::string le16(uint16_t v) { return le32(v).substr(0, 2); }

// Gives 24 bytes: an 8-byte chunk header and the 16-byte PCM body. Block size and byte rate are
// derived, with the bits rounded up to whole bytes: stereo 16-bit at 24000 Hz has blocks of 4
// bytes and 96000 bytes per second. Nothing is validated, because the refusal tests need headers
// with 0 channels, 0 Hz or 0 bits.
std::string fmt_chunk(uint16_t tag, int channels, int rate, int bits) {
    const int block = channels * ((bits + 7) / 8);
    return "fmt " + le32(16) + le16(tag) + le16(static_cast<uint16_t>(channels)) + le32(static_cast<uint32_t>(rate)) +
           le32(static_cast<uint32_t>(rate * block)) + le16(static_cast<uint16_t>(block)) +
           le16(static_cast<uint16_t>(bits));
}

// The speech service's WAV answer: 16-bit mono PCM whose length was unknown when the
// header was sent, so both the RIFF size and the data size read 0xFFFFFFFF.
std::string streamed_wav(int rate, const std::string& data) {
    // The header is 44 bytes: 12 for RIFF and WAVE, 24 for the format chunk, 8 for the data chunk
    // header. Tests that cut an answer into pieces have these 44 bytes in front of the first
    // sample.
    return "RIFF" + le32(0xFFFFFFFF) + "WAVE" + fmt_chunk(1, 1, rate, 16) + "data" + le32(0xFFFFFFFF) + data;
}

// Sorted because a directory iterator gives entries in no defined order, while the tests compare
// the result with a fixed list.
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Throws for a missing name, so a test whose devices did not come up stops in SetUp() and does not
// go on with a made-up index.
int index_of(const DeviceMap& map, const std::string& name) {
    auto index = map.find(name);
    if (!index) throw std::runtime_error("no device " + name);
    return *index;
}

// Three outputs (one fixed at 48 kHz), a default output and a microphone.
class AudioTest : public ::testing::Test {
protected:
    // The microphone delivers 8192 zero bytes, which is silence in 16-bit audio; a test that needs
    // something to hear sets its own input first.
    AudioTest() : audio({{"VirtualCable"}, {"Headphones"}, {"Fast48", 48000}}, {{"Mic", std::string(8192, '\0')}}) {}

    // Indices are looked up by name for each test, as they depend on the order in which PortAudio
    // lists the devices. A derived fixture that overrides this has to call it first, or the
    // indices stay at -1.
    void SetUp() override {
        const DeviceMap outputs = get_audio_devices();
        cable = index_of(outputs, "VirtualCable");
        phones = index_of(outputs, "Headphones");
        fast48 = index_of(outputs, "Fast48");
        mic = index_of(get_input_devices(), "Mic");
    }

    std::string file(const std::string& name) const { return (work.path() / name).string(); }

    // Mind the argument order: this helper and samples() take width, channels, rate, while
    // write_wav() takes channels, rate, width. All are plain ints, so a swap would compile.
    // Returns the full path, ready to be passed to the playback functions.
    std::string make_wav(const std::string& name, int width, int channels, int rate, double seconds) const {
        write_wav(file(name), channels, rate, width, samples(width, channels, rate, seconds));
        return file(name);
    }

    // Declared first, so the virtual devices are set up before the other members and, as members
    // are destroyed in reverse order, are taken down after them.
    VirtualAudio audio;
    test::ScopedWorkDir work;
    test::RecordingDialogs boxes;
    int cable = -1, phones = -1, fast48 = -1, mic = -1;
};

}  // namespace

// ---------------------------------------------------------------- device catalogue

// 100 % leaves every byte as it is; other levels scale, and above full scale the
// loudest samples bend towards it, keeping their order, instead of clipping.
TEST(OutputLevelTest, ScalesExactlyAtFullLevelAndLimitsSoftlyAbove) {
    for (int width : {1, 2, 3}) {
        std::string bytes;
        for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>((i * 37 + i / 7) & 0xFF));
        // Cuts the bytes to whole samples. 3000 divides by 1, 2 and 3, so nothing is lost at
        // present; the line matters once the length or the widths change.
        bytes.resize(bytes.size() / width * width);
        std::string same = bytes;
        apply_level(same.data(), same.size(), width, 1.0);
        EXPECT_EQ(same, bytes) << width;
    }
    // The vector is taken by value, so the caller's samples stay as they were and the scaled copy
    // is returned. apply_level() counts bytes, hence the size times 2.
    const auto level16 = [](std::vector<int16_t> samples, double level) {
        apply_level(reinterpret_cast<char*>(samples.data()), samples.size() * 2, 2, level);
        return samples;
    };
    // 32767 * 0.5 is 16383.5 and is expected as 16384, so results are rounded and not cut off.
    EXPECT_EQ(level16({1000, -1000, 32767, -32768}, 0.5), (std::vector<int16_t>{500, -500, 16384, -16384}));
    EXPECT_EQ(level16({1000, -1000, 32767}, 0.0), (std::vector<int16_t>{0, 0, 0}));
    // 13000 doubled is 26000, still an exact product: the bend has to begin above that value.
    EXPECT_EQ(level16({1000, -3000, 13000}, 2.0), (std::vector<int16_t>{2000, -6000, 26000})) << "below the limit";
    std::vector<int16_t> ramp;
    // Steps of 97 give 338 rising values up to 32689. Doubled, about half of them pass full scale,
    // where plain clipping would make neighbours equal at 32767; the strict comparison below fails
    // on the first such pair.
    for (int v = 0; v <= 32767; v += 97) ramp.push_back(static_cast<int16_t>(v));
    const auto loud = level16(ramp, 2.0);
    for (size_t i = 1; i < loud.size(); ++i) ASSERT_LT(loud[i - 1], loud[i]) << "no flat top at " << ramp[i];
    // Keeping the order alone could also be had by squeezing everything down, so the loudest
    // result must still come close to full scale.
    EXPECT_GT(loud.back(), 31000);
    // -32768 has no positive counterpart in 16 bits, yet it must land on the exact mirror of the
    // result for 32767.
    EXPECT_EQ(level16({-32768}, 2.0)[0], level16({32767}, 2.0)[0] * -1) << "symmetric";
    // 8-bit samples are scaled around 0x80, not around 0. 0xC0 is 64 above the middle and moves to
    // 32 above, 0xA0; 0x40 is 64 below and moves to 32 below, 0x60; the middle itself stays.
    std::string eight{static_cast<char>(0x80), static_cast<char>(0xC0), static_cast<char>(0x40)};
    apply_level(eight.data(), eight.size(), 1, 0.5);
    EXPECT_EQ(eight, (std::string{static_cast<char>(0x80), static_cast<char>(0xA0), static_cast<char>(0x60)}));
}

TEST(DeviceMapTest, OneEntryPerNameAtItsFirstPositionWithTheLastIndex) {
    DeviceMap map;
    EXPECT_TRUE(map.empty());
    map.add("Speakers", 3);
    map.add("CABLE Input", 5);
    map.add("Speakers", 7);
    map.add("speakers", 8);  // names are compared exactly
    using Entries = std::vector<std::pair<std::string, int>>;
    // The second "Speakers" changes the index from 3 to 7 but not the place in the list, so four
    // add() calls leave three entries.
    EXPECT_EQ(map.entries(), (Entries{{"Speakers", 7}, {"CABLE Input", 5}, {"speakers", 8}}));
    EXPECT_EQ(map.names(), (std::vector<std::string>{"Speakers", "CABLE Input", "speakers"}));
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map.find("Speakers"), 7);
    EXPECT_EQ(map.find("Headphones"), std::nullopt);
}

TEST_F(AudioTest, OutputAndInputMapsListTheDevicesByDirection) {
    EXPECT_EQ(get_audio_devices().names(),
              (std::vector<std::string>{"VirtualCable", "Headphones", "Fast48", "default"}));
    EXPECT_EQ(get_input_devices().names(), (std::vector<std::string>{"Mic"}));

    const DeviceInfo info = get_device_info(cable);
    EXPECT_EQ(info.name, "VirtualCable");
    EXPECT_EQ(info.maxInputChannels, 0);
    EXPECT_GT(info.maxOutputChannels, 0);
    // A virtual device given no rate of its own reports 44100 Hz, and several playback tests build
    // on that: audio at 44100 Hz needs no conversion for the cable and the headphones.
    EXPECT_EQ(info.defaultSampleRate, 44100.0);
    EXPECT_EQ(get_device_info(fast48).defaultSampleRate, 48000.0);
    EXPECT_EQ(get_device_info(mic).maxOutputChannels, 0);

    // Just the two ends of the line are compared; the channel count and the latencies between them
    // are left open.
    const std::string line = get_device_info(mic).describe();
    EXPECT_TRUE(line.starts_with("{'structVersion': 2, 'name': 'Mic', 'hostApi': 0, 'maxInputChannels': ")) << line;
    EXPECT_TRUE(line.ends_with(", 'defaultHighOutputLatency': -1.0, 'defaultSampleRate': 44100.0}")) << line;

    // No device here is in both maps, so the two sizes add up to the number of devices: 4 outputs
    // and 1 input make 5. Valid indices are 0 to 4, which makes 5 the first one past the end.
    const int count = static_cast<int>(get_audio_devices().size() + get_input_devices().size());
    for (std::optional<int> bad : {std::optional<int>(), std::optional<int>(-1), std::optional<int>(count)})
        EXPECT_THROW(get_device_info(bad), AudioError);
}

// A listing takes over the instance kept from the last one while the devices are as
// they were, and starts PortAudio afresh, finding the new ones, once they change.
TEST_F(AudioTest, AListingStartsPortAudioAfreshOnlyWhenTheDevicesChanged) {
    EXPECT_FALSE(get_audio_devices().empty());
    // The session is a temporary that ends with this statement, so it gives the instance back
    // before the devices are changed below.
    EXPECT_TRUE(PortAudioSession(PortAudioSession::Relist).kept()) << "nothing changed";
    // Fast48 makes way for Speakers, so there are three named outputs before and after. A check
    // that merely counted them would miss this change.
    audio.plug({{"VirtualCable"}, {"Headphones"}, {"Speakers"}});
    EXPECT_FALSE(PortAudioSession(PortAudioSession::Relist).kept());
    EXPECT_TRUE(get_audio_devices().find("Speakers"));
    EXPECT_TRUE(PortAudioSession(PortAudioSession::Relist).kept());
}

TEST(NoDevicesTest, EmptyMapsAndEveryPlaybackFailsCleanly) {
    VirtualAudio none({}, {}, /*default_output=*/false);
    test::ScopedWorkDir work;
    write_wav("a.wav", 1, 44100, 2, samples(2, 1, 44100, 0.1));
    EXPECT_TRUE(get_audio_devices().empty());
    EXPECT_TRUE(get_input_devices().empty());

    test::RecordingDialogs boxes;
    // A playback reports its failure through the dialogs and returns normally, whereas
    // play_sound() further down lets an AudioError out to its caller.
    play_audio_multiplexed({"a.wav"}, {0}, boxes);
    EXPECT_EQ(boxes.events(), (std::vector<DialogEvent>{{"error", "Stream Creation Error",
                                                         "Failed to create audio stream for device index 0: "
                                                         "invalid device index 0"}}));

    PlatformFacts facts = platform();
    facts.resource_dir = work.path();
    set_platform(facts);
    fs::create_directory("assets");
    // The cue file has to exist here: a missing one raises AudioError as well, and the test would
    // then pass without a device ever being asked for.
    fs::copy_file("a.wav", "assets/pop.wav");
    EXPECT_THROW(play_sound("assets/pop.wav"), AudioError);
}

// ---------------------------------------------------------------- playback

TEST_F(AudioTest, AFileAtTheDeviceRateReachesBothDevicesUnchanged) {
    struct Format {
        int width, channels;
    };
    // These cover signed and unsigned samples, one and two channels, and the 3-byte width that has
    // no native integer type.
    for (Format f : {Format{2, 1}, Format{1, 1}, Format{2, 2}, Format{3, 2}}) {
        SCOPED_TRACE("width " + std::to_string(f.width) + ", channels " + std::to_string(f.channels));
        // Empties the captures between rounds, so that a round that plays nothing cannot pass on
        // bytes left by the one before.
        audio.clear_received();
        const std::string path = make_wav("speech.wav", f.width, f.channels, 44100, 0.75);
        const std::string expected = read_wav(path).data;

        testing::internal::CaptureStdout();
        play_audio_multiplexed({path, path}, {cable, phones}, boxes);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Sample Rate: 44100\nSample Rate: 44100\n");

        EXPECT_TRUE(boxes.events().empty());
        EXPECT_EQ(audio.received("VirtualCable"), expected);
        EXPECT_EQ(audio.received("Headphones"), expected);
        EXPECT_EQ(files_in(work.path()), std::vector<std::string>{"speech.wav"});  // no copy
    }
}

// A sound server's device begins with a lead of silence; a device played beside it
// gets the same lead, so both sound at the same moment (8-bit silence is 0x80).
TEST_F(AudioTest, ALeadOfSilenceOnOneDeviceIsGivenToEveryDevicePlayedBesideIt) {
    for (const int width : {2, 1}) {
        SCOPED_TRACE("width " + std::to_string(width));
        audio.clear_received();
        const std::string speech = samples(width, 1, 44100, 0.25);
        // Declared before the feeds, so it is destroyed after them and PortAudio stays up for as
        // long as a stream exists.
        PortAudioSession session;
        std::vector<StreamFeed> feeds;
        for (const int device : {cable, phones}) {
            StreamFeed feed;
            feed.stream = OutputStream::open({device}, {1, width, 44100}, 0.1);
            // The last argument says that the audio is complete. With false, as in the stop test
            // below, a reader that has used up the buffer waits for more.
            feed.audio = std::make_shared<FrameBuffer>(static_cast<size_t>(width), speech, true);
            feeds.push_back(std::move(feed));
        }
        // One stream alone is told to give a lead; the expectation below has it on both devices,
        // so play_feeds() must carry it over to the other one.
        feeds[0].stream->give_lead();
        play_feeds(std::move(feeds));
        // 882 frames are 0.02 s at 44100 Hz. The count is in frames, so it is multiplied by the
        // width: 1764 bytes for 16-bit audio, 882 for 8-bit.
        const std::string lead(882 * static_cast<size_t>(width), width == 1 ? '\x80' : '\0');  // 20 ms
        EXPECT_EQ(audio.received("VirtualCable"), lead + speech);
        EXPECT_EQ(audio.received("Headphones"), lead + speech);
    }
}

// A stop reaches every device's thread, also one that waits for audio still to come:
// what was written before it is all a device gets.
TEST_F(AudioTest, AStopEndsEveryStreamAlsoOneWaitingForAudio) {
    const std::string first = samples(2, 1, 44100, 0.25);
    auto growing = std::make_shared<FrameBuffer>(2, first, false);  // the rest never comes
    PortAudioSession session;
    std::vector<StreamFeed> feeds;
    for (const int device : {cable, phones}) {
        StreamFeed feed;
        feed.stream = OutputStream::open({device}, {1, 2, 44100}, 0.1);
        // Both feeds share one buffer and each device is still expected to get all of it, so
        // reading must not take frames away from the other reader.
        feed.audio = growing;
        feeds.push_back(std::move(feed));
    }
    StopSignal stop;
    // play_feeds() blocks until the streams end, so it runs on its own thread while this one
    // raises the stop. The lambda refers to locals by reference, which is why the future is
    // finished with get() before the test returns.
    auto playing = std::async(std::launch::async, [&] { play_feeds(std::move(feeds), {}, &stop); });
    // Both threads take what there is, then wait for more.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((audio.received("VirtualCable").empty() || audio.received("Headphones").empty()) &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Longer than the 250 ms of audio in the buffer, so both threads have used it up and sit
    // waiting when the stop is raised. A shorter pause could stop them in mid-play, and neither
    // the whole of the first part nor the waking of a waiting thread would be certain.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.raise();
    ASSERT_EQ(playing.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "a thread still waits";
    playing.get();
    // The buffer outlives the playback through the shared pointer held here, so it can still grow;
    // the checks below show that none of this reaches a device.
    growing->append(samples(2, 1, 44100, 0.1));  // too late
    EXPECT_EQ(audio.received("VirtualCable"), first);
    EXPECT_EQ(audio.received("Headphones"), first);
}

TEST_F(AudioTest, AStreamedSpeechAnswerPlaysWholeAndNothingPastItsEnd) {
    // An odd byte count: the last, incomplete frame is not played.
    const std::string data = samples(2, 1, 44100, 0.5);
    write_file(file("answer.wav"), streamed_wav(44100, data + "\x7f"));
    play_audio_multiplexed({file("answer.wav")}, {cable}, boxes);
    EXPECT_TRUE(boxes.events().empty());
    EXPECT_EQ(audio.received("VirtualCable"), data);
}

// A header that claims 1 Hz would keep the converter busy for minutes: refused at once.
TEST_F(AudioTest, AStreamedAnswerClaimingOneHertzIsRefusedAndNothingPlays) {
    // The samples were made for 24000 Hz but are labelled 1 Hz. Taken at its word, the header
    // turns 12000 frames into 12000 s of audio, or about 529 million frames at 44100 Hz.
    const std::string answer = streamed_wav(1, samples(2, 1, 24000, 0.5));
    {
        StreamedPlayback playback({cable}, boxes);
        for (size_t at = 0; at < answer.size(); at += 1000) playback.feed(answer.substr(at, 1000));
        playback.complete();
        playback.wait();
    }
    EXPECT_EQ(boxes.events(),
              (std::vector<DialogEvent>{{"error", "Stream Creation Error",
                                         "Failed to create audio stream for device index " + std::to_string(cable) +
                                             ": cannot convert audio from 1 Hz to 44100 Hz"}}));
    EXPECT_EQ(audio.received("VirtualCable"), "");
}

// The streams are opened for the service's format while the request is under way; an
// answer in another format has them opened again for its own, and plays as exactly.
TEST_F(AudioTest, StreamedSpeechPlaysExactlyInTheExpectedFormatAndInAnyOther) {
    struct Case {
        const char* what;
        int channels, rate, width;
    };
    for (const Case c : {Case{"the service's format, converted", 1, 24000, 2}, Case{"another rate", 1, 44100, 2},
                         Case{"another channel count", 2, 44100, 2}, Case{"another width", 1, 44100, 3}}) {
        SCOPED_TRACE(c.what);
        audio.clear_received();
        const std::string data = samples(c.width, c.channels, c.rate, 0.6);
        // Spelled out here because streamed_wav() is fixed to 16-bit mono.
        const std::string answer = "RIFF" + le32(0xFFFFFFFF) + "WAVE" + fmt_chunk(1, c.channels, c.rate, 8 * c.width) +
                                   "data" + le32(0xFFFFFFFF) + data;
        WavData whole;
        whole.channels = c.channels;
        whole.sample_rate = c.rate;
        whole.sample_width = c.width;
        whole.data = data;
        // The expectation comes from the whole-file converter, so this also checks that audio
        // converted piece by piece has no seam where one piece meets the next.
        const std::string expected = resample(whole, 44100).data;

        testing::internal::CaptureStdout();
        {
            StreamedPlayback playback({cable, phones}, boxes);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the request is under way
            // After the 44-byte header the first piece holds 2956 bytes of samples. In the 24-bit
            // round that is 985 samples and one byte over, so the reader has to carry a split
            // sample into the next piece.
            for (size_t at = 0; at < answer.size(); at += 3000) playback.feed(answer.substr(at, 3000));
            playback.complete();
            playback.wait();
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Sample Rate: 44100\nSample Rate: 44100\n");
        EXPECT_TRUE(boxes.events().empty());
        EXPECT_EQ(audio.received("VirtualCable"), expected);
        EXPECT_EQ(audio.received("Headphones"), expected);
    }
}

// A request stopped or failed before its answer came: the streams opened for it are
// closed (on a stop at once, before the request has ended), and nothing is played,
// printed or reported of them, also for a device that could not be opened.
TEST_F(AudioTest, StreamsOpenedForAnAnswerThatNeverComesAreClosedUnheard) {
    // Whether no stream is open: PortAudio's instance is then kept, held by no one.
    const auto all_closed = [] { return PortAudioSession().kept(); };
    for (const bool stopped : {true, false}) {
        for (const std::optional<int> second : {std::optional<int>(phones), std::optional<int>()}) {
            SCOPED_TRACE(std::string(stopped ? "stopped" : "failed") + (second ? "" : ", a device missing"));
            // Declared outside the inner block, so it outlives the playback that is handed its
            // address.
            StopSignal stop;
            testing::internal::CaptureStdout();
            {
                StreamedPlayback playback({cable, second}, boxes, {}, &stop);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the request is under way
                // No byte has been fed yet, so this proves that streams are opened ahead of the
                // answer. Without it the checks for closed streams could pass because none was
                // ever opened.
                EXPECT_FALSE(all_closed());
                if (stopped) {
                    stop.raise();
                    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                    // Polls before wait() is called: the stop by itself must close the streams. In
                    // the failed case there is no stop, and it is wait(), with nothing fed and
                    // complete() not called, that closes them.
                    while (!all_closed() && std::chrono::steady_clock::now() < limit)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    EXPECT_TRUE(all_closed());
                }
                playback.wait();
                EXPECT_TRUE(all_closed());
            }
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            EXPECT_TRUE(boxes.events().empty());
            EXPECT_EQ(audio.received("VirtualCable"), "");
            EXPECT_EQ(audio.received("Headphones"), "");
        }
    }
}

// An answer expected to arrive well ahead of the sound (the last one from its service
// did) starts with its first piece; one whose pace is not known, or was slow, waits
// for more than that. Either way the whole answer is played.
TEST_F(AudioTest, OnlyAnAnswerExpectedToKeepAheadStartsWithItsFirstPiece) {
    const std::string data = samples(2, 1, 44100, 0.6);
    const std::string answer = streamed_wav(44100, data);
    // The answer has 52964 bytes, so the first piece is 13241: the header and about 0.15 s of
    // audio. 13197 sample bytes is an odd number, so the piece also ends in the middle of a
    // sample.
    const size_t first_piece = answer.size() / 4;
    for (const std::optional<double> pace :
         {std::optional<double>(3.0), std::optional<double>(0.8), std::optional<double>()}) {
        SCOPED_TRACE(pace ? std::to_string(*pace) + " x" : std::string("pace unknown"));
        audio.clear_received();
        // Atomic because the hook may run on a playback thread while the test thread polls the
        // flag.
        std::atomic<bool> heard{false};
        PlaybackHooks hooks;
        hooks.first_chunks_written = [&] { heard = true; };
        testing::internal::CaptureStdout();
        {
            StreamedPlayback playback({cable, phones}, boxes, hooks);
            // Given before the first piece, since that piece is where the choice between starting
            // and waiting is made.
            if (pace) playback.expect_pace(*pace);
            playback.feed(answer.substr(0, first_piece));
            // A pace is seconds of audio received per second. At 3.0 the rest outruns the sound
            // and playback may begin; at 0.8 it would run dry, so that case is handled like an
            // unknown pace.
            if (pace && *pace > 1) {
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!heard && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                EXPECT_TRUE(heard) << "it waited for the second piece";
            } else {
                // Absence can only be shown by waiting a while. The rest of the answer is withheld
                // during this time, so a hook that fires here was set off by the first piece.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the rest is late
                EXPECT_FALSE(heard) << "it started on the first piece";
            }
            playback.feed(answer.substr(first_piece));
            playback.complete();
            playback.wait();
        }
        // The text is of no interest, but the capture has to be ended: GoogleTest allows one
        // stdout capture at a time, and the next round starts another.
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(boxes.events().empty());
        EXPECT_EQ(audio.received("VirtualCable"), data);
        EXPECT_EQ(audio.received("Headphones"), data);
    }
}

// The pace an answer arrived at is measured from its first piece of audio to its last:
// none for one of a single piece or a kept one.
TEST_F(AudioTest, TheArrivalPaceOfAnAnswerIsMeasuredAfterItsFirstPiece) {
    const std::string answer = streamed_wav(24000, samples(2, 1, 24000, 1.0));
    // Plays one answer to its end and returns the pace measured for it. With whole set, the answer
    // goes in through feed_whole() and the piece count is not used.
    const auto pace_of = [&](size_t pieces, bool whole) {
        testing::internal::CaptureStdout();
        StreamedPlayback playback({cable}, boxes);
        if (whole) {
            playback.feed_whole(answer);
        } else {
            // Rounded up, so that no extra small piece is left over: 48044 bytes in 10 pieces
            // gives 4805 each, with 4799 in the last.
            const size_t piece = (answer.size() + pieces - 1) / pieces;
            for (size_t at = 0; at < answer.size(); at += piece) {
                // Sleeps before each piece but the first, so ten pieces have nine pauses between
                // them, 0.45 s in all. sleep_for() waits at least as long as asked, so a busy
                // machine lowers the measured pace and does not raise it; that is why the check
                // has an upper limit and merely asks for more than 0 below.
                if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                playback.feed(answer.substr(at, piece));
            }
        }
        playback.complete();
        const std::optional<double> pace = playback.arrival_pace();
        playback.wait();
        testing::internal::GetCapturedStdout();
        return pace;
    };
    // 0.9 s of audio after the first piece, over at least 0.45 s.
    const std::optional<double> paced = pace_of(10, false);
    ASSERT_TRUE(paced);
    EXPECT_GT(*paced, 0);
    EXPECT_LE(*paced, 2.0);
    EXPECT_FALSE(pace_of(1, false));
    EXPECT_FALSE(pace_of(1, true));
    EXPECT_TRUE(boxes.events().empty());
}

TEST_F(AudioTest, ASpeechAnswerAtAnotherRateIsPlayedFromItsConvertedCopy) {
    const std::string source = streamed_wav(24000, samples(2, 1, 24000, 1.5));
    write_file(file("last_output.wav"), source);

    testing::internal::CaptureStdout();
    play_audio_multiplexed({file("last_output.wav"), file("last_output.wav")}, {cable, phones}, boxes);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Sample Rate: 44100\nSample Rate: 44100\n");

    EXPECT_TRUE(boxes.events().empty());
    // Two devices at the same rate share one converted copy. The source is left byte for byte as
    // it was, including its sizes of 0xFFFFFFFF, which the next check confirms.
    EXPECT_EQ(files_in(work.path()), (std::vector<std::string>{"last_output.wav", "resampled_last_output.wav"}));
    EXPECT_EQ(read_file(file("last_output.wav")), source);
    const WavData copy = read_wav(file("resampled_last_output.wav"));
    EXPECT_EQ(copy.sample_rate, 44100);
    EXPECT_EQ(copy.channels, 1);
    EXPECT_EQ(copy.sample_width, 2);
    EXPECT_NEAR(static_cast<double>(copy.frames()), 1.5 * 44100, 2);
    EXPECT_EQ(audio.received("VirtualCable"), copy.data);
    EXPECT_EQ(audio.received("Headphones"), copy.data);
}

TEST_F(AudioTest, DevicesAtTwoRatesEachPlayAudioConvertedForThemselves) {
    const std::string path = make_wav("speech.wav", 2, 1, 24000, 1.0);

    testing::internal::CaptureStdout();
    play_audio_multiplexed({path, path}, {cable, fast48}, boxes);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Sample Rate: 44100\nSample Rate: 48000\n");

    EXPECT_TRUE(boxes.events().empty());
    // The copy for 44100 Hz goes without a rate in its name while the one for 48000 Hz carries it,
    // so the two conversions of one file do not overwrite each other.
    const WavData at44 = read_wav(file("resampled_speech.wav"));
    const WavData at48 = read_wav(file("resampled_48000_speech.wav"));
    EXPECT_EQ(at44.sample_rate, 44100);
    EXPECT_EQ(at48.sample_rate, 48000);
    EXPECT_NEAR(static_cast<double>(at48.frames()), 48000, 2);
    EXPECT_EQ(audio.received("VirtualCable"), at44.data);
    EXPECT_EQ(audio.received("Fast48"), at48.data);
    // Converted while it plays, and still exactly what the whole file converted at once gives.
    EXPECT_EQ(at44.data, resample(read_wav(path), 44100).data);
    EXPECT_EQ(at48.data, resample(read_wav(path), 48000).data);
}

TEST_F(AudioTest, FilesOfDifferentLengthsEachPlayToTheirOwnEnd) {
    const std::string short_one = make_wav("short.wav", 2, 1, 44100, 0.2);
    const std::string long_one = make_wav("long.wav", 2, 2, 44100, 1.3);
    // This one is paired with the 48 kHz device, so it passes through conversion with no frames at
    // all, and that must not count as an error.
    const std::string silent_one = make_wav("nothing.wav", 2, 1, 44100, 0);  // a header and no samples
    play_audio_multiplexed({short_one, long_one, silent_one}, {cable, phones, fast48}, boxes);
    EXPECT_TRUE(boxes.events().empty());
    EXPECT_EQ(audio.received("VirtualCable"), read_wav(short_one).data);
    EXPECT_EQ(audio.received("Headphones"), read_wav(long_one).data);
    EXPECT_EQ(audio.received("Fast48"), "");
}

TEST_F(AudioTest, OnlyAsManyPairsAsTheShorterListHoldsArePlayed) {
    const std::string a = make_wav("a.wav", 2, 1, 44100, 0.3);
    const std::string b = make_wav("b.wav", 2, 1, 44100, 0.4);
    // One round has a file too many, the other a device too many. The surplus is dropped without a
    // dialog, and the headphones stay silent in both.
    for (auto [paths, indices] :
         {std::pair{std::vector<std::string>{a, b}, std::vector<std::optional<int>>{cable}},
          std::pair{std::vector<std::string>{a}, std::vector<std::optional<int>>{cable, phones}}}) {
        audio.clear_received();
        play_audio_multiplexed(paths, indices, boxes);
        EXPECT_EQ(audio.received("VirtualCable"), read_wav(a).data);
        EXPECT_EQ(audio.received("Headphones"), "");
    }
    EXPECT_TRUE(boxes.events().empty());
}

TEST_F(AudioTest, AFailingPairIsReportedAndTheOtherPairStillPlays) {
    const std::string good = make_wav("good.wav", 2, 1, 44100, 0.4);
    write_file(file("notes.wav"), "Remember to buy milk.\n");
    // The header is consistent, with a RIFF size of 44 for WAVE, the 24-byte format chunk and 16
    // bytes of data chunk, so the format tag 3 is the one thing to refuse.
    write_file(file("float.wav"),
               "RIFF" + le32(36 + 8) + "WAVE" + fmt_chunk(3, 1, 44100, 32) + "data" + le32(8) + std::string(8, '\0'));
    const std::string wide = file("wide.wav");
    // 1000 frames of 32-bit audio at 44100 Hz. On the cable no conversion is needed and opening
    // the stream refuses the width; on the 48 kHz device the conversion refuses it first, which
    // explains the two messages in the table.
    write_wav(wide, 1, 44100, 4, std::string(4000, '\0'));

    struct Case {
        std::string path;
        std::optional<int> index;
        std::string title, message;
    };
    const std::vector<Case> cases = {
        {file("missing.wav"), cable, "File Not Found", "Could not find audio file: " + file("missing.wav")},
        {file("notes.wav"), cable, "Wave Error",
         "Error reading audio file: " + file("notes.wav") +
             ". Error: not a WAV file: it does not start with a RIFF header"},
        {file("float.wav"), cable, "Wave Error",
         "Error reading audio file: " + file("float.wav") +
             ". Error: unsupported WAV encoding (format 3); only PCM audio can be played"},
        {good, std::nullopt, "Stream Creation Error",
         "Failed to create audio stream for device index None: no device index given"},
        {good, 99, "Stream Creation Error",
         "Failed to create audio stream for device index 99: invalid device index 99"},
        {good, mic, "Stream Creation Error",
         "Failed to create audio stream for device index " + std::to_string(mic) + ": Invalid number of channels"},
        {wide, cable, "Stream Creation Error",
         "Failed to create audio stream for device index " + std::to_string(cable) +
             ": unsupported sample width: 4 bytes (only 8, 16 and 24-bit audio can be played)"},
        {wide, fast48, "Stream Creation Error",
         "Failed to create audio stream for device index " + std::to_string(fast48) +
             ": cannot convert 32-bit audio (only 8, 16 and 24-bit audio can be converted)"},
    };
    // A box waits until every stream is closed: the good pair has played by then.
    std::string heard_when_shown;
    boxes.while_open([&] { heard_when_shown = audio.received("Headphones"); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        audio.clear_received();
        boxes.clear();
        // The failing pair goes first, so a failure that ended the loop early would keep the good
        // pair from playing.
        play_audio_multiplexed({c.path, good}, {c.index, phones}, boxes);
        EXPECT_EQ(boxes.events(), (std::vector<DialogEvent>{{"error", c.title, c.message}}));
        EXPECT_EQ(heard_when_shown, read_wav(good).data);
        EXPECT_EQ(audio.received("Headphones"), read_wav(good).data);
        EXPECT_EQ(audio.received("VirtualCable"), "");
    }
}

TEST_F(AudioTest, AFileTooShortForAChunkHeaderEndsTheWholeCall) {
    const std::string good = make_wav("good.wav", 2, 1, 44100, 0.4);
    // With fewer than 8 bytes this fails as a read error and not as a WAV format error. The text
    // file in the test above is a format error, reported for its own pair; this one gives up the
    // whole call, so the good file is not heard either.
    write_file(file("empty.wav"), "");
    play_audio_multiplexed({file("empty.wav"), good}, {cable, phones}, boxes);
    EXPECT_EQ(boxes.events(), (std::vector<DialogEvent>{{"error", "Playback Error",
                                                         "Error during multiplexed playback: the file is too short "
                                                         "to hold a chunk header (0 bytes)"}}));
    EXPECT_EQ(audio.received("Headphones"), "");
}

TEST_F(AudioTest, WhenBothPairsFailEachIsReportedInOrderAndNothingPlays) {
    const std::string good = make_wav("good.wav", 2, 1, 44100, 0.4);
    // The events are compared as a list, so the dialogs must come in the order of the pairs, even
    // though they are held back until the streams are done.
    play_audio_multiplexed({file("gone.wav"), good}, {cable, std::nullopt}, boxes);
    EXPECT_EQ(boxes.events(), (std::vector<DialogEvent>{
                                  {"error", "File Not Found", "Could not find audio file: " + file("gone.wav")},
                                  {"error", "Stream Creation Error",
                                   "Failed to create audio stream for device index None: no device index given"}}));
    EXPECT_EQ(audio.received("VirtualCable"), "");
    EXPECT_EQ(audio.received("Headphones"), "");
}

// ---------------------------------------------------------------- microphone pass-through

// With the pass-through on, what the input device delivers arrives on the output
// device at the level asked for (at 100 % byte for byte); once it is off, nothing does.
TEST_F(AudioTest, PassThroughCopiesTheInputDeviceToTheOutputDeviceAtItsLevel) {
    std::string signal;  // 16-bit mono, loud, never silent
    for (int i = 0; i < 4000; ++i) {
        // Values run from -22493 to 22007, well inside 16 bits. Each is a multiple of 500 plus 7,
        // so none is zero, and the pattern cannot be mistaken for the silence around it.
        const auto v = static_cast<int16_t>((i % 90 - 45) * 500 + 7);
        signal.push_back(static_cast<char>(v & 0xFF));
        signal.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    std::string halved = signal;
    apply_level(halved.data(), halved.size(), 2, 0.5);
    // One object serves both rounds, so the second also checks that it can be started again after
    // a stop and takes up the new level.
    LocalPassThrough pass;
    for (const auto& [level, expected] : {std::pair{1.0, signal}, std::pair{0.5, halved}}) {
        audio.set_input("Mic", signal);
        pass.set_level(level);
        pass.start(mic, cable);
        EXPECT_TRUE(pass.active());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Searched for as a substring, because the capture may hold other bytes before and after
        // the signal. The halved samples differ from the originals, so what the first round left
        // behind cannot satisfy the second.
        while (audio.received("VirtualCable").find(expected) == std::string::npos &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pass.stop();
        EXPECT_FALSE(pass.active());
        EXPECT_NE(audio.received("VirtualCable").find(expected), std::string::npos) << level;
    }
    audio.clear_received();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(audio.received("VirtualCable"), "") << "off";
    // Without an output device, or on a device that cannot record, it does not start.
    EXPECT_THROW(pass.start(mic, std::nullopt), AudioError);
    EXPECT_THROW(pass.start(phones, cable), AudioError);
    EXPECT_FALSE(pass.active());
}

// ---------------------------------------------------------------- cue sounds

class CueTest : public AudioTest {
protected:
    // The order matters: the base sets up the device indices, then the work directory becomes the
    // resource directory against which play_sound() resolves "assets/...", and the folder has to
    // exist before the cue is written into it.
    void SetUp() override {
        AudioTest::SetUp();
        PlatformFacts facts = platform();
        facts.resource_dir = work.path();
        set_platform(facts);
        fs::create_directory(work.path() / "assets");
        make_wav("assets/pop.wav", 2, 1, 22050, 0.3);
    }
};

TEST_F(CueTest, ACueIsPlayedWholeOnTheDefaultDevice) {
    testing::internal::CaptureStdout();
    play_sound("assets/pop.wav");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Resolved path for assets/pop.wav: " + file("assets/pop.wav") + "\n");
    // The cue is a 22050 Hz file, yet the default device receives its bytes unchanged: a cue is
    // played at its own rate and not converted as a speech file would be.
    EXPECT_EQ(audio.received("default"), read_wav(file("assets/pop.wav")).data);
    EXPECT_EQ(audio.received("VirtualCable"), "");

    EXPECT_THROW(play_sound("assets/missing.wav"), AudioError);
    write_file(file("assets/broken.wav"), "RIFF");
    EXPECT_THROW(play_sound("assets/broken.wav"), std::runtime_error);
}

// A cue is kept once read, and read again once its file has changed; the devices
// may change under the PortAudio instance kept from before, and it still plays.
TEST_F(CueTest, ACueIsReadAgainWhenItsFileChangesAndPlaysAfterDevicesChanged) {
    play_sound("assets/pop.wav");
    EXPECT_EQ(audio.received("default"), read_wav(file("assets/pop.wav")).data);
    // Same name, but another format and length: 13230 bytes of samples before, 35280 now. A copy
    // kept from the first play would show up at once in the capture.
    make_wav("assets/pop.wav", 2, 2, 44100, 0.2);
    play_sound("assets/pop.wav");
    // The captures were not cleared between the two plays, and the second cue alone is expected: a
    // new playback replaces what a device captured before.
    EXPECT_EQ(audio.received("default"), read_wav(file("assets/pop.wav")).data);

    audio.plug({{"Speakers"}});
    audio.clear_received();
    play_sound("assets/pop.wav");
    EXPECT_EQ(audio.received("default"), read_wav(file("assets/pop.wav")).data);
}

TEST_F(CueTest, CuesAndPlaybackOnTwoThreadsOverlapSafely) {
    // 24000 Hz matches neither device, so each of the ten rounds below also converts the file
    // twice and writes both copies while cues are playing.
    const std::string speech = make_wav("speech.wav", 2, 1, 24000, 0.5);
    std::atomic<int> failures{0};
    std::thread cues([&] {
        for (int i = 0; i < 15; ++i) {
            // An exception that leaves a thread's function ends the whole program, so failures are
            // counted here and checked after the join.
            try {
                play_sound("assets/pop.wav");
            } catch (const std::exception&) {
                ++failures;
            }
        }
    });
    for (int i = 0; i < 10; ++i) play_audio_multiplexed({speech, speech}, {cable, fast48}, boxes);
    // Lists the devices while cues may still be playing on the other thread: the three named
    // outputs and the default must be found each time.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(get_audio_devices().size(), 4u);
    // Joined before the counter and the captures are read. The thread also uses locals of this
    // test by reference, so it must be over before they go.
    cues.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(boxes.events().empty());
    EXPECT_EQ(audio.received("default"), read_wav(file("assets/pop.wav")).data);
    EXPECT_EQ(audio.received("VirtualCable"), read_wav(file("resampled_speech.wav")).data);
    EXPECT_EQ(audio.received("Fast48"), read_wav(file("resampled_48000_speech.wav")).data);
}

// ---------------------------------------------------------------- WAV files and conversion

namespace {

// A WAV document a reader must take, with the format and sample data it holds.
struct PlayableWav {
    // The sample width is not a field because each document in the table is 16-bit; the test
    // checks for 2 bytes directly.
    const char* what;
    std::string bytes;
    int channels, rate;
    std::string data;
};

std::vector<PlayableWav> playable_wavs() {
    // The length is given explicitly so that the string is exactly these 8 bytes. In the mono
    // documents the same bytes count as 4 frames.
    const std::string frames = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);  // 2 stereo 16-bit frames
    // A chunk of odd length is followed by a pad byte that its size does not count. A reader that
    // steps 5 bytes and not 6 would look for the next chunk one byte early.
    const std::string list = "LIST" + le32(5) + "abcde" + std::string(1, '\0');     // odd size, padded
    // Several entries have a RIFF size of 0, so readers must not rely on that field. A data size
    // of 6 with 4-byte frames holds one whole frame, hence the expected 4 bytes. The extensible
    // entry is known as PCM by the 1 that opens its sub-format; the 14 filler bytes behind it show
    // that the rest is not compared.
    return {
        {"unknown sizes, partial frame at the end", streamed_wav(24000, frames + "\x09"), 1, 24000, frames},
        {"declared size beyond the end",
         "RIFF" + le32(4000) + "WAVE" + fmt_chunk(1, 2, 24000, 16) + "data" + le32(4000) + frames, 2, 24000, frames},
        {"declared size short of the end",
         "RIFF" + le32(0) + "WAVE" + fmt_chunk(1, 2, 24000, 16) + "data" + le32(6) + frames, 2, 24000,
         frames.substr(0, 4)},
        {"another chunk first, and one after the data",
         "RIFF" + le32(0) + "WAVE" + list + fmt_chunk(1, 2, 24000, 16) + "data" + le32(8) + frames + list, 2, 24000,
         frames},
        {"extensible PCM",
         "RIFF" + le32(0) + "WAVE" + "fmt " + le32(40) + le16(0xFFFE) + le16(2) + le32(24000) + le32(96000) + le16(4) +
             le16(16) + le16(22) + le16(16) + le32(3) + le16(1) + std::string(14, '\x11') + "data" + le32(8) + frames,
         2, 24000, frames},
        {"a header and no samples", streamed_wav(24000, ""), 1, 24000, ""},
        // Read as it claims; the conversion refuses it.
        {"a rate of 1 Hz", streamed_wav(1, frames), 1, 1, frames},
    };
}

// WAV documents no reader may take.
std::vector<std::pair<const char*, std::string>> unplayable_wavs() {
    // Shared by most entries, so that each is wrong in one respect and is refused for that reason.
    const std::string head = "RIFF" + le32(0) + "WAVE";
    const std::string pcm = fmt_chunk(1, 1, 8000, 8);
    // Strings with zero bytes inside need an explicit length, as in the AIFF entry. The header cut
    // at 30 bytes stops 10 bytes into the 16-byte format body. The short format chunk declares the
    // 14 bytes it has, so it is complete but lacks the bits per sample.
    return {
        {"too short for a chunk header", "RIFF"},
        {"AIFF", std::string("RIFF\0\0\0\0AIFF", 12)},
        {"MP3", "ID3\x03 some mp3 bytes"},
        {"no data chunk", head + pcm},
        {"a header cut short", (head + pcm + "data" + le32(0)).substr(0, 30)},
        {"data before the format", head + "data" + le32(0)},
        {"a chunk claiming more than the file holds",
         head + "LIST" + le32(1000) + "abcd" + pcm + "data" + le32(0) + "samples"},
        {"a-law", head + fmt_chunk(6, 1, 8000, 8) + "data" + le32(0)},
        {"a format chunk too short", head + "fmt " + le32(14) + pcm.substr(8, 14) + "data" + le32(0)},
        {"no channels", head + fmt_chunk(1, 0, 8000, 8) + "data" + le32(0)},
        {"a rate of 0 Hz", head + fmt_chunk(1, 1, 0, 8) + "data" + le32(0)},
        {"0-bit samples", head + fmt_chunk(1, 1, 8000, 0) + "data" + le32(0)},
    };
}

// What a reader made of a document: nothing (refused), or its format and sample data.
struct ReadWav {
    // True by default, so an empty value means refused and any two refusals compare equal,
    // whatever the reason was.
    bool refused = true;
    int channels = 0, rate = 0, width = 0;
    std::string data;
    bool operator==(const ReadWav&) const = default;
};

// Catches std::runtime_error, which takes in both the format errors and the read failure for a
// document too short for a chunk header.
ReadWav read_whole(const std::string& bytes) {
    try {
        const WavData w = parse_wav(bytes);
        return {false, w.channels, w.sample_rate, w.sample_width, w.data};
    } catch (const std::runtime_error&) {
        return {};
    }
}

// The document arriving in pieces of `piece` bytes; a stream that ends before its header
// is whole is refused too, as StreamedPlayback::complete() refuses it.
ReadWav read_streamed(const std::string& bytes, size_t piece) {
    // Only format errors count as a refusal here; any other exception escapes and fails the test.
    // A stream that simply ends early raises nothing, so it is recognised afterwards by the format
    // that never became known.
    WavStreamReader reader;
    std::string data;
    try {
        for (size_t at = 0; at < bytes.size(); at += piece) data += reader.feed(bytes.substr(at, piece));
    } catch (const WavFormatError&) {
        return {};
    }
    if (!reader.has_format()) return {};
    const WavData& f = reader.format();
    return {false, f.channels, f.sample_rate, f.sample_width, data};
}

}  // namespace

TEST(WavTest, SampleDataIsTakenFromTheBytesPresent) {
    for (const PlayableWav& c : playable_wavs()) {
        SCOPED_TRACE(c.what);
        const WavData w = parse_wav(c.bytes);
        EXPECT_EQ(w.channels, c.channels);
        EXPECT_EQ(w.sample_rate, c.rate);
        EXPECT_EQ(w.sample_width, 2);
        EXPECT_EQ(w.data, c.data);
    }
}

TEST(WavTest, WhatIsNotAPlayableWavFileIsRefused) {
    for (const auto& [what, bytes] : unplayable_wavs()) {
        SCOPED_TRACE(what);
        // A chunk header is 8 bytes, a 4-byte name and a 4-byte size, and that is the border
        // between the two kinds of failure. The more specific type has to be caught first below,
        // or the general handler would take it too.
        if (bytes.size() >= 8) {
            EXPECT_THROW(parse_wav(bytes), WavFormatError);
            continue;
        }
        // Too short to hold a chunk header: a read failure, not a format error.
        try {
            parse_wav(bytes);
            FAIL();
        } catch (const WavFormatError&) {
            FAIL() << "reported as a format error";
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_THROW(read_wav("/nonexistent/x.wav"), std::runtime_error);
}

// Speech is read as it arrives: the stream reader takes what the file reader takes,
// hands out the same samples however the bytes are split, and refuses the rest.
TEST(WavTest, TheStreamReaderTakesAndRefusesWhatTheFileReaderDoes) {
    std::vector<std::pair<const char*, std::string>> documents = unplayable_wavs();
    for (const PlayableWav& c : playable_wavs()) documents.emplace_back(c.what, c.bytes);
    for (const auto& [what, bytes] : documents) {
        SCOPED_TRACE(what);
        const ReadWav whole = read_whole(bytes);
        // The first size delivers the document in one go. Single bytes split every field, 7 falls
        // out of step with the samples, and 36 ends exactly between the format chunk and the data
        // chunk header of a plain file.
        for (const size_t piece : {bytes.size() + 1, size_t{1}, size_t{7}, size_t{36}}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
            EXPECT_EQ(read_streamed(bytes, piece), whole);
        }
    }
}

TEST(WavTest, WrittenFilesReadBackTheSame) {
    test::ScopedWorkDir work;
    const std::string odd = samples(1, 1, 8000, 0.01) + "\x80";  // 81 bytes: the data chunk gets a pad byte
    write_wav("a.wav", 1, 8000, 1, odd);
    // 80 samples and the extra byte make 81, so the file has 44 + 81 + 1 = 126 bytes. The pad byte
    // must not come back as a sample, which the comparison below checks.
    EXPECT_EQ(read_file("a.wav").size(), 44 + odd.size() + 1);
    const WavData w = read_wav("a.wav");
    EXPECT_EQ(w.data, odd);
    EXPECT_EQ(w.frames(), odd.size());
    // 3 bytes do not fill a stereo 16-bit frame of 4 bytes, and the writer refuses a partial
    // frame.
    EXPECT_THROW(write_wav("b.wav", 2, 8000, 2, "abc"), std::invalid_argument);
}

// The stream converter takes and refuses what the whole-file converter does.
TEST(ResampleTest, TheStreamConverterHasTheWholeFileConvertersBounds) {
    struct Case {
        int width, from, to;
        bool refused;
    };
    // 44100 / 64 = 689.06: 690 Hz is the slowest rate converted to 44.1 kHz.
    for (Case c : {Case{2, 24000, 48000, false}, Case{1, 690, 44100, false}, Case{3, 44100, 690, false},
                   Case{2, 689, 44100, true}, Case{2, 44100, 689, true}, Case{2, 1, 44100, true},
                   Case{4, 24000, 48000, true}, Case{2, 24000, 0, true}}) {
        SCOPED_TRACE(std::to_string(c.width * 8) + " bit, " + std::to_string(c.from) + " -> " + std::to_string(c.to));
        WavData source;
        source.channels = 1;
        source.sample_rate = c.from;
        source.sample_width = c.width;
        source.data = std::string(static_cast<size_t>(c.width) * 100, '\0');
        if (c.refused) {
            EXPECT_THROW(resample(source, c.to), AudioError);
            EXPECT_THROW(StreamResampler(1, c.width, c.from, c.to), AudioError);
        } else {
            EXPECT_NO_THROW(resample(source, c.to));
            EXPECT_NO_THROW(StreamResampler(1, c.width, c.from, c.to));
        }
    }
}

TEST(ResampleTest, ConvertedCopiesKeepWidthAndChannelsAndTheSignal) {
    test::ScopedWorkDir work;
    struct Case {
        int width, channels, from, to;
        double tolerance;  // largest difference from the ideal signal, full scale = 1
    };
    // The tolerances follow the sample size: 2.5 steps of 8-bit audio, 4 steps of 16-bit, and for
    // 24-bit 1e-5, or about 84 of its much finer steps.
    for (Case c : {Case{1, 2, 22050, 48000, 2.5 / 128}, Case{2, 1, 24000, 44100, 4.0 / 32768},
                   Case{3, 2, 48000, 44100, 1e-5}, Case{2, 2, 44100, 16000, 4.0 / 32768}}) {
        SCOPED_TRACE(std::to_string(c.width * 8) + " bit, " + std::to_string(c.channels) + " channels, " +
                     std::to_string(c.from) + " -> " + std::to_string(c.to));
        const std::string source = samples(c.width, c.channels, c.from, 1.0);
        write_wav("voice.wav", c.channels, c.from, c.width, source);

        const std::string copy = resample_audio("voice.wav", c.to);
        // The name carries no rate for any of these targets, so each case overwrites the copy made
        // by the one before.
        EXPECT_EQ(copy, "resampled_voice.wav");
        EXPECT_EQ(read_wav("voice.wav").data, source);
        const WavData w = read_wav(copy);
        EXPECT_EQ(w.sample_rate, c.to);
        EXPECT_EQ(w.channels, c.channels);
        EXPECT_EQ(w.sample_width, c.width);
        EXPECT_NEAR(static_cast<double>(w.frames()), c.to, 2);

        double worst = 0;
        // Leaves out the first and last tenth, where the signal starts and stops abruptly and a
        // converter lacks neighbouring samples to work from. In between, each sample is compared
        // with signal() at its own time f / c.to, so a converter that shifted the sound in time
        // would fail as well.
        for (size_t f = w.frames() / 10; f < w.frames() * 9 / 10; ++f)
            for (int ch = 0; ch < c.channels; ++ch)
                worst = std::max(worst, std::abs(get_sample(w.data, f * c.channels + ch, c.width) -
                                                 signal(ch, static_cast<double>(f) / c.to)));
        EXPECT_LT(worst, c.tolerance);
    }
    write_wav("wide.wav", 1, 8000, 4, std::string(400, '\0'));
    EXPECT_THROW(resample_audio("wide.wav", 16000), AudioError);
    // A file claiming a rate no one can hear is refused at once rather than stretched for minutes.
    write_wav("one_hertz.wav", 1, 1, 2, std::string(400, '\0'));
    EXPECT_THROW(resample_audio("one_hertz.wav", 44100), AudioError);
    EXPECT_THROW(resample_audio("absent.wav", 16000), std::runtime_error);
}
