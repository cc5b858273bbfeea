// What the program plays: files on several devices, cues, and speech while it arrives.
#include "audio/playback.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <system_error>
#include <utility>

#include "audio/level.h"
#include "common/platform.h"

namespace fs = std::filesystem;

namespace vox {

namespace {

// The conversions of one playback call. The first rate a source is converted to
// gets the usual copy "resampled_<name>"; should another device of the same call
// need another rate, its copy is "resampled_<rate>_<name>", so that no copy is
// replaced while its audio is still wanted. A conversion is done once per source
// and rate and shared by every stream that needs it.
class Conversions {
public:
    std::shared_ptr<const FrameBuffer> get(const std::string& path, const WavData& source, int rate) {
        std::error_code ec;
        std::string key = fs::absolute(path, ec).lexically_normal().string();
        if (ec) key = path;
        if (auto done = done_.find({key, rate}); done != done_.end()) return done->second;
        const auto first = first_rate_.try_emplace(key, rate).first;
        WavData converted = resample(source, rate);
        // The copy on disk is a by-product: the streams play the converted audio held
        // here, so a disk that cannot take the copy (full, read-only) does not stop them.
        try {
            write_wav(resampled_copy_path(path, rate, first->second == rate), converted.channels, converted.sample_rate,
                      converted.sample_width, converted.data);
        } catch (const std::exception& e) {
            std::cerr << "Could not keep the converted copy of " << path << ": " << e.what() << std::endl;
        }
        auto audio = std::make_shared<const FrameBuffer>(converted.frame_size(), std::move(converted.data));
        done_.emplace(std::make_pair(key, rate), audio);
        return audio;
    }

private:
    std::map<std::string, int> first_rate_;
    std::map<std::pair<std::string, int>, std::shared_ptr<const FrameBuffer>> done_;
};

}  // namespace

void play_audio_multiplexed(const std::vector<std::string>& file_paths,
                            const std::vector<std::optional<int>>& device_indices, Dialogs& boxes,
                            const PlaybackHooks& hooks, const StopSignal* stop, const std::vector<double>& levels) {
    HeldDialogs held(boxes);
    std::optional<std::string> failure;
    try {
        PortAudioSession session;
        std::vector<StreamFeed> feeds;  // released before the session ends
        Conversions conversions;
        const size_t pairs = std::min(file_paths.size(), device_indices.size());
        for (size_t i = 0; i < pairs; ++i) {
            const std::string& path = file_paths[i];
            const std::optional<int> index = device_indices[i];

            std::error_code ec;
            if (!fs::exists(path, ec)) {
                held.error("File Not Found", "Could not find audio file: " + path);
                continue;
            }
            WavData wav;
            try {
                wav = read_wav(path);
            } catch (const WavFormatError& e) {
                held.error("Wave Error", "Error reading audio file: " + path + ". Error: " + e.what());
                continue;
            }

            auto feed = open_device_feed(
                index, wav.channels, wav.sample_width,
                [&](int rate) {
                    return rate == wav.sample_rate
                               ? std::make_shared<const FrameBuffer>(wav.frame_size(), std::move(wav.data))
                               : conversions.get(path, wav, rate);
                },
                held);
            if (!feed) continue;
            feed->stream->set_level(level_at(levels, i));
            feeds.push_back(std::move(*feed));
        }
        play_feeds(std::move(feeds), hooks.first_chunks_written, stop);
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    // Streams and PortAudio are released by now: the boxes hold nothing open.
    if (failure) held.error("Playback Error", "Error during multiplexed playback: " + *failure);
    held.show();
}

void play_sound(const std::string& sound_file) {
    const std::string path = resource_path(sound_file);
    std::error_code ec;
    if (!fs::exists(path, ec)) throw AudioError("sound file not found: " + path);
    WavData audio = read_wav(path);
    sample_format(audio.sample_width);  // refuse what cannot be played before touching the device

    PortAudioSession session;
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) throw AudioError("no default output device");
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info) throw AudioError("no default output device");

    const double latency = output_latency(info->defaultHighOutputLatency);
    PaError err = paNoError;
    auto stream = OutputStream::open({device}, {audio.channels, audio.sample_width, audio.sample_rate}, latency, err);
    const int device_rate = static_cast<int>(info->defaultSampleRate);
    if (err == paInvalidSampleRate && device_rate > 0 && device_rate != audio.sample_rate) {
        // A device that cannot play the file's rate gets it converted to its own.
        audio = resample(audio, device_rate);
        stream = OutputStream::open({device}, {audio.channels, audio.sample_width, device_rate}, latency, err);
    }
    if (!stream) throw AudioError(pa_error_text(err));
    std::vector<StreamFeed> feeds;
    feeds.push_back(
        {std::move(stream), std::make_shared<const FrameBuffer>(audio.frame_size(), std::move(audio.data))});
    play_feeds(std::move(feeds));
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

StreamedPlayback::StreamedPlayback(std::vector<std::optional<int>> device_indices, Dialogs& boxes, PlaybackHooks hooks,
                                   const StopSignal* stop, std::vector<double> levels)
    : indices_(std::move(device_indices)),
      levels_(std::move(levels)),
      boxes_(boxes),
      hooks_(std::move(hooks)),
      stop_(stop) {}

StreamedPlayback::~StreamedPlayback() { wait(); }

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

void StreamedPlayback::feed_whole(const std::string& bytes) {
    // The first piece is converted and playing before the rest is converted behind it.
    constexpr size_t kFirstPiece = 32768;  // 0.7 s of the service's speech
    whole_ = true;
    feed(bytes.substr(0, kFirstPiece));
    if (bytes.size() > kFirstPiece) feed(bytes.substr(kFirstPiece));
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
    for (size_t i = 0; i < indices_.size(); ++i) {
        const std::optional<int> index = indices_[i];
        std::unique_ptr<Rate> fresh;  // kept once its stream is open
        auto feed = open_device_feed(
            index, format.channels, format.sample_width,
            [&](int rate) -> std::shared_ptr<const FrameBuffer> {
                const auto at_rate =
                    std::find_if(rates_.begin(), rates_.end(), [&](const auto& r) { return r->rate == rate; });
                if (at_rate != rates_.end()) return (*at_rate)->audio;
                auto added = std::make_unique<Rate>();
                added->rate = rate;
                if (rate != format.sample_rate)
                    added->resampler = std::make_unique<StreamResampler>(format.channels, format.sample_width,
                                                                         format.sample_rate, rate);
                added->audio = std::make_shared<FrameBuffer>(format.frame_size(), std::string(), false);
                fresh = std::move(added);
                return fresh->audio;
            },
            boxes_);
        if (!feed) continue;
        feed->stream->set_level(level_at(levels_, i));
        feeds_.push_back(std::move(*feed));
        if (fresh) rates_.push_back(std::move(fresh));
    }
}

void StreamedPlayback::start_if_ready(bool complete) {
    if (started_ || feeds_.empty()) return;
    if (!complete && !whole_) {
        // Start as soon as the answer is seen to arrive at least as fast as it plays;
        // else once a lead is buffered.
        const auto& audio = *rates_.front();
        const size_t frames = audio.audio->frames();
        const double received = static_cast<double>(frames) / audio.rate;
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - first_bytes_).count();
        const double since_first = static_cast<double>(frames - *first_frames_) / audio.rate;
        const bool keeps_up = waited >= kPaceWindow && since_first >= waited;
        if (!keeps_up && received < kSlowArrivalLead) return;
    }
    started_ = true;
    player_ = std::thread([this] {
        try {
            play_feeds(std::move(feeds_), hooks_.first_chunks_written, stop_);
        } catch (const std::exception& e) {
            failure_ = e.what();
        }
    });
}

void StreamedPlayback::wait() {
    for (auto& r : rates_) r->audio->complete();  // no more will come: what has arrived plays out
    start_if_ready(true);                         // also when it broke off before playback started
    if (player_.joinable()) player_.join();
    feeds_.clear();  // streams that never started playing
    session_.reset();
    if (failure_) {
        boxes_.error("Playback Error", "Error during multiplexed playback: " + *failure_);
        failure_.reset();
    }
    boxes_.show();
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
