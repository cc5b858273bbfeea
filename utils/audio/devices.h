// The bottom of the audio layers: PortAudio's devices as the program sees them. The
// error type of audio, the device maps, one PortAudio instance (a session), the
// information PortAudio has about a device, and PortAudio's sample formats and error texts.
#pragma once

#include <portaudio.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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
// When the last session ends, its instance is kept running, so that the next use of
// devices already found (a cue, a replay, the streams of speech) does not wait for
// PortAudio to start and probe every device again. PortAudio lists devices only when it
// starts: a session that lists or looks up devices asks for `Relist`, which ends a kept
// instance first when the devices may have changed since it started (see
// device_set.h; unless another session is live, whose devices must keep their
// numbers), so that it sees the devices there are now.
// Throws AudioError when PortAudio cannot start.
class PortAudioSession {
public:
    enum Listing { UseFound, Relist };
    explicit PortAudioSession(Listing listing = UseFound);
    ~PortAudioSession();
    PortAudioSession(const PortAudioSession&) = delete;
    PortAudioSession& operator=(const PortAudioSession&) = delete;

    // Whether this session took over an instance kept from before, whose devices are
    // as they were when it started.
    bool kept() const { return kept_; }

    // Ends the instance kept from the last session, if no session is live, giving back
    // what PortAudio and the ALSA plugins it loaded hold (several megabytes).
    static void end_kept_instance();

    // PortAudio keeps one unguarded list of open streams for the whole process:
    // hold this lock around Pa_OpenStream and Pa_CloseStream when other threads may
    // use PortAudio too. It is the lock the sessions take; it may be taken again by
    // the thread holding it.
    static std::unique_lock<std::recursive_mutex> lock_api();

private:
    bool kept_ = false;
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

// PortAudio's format for samples of this many bytes; AudioError for a width no
// stream can carry.
PaSampleFormat sample_format(int sample_width);

// Text for a PortAudio error, with the host's own text where it has one.
std::string pa_error_text(PaError err);

}  // namespace vox
