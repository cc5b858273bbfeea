// The program's view of the audio hardware: the catalogue of devices, playback of
// WAV files on several output devices at once, sample-rate conversion and cue sounds.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dialogs.h"
#include "wav.h"

namespace vox {

class AudioError : public std::runtime_error {
    using runtime_error::runtime_error;
};

// Device name -> PortAudio device index. One entry per distinct name, standing where
// the name first occurred and carrying the index of the last device that bore it.
// Safe to read on one thread while another adds or removes entries (the sound
// server's devices come and go while the program runs).
class DeviceMap {
public:
    using Entries = std::vector<std::pair<std::string, int>>;
    DeviceMap() = default;
    DeviceMap(const DeviceMap& other) : entries_(other.entries()) {}
    DeviceMap& operator=(const DeviceMap& other);

    void add(const std::string& name, int index);
    void remove(const std::string& name);
    std::optional<int> find(const std::string& name) const;
    std::vector<std::string> names() const;  // in map order
    Entries entries() const;
    size_t size() const { return entries().size(); }
    bool empty() const { return size() == 0; }

private:
    mutable std::mutex mutex_;
    Entries entries_;
};

// One PortAudio instance, from Pa_Initialize to Pa_Terminate. PortAudio counts its
// initialisations, so sessions nest and overlap across threads; a process-wide lock
// keeps the two calls (which PortAudio does not guard itself) from running at once.
// Throws AudioError when PortAudio cannot start.
class PortAudioSession {
public:
    PortAudioSession();
    ~PortAudioSession();
    PortAudioSession(const PortAudioSession&) = delete;
    PortAudioSession& operator=(const PortAudioSession&) = delete;

    // PortAudio keeps one unguarded list of open streams for the whole process:
    // hold this lock around Pa_OpenStream and Pa_CloseStream when other threads may
    // use PortAudio too. It is the lock the sessions take; it may be taken again by
    // the thread holding it.
    static std::unique_lock<std::recursive_mutex> lock_api();
};

DeviceMap get_audio_devices();  // devices with output channels
DeviceMap get_input_devices();  // devices with input channels

// Every field of PortAudio's PaDeviceInfo.
struct DeviceInfo {
    int structVersion = 0;
    std::string name;
    int hostApi = 0;
    int maxInputChannels = 0;
    int maxOutputChannels = 0;
    double defaultLowInputLatency = 0;
    double defaultLowOutputLatency = 0;
    double defaultHighInputLatency = 0;
    double defaultHighOutputLatency = 0;
    double defaultSampleRate = 0;

    // One line with every field and its value:
    // {'structVersion': 2, 'name': 'Mic', 'hostApi': 0, ..., 'defaultSampleRate': 44100.0}
    std::string describe() const;
};

// Opens its own PortAudio session. Throws AudioError for an absent index, an index
// out of range and any PortAudio failure.
DeviceInfo get_device_info(std::optional<int> index);

// Converts audio held in memory to another rate; channel count and sample width stay
// (1, 2 or 3 bytes; AudioError for others, and for rates more than 64 times apart).
// Single-threaded.
WavData resample(const WavData& source, int target_sample_rate);

// Writes "resampled_" + the source's file name beside the source, converted to the
// target rate, replacing any file of that name, and returns the copy's path.
// Failures (unreadable source, unsupported format, write failure) are thrown.
std::string resample_audio(const std::string& file_path, int target_sample_rate);

// Converts audio to another rate piece by piece as it arrives (libsoxr's streams);
// channel count and sample width (1, 2 or 3 bytes) stay. Single-threaded.
class StreamResampler {
public:
    StreamResampler(int channels, int sample_width, int from_rate, int to_rate);
    ~StreamResampler();
    StreamResampler(const StreamResampler&) = delete;
    StreamResampler& operator=(const StreamResampler&) = delete;
    // Takes whole frames and returns the converted frames ready so far.
    std::string process(const std::string& frames);
    // The input has ended: returns the rest.
    std::string flush();

private:
    std::string run(const float* in, size_t frames);
    int channels_, sample_width_;
    double ratio_;
    void* soxr_;
};

// The converted copy of `source` for a rate: "resampled_" + its file name beside it
// for the first rate of a playback, "resampled_<rate>_" + its name for any other.
std::string resampled_copy_path(const std::string& source, int rate, bool first_rate);

// Optional observers of a playback, for timing.
struct PlaybackHooks {
    // Called once, on the playing thread, right after the first chunk of every stream
    // has been written (and not at all when no stream could be opened).
    std::function<void()> first_chunks_written;
};

// Plays file_paths[i] on device_indices[i] at once, for as many pairs as the shorter
// list holds, each stream at its device's default rate (converting the file where the
// rates differ), and returns when every stream has played out. Prints "Sample Rate: {rate}"
// for each pair that gets that far. Failures are reported through `boxes`; none is thrown.
void play_audio_multiplexed(const std::vector<std::string>& file_paths,
                            const std::vector<std::optional<int>>& device_indices, Dialogs& boxes = dialogs(),
                            const PlaybackHooks& hooks = {});

// Plays a resource (such as "assets/pop.wav", resolved with resource_path) on the
// system's default output device and returns once it has been heard to its end.
// Shows no box: a missing file, no default output device or any PortAudio failure is thrown.
void play_sound(const std::string& sound_file);

}  // namespace vox
