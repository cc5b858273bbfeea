// The offline voice (espeak-ng here): its speech as the service's streamed answer, handed
// on as it is made, told apart by voice, ended by a stop, and played by the streamed
// playback on virtual ALSA devices.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "audio/offline_voice.h"
#include "audio/playback.h"
#include "audio/wav.h"
#include "recording_dialogs.h"
#include "virtual_audio.h"
#include "work_dir.h"

using namespace vox;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kPhrase = "The quick brown fox jumps over the lazy dog near the river.";
constexpr const char* kLongText =
    "This is a long passage for the offline voice. It goes on for several sentences, so that a stop "
    "can reach it while it is still speaking. Then it goes on further, about nothing much, and on, "
    "until at last it comes to an end, well after the stop should have ended it.";

// Every piece handed on, with the time it came.
struct Answer {
    std::vector<std::string> pieces;
    std::vector<Clock::time_point> times;
    std::string bytes() const {
        std::string all;
        for (const std::string& piece : pieces) all += piece;
        return all;
    }
    std::string pcm() const { return bytes().substr(44); }
};

Answer speak(const std::string& text, const std::string& voice, const StopSignal* stop = nullptr) {
    Answer answer;
    speak_offline(
        text, voice,
        [&](const std::string& piece) {
            answer.pieces.push_back(piece);
            answer.times.push_back(Clock::now());
        },
        stop);
    return answer;
}

int16_t sample_at(const std::string& pcm, size_t i) {
    int16_t s;
    std::memcpy(&s, pcm.data() + 2 * i, 2);
    return s;
}

double rms(const std::string& pcm) {
    double sum = 0;
    const size_t n = pcm.size() / 2;
    for (size_t i = 0; i < n; ++i) sum += std::pow(sample_at(pcm, i) / 32768.0, 2);
    return n == 0 ? 0 : std::sqrt(sum / static_cast<double>(n));
}

uint32_t le32_at(const std::string& bytes, size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

constexpr double kBytesPerSecond = 24000 * 2;

}  // namespace

// The header alone comes first, as the service streams it, then speech of a length a
// twelve-word sentence takes, at a level far above silence, in many small pieces.
TEST(OfflineVoiceTest, SpeaksAStreamedAnswerInTheServiceFormatPieceByPiece) {
    const Clock::time_point called = Clock::now();
    const Answer answer = speak(kPhrase, "alloy");
    ASSERT_GE(answer.pieces.size(), 2u);
    const std::string& header = answer.pieces[0];
    ASSERT_EQ(header.size(), 44u);
    EXPECT_EQ(header.substr(0, 4), "RIFF");
    EXPECT_EQ(le32_at(header, 4), 0xFFFFFFFFu);
    EXPECT_EQ(header.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(header.substr(36, 4), "data");
    EXPECT_EQ(le32_at(header, 40), 0xFFFFFFFFu);
    WavStreamReader reader;
    EXPECT_EQ(reader.feed(header), "");
    ASSERT_TRUE(reader.has_format());
    EXPECT_EQ(reader.format().channels, 1);
    EXPECT_EQ(reader.format().sample_rate, 24000);
    EXPECT_EQ(reader.format().sample_width, 2);

    const std::string pcm = answer.pcm();
    EXPECT_EQ(pcm.size() % 2, 0u);
    const double seconds = static_cast<double>(pcm.size()) / kBytesPerSecond;
    EXPECT_GT(seconds, 2.0);
    EXPECT_LT(seconds, 6.0);
    EXPECT_GT(rms(pcm), 0.03);

    // Handed on as made: the first audio is a small part of the whole, and came soon.
    EXPECT_GE(answer.pieces.size(), 20u);
    EXPECT_LT(static_cast<double>(answer.pieces[1].size()) / kBytesPerSecond, 0.1);
    EXPECT_LT(answer.times[1] - called, std::chrono::milliseconds(500));
}

namespace {

// The voice's pitch: the median over voiced stretches of 40 ms of the lag at which the
// speech best matches itself (60 to 400 Hz).
double pitch(const std::string& pcm) {
    constexpr size_t kFrame = 960;
    const size_t n = pcm.size() / 2;
    std::vector<double> found;
    for (size_t at = 0; at + kFrame + 400 < n; at += kFrame / 2) {
        double energy = 0;
        for (size_t i = 0; i < kFrame; ++i) energy += std::pow(sample_at(pcm, at + i), 2);
        if (energy / kFrame < 1e-3 * 32768.0 * 32768.0) continue;
        double best = 0;
        size_t lag = 0;
        for (size_t l = 24000 / 400; l <= 24000 / 60; ++l) {
            double match = 0;
            for (size_t i = 0; i < kFrame; ++i) match += double(sample_at(pcm, at + i)) * sample_at(pcm, at + i + l);
            if (match > best) best = match, lag = l;
        }
        if (best > 0.5 * energy) found.push_back(24000.0 / static_cast<double>(lag));
    }
    if (found.empty()) return 0;
    std::nth_element(found.begin(), found.begin() + found.size() / 2, found.end());
    return found[found.size() / 2];
}

constexpr const char* kGreeting = "Hello, how are you today? I hope the weather is fine.";

}  // namespace

// Every service voice has a local voice that speaks. espeak-ng's noise is random, so
// voices are told apart by pitch: the same voice keeps its own, and voices of either
// kind, and two of the same kind, are well apart; an unknown name gets the default voice.
TEST(OfflineVoiceTest, EveryServiceVoiceSpeaksAndVoicesSoundDifferent) {
    std::map<std::string, double> pitches;
    for (const char* voice : {"alloy", "ash", "ballad", "cedar", "coral", "echo", "fable", "marin", "nova", "onyx",
                              "sage", "shimmer", "verse"}) {
        SCOPED_TRACE(voice);
        const std::string pcm = speak(kGreeting, voice).pcm();
        EXPECT_GT(rms(pcm), 0.03);
        pitches[voice] = pitch(pcm);
    }
    const auto near = [](double a, double b) { return std::abs(a - b) < 0.03 * b; };
    EXPECT_PRED2(near, pitch(speak(kGreeting, "alloy").pcm()), pitches["alloy"]);
    EXPECT_PRED2(near, pitch(speak(kGreeting, "no such voice").pcm()), pitches["alloy"]);
    for (const auto& [low, high] : std::vector<std::pair<std::string, std::string>>{
             {"echo", "alloy"}, {"onyx", "echo"}, {"cedar", "fable"}, {"alloy", "nova"}, {"marin", "coral"}}) {
        SCOPED_TRACE(low + " below " + high);
        EXPECT_LT(pitches[low] * 1.1, pitches[high]);
    }
}

// A stop raised from another thread while the voice speaks ends it at once with
// Stopped, before the text is through; the next text is spoken whole again.
TEST(OfflineVoiceTest, AStopFromAnotherThreadEndsTheSpeechAtOnce) {
    const std::string whole = speak(kLongText, "nova").pcm();
    StopSignal stop;
    Clock::time_point raised{};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        raised = Clock::now();
        stop.raise();
    });
    std::string heard;
    // Pieces taken slowly, as a busy receiver would: the speech is still being made when the stop comes.
    EXPECT_THROW(speak_offline(
                     kLongText, "nova",
                     [&](const std::string& piece) {
                         heard += piece;
                         std::this_thread::sleep_for(std::chrono::milliseconds(2));
                     },
                     &stop),
                 Stopped);
    const Clock::time_point ended = Clock::now();
    stopper.join();
    EXPECT_LT(ended - raised, std::chrono::milliseconds(20));
    EXPECT_GT(heard.size(), 44u);
    EXPECT_LT(heard.size(), 44 + whole.size() / 2);

    // Raised before the call: nothing at all.
    heard.clear();
    EXPECT_THROW(speak_offline(
                     kPhrase, "nova", [&](const std::string& piece) { heard += piece; }, &stop),
                 Stopped);
    EXPECT_EQ(heard, "");

    stop.clear();
    const double again = static_cast<double>(speak(kLongText, "nova", &stop).pcm().size());
    EXPECT_NEAR(again, static_cast<double>(whole.size()), 0.01 * static_cast<double>(whole.size()));
}

// A receiver that fails (playback refusing the answer, say) ends the speech with its
// own error, and the voice speaks again afterwards.
TEST(OfflineVoiceTest, AFailingReceiverEndsTheSpeechWithItsError) {
    int pieces = 0;
    EXPECT_THROW(speak_offline(kPhrase, "echo",
                               [&](const std::string&) {
                                   if (++pieces == 3) throw WavFormatError("refused");
                               }),
                 WavFormatError);
    EXPECT_EQ(pieces, 3);
    EXPECT_GT(speak(kPhrase, "echo").pcm().size(), kBytesPerSecond);
}

// Nothing to say: a playable answer of at most a moment of silence.
TEST(OfflineVoiceTest, AnEmptyTextGivesAPlayableAnswerWithNothingHeard) {
    for (const char* text : {"", "   \n\t"}) {
        SCOPED_TRACE(std::string("\"") + text + "\"");
        const std::string bytes = speak(text, "alloy").bytes();
        const WavData wav = parse_wav(bytes);
        EXPECT_EQ(wav.sample_rate, 24000);
        EXPECT_LT(static_cast<double>(wav.data.size()) / kBytesPerSecond, 0.05);
        EXPECT_LT(rms(wav.data), 0.001);
    }
}

// Without espeak-ng's data the voice says so in words, and speaks once the data is
// found at a later use. Run in a process of its own, where espeak-ng has not started.
TEST(OfflineVoiceDeathTest, MissingDataIsAClearErrorAndALaterUseStartsAfresh) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::filesystem::path empty = std::filesystem::temp_directory_path() / "voxtelle-no-espeak-data";
    std::filesystem::create_directories(empty);
    EXPECT_EXIT(
        {
            ::setenv("ESPEAK_DATA_PATH", empty.c_str(), 1);
            try {
                speak(kPhrase, "alloy");
                std::exit(1);
            } catch (const OfflineVoiceError& e) {
                std::fprintf(stderr, "%s\n", e.what());
            }
            ::unsetenv("ESPEAK_DATA_PATH");
            std::exit(speak(kPhrase, "alloy").pcm().size() > kBytesPerSecond ? 3 : 2);
        },
        testing::ExitedWithCode(3), "The offline voice \\(espeak-ng\\) cannot start: .*espeak-ng-data");
    std::filesystem::remove(empty);
}

// The offline voice's answer fed to the streamed playback as the service's would be:
// the streams opened for the service's format take it, a device at 24 kHz gets its
// samples exactly, and one at 44.1 kHz the same converted.
TEST(OfflineVoiceTest, ItsAnswerPlaysThroughTheStreamedPlayback) {
    test::VirtualAudio audio({{"VirtualCable", 24000}, {"Headphones"}});
    const DeviceMap outputs = get_audio_devices();
    const std::optional<int> cable = outputs.find("VirtualCable");
    const std::optional<int> phones = outputs.find("Headphones");
    ASSERT_TRUE(cable && phones);
    test::RecordingDialogs boxes;
    testing::internal::CaptureStdout();
    std::string answer;
    {
        StreamedPlayback playback({cable, phones}, boxes);
        speak_offline(kPhrase, "fable", [&](const std::string& piece) {
            answer += piece;
            playback.feed(piece);
        });
        playback.complete();
        playback.wait();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Sample Rate: 24000\nSample Rate: 44100\n");
    EXPECT_TRUE(boxes.events().empty());
    const WavData wav = parse_wav(answer);
    EXPECT_GT(wav.data.size(), kBytesPerSecond);
    EXPECT_EQ(audio.received("VirtualCable"), wav.data);
    EXPECT_EQ(audio.received("Headphones"), resample(wav, 44100).data);
}
