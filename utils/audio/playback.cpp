// What the program plays: files on several devices, cues, and speech while it arrives.
#include "audio/playback.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>

#include "audio/level.h"
#include "common/platform.h"

namespace fs = std::filesystem;

namespace vox {

namespace {

// Frames converted and handed to the converted audio at a time: a stream's first
// chunk is there long before the whole file is converted.
constexpr size_t kConversionPieceFrames = 4096;

// The conversions of one playback call. The first rate a source is converted to
// gets the usual copy "resampled_<name>"; should another device of the same call
// need another rate, its copy is "resampled_<rate>_<name>", so that no copy is
// replaced while its audio is still wanted. A conversion is done once per source
// and rate, on a thread of its own, and shared by every stream that needs it: the
// streams play the converted audio as it is made, and the copy is written once the
// conversion is done, while they play.
class Conversions {
public:
    ~Conversions() { join(); }

    // Throws AudioError for a conversion that cannot be done.
    std::shared_ptr<const FrameBuffer> get(const std::string& path, const WavData& source, int rate) {
        std::error_code ec;
        std::string key = fs::absolute(path, ec).lexically_normal().string();
        if (ec) key = path;
        if (auto done = done_.find({key, rate}); done != done_.end()) return done->second;
        auto converter =
            std::make_unique<StreamResampler>(source.channels, source.sample_width, source.sample_rate, rate);
        const auto first = first_rate_.try_emplace(key, rate).first;
        auto audio = std::make_shared<FrameBuffer>(source.frame_size(), std::string(), false);
        workers_.emplace_back([this, audio, converter = std::move(converter), source, path,
                               copy = resampled_copy_path(path, rate, first->second == rate), rate] {
            try {
                const size_t piece = kConversionPieceFrames * source.frame_size();
                for (size_t at = 0; at < source.data.size(); at += piece)
                    audio->append(converter->process(source.data.substr(at, piece)));
                audio->append(converter->flush());
            } catch (const std::exception& e) {
                std::lock_guard lock(failure_mutex_);
                if (!failure_) failure_ = e.what();
            }
            audio->complete();
            // The copy on disk is a by-product: a disk that cannot take it (full,
            // read-only) does not stop the streams.
            try {
                write_wav(copy, source.channels, rate, source.sample_width, audio->bytes());
            } catch (const std::exception& e) {
                std::cerr << "Could not keep the converted copy of " << path << ": " << e.what() << std::endl;
            }
        });
        done_.emplace(std::make_pair(key, rate), audio);
        return audio;
    }

    // Returns once every conversion is done and its copy written; throws AudioError
    // should a conversion have failed on the way.
    void wait() {
        join();
        if (failure_) throw AudioError(*std::exchange(failure_, std::nullopt));
    }

private:
    void join() {
        for (auto& w : workers_)
            if (w.joinable()) w.join();
    }

    std::map<std::string, int> first_rate_;
    std::map<std::pair<std::string, int>, std::shared_ptr<const FrameBuffer>> done_;
    std::vector<std::thread> workers_;
    std::mutex failure_mutex_;
    std::optional<std::string> failure_;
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
        play_feeds(std::move(feeds), hooks, stop);
        conversions.wait();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    // Streams and PortAudio are released by now: the boxes hold nothing open.
    if (failure) held.error("Playback Error", "Error during multiplexed playback: " + *failure);
    held.show();
}

namespace {

// A cue's audio, read once and kept while its file stays as it was.
std::shared_ptr<const WavData> cue_audio(const std::string& path) {
    struct Kept {
        fs::file_time_type written;
        std::uintmax_t size;
        std::shared_ptr<const WavData> audio;
    };
    static std::mutex mutex;
    static std::map<std::string, Kept> kept;
    std::error_code ec;
    const fs::file_time_type written = fs::last_write_time(path, ec);
    const std::uintmax_t size = fs::file_size(path, ec);
    std::lock_guard lock(mutex);
    if (auto known = kept.find(path);
        !ec && known != kept.end() && known->second.written == written && known->second.size == size)
        return known->second.audio;
    auto audio = std::make_shared<const WavData>(read_wav(path));
    if (!ec) kept[path] = {written, size, audio};
    return audio;
}

// The cue's stream on the default output device, at the cue's rate or, where the device
// refuses that, converted to the device's own. Null with `why` set when there is no
// default device or PortAudio refuses the stream.
std::optional<StreamFeed> open_cue(const WavData& cue, std::string& why) {
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
    if (!info) {
        why = "no default output device";
        return std::nullopt;
    }
    const double latency = output_latency(info->defaultHighOutputLatency);
    PaError err = paNoError;
    auto stream = OutputStream::open({device}, {cue.channels, cue.sample_width, cue.sample_rate}, latency, err);
    if (stream) return StreamFeed{std::move(stream), std::make_shared<const FrameBuffer>(cue.frame_size(), cue.data)};
    const int device_rate = static_cast<int>(info->defaultSampleRate);
    if (err == paInvalidSampleRate && device_rate > 0 && device_rate != cue.sample_rate) {
        WavData converted = resample(cue, device_rate);
        stream = OutputStream::open({device}, {cue.channels, cue.sample_width, device_rate}, latency, err);
        if (stream)
            return StreamFeed{std::move(stream),
                              std::make_shared<const FrameBuffer>(cue.frame_size(), std::move(converted.data))};
    }
    why = pa_error_text(err);
    return std::nullopt;
}

}  // namespace

void play_sound(const std::string& sound_file, const PlaybackHooks& hooks) {
    const std::string path = resource_path(sound_file);
    std::error_code ec;
    if (!fs::exists(path, ec)) throw AudioError("sound file not found: " + path);
    const std::shared_ptr<const WavData> cue = cue_audio(path);
    sample_format(cue->sample_width);  // refuse what cannot be played before touching the device

    // ALSA's default device is "default", a name ALSA resolves when a stream opens: a
    // kept instance finds the default device as it is now. Elsewhere PortAudio fixes
    // the default device when it starts, so a cue has it start afresh.
#if defined(__linux__)
    auto session = std::make_unique<PortAudioSession>(PortAudioSession::UseFound);
#else
    auto session = std::make_unique<PortAudioSession>(PortAudioSession::Relist);
#endif
    std::string why;
    std::optional<StreamFeed> feed = open_cue(*cue, why);
    if (!feed && session->kept()) {
        // The kept instance may predate the device now chosen as the default: ask anew.
        session.reset();
        session = std::make_unique<PortAudioSession>(PortAudioSession::Relist);
        feed = open_cue(*cue, why);
    }
    if (!feed) throw AudioError(why);
    std::vector<StreamFeed> feeds;
    feeds.push_back(std::move(*feed));
    play_feeds(std::move(feeds), hooks);
}

// ---------------------------------------------------------------- playing while the audio arrives

namespace {

// When the answer arrives slower than it plays, this much audio is buffered before
// playback starts (an answer of a few seconds then plays through without a pause).
constexpr double kSlowArrivalLead = 1.5;
// How long the answer is watched before its pace is judged: the audio of its first
// piece says nothing of it, since it comes at once however slow the rest is.
constexpr double kPaceWindow = 0.03;
// An answer expected at this pace or faster starts with its first audio: the margin
// covers a service somewhat slower than the last time without the sound running dry.
constexpr double kTrustedPace = 1.5;

}  // namespace

// The audio at one rate: the answer's own, or converted on the stream for devices at another.
struct StreamedPlayback::Rate {
    int rate = 0;
    std::unique_ptr<StreamResampler> resampler;  // null for the answer's own rate
    std::shared_ptr<FrameBuffer> audio;
};

// The streams opened for an answer of one format, with what their opening reported:
// the lines and boxes are passed on only once the answer is seen to be in that format.
struct StreamedPlayback::Streams {
    explicit Streams(Dialogs& boxes) : boxes(boxes) {}
    StreamFormat source;
    std::unique_ptr<PortAudioSession> session;  // declared before the streams: ends after them
    std::vector<std::unique_ptr<Rate>> rates;   // the answer's own rate first
    std::vector<StreamFeed> feeds;
    std::optional<std::string> failure;
    HeldDialogs boxes;
    std::ostringstream lines;
};

StreamedPlayback::StreamedPlayback(std::vector<std::optional<int>> device_indices, Dialogs& boxes, PlaybackHooks hooks,
                                   const StopSignal* stop, std::vector<double> levels)
    : indices_(std::move(device_indices)),
      levels_(std::move(levels)),
      boxes_(boxes),
      hooks_(std::move(hooks)),
      stop_(stop) {
    opener_ = std::thread([this] {
        // Registered before the lock is taken: a raise takes the signal's lock first.
        StopSignal::Watch wake_on_stop;
        if (stop_)
            wake_on_stop = stop_->watch([this] {
                { std::lock_guard lock(handover_mutex_); }
                handover_changed_.notify_all();
            });
        std::unique_ptr<Streams> streams;
        if (!stop_ || !stop_->raised()) streams = open_streams(kServiceSpeechFormat);
        std::unique_lock lock(handover_mutex_);
        handover_changed_.wait(lock, [this] { return handover_ != Handover::Pending || (stop_ && stop_->raised()); });
        if (handover_ == Handover::Wanted) opened_early_ = std::move(streams);
        lock.unlock();
    });  // streams not handed over close here
}

StreamedPlayback::~StreamedPlayback() { wait(); }

void StreamedPlayback::feed(const std::string& bytes) {
    // The answer's pace is taken from its first bytes on: the network goes on
    // delivering while the streams open, and what came meanwhile arrives at once.
    const auto now = std::chrono::steady_clock::now();
    if (bytes_.empty()) first_bytes_ = now;
    bytes_ += bytes;
    const bool had_format = reader_.has_format();
    const std::string frames = reader_.feed(bytes);
    if (!reader_.has_format()) return;
    if (!had_format) take_streams();
    if (frames.empty()) return;
    auto& rates = streams_->rates;
    for (auto& r : rates) r->audio->append(r->resampler ? r->resampler->process(frames) : frames);
    if (!first_frames_ && !rates.empty()) first_frames_ = rates.front()->audio->frames();
    const size_t arrived = frames.size() / reader_.format().frame_size();
    if (arrived_frames_ == 0) {
        first_piece_frames_ = arrived;
        first_audio_ = now;
    }
    arrived_frames_ += arrived;
    last_audio_ = now;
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
    for (auto& r : streams_->rates) {
        if (r->resampler) r->audio->append(r->resampler->flush());
        r->audio->complete();
    }
    start_if_ready(true);
    if (hooks_.length_known && !streams_->rates.empty()) {
        const Rate& any = *streams_->rates.front();
        hooks_.length_known(static_cast<double>(any.audio->frames()) / any.rate);
    }
}

std::optional<double> StreamedPlayback::arrival_pace() const {
    const double took = std::chrono::duration<double>(last_audio_ - first_audio_).count();
    if (whole_ || arrived_frames_ <= first_piece_frames_ || took <= 0) return std::nullopt;
    return static_cast<double>(arrived_frames_ - first_piece_frames_) / reader_.format().sample_rate / took;
}

std::unique_ptr<StreamedPlayback::Streams> StreamedPlayback::open_streams(const StreamFormat& source) {
    auto streams = std::make_unique<Streams>(boxes_);
    streams->source = source;
    try {
        streams->session = std::make_unique<PortAudioSession>();
    } catch (const std::exception& e) {
        streams->failure = e.what();
        return streams;
    }
    auto& rates = streams->rates;
    for (size_t i = 0; i < indices_.size(); ++i) {
        const std::optional<int> index = indices_[i];
        std::unique_ptr<Rate> fresh;  // kept once its stream is open
        auto feed = open_device_feed(
            index, source.channels, source.sample_width,
            [&](int rate) -> std::shared_ptr<const FrameBuffer> {
                const auto at_rate =
                    std::find_if(rates.begin(), rates.end(), [&](const auto& r) { return r->rate == rate; });
                if (at_rate != rates.end()) return (*at_rate)->audio;
                auto added = std::make_unique<Rate>();
                added->rate = rate;
                if (rate != source.rate)
                    added->resampler =
                        std::make_unique<StreamResampler>(source.channels, source.sample_width, source.rate, rate);
                added->audio = std::make_shared<FrameBuffer>(source.frame_size(), std::string(), false);
                fresh = std::move(added);
                return fresh->audio;
            },
            streams->boxes, streams->lines);
        if (!feed) continue;
        feed->stream->set_level(level_at(levels_, i));
        streams->feeds.push_back(std::move(*feed));
        if (fresh) rates.push_back(std::move(fresh));
    }
    return streams;
}

void StreamedPlayback::hand_over(bool wanted) {
    if (!opener_.joinable()) return;
    {
        std::lock_guard lock(handover_mutex_);
        handover_ = wanted ? Handover::Wanted : Handover::Unwanted;
    }
    handover_changed_.notify_all();
    opener_.join();
}

void StreamedPlayback::take_streams() {
    hand_over(true);
    const WavData& format = reader_.format();
    const StreamFormat source{format.channels, format.sample_width, format.sample_rate};
    streams_ = std::move(opened_early_);
    if (!streams_ && stop_ && stop_->raised()) {
        streams_ = std::make_unique<Streams>(boxes_);  // nothing is opened once stopped
    } else if (!streams_ || streams_->source.channels != source.channels ||
               streams_->source.sample_width != source.sample_width || streams_->source.rate != source.rate) {
        streams_.reset();  // closed before they are opened again
        streams_ = open_streams(source);
    }
    std::cout << streams_->lines.str() << std::flush;
    streams_->boxes.show();
    if (streams_->failure) failure_ = std::move(streams_->failure);
}

void StreamedPlayback::start_if_ready(bool complete) {
    if (started_ || !streams_ || streams_->feeds.empty()) return;
    const bool trusted = expected_pace_ && *expected_pace_ >= kTrustedPace;
    if (!complete && !whole_ && !trusted) {
        // Start as soon as the answer is seen to arrive at least as fast as it plays;
        // else once a lead is buffered.
        const auto& audio = *streams_->rates.front();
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
            PlaybackHooks hooks = hooks_;
            hooks.first_chunks_written = [this] {
                tell_sound(Sound::Heard);
                if (hooks_.first_chunks_written) hooks_.first_chunks_written();
            };
            play_feeds(std::move(streams_->feeds), hooks, stop_);
        } catch (const std::exception& e) {
            failure_ = e.what();
        }
        tell_sound(Sound::Ended);
    });
}

void StreamedPlayback::tell_sound(Sound sound) {
    {
        std::lock_guard lock(sound_mutex_);
        if (sound_ != Sound::Awaited) return;
        sound_ = sound;
    }
    sound_changed_.notify_all();
}

bool StreamedPlayback::wait_until_heard() {
    if (!started_) return false;
    std::unique_lock lock(sound_mutex_);
    sound_changed_.wait(lock, [this] { return sound_ != Sound::Awaited; });
    return sound_ == Sound::Heard;
}

void StreamedPlayback::wait() {
    hand_over(false);  // the answer never came: its streams close unused
    if (streams_) {
        for (auto& r : streams_->rates) r->audio->complete();  // no more will come: what has arrived plays out
        start_if_ready(true);                                  // also when it broke off before playback started
    }
    if (player_.joinable()) player_.join();
    streams_.reset();  // streams that never started playing, then PortAudio
    if (failure_) {
        boxes_.error("Playback Error", "Error during multiplexed playback: " + *failure_);
        failure_.reset();
    }
    boxes_.show();
}

void StreamedPlayback::write_conversions(const std::string& source) const {
    if (!streams_) return;
    bool first = true;
    for (const auto& r : streams_->rates) {
        if (!r->resampler) continue;
        const WavData& format = reader_.format();
        write_wav(resampled_copy_path(source, r->rate, first), format.channels, r->rate, format.sample_width,
                  r->audio->bytes());
        first = false;
    }
}

}  // namespace vox
