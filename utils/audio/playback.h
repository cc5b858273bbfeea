// The top of the audio layers: what the program plays. WAV files on several output
// devices at once (play_audio_multiplexed), a cue on the default device (play_sound),
// and speech played while its answer is still arriving (StreamedPlayback).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/devices.h"
#include "audio/output_stream.h"
#include "audio/resample.h"
#include "audio/wav.h"
#include "common/dialogs.h"
#include "common/stop_signal.h"

namespace vox {

// Plays file_paths[i] on device_indices[i] at once, for as many pairs as the shorter
// list holds, each stream at its device's default rate (converting the file where the
// rates differ), and returns when every stream has played out, or at once when `stop`
// (if given) is raised. Prints "Sample Rate: {rate}" for each pair that gets that far.
// levels[i] is device i's output level (apply_level; 1 for a device the list does not
// reach). Failures are reported through `boxes` once every stream is closed; none is thrown.
void play_audio_multiplexed(const std::vector<std::string>& file_paths,
                            const std::vector<std::optional<int>>& device_indices, Dialogs& boxes = dialogs(),
                            const PlaybackHooks& hooks = {}, const StopSignal* stop = nullptr,
                            const std::vector<double>& levels = {});

// Plays a resource (such as "assets/pop.wav", resolved with resource_path) on the
// system's default output device and returns once it has been heard to its end. A cue
// is read once and kept (read again should its file change), and on Linux it is played
// on the PortAudio instance kept from the last use of the devices, where there is one.
// Shows no box: a missing file, no default output device or any PortAudio failure is thrown.
void play_sound(const std::string& sound_file, const PlaybackHooks& hooks = {});

// The format the speech service answers in; StreamedPlayback opens its streams for it
// before the answer arrives.
inline constexpr StreamFormat kServiceSpeechFormat{1, 2, 24000};

// Plays a WAV answer on output devices while it is still arriving. The devices'
// streams are opened as soon as the playback is made, for an answer in
// kServiceSpeechFormat, while the request is under way; once the header is in, they
// are taken as they are (printing "Sample Rate: {rate}", reporting "Stream Creation
// Error" as play_audio_multiplexed does), or, for an answer in another format, closed
// and opened again for it. Conversion for a device at another rate is done on the
// stream, and playback starts with the first audio when the answer is expected to
// arrive well ahead of the sound (expect_pace), else as soon as it is seen to arrive at
// least as fast as it plays, or, when it arrives slower, once a lead is buffered that
// keeps it from running dry. Every device gets one thread, as in play_audio_multiplexed, and each its
// level as there. A raised `stop` (if given) silences every device at once, and closes
// the streams at once while the answer is awaited. An answer that never brings a header plays nothing and
// reports nothing of the streams opened for it. Boxes wait until wait() has closed
// every stream.
class StreamedPlayback {
public:
    StreamedPlayback(std::vector<std::optional<int>> device_indices, Dialogs& boxes, PlaybackHooks hooks = {},
                     const StopSignal* stop = nullptr, std::vector<double> levels = {});
    ~StreamedPlayback();  // wait()s
    StreamedPlayback(const StreamedPlayback&) = delete;
    StreamedPlayback& operator=(const StreamedPlayback&) = delete;

    // The answer's next bytes. Throws WavFormatError when they cannot be a WAV file.
    void feed(const std::string& bytes);
    // The whole answer at once (one that was kept): playback starts with its first
    // audio, and the rest is taken in while that plays. complete() follows as after feed().
    void feed_whole(const std::string& bytes);
    // The pace the answer is expected to arrive at, in times real time: that of the
    // previous answer from the same service. Given before the first bytes, a pace well
    // above real time starts playback with the first audio, without watching for it.
    void expect_pace(double pace) { expected_pace_ = pace; }
    // The whole answer has arrived. Throws WavFormatError when it held no WAV header.
    void complete();
    // After complete(): the pace the answer arrived at, in times real time, from its
    // first piece of audio to its last; none for a kept answer or one of a single piece.
    std::optional<double> arrival_pace() const;
    // After complete(): true once the first chunk of every stream has been written,
    // false when the playback ended before that (stopped, failed, no stream opened).
    bool wait_until_heard();
    // Returns once every device has played out what it was given (after complete(),
    // the whole answer) or was stopped, and every stream is closed; then shows the
    // boxes of the playback, a failure of it as "Playback Error".
    void wait();

    // Everything fed so far, exactly as it arrived.
    const std::string& bytes() const { return bytes_; }
    // After complete(): writes the audio converted for devices at other rates beside
    // `source` (the answer's file), named as play_audio_multiplexed names its copies.
    void write_conversions(const std::string& source) const;

private:
    struct Rate;
    struct Streams;
    std::unique_ptr<Streams> open_streams(const StreamFormat& source);
    void hand_over(bool wanted);  // ends opener_
    void take_streams();
    void start_if_ready(bool complete);

    std::vector<std::optional<int>> indices_;
    std::vector<double> levels_;
    HeldDialogs boxes_;
    PlaybackHooks hooks_;
    const StopSignal* stop_;
    std::string bytes_;
    WavStreamReader reader_;
    // The streams opened for kServiceSpeechFormat before the answer: opener_ opens
    // them and holds them until the header asks for them (they are then handed over in
    // opened_early_), or closes them at once on a stop, or when wait() comes first.
    enum class Handover { Pending, Wanted, Unwanted };
    std::thread opener_;
    std::mutex handover_mutex_;
    std::condition_variable handover_changed_;
    Handover handover_ = Handover::Pending;
    std::unique_ptr<Streams> opened_early_;
    std::unique_ptr<Streams> streams_;  // those that play
    std::thread player_;
    std::optional<std::string> failure_;
    std::chrono::steady_clock::time_point first_bytes_{};
    std::optional<size_t> first_frames_;  // the frames the first piece of audio brought
    // The answer's own frames: all so far, and those of its first piece of audio; when
    // that piece came and when the last one did.
    size_t arrived_frames_ = 0;
    size_t first_piece_frames_ = 0;
    std::chrono::steady_clock::time_point first_audio_{}, last_audio_{};
    std::optional<double> expected_pace_;
    bool started_ = false;
    enum class Sound { Awaited, Heard, Ended };  // what the player has done so far
    std::mutex sound_mutex_;
    std::condition_variable sound_changed_;
    Sound sound_ = Sound::Awaited;
    void tell_sound(Sound sound);
    bool whole_ = false;  // the answer is all there: nothing is awaited before playback starts
};

}  // namespace vox
