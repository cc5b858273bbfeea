// Output streams and the engine that plays several of them together.
#include "audio/output_stream.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <latch>
#include <optional>
#include <thread>
#include <utility>

#include "audio/devices.h"
#include "audio/level.h"
#include "audio/stream_device.h"

namespace vox {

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

size_t FrameBuffer::read(size_t from, char* out, size_t max_frames, const StopSignal* stop) const {
    // Registered before the buffer's lock is taken: a raise takes the signal's lock first.
    StopSignal::Watch wake_on_stop;
    if (stop)
        wake_on_stop = stop->watch([this] {
            { std::lock_guard lock(mutex_); }
            grown_.notify_all();
        });
    std::unique_lock lock(mutex_);
    grown_.wait(lock, [&] { return complete_ || frames_locked() > from || (stop && stop->raised()); });
    if (stop && stop->raised()) return 0;
    const size_t count = std::min(max_frames, frames_locked() - std::min(from, frames_locked()));
    std::copy_n(data_.data() + from * frame_size_, count * frame_size_, out);
    return count;
}

std::string FrameBuffer::bytes() const {
    std::lock_guard lock(mutex_);
    return data_.substr(0, frames_locked() * frame_size_);
}

size_t FrameBuffer::frames() const {
    std::lock_guard lock(mutex_);
    return frames_locked();
}

// ---------------------------------------------------------------- output streams

namespace {

// The silence around the audio on a sound server's devices. A server has been seen
// to drop up to 5 ms of a new stream's start, and up to 10 ms of its end.
constexpr int kServerLeadMs = 20;
constexpr int kServerTailMs = 50;

}  // namespace

std::unique_ptr<OutputStream> OutputStream::open(const OutputTarget& target, const StreamFormat& format, double latency,
                                                 PaError& error) {
    PaStreamParameters params{};
    const StreamDevice device(target.index, params);
    params.channelCount = format.channels;
    params.sampleFormat = sample_format(format.sample_width);
    params.suggestedLatency = latency;
    PaStream* stream = nullptr;
    {
        auto lock = PortAudioSession::lock_api();
        error = Pa_OpenStream(&stream, nullptr, &params, format.rate, paFramesPerBufferUnspecified, paClipOff, nullptr,
                              nullptr);
    }
    if (error != paNoError) return nullptr;
    std::unique_ptr<OutputStream> out(new OutputStream(stream, format));
    error = Pa_StartStream(stream);
    if (error != paNoError) return nullptr;
    const signed long free = Pa_GetStreamWriteAvailable(stream);  // the whole buffer, before the first write
    out->buffer_frames_ = free > 0 ? static_cast<unsigned long>(free) : 0;
    if (server_endpoint(target.index)) {
        out->give_lead();
        out->tail_frames_ = static_cast<size_t>(format.rate) * kServerTailMs / 1000;
    }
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
    if (lead_frames_ > 0) {
        const size_t lead = std::exchange(lead_frames_, 0);
        write_silence(lead);
    }
    if (level_ != 1.0) {
        scaled_.assign(frames, count * format_.frame_size());
        apply_level(scaled_.data(), scaled_.size(), format_.sample_width, level_);
        frames = scaled_.data();
    }
    if (written_ == 0) first_write_ = std::chrono::steady_clock::now();
    written_ += count;
    const PaError err = Pa_WriteStream(stream_, frames, static_cast<unsigned long>(count));
    if (err != paNoError && err != paOutputUnderflowed) throw AudioError(pa_error_text(err));
}

std::chrono::steady_clock::duration OutputStream::wait_before(size_t count) const {
    if (written_ == 0) return {};
    const size_t buffer = buffer_frames_ > 0
                              ? buffer_frames_
                              : static_cast<size_t>(Pa_GetStreamInfo(stream_)->outputLatency * format_.rate);
    const size_t ahead = written_ + count;
    if (ahead <= buffer) return {};
    const auto due =
        first_write_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(static_cast<double>(ahead - buffer) / format_.rate));
    return std::max(due - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
}

void OutputStream::give_lead() { lead_frames_ = static_cast<size_t>(format_.rate) * kServerLeadMs / 1000; }

void OutputStream::write_silence(size_t count) {
    const std::string silence(count * format_.frame_size(), format_.sample_width == 1 ? '\x80' : '\0');
    write(silence.data(), count);
}

void OutputStream::finish(const StopSignal* stop) {
    write_silence(tail_frames_);
    // Stopping lets the queued audio play out on most devices, but a sound server's
    // ALSA plugin drops what its server has not played yet. So wait until what is
    // queued here has gone out, plus what the server holds, at most our latency;
    // twice that leaves room for a busy machine. The stream is not asked anything
    // meanwhile: once it has run dry, asking would restart it and take back the tail.
    const double latency = Pa_GetStreamInfo(stream_)->outputLatency;
    const signed long free = Pa_GetStreamWriteAvailable(stream_);
    const unsigned long queued = free >= 0 && static_cast<unsigned long>(free) < buffer_frames_
                                     ? buffer_frames_ - static_cast<unsigned long>(free)
                                     : 0;
    const unsigned long speech = queued > tail_frames_ ? queued - tail_frames_ : 0;
    last_sounds_at_ = std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(static_cast<double>(speech) / format_.rate));
    const std::chrono::duration<double> played_out(static_cast<double>(queued) / format_.rate + 2 * latency);
    if (!stop)
        std::this_thread::sleep_for(played_out);
    else if (stop->wait_for(played_out))
        return;
    const PaError err = Pa_StopStream(stream_);
    if (err != paNoError) throw AudioError(pa_error_text(err));
    close();
}

std::optional<StreamFeed> open_device_feed(std::optional<int> index, int channels, int sample_width,
                                           const std::function<std::shared_ptr<const FrameBuffer>(int rate)>& audio_at,
                                           Dialogs& boxes, std::ostream& out) {
    try {
        const DeviceInfo info = get_device_info(index);
        const int rate = static_cast<int>(info.defaultSampleRate);
        out << "Sample Rate: " << rate << std::endl;
        StreamFeed feed;
        feed.audio = audio_at(rate);
        feed.stream =
            OutputStream::open({*index}, {channels, sample_width, rate}, output_latency(info.defaultHighOutputLatency));
        return feed;
    } catch (const std::exception& e) {
        boxes.error("Stream Creation Error", "Failed to create audio stream for device index " +
                                                 (index ? std::to_string(*index) : std::string("None")) + ": " +
                                                 e.what());
        return std::nullopt;
    }
}

// ---------------------------------------------------------------- playing together

void play_feeds(std::vector<StreamFeed> feeds, const PlaybackHooks& hooks, const StopSignal* stop) {
    if (feeds.empty()) return;
    std::latch go(1);
    std::latch started(static_cast<std::ptrdiff_t>(feeds.size()));
    // Raised by the caller's stop or by the first failure: every thread ends, also
    // one that waits for audio still to come.
    StopSignal halt;
    const StopSignal::Watch follow_stop = stop ? stop->watch([&halt] { halt.raise(); }) : StopSignal::Watch();
    std::mutex failure_mutex;
    std::optional<std::string> failure;

    // A lead of silence delays one device's sound: the others get the same, or a
    // sound server's device would sound 20 ms after a device beside it.
    if (std::any_of(feeds.begin(), feeds.end(), [](const StreamFeed& f) { return f.stream->has_lead(); }))
        for (auto& feed : feeds) feed.stream->give_lead();

    std::vector<std::chrono::steady_clock::time_point> sounds_until(feeds.size());  // by each stream's finish()
    const auto play = [&](StreamFeed& feed) {
        bool counted = false;
        const auto count_started = [&] {
            if (!counted) started.count_down();
            counted = true;
        };
        try {
            std::string chunk(kChunkFrames * feed.stream->format().frame_size(), '\0');
            go.wait();
            for (size_t at = 0; !halt.raised();) {
                const size_t count = feed.audio->read(at, chunk.data(), kChunkFrames, &halt);
                if (count == 0) break;
                if (halt.wait_for(feed.stream->wait_before(count))) break;
                feed.stream->write(chunk.data(), count);
                at += count;
                count_started();
            }
            count_started();
            if (!halt.raised()) {
                feed.stream->finish(&halt);
                sounds_until[&feed - feeds.data()] = feed.stream->last_sounds_at();
            }
        } catch (const std::exception& e) {
            {
                std::lock_guard lock(failure_mutex);
                if (!failure) failure = e.what();
            }
            halt.raise();
        }
        count_started();
        feed.stream.reset();  // a stream stopped early drops what it still holds
    };

    std::vector<std::thread> threads;
    threads.reserve(feeds.size());
    try {
        for (auto& feed : feeds) threads.emplace_back(play, std::ref(feed));
    } catch (...) {
        halt.raise();
        go.count_down();
        for (auto& t : threads) t.join();
        throw;
    }
    // Every thread is waiting: nothing is written until the hook returns, then the
    // first chunks go out together.
    if (hooks.before_first_chunk && !halt.raised()) hooks.before_first_chunk();
    go.count_down();
    started.wait();
    if (hooks.first_chunks_written && !halt.raised()) hooks.first_chunks_written();
    for (auto& t : threads) t.join();
    if (failure) throw AudioError(*failure);
    if (hooks.played_out && !halt.raised())
        hooks.played_out(*std::max_element(sounds_until.begin(), sounds_until.end()));
}

}  // namespace vox
