// Output streams and the playing of several at once: audio frames shared by the
// streams that play them, an open blocking output stream on one device, and the
// engine that plays streams together, each on a thread of its own with blocking
// writes so that a device whose write waits never holds up another, all started
// together, and all silenced within a chunk by a stop.
#pragma once

#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/dialogs.h"
#include "common/stop_signal.h"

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
    // until some are there; 0 once the audio is complete and has no frames past
    // `from`, and 0 at once when `stop` (if given) is raised.
    size_t read(size_t from, char* out, size_t max_frames, const StopSignal* stop = nullptr) const;
    size_t frames() const;
    size_t frame_size() const { return frame_size_; }
    // Every frame so far.
    std::string bytes() const;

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

    // Blocks until PortAudio has taken the frames. An underflow is no failure. On a
    // sound server's device the first write is preceded by a lead of silence, and
    // finish() adds a tail: a server may drop the first milliseconds of a new stream on
    // a sink that is already running, and keep back the last ones of a stream that
    // stops, and what it drops should be silence, not speech.
    void write(const char* frames, size_t count);
    // Whether the first write is preceded by a lead of silence; give_lead() gives one
    // to a stream on any device, so that streams played beside it stay in step.
    bool has_lead() const { return lead_frames_ > 0; }
    void give_lead();
    // The level every frame written from now on is played at (see apply_level); 1 by default.
    void set_level(double level) { level_ = level; }
    // How long to wait before `count` more frames go out, so that what has been written
    // runs no further ahead of the sound than the stream's own buffer holds, which closing
    // the stream drops: a route may take more than that (a sound server's ALSA plugin
    // hands on what its server takes into buffers of its own), and an answer arriving
    // faster than it plays would run ahead into them, out of reach of a stop. The sound's
    // clock is the steady clock from the first write on; zero before it.
    std::chrono::steady_clock::duration wait_before(size_t count) const;
    // Returns once everything written has been played, and closes the stream. When
    // `stop` (if given) is raised meanwhile it returns at once, and the stream, still
    // open, drops what it holds when it is closed.
    void finish(const StopSignal* stop = nullptr);
    // Once finish() has begun: when the last frame written before it leaves the
    // stream's buffer for the device, on the steady clock.
    std::chrono::steady_clock::time_point last_sounds_at() const { return last_sounds_at_; }
    const StreamFormat& format() const { return format_; }

private:
    OutputStream(PaStream* stream, const StreamFormat& format) : stream_(stream), format_(format) {}
    void close();
    void write_silence(size_t count);
    PaStream* stream_;
    StreamFormat format_;
    unsigned long buffer_frames_ = 0;
    std::chrono::steady_clock::time_point first_write_{};
    size_t written_ = 0;      // frames, silence included
    size_t lead_frames_ = 0;  // silence still to come before the first frames
    size_t tail_frames_ = 0;  // silence after the last
    double level_ = 1.0;
    std::chrono::steady_clock::time_point last_sounds_at_{};
    std::string scaled_;  // the frames of a write at another level
};

constexpr size_t kChunkFrames = 1024;

// Room the device gets ahead of what it plays: its own choice for robust playback,
// and no less than a tenth of a second, which outlasts the pauses a busy machine may
// impose on the writing thread. Not much more either: the ALSA plugin of a sound
// server loses audio at the start and the end of streams with buffers of half a
// second and more.
constexpr double kMinOutputLatency = 0.1;
inline double output_latency(double device_high_latency) { return std::max(device_high_latency, kMinOutputLatency); }

// Optional observers of a playback. Each runs on the thread that plays.
struct PlaybackHooks {
    // Runs once, right after the first chunk of every stream has been written (and
    // not at all when no stream could be opened).
    std::function<void()> first_chunks_written;
    // Runs once, before the first chunk goes to any device; the playback waits for it
    // (a push-to-talk key is pressed its lead time before the sound).
    std::function<void()> before_first_chunk;
    // Runs once every stream has played to its end (not after a stop or a failure),
    // with the moment the last of them gave its last frame to its device.
    std::function<void(std::chrono::steady_clock::time_point)> played_out;
    // Run by StreamedPlayback once the whole answer has arrived, on the thread that
    // completes it, with how many seconds it plays (not when no stream plays it).
    std::function<void(double seconds)> length_known;
};

// One stream and the audio it plays from its start.
struct StreamFeed {
    std::unique_ptr<OutputStream> stream;
    std::shared_ptr<const FrameBuffer> audio;
};

// Opens a stream on an output device at the device's own rate for audio of this
// many channels and bytes a sample, printing "Sample Rate: {rate}" to `out`;
// `audio_at(rate)` gives the audio the stream plays at that rate. Any failure, the
// device's or that of `audio_at`, is shown as "Stream Creation Error" and gives no feed.
std::optional<StreamFeed> open_device_feed(std::optional<int> index, int channels, int sample_width,
                                           const std::function<std::shared_ptr<const FrameBuffer>(int rate)>& audio_at,
                                           Dialogs& boxes, std::ostream& out = std::cout);

// Plays every feed to its end in chunks of kChunkFrames, each on a thread of its
// own, the first chunks written at the same moment, none running further ahead of
// the sound than its stream's buffer holds (wait_before), and returns once every
// stream has played out. The hooks run on the calling thread: `before_first_chunk`
// before any chunk is written, `first_chunks_written` once every stream has taken its
// first chunk or ended, `played_out` once all have played out. The first failure of any stream
// stops them all and is thrown (AudioError) once every thread has ended. A raised
// `stop` (if given) ends every stream after the chunk it is writing, dropping what
// the device still holds, and play_feeds() returns.
void play_feeds(std::vector<StreamFeed> feeds, const PlaybackHooks& hooks = {}, const StopSignal* stop = nullptr);

}  // namespace vox
