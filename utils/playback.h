// The playback engine under play_audio_multiplexed and play_sound: opening output
// streams, and playing audio on several of them at once, each stream on a thread of
// its own with blocking writes so that a device whose write waits never holds up
// another, all started together.
#pragma once

#include <portaudio.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vox {

// The output device a stream is opened on: a PortAudio device index.
struct OutputTarget {
    int index = -1;
};

struct StreamFormat {
    int channels = 0;
    int sample_width = 0;  // bytes: 1 (unsigned), 2 or 3; AudioError for others
    int rate = 0;
    size_t frame_size() const { return static_cast<size_t>(channels) * static_cast<size_t>(sample_width); }
};

// Frames of audio shared by the streams that play it. Whole at once, or growing
// while it plays: readers wait for frames that have not arrived yet.
class FrameBuffer {
public:
    explicit FrameBuffer(size_t frame_size, std::string data = {}, bool complete = true);
    // Adds whole frames.
    void append(const std::string& bytes);
    // No more frames will come; readers waiting at the end return.
    void complete();
    // Copies up to `max_frames` frames from frame `from` on into `out`, waiting
    // until some are there; 0 once the audio is complete and has no frames past `from`.
    size_t read(size_t from, char* out, size_t max_frames) const;
    size_t frames() const;
    size_t frame_size() const { return frame_size_; }

private:
    size_t frames_locked() const { return data_.size() / frame_size_; }
    const size_t frame_size_;
    mutable std::mutex mutex_;
    mutable std::condition_variable grown_;
    std::string data_;
    bool complete_;
};

// An open, started, blocking output stream. Closing it without finish() drops what
// is still queued.
class OutputStream {
public:
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Opens the stream on the target with room for about `latency` seconds and starts
    // it. Returns null with `error` set when PortAudio refuses; throws AudioError for a
    // format no stream can carry.
    static std::unique_ptr<OutputStream> open(const OutputTarget& target, const StreamFormat& format, double latency,
                                              PaError& error);
    // As open(), throwing AudioError with PortAudio's text.
    static std::unique_ptr<OutputStream> open(const OutputTarget& target, const StreamFormat& format, double latency);

    // Blocks until PortAudio has taken the frames. An underflow is no failure.
    void write(const char* frames, size_t count);
    // Returns once everything written has been played, and closes the stream.
    void finish();
    const StreamFormat& format() const { return format_; }

private:
    OutputStream(PaStream* stream, const StreamFormat& format) : stream_(stream), format_(format) {}
    void close();
    PaStream* stream_;
    StreamFormat format_;
    unsigned long buffer_frames_ = 0;
};

// PortAudio's format for samples of this many bytes; AudioError for a width no
// stream can carry.
PaSampleFormat sample_format(int sample_width);

// Text for a PortAudio error, with the host's own text where it has one.
std::string pa_error_text(PaError err);

constexpr size_t kChunkFrames = 1024;

// One stream and the audio it plays from its start.
struct StreamFeed {
    std::unique_ptr<OutputStream> stream;
    std::shared_ptr<const FrameBuffer> audio;
};

// Plays every feed to its end in chunks of kChunkFrames, each on a thread of its
// own, the first chunks written at the same moment, and returns once every stream
// has played out. `first_chunks_written` (if set) runs on the calling thread once
// every stream has taken its first chunk or ended. The first failure of any stream
// stops them all and is thrown (AudioError) once every thread has ended.
void play_feeds(std::vector<StreamFeed> feeds, const std::function<void()>& first_chunks_written = {});

}  // namespace vox
