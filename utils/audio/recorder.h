// Microphone capture: a 16-bit mono input stream read by a capture thread of its
// own into 1024-frame buffers, kept in memory until the recording is saved.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vox {

class PortAudioSession;

class Recorder {
public:
    static constexpr int kFramesPerBuffer = 1024;
    using Buffer = std::vector<int16_t>;

    // `recording` is the flag that the capture thread tests before every read.
    explicit Recorder(std::atomic<bool>& recording);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Empties the buffers, initialises PortAudio and opens and starts the input
    // stream on the device at `rate`. Throws AudioError; what was created stays
    // for stop() to release.
    void open(int device_index, int rate);
    // Starts the capture thread. Throws std::system_error.
    void start_capture();
    // Waits for the capture thread, then stops and closes the stream and ends
    // PortAudio: each only when it exists, and each once. The caller clears the
    // flag first.
    void stop();
    // Writes the captured buffers as a 16-bit mono PCM WAV file at the capture rate,
    // and returns that file's bytes.
    std::string save(const std::string& path) const;

    const std::vector<Buffer>& frames() const { return frames_; }
    // Reads that reported lost input (an overflow): the buffer is kept all the same.
    uint64_t overflow_count() const { return overflows_.load(); }
    // The frames captured so far; from any thread, while the capture runs.
    uint64_t captured_frames() const { return captured_.load(); }
    // The peak of what was read since the last call, 0 (silence) to 1 (full scale),
    // so that a meter that asks a few times a second misses no sound; from any thread.
    float take_input_peak() { return peak_.exchange(0); }
    bool active() const { return thread_.joinable() || stream_ != nullptr || session_ != nullptr; }

private:
    void capture_loop();

    std::atomic<bool>& recording_;
    std::vector<Buffer> frames_;
    std::unique_ptr<PortAudioSession> session_;
    void* stream_ = nullptr;
    std::thread thread_;
    int rate_ = 0;
    std::atomic<uint64_t> overflows_{0};
    std::atomic<uint64_t> captured_{0};
    std::atomic<float> peak_{0};
};

}  // namespace vox
