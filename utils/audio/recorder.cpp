// Microphone capture on a thread of its own, and the recording written as WAV.
#include "audio/recorder.h"

#include <portaudio.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "audio/devices.h"
#include "audio/stream_device.h"
#include "audio/wav.h"
#include "common/platform.h"

namespace vox {

// Captures mono 16-bit audio from one input device into a list of buffers, while a peak level and
// a frame count are kept for others to read. The calls go open, start_capture, stop, save. The
// caller's flag drives the capture thread: it must be true before start_capture, or the loop ends
// at once, and false before stop, which otherwise waits on a loop still running.
Recorder::Recorder(std::atomic<bool>& recording) : recording_(recording) {}

Recorder::~Recorder() {
    recording_ = false;
    stop();
}

void Recorder::open(int device_index, int rate) {
    frames_.clear();
    overflows_ = 0;
    captured_ = 0;
    peak_ = 0;
    rate_ = rate;
    session_ = std::make_unique<PortAudioSession>();
    PaStreamParameters in{};
    const StreamDevice target(device_index, in);
    in.channelCount = 1;
    in.sampleFormat = paInt16;
    in.suggestedLatency = get_device_info(device_index).defaultHighInputLatency;
    PaStream* s = nullptr;
    PaError err;
    {
        auto api = PortAudioSession::lock_api();
        err = Pa_OpenStream(&s, &in, nullptr, rate, kFramesPerBuffer, paClipOff, nullptr, nullptr);
    }
    if (err != paNoError) throw AudioError(pa_error_text(err));
    // Stored before the start is attempted, so that stop() still closes the stream if starting it
    // fails.
    stream_ = s;
    err = Pa_StartStream(s);
    if (err != paNoError) throw AudioError(pa_error_text(err));
}

void Recorder::start_capture() {
    thread_ = std::thread([this] { capture_loop(); });
}

void Recorder::capture_loop() {
    auto* s = static_cast<PaStream*>(stream_);
    while (recording_.load()) {
        Buffer buf(kFramesPerBuffer);
        PaError err = Pa_ReadStream(s, buf.data(), kFramesPerBuffer);
        // An overflow means earlier input was lost, not that this read failed: the buffer is
        // counted as affected and still kept.
        if (err == paInputOverflowed) {
            ++overflows_;
        } else if (err != paNoError) {
            std::cerr << "Error while recording: " << pa_error_text(err) << std::endl;
            return;
        }
        int loudest = 0;
        // Widened to int because -32768 has no positive 16-bit counterpart: it gives 32768 and a
        // level of exactly 1.0, while 16384 gives 0.5.
        for (int16_t v : buf) loudest = std::max(loudest, std::abs(static_cast<int>(v)));
        const float level = static_cast<float>(loudest) / 32768.0f;
        float seen = peak_.load();
        while (level > seen && !peak_.compare_exchange_weak(seen, level))
            continue;  // `seen` reloads when a reader took it
        frames_.push_back(std::move(buf));
        captured_ += kFramesPerBuffer;
    }
}

void Recorder::stop() {
    // Joined first, so no read is under way when the stream closes, and save() then sees frames_
    // complete.
    if (thread_.joinable()) thread_.join();
    if (stream_) {
        auto* s = static_cast<PaStream*>(stream_);
        // Cleared so that a second stop(), such as the destructor's, doesn't close the stream
        // again.
        stream_ = nullptr;
        Pa_StopStream(s);
        auto api = PortAudioSession::lock_api();
        Pa_CloseStream(s);
    }
    // Released last: the stream has to be closed while PortAudio is still initialised.
    session_.reset();
}

std::string Recorder::save(const std::string& path) const {
    std::string data;
    data.reserve(frames_.size() * kFramesPerBuffer * 2);
    for (const Buffer& b : frames_) {
        // WAV samples are little-endian, as are the machines this runs on.
        data.append(reinterpret_cast<const char*>(b.data()), b.size() * sizeof(int16_t));
    }
    std::string wav = encode_wav(1, rate_, 2, data);
    write_file_atomically(path, wav);
    return wav;
}

}  // namespace vox
