// What every platform's offline voice shares (offline_voice_shared.h).
#include "audio/offline_voice_shared.h"

#include <array>
#include <string_view>

#include "audio/wav.h"

namespace vox {

namespace {

// The answer's format, 16-bit mono at 24 kHz: the service's (kServiceSpeechFormat),
// for which playback opens its streams before the answer comes.
constexpr int kRate = 24000;

struct NamedLook {
    std::string_view voice;
    OfflineVoiceLook look;
};

// Men's and women's voices, told apart among themselves by pitch and by espeak-ng's
// variants ("en" is British English, "en-us" American); fable is British, as the service's is.
constexpr std::array<NamedLook, 13> kLooks{{
    {"alloy", {true, 0, "en-us+f2"}},
    {"ash", {false, -3, "en-us+m2"}},
    {"ballad", {false, 6, "en+m6"}},
    {"cedar", {false, -6, "en-us+m5"}},
    {"coral", {true, 3, "en-us+f5"}},
    {"echo", {false, 0, "en-us+m3"}},
    {"fable", {false, 9, "en+m4"}},
    {"marin", {true, -6, "en+f1"}},
    {"nova", {true, 9, "en-us+f3"}},
    {"onyx", {false, -9, "en-us+m1"}},
    {"sage", {true, -3, "en+f2"}},
    {"shimmer", {true, 6, "en-us+f4"}},
    {"verse", {false, 3, "en-us+m7"}},
}};

}  // namespace

const OfflineVoiceLook& offline_voice_look(const std::string& voice) {
    for (const NamedLook& named : kLooks)
        if (named.voice == voice) return named.look;
    return kLooks[0].look;
}

OfflineSpeechStream::OfflineSpeechStream(const std::function<void(const std::string&)>& on_wav) : on_wav_(on_wav) {
    on_wav_(streamed_wav_header(1, kRate, 2));
}

OfflineSpeechStream::~OfflineSpeechStream() = default;

void OfflineSpeechStream::add(const int16_t* samples, size_t count, int rate) {
    if (count == 0) return;
    std::string pcm(count * 2, '\0');
    for (size_t i = 0; i < count; ++i) {
        const auto s = static_cast<uint16_t>(samples[i]);
        pcm[2 * i] = static_cast<char>(s & 0xFF);
        pcm[2 * i + 1] = static_cast<char>(s >> 8);
    }
    if (rate_ == 0) {
        rate_ = rate;
        if (rate != kRate) resampler_ = std::make_unique<StreamResampler>(1, 2, rate, kRate);
    }
    hand_on(resampler_ ? resampler_->process(pcm) : pcm);
}

void OfflineSpeechStream::finish() {
    if (resampler_) hand_on(resampler_->flush());
}

void OfflineSpeechStream::hand_on(const std::string& pcm) {
    if (!pcm.empty()) on_wav_(pcm);
}

}  // namespace vox
