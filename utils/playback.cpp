#include "playback.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <latch>
#include <optional>
#include <thread>

#include "audio.h"

namespace vox {

std::string pa_error_text(PaError err) {
    std::string text = Pa_GetErrorText(err);
    if (err == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host && host->errorText && *host->errorText) text += std::string(" (") + host->errorText + ")";
    }
    return text;
}

// ---------------------------------------------------------------- frame buffer

FrameBuffer::FrameBuffer(size_t frame_size, std::string data, bool complete)
    : frame_size_(frame_size), data_(std::move(data)), complete_(complete) {}

void FrameBuffer::append(const std::string& bytes) {
    {
        std::lock_guard lock(mutex_);
        data_ += bytes;
    }
    grown_.notify_all();
}

void FrameBuffer::complete() {
    {
        std::lock_guard lock(mutex_);
        complete_ = true;
    }
    grown_.notify_all();
}

size_t FrameBuffer::read(size_t from, char* out, size_t max_frames) const {
    std::unique_lock lock(mutex_);
    grown_.wait(lock, [&] { return complete_ || frames_locked() > from; });
    const size_t count = std::min(max_frames, frames_locked() - std::min(from, frames_locked()));
    std::copy_n(data_.data() + from * frame_size_, count * frame_size_, out);
    return count;
}

size_t FrameBuffer::frames() const {
    std::lock_guard lock(mutex_);
    return frames_locked();
}

// ---------------------------------------------------------------- output streams

PaSampleFormat sample_format(int sample_width) {
    switch (sample_width) {
        case 1: return paUInt8;
        case 2: return paInt16;
        case 3: return paInt24;
        default:
            throw AudioError("unsupported sample width: " + std::to_string(sample_width) +
                             " bytes (only 8, 16 and 24-bit audio can be played)");
    }
}

std::unique_ptr<OutputStream> OutputStream::open(const OutputTarget& target, const StreamFormat& format,
                                                 double latency, PaError& error) {
    PaStreamParameters params{};
    params.device = target.index;
    params.channelCount = format.channels;
    params.sampleFormat = sample_format(format.sample_width);
    params.suggestedLatency = latency;
    params.hostApiSpecificStreamInfo = nullptr;
    PaStream* stream = nullptr;
    {
        auto lock = PortAudioSession::lock_api();
        error = Pa_OpenStream(&stream, nullptr, &params, format.rate, paFramesPerBufferUnspecified, paClipOff,
                              nullptr, nullptr);
    }
    if (error != paNoError) return nullptr;
    std::unique_ptr<OutputStream> out(new OutputStream(stream, format));
    error = Pa_StartStream(stream);
    if (error != paNoError) return nullptr;
    const signed long free = Pa_GetStreamWriteAvailable(stream);  // the whole buffer, before the first write
    out->buffer_frames_ = free > 0 ? static_cast<unsigned long>(free) : 0;
    return out;
}

std::unique_ptr<OutputStream> OutputStream::open(const OutputTarget& target, const StreamFormat& format,
                                                 double latency) {
    PaError error = paNoError;
    auto stream = open(target, format, latency, error);
    if (!stream) throw AudioError(pa_error_text(error));
    return stream;
}

OutputStream::~OutputStream() { close(); }

void OutputStream::close() {
    if (!stream_) return;
    auto lock = PortAudioSession::lock_api();
    Pa_CloseStream(stream_);  // aborts the stream first if it still runs
    stream_ = nullptr;
}

void OutputStream::write(const char* frames, size_t count) {
    const PaError err = Pa_WriteStream(stream_, frames, static_cast<unsigned long>(count));
    if (err != paNoError && err != paOutputUnderflowed) throw AudioError(pa_error_text(err));
}

void OutputStream::finish() {
    // Stopping lets the queued audio play out on most devices, but a sound server's
    // ALSA plugin drops it: wait until the device has taken everything first.
    const auto queued_for = std::chrono::duration<double>(Pa_GetStreamInfo(stream_)->outputLatency);
    const auto deadline = std::chrono::steady_clock::now() + queued_for * 2 + std::chrono::seconds(1);
    for (signed long free = Pa_GetStreamWriteAvailable(stream_);
         free >= 0 && static_cast<unsigned long>(free) < buffer_frames_ && std::chrono::steady_clock::now() < deadline;
         free = Pa_GetStreamWriteAvailable(stream_))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The server has taken it all but its sink plays it out only over its own latency,
    // at most ours; closing earlier would take back what it has not played yet.
    std::this_thread::sleep_for(queued_for);
    const PaError err = Pa_StopStream(stream_);
    if (err != paNoError) throw AudioError(pa_error_text(err));
    close();
}

// ---------------------------------------------------------------- playing together

void play_feeds(std::vector<StreamFeed> feeds, const std::function<void()>& first_chunks_written) {
    if (feeds.empty()) return;
    std::latch go(1);
    std::latch started(static_cast<std::ptrdiff_t>(feeds.size()));
    std::atomic<bool> stop{false};
    std::mutex failure_mutex;
    std::optional<std::string> failure;

    const auto play = [&](StreamFeed& feed) {
        bool counted = false;
        const auto count_started = [&] {
            if (!counted) started.count_down();
            counted = true;
        };
        try {
            std::string chunk(kChunkFrames * feed.stream->format().frame_size(), '\0');
            go.wait();
            for (size_t at = 0; !stop.load();) {
                const size_t count = feed.audio->read(at, chunk.data(), kChunkFrames);
                if (count == 0) break;
                feed.stream->write(chunk.data(), count);
                at += count;
                count_started();
            }
            count_started();
            if (!stop.load()) feed.stream->finish();
        } catch (const std::exception& e) {
            stop = true;
            std::lock_guard lock(failure_mutex);
            if (!failure) failure = e.what();
        }
        count_started();
        feed.stream.reset();  // a stream stopped early drops what it still holds
    };

    std::vector<std::thread> threads;
    threads.reserve(feeds.size());
    try {
        for (auto& feed : feeds) threads.emplace_back(play, std::ref(feed));
    } catch (...) {
        stop = true;
        go.count_down();
        for (auto& t : threads) t.join();
        throw;
    }
    go.count_down();  // every thread is waiting: the first chunks go out together
    started.wait();
    if (first_chunks_written && !stop.load()) first_chunks_written();
    for (auto& t : threads) t.join();
    if (failure) throw AudioError(*failure);
}

}  // namespace vox
