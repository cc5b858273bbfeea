// What every platform's offline voice shares: how each of the service's voices sounds
// there, and the speech handed on as the service streams its answer, a header first
// and then 24 kHz PCM converted piece by piece from the synthesiser's own rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "audio/resample.h"

namespace vox {

// A local voice standing in for one of the service's.
struct OfflineVoiceLook {
    bool female;
    int pitch;           // -10 (lowest) to 10 (highest) about the local voice's own
    const char* espeak;  // espeak-ng's language and variant, "en-us+m3"
};

// The look of a service voice; an unknown name gets that of the service's default voice.
const OfflineVoiceLook& offline_voice_look(const std::string& voice);

class OfflineSpeechStream {
public:
    // Hands `on_wav` the streamed header at once.
    explicit OfflineSpeechStream(const std::function<void(const std::string&)>& on_wav);
    ~OfflineSpeechStream();
    OfflineSpeechStream(const OfflineSpeechStream&) = delete;
    OfflineSpeechStream& operator=(const OfflineSpeechStream&) = delete;

    // 16-bit mono samples at `rate` (the same at every call) as the synthesiser made
    // them: hands on what they make at 24 kHz.
    void add(const int16_t* samples, size_t count, int rate);
    // The speech has ended: hands on what the conversion still holds.
    void finish();

private:
    void hand_on(const std::string& pcm);
    const std::function<void(const std::string&)>& on_wav_;
    std::unique_ptr<StreamResampler> resampler_;  // none while the synthesiser speaks at 24 kHz
    int rate_ = 0;
};

}  // namespace vox
