#include "playback.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <iostream>
#include <latch>
#include <optional>
#include <thread>
#include <utility>

#include "audio.h"
#include "stream_device.h"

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
    const StreamDevice device(target.index, params);
    params.channelCount = format.channels;
    params.sampleFormat = sample_format(format.sample_width);
    params.suggestedLatency = latency;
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
    const PaError err = Pa_WriteStream(stream_, frames, static_cast<unsigned long>(count));
    if (err != paNoError && err != paOutputUnderflowed) throw AudioError(pa_error_text(err));
}

void OutputStream::give_lead() { lead_frames_ = static_cast<size_t>(format_.rate) * kServerLeadMs / 1000; }

void OutputStream::write_silence(size_t count) {
    const std::string silence(count * format_.frame_size(), format_.sample_width == 1 ? '\x80' : '\0');
    write(silence.data(), count);
}

void OutputStream::finish() {
    write_silence(tail_frames_);
    // Stopping lets the queued audio play out on most devices, but a sound server's
    // ALSA plugin drops what its server has not played yet. So wait until what is
    // queued here has gone out, plus what the server holds, at most our latency;
    // twice that leaves room for a busy machine. The stream is not asked anything
    // meanwhile: once it has run dry, asking would restart it and take back the tail.
    const double latency = Pa_GetStreamInfo(stream_)->outputLatency;
    const signed long free = Pa_GetStreamWriteAvailable(stream_);
    const unsigned long queued =
        free >= 0 && static_cast<unsigned long>(free) < buffer_frames_ ? buffer_frames_ - static_cast<unsigned long>(free) : 0;
    std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(queued) / format_.rate + 2 * latency));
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

    // A lead of silence delays one device's sound: the others get the same, or a
    // sound server's device would sound 20 ms after a device beside it.
    if (std::any_of(feeds.begin(), feeds.end(), [](const StreamFeed& f) { return f.stream->has_lead(); }))
        for (auto& feed : feeds) feed.stream->give_lead();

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

// ---------------------------------------------------------------- playing while the audio arrives

namespace {

// When the answer arrives slower than it plays, this much audio is buffered before
// playback starts (an answer of a few seconds then plays through without a pause).
constexpr double kSlowArrivalLead = 1.5;
// How long the answer is watched before its pace is judged: the audio of its first
// piece says nothing of it, since it comes at once however slow the rest is.
constexpr double kPaceWindow = 0.03;

}  // namespace

// The audio at one rate: the answer's own, or converted on the stream for devices at another.
struct StreamedPlayback::Rate {
    int rate = 0;
    std::unique_ptr<StreamResampler> resampler;  // null for the answer's own rate
    std::shared_ptr<FrameBuffer> audio;
};

StreamedPlayback::StreamedPlayback(std::vector<std::optional<int>> device_indices, Dialogs& boxes,
                                   PlaybackHooks hooks)
    : indices_(std::move(device_indices)), boxes_(boxes), hooks_(std::move(hooks)) {}

StreamedPlayback::~StreamedPlayback() {
    for (auto& r : rates_) r->audio->complete();
    if (player_.joinable()) player_.join();
}

void StreamedPlayback::feed(const std::string& bytes) {
    // The answer's pace is taken from its first bytes on: the network goes on
    // delivering while the streams open, and what came meanwhile arrives at once.
    if (bytes_.empty()) first_bytes_ = std::chrono::steady_clock::now();
    bytes_ += bytes;
    const bool had_format = reader_.has_format();
    const std::string frames = reader_.feed(bytes);
    if (!reader_.has_format()) return;
    if (!had_format) open_streams();
    if (frames.empty()) return;
    for (auto& r : rates_) r->audio->append(r->resampler ? r->resampler->process(frames) : frames);
    if (!first_frames_ && !rates_.empty()) first_frames_ = rates_.front()->audio->frames();
    start_if_ready(false);
}

void StreamedPlayback::complete() {
    if (!reader_.has_format()) throw WavFormatError("the answer is not a WAV file: its header is incomplete");
    for (auto& r : rates_) {
        if (r->resampler) r->audio->append(r->resampler->flush());
        r->audio->complete();
    }
    start_if_ready(true);
}

void StreamedPlayback::open_streams() {
    const WavData& format = reader_.format();
    try {
        session_ = std::make_unique<PortAudioSession>();
    } catch (const std::exception& e) {
        failure_ = e.what();
        return;
    }
    for (const std::optional<int>& index : indices_) {
        try {
            const DeviceInfo info = get_device_info(index);
            const int rate = static_cast<int>(info.defaultSampleRate);
            std::cout << "Sample Rate: " << rate << std::endl;
            auto at_rate = std::find_if(rates_.begin(), rates_.end(), [&](const auto& r) { return r->rate == rate; });
            std::unique_ptr<Rate> fresh;
            if (at_rate == rates_.end()) {
                fresh = std::make_unique<Rate>();
                fresh->rate = rate;
                if (rate != format.sample_rate)
                    fresh->resampler =
                        std::make_unique<StreamResampler>(format.channels, format.sample_width, format.sample_rate, rate);
                fresh->audio = std::make_shared<FrameBuffer>(format.frame_size(), std::string(), false);
            }
            StreamFeed feed;
            feed.audio = fresh ? fresh->audio : (*at_rate)->audio;
            feed.stream = OutputStream::open({*index}, {format.channels, format.sample_width, rate},
                                             output_latency(info.defaultHighOutputLatency));
            feeds_.push_back(std::move(feed));
            if (fresh) rates_.push_back(std::move(fresh));
        } catch (const std::exception& e) {
            boxes_.error("Stream Creation Error", "Failed to create audio stream for device index " +
                                                      (index ? std::to_string(*index) : std::string("None")) + ": " +
                                                      e.what());
        }
    }
}

void StreamedPlayback::start_if_ready(bool complete) {
    if (started_ || feeds_.empty()) return;
    if (!complete) {
        // Start as soon as the answer is seen to arrive at least as fast as it plays;
        // else once a lead is buffered.
        const auto& audio = *rates_.front();
        const size_t frames = audio.audio->frames();
        const double received = static_cast<double>(frames) / audio.rate;
        const double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - first_bytes_).count();
        const double since_first = static_cast<double>(frames - *first_frames_) / audio.rate;
        const bool keeps_up = waited >= kPaceWindow && since_first >= waited;
        if (!keeps_up && received < kSlowArrivalLead) return;
    }
    started_ = true;
    player_ = std::thread([this] {
        try {
            play_feeds(std::move(feeds_), hooks_.first_chunks_written);
        } catch (const std::exception& e) {
            failure_ = e.what();
        }
    });
}

void StreamedPlayback::wait() {
    for (auto& r : rates_) r->audio->complete();  // no more will come: what has arrived plays out
    if (player_.joinable()) player_.join();
    session_.reset();
    if (failure_) {
        boxes_.error("Playback Error", "Error during multiplexed playback: " + *failure_);
        failure_.reset();
    }
}

void StreamedPlayback::write_conversions(const std::string& source) const {
    bool first = true;
    for (const auto& r : rates_) {
        if (!r->resampler) continue;
        const WavData& format = reader_.format();
        write_wav(resampled_copy_path(source, r->rate, first), format.channels, r->rate, format.sample_width,
                  r->audio->bytes());
        first = false;
    }
}

}  // namespace vox
