// The offline voice on macOS: AVSpeechSynthesizer writing its speech into buffers
// instead of speaking it aloud. They come on the synthesiser's own queue; the calling
// thread converts them to the answer's format as they come, hands them on, and looks
// for a stop between short waits.
#import <AVFoundation/AVFoundation.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/offline_voice.h"
#include "audio/offline_voice_shared.h"

namespace vox {

namespace {

using Clock = std::chrono::steady_clock;

// The synthesiser's first channel as 16-bit samples, shared with its queue (which
// may write on after the call has ended).
struct Written {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int16_t> samples;
    int rate = 0;
    bool ended = false;  // an empty buffer marks the end
};

void take(Written& written, AVAudioPCMBuffer* buffer) {
    const AVAudioFrameCount frames = buffer.frameLength;
    const NSUInteger stride = buffer.stride;
    std::lock_guard lock(written.mutex);
    if (frames == 0) written.ended = true;
    written.rate = static_cast<int>(buffer.format.sampleRate);
    if (buffer.format.commonFormat == AVAudioPCMFormatInt16 && buffer.int16ChannelData) {
        for (AVAudioFrameCount i = 0; i < frames; ++i)
            written.samples.push_back(buffer.int16ChannelData[0][i * stride]);
    } else if (buffer.format.commonFormat == AVAudioPCMFormatFloat32 && buffer.floatChannelData) {
        for (AVAudioFrameCount i = 0; i < frames; ++i) {
            const float x = std::clamp(buffer.floatChannelData[0][i * stride], -1.0f, 1.0f);
            written.samples.push_back(static_cast<int16_t>(std::lround(x * 32767.0f)));
        }
    }
    written.changed.notify_all();
}

// The first installed English voice of that kind, else any English voice.
AVSpeechSynthesisVoice* local_voice(bool female) {
    const AVSpeechSynthesisVoiceGender gender =
        female ? AVSpeechSynthesisVoiceGenderFemale : AVSpeechSynthesisVoiceGenderMale;
    for (AVSpeechSynthesisVoice* voice in [AVSpeechSynthesisVoice speechVoices])
        if ([voice.language hasPrefix:@"en"] && voice.gender == gender) return voice;
    return [AVSpeechSynthesisVoice voiceWithLanguage:@"en-US"];
}

// Silences the synthesiser when the call ends before its speech has.
struct Silencer {
    AVSpeechSynthesizer* synthesizer;
    bool done = false;
    ~Silencer() {
        if (!done) [synthesizer stopSpeakingAtBoundary:AVSpeechBoundaryImmediate];
    }
};

}  // namespace

void speak_offline(const std::string& text, const std::string& voice,
                   const std::function<void(const std::string&)>& on_wav, const StopSignal* stop) {
    if (stop && stop->raised()) throw Stopped();
    @autoreleasepool {
        const OfflineVoiceLook& look = offline_voice_look(voice);
        NSString* words = [NSString stringWithUTF8String:text.c_str()];
        AVSpeechUtterance* utterance = [AVSpeechUtterance speechUtteranceWithString:words ? words : @""];
        utterance.voice = local_voice(look.female);
        if (!utterance.voice)
            throw OfflineVoiceError("The offline voice (macOS speech) has no English voice installed.");
        utterance.pitchMultiplier = std::pow(2.0f, static_cast<float>(look.pitch) / 20.0f);

        OfflineSpeechStream answer(on_wav);
        // Nothing to say: the synthesiser might never answer at all.
        if ([[utterance.speechString stringByTrimmingCharactersInSet:[NSCharacterSet whitespaceAndNewlineCharacterSet]]
                length] == 0)
            return;
        auto written = std::make_shared<Written>();
        AVSpeechSynthesizer* synthesizer = [[AVSpeechSynthesizer alloc] init];
        [synthesizer writeUtterance:utterance
                   toBufferCallback:^(AVAudioBuffer* buffer) {
                     if ([buffer isKindOfClass:[AVAudioPCMBuffer class]]) take(*written, (AVAudioPCMBuffer*)buffer);
                   }];
        Silencer silencer{synthesizer};
        Clock::time_point last = Clock::now();
        for (;;) {
            std::vector<int16_t> samples;
            int rate = 0;
            bool ended = false;
            {
                std::unique_lock lock(written->mutex);
                written->changed.wait_for(lock, std::chrono::milliseconds(5),
                                          [&] { return !written->samples.empty() || written->ended; });
                samples.swap(written->samples);
                rate = written->rate;
                ended = written->ended;
            }
            if (stop && stop->raised()) throw Stopped();
            if (!samples.empty()) {
                answer.add(samples.data(), samples.size(), rate);
                last = Clock::now();
            }
            if (ended) break;
            if (Clock::now() - last > std::chrono::seconds(10))
                throw OfflineVoiceError("The offline voice (macOS speech) stopped speaking.");
        }
        silencer.done = true;
        answer.finish();
    }
}

}  // namespace vox
