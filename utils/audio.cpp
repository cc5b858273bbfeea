/*
 * Lists PortAudio's devices, converts WAV audio between sample rates with libsoxr and plays files
 * through output streams. A playback reads the file, looks up the device, converts the samples
 * when the device needs another rate, wraps them in a FrameBuffer, opens an OutputStream and hands
 * the feeds to play_feeds. Conversion goes from sample bytes to floats, through soxr and back to
 * bytes of the same width. A PortAudioSession must be alive before other PortAudio calls are made
 * and must outlast the streams opened under it. Starting and ending sessions share one
 * process-wide lock.
 */
#include "audio.h"

#include <portaudio.h>
#include <soxr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <system_error>

#include "platform.h"
#include "playback.h"
#include "stream_device.h"

namespace fs = std::filesystem;

namespace vox {

// ---------------------------------------------------------------- device map

DeviceMap& DeviceMap::operator=(const DeviceMap& other) {
    // The other map is copied under its own lock, and that lock is released before this one is
    // taken. Holding both at once could deadlock two threads that assign a = b and b = a at the
    // same moment.
    if (this != &other) {
        Entries copy = other.entries();
        std::lock_guard lock(mutex_);
        entries_ = std::move(copy);
    }
    return *this;
}

// The copy is made before the lock is released, so the caller can walk it while another thread
// changes the map.
DeviceMap::Entries DeviceMap::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

// Names are unique in the map, so at most one entry goes; an unknown name changes nothing.
void DeviceMap::remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& entry) { return entry.first == name; });
}

void DeviceMap::add(const std::string& name, int index) {
    std::lock_guard lock(mutex_);
    // A known name keeps its place and takes the new index: adding A=0, B=1, A=2 leaves A=2, B=1
    // in that order.
    for (auto& entry : entries_) {
        if (entry.first == name) {
            entry.second = index;
            return;
        }
    }
    entries_.emplace_back(name, index);
}

// A linear search by exact name; an unknown name gives nullopt, which keeps it apart from index 0.
std::optional<int> DeviceMap::find(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_)
        if (entry.first == name) return entry.second;
    return std::nullopt;
}

std::vector<std::string> DeviceMap::names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) out.push_back(entry.first);
    return out;
}

// ---------------------------------------------------------------- PortAudio

namespace {

// Recursive, so that a thread holding it through lock_api() can still start or end a session.
std::recursive_mutex g_portaudio_mutex;

DeviceMap collect_devices(bool outputs) {
    // The session has to span the whole loop: the PaDeviceInfo records belong to PortAudio and go
    // with Pa_Terminate. The map copies the names, so it outlives the session.
    PortAudioSession session;
    DeviceMap map;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    // PortAudio returns a negative count as an error code.
    if (count < 0) throw AudioError(pa_error_text(count));
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info) continue;
        // Indices rise through the loop, so when two devices share a name the later index is the
        // one add() leaves in the map.
        if ((outputs ? info->maxOutputChannels : info->maxInputChannels) > 0) map.add(info->name ? info->name : "", i);
    }
    return map;
}

std::string repr(double value) {
    char buf[64];
    // Without a format argument to_chars writes the shortest text that reads back as the same
    // double, such as 0.02.
    auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value);
    std::string text(buf, ec == std::errc() ? end : buf);
    // The search for 'e' leaves exponents such as 1e+22 alone, and 'n' does the same for inf and
    // nan, to which ".0" must not be added.
    if (text.find_first_of(".en") == std::string::npos) text += ".0";  // 44100 -> 44100.0, as a real number
    return text;
}

std::string repr(const std::string& text) {
    // Single quotes are the rule; double quotes are used when the text holds a single quote and no
    // double one. Bob's mic becomes "Bob's mic" without escapes, while a text with both kinds
    // stays in single quotes with its own single quotes escaped.
    const char quote = (text.find('\'') != std::string::npos && text.find('"') == std::string::npos) ? '"' : '\'';
    std::string out(1, quote);
    for (char c : text) {
        if (c == quote || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back(quote);
    return out;
}

// A sound-server device as PortAudio would describe it: at the server's own rate, on
// ALSA's host, with the latencies of ALSA's default device (which is the server too).
DeviceInfo server_device_info(const ServerEndpoint& endpoint) {
    // Needs a running PortAudio session, since the host and latency figures are asked of
    // PortAudio. The channel count goes to one direction and the other stays 0.
    DeviceInfo info;
    info.structVersion = 2;
    info.name = endpoint.menu_name;
    info.hostApi = Pa_HostApiTypeIdToHostApiIndex(paALSA);
    (endpoint.input ? info.maxInputChannels : info.maxOutputChannels) = endpoint.channels;
    info.defaultSampleRate = endpoint.rate;
    // A negative host index means PortAudio has no ALSA host to ask. Then, or when that host has
    // no default device in this direction, the fixed latencies below stand in.
    const PaHostApiInfo* host = info.hostApi >= 0 ? Pa_GetHostApiInfo(info.hostApi) : nullptr;
    const PaDeviceInfo* like = host ? Pa_GetDeviceInfo(endpoint.input ? host->defaultInputDevice
                                                                      : host->defaultOutputDevice)
                                    : nullptr;
    info.defaultLowInputLatency = like ? like->defaultLowInputLatency : 0.02;
    info.defaultLowOutputLatency = like ? like->defaultLowOutputLatency : 0.02;
    info.defaultHighInputLatency = like ? like->defaultHighInputLatency : 0.1;
    info.defaultHighOutputLatency = like ? like->defaultHighOutputLatency : 0.1;
    return info;
}

}  // namespace

PortAudioSession::PortAudioSession() {
    auto lock = lock_api();
    PaError err = Pa_Initialize();
    // When this throws, the destructor does not run, so a failed Pa_Initialize is not paired with
    // a Pa_Terminate.
    if (err != paNoError) throw AudioError("PortAudio could not start: " + pa_error_text(err));
}

// Has to run after the streams of this session are closed, which is why users declare the session
// before whatever holds the streams.
PortAudioSession::~PortAudioSession() {
    auto lock = lock_api();
    Pa_Terminate();
}

std::unique_lock<std::recursive_mutex> PortAudioSession::lock_api() {
    return std::unique_lock<std::recursive_mutex>(g_portaudio_mutex);
}

DeviceMap get_audio_devices() { return collect_devices(true); }
DeviceMap get_input_devices() { return collect_devices(false); }

std::string DeviceInfo::describe() const {
    return "{'structVersion': " + std::to_string(structVersion) + ", 'name': " + repr(name) +
           ", 'hostApi': " + std::to_string(hostApi) + ", 'maxInputChannels': " + std::to_string(maxInputChannels) +
           ", 'maxOutputChannels': " + std::to_string(maxOutputChannels) +
           ", 'defaultLowInputLatency': " + repr(defaultLowInputLatency) +
           ", 'defaultLowOutputLatency': " + repr(defaultLowOutputLatency) +
           ", 'defaultHighInputLatency': " + repr(defaultHighInputLatency) +
           ", 'defaultHighOutputLatency': " + repr(defaultHighOutputLatency) +
           ", 'defaultSampleRate': " + repr(defaultSampleRate) + "}";
}

DeviceInfo get_device_info(std::optional<int> index) {
    if (!index) throw AudioError("no device index given");
    PortAudioSession session;
    // Sound-server indices are recognised before the range check, so they need not lie below
    // PortAudio's device count.
    if (const auto endpoint = server_endpoint(*index)) return server_device_info(*endpoint);
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0) throw AudioError(pa_error_text(count));
    if (*index < 0 || *index >= count) throw AudioError("invalid device index " + std::to_string(*index));
    const PaDeviceInfo* pa = Pa_GetDeviceInfo(*index);
    if (!pa) throw AudioError("invalid device index " + std::to_string(*index));
    // The record is copied field by field because PortAudio's own copy may vanish when the session
    // ends on return.
    DeviceInfo info;
    info.structVersion = pa->structVersion;
    info.name = pa->name ? pa->name : "";
    info.hostApi = pa->hostApi;
    info.maxInputChannels = pa->maxInputChannels;
    info.maxOutputChannels = pa->maxOutputChannels;
    info.defaultLowInputLatency = pa->defaultLowInputLatency;
    info.defaultLowOutputLatency = pa->defaultLowOutputLatency;
    info.defaultHighInputLatency = pa->defaultHighInputLatency;
    info.defaultHighOutputLatency = pa->defaultHighOutputLatency;
    info.defaultSampleRate = pa->defaultSampleRate;
    return info;
}

// ---------------------------------------------------------------- conversion

namespace {

// Sample bytes -> floats in [-1, 1), and back with rounding and clipping.
std::vector<float> to_float(const WavData& wav) {
    // Counts single samples across all channels, not frames. Callers check the width beforehand,
    // because a width other than 1, 2 or 3 would come back as silence.
    const size_t count = wav.frames() * static_cast<size_t>(wav.channels);
    std::vector<float> out(count);
    const auto* p = reinterpret_cast<const unsigned char*>(wav.data.data());
    switch (wav.sample_width) {
        case 1:
            // 8-bit WAV samples are unsigned with silence at 128: byte 0 gives -1.0, 128 gives 0
            // and 255 gives 0.9921875.
            for (size_t i = 0; i < count; ++i) out[i] = (static_cast<int>(p[i]) - 128) * (1.0f / 128);
            break;
        case 2:
            // The bytes are little-endian, and the cast to int16_t restores the sign: 00 80 is
            // 0x8000, read as -32768, which gives -1.0.
            for (size_t i = 0; i < count; ++i, p += 2)
                out[i] = static_cast<int16_t>(p[0] | p[1] << 8) * (1.0f / 32768);
            break;
        case 3:
            for (size_t i = 0; i < count; ++i, p += 3) {
                int32_t v = p[0] | p[1] << 8 | p[2] << 16;
                // Extends the sign from bit 23: FF FF FF reads as 16777215, and taking away
                // 16777216 leaves -1.
                if (v & 0x800000) v -= 0x1000000;
                out[i] = static_cast<float>(v) * (1.0f / 8388608);
            }
            break;
    }
    return out;
}

std::string from_float(const float* samples, size_t count, int sample_width) {
    std::string out(count * static_cast<size_t>(sample_width), '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    // Half the range of the width: 2 bytes give 1 << 15 = 32768, so samples are held between
    // -32768 and 32767.
    const float scale = static_cast<float>(1 << (8 * sample_width - 1));
    const float lo = -scale, hi = scale - 1;
    for (size_t i = 0; i < count; ++i) {
        // Clamping comes before the conversion to integer, as the filter can overshoot full scale.
        // At 16 bits a sample of 1.0 scales to 32768 and is stored as 32767 instead of wrapping
        // round to -32768.
        const int32_t v = static_cast<int32_t>(std::lrint(std::clamp(samples[i] * scale, lo, hi)));
        switch (sample_width) {
            // Moves the signed value back to the unsigned 8-bit form, so -128 becomes 0 and 127
            // becomes 255.
            case 1: *p++ = static_cast<unsigned char>(v + 128); break;
            case 2:
                *p++ = static_cast<unsigned char>(v);
                *p++ = static_cast<unsigned char>(v >> 8);
                break;
            case 3:
                *p++ = static_cast<unsigned char>(v);
                *p++ = static_cast<unsigned char>(v >> 8);
                *p++ = static_cast<unsigned char>(v >> 16);
                break;
        }
    }
    return out;
}

// The bound holds in both directions. Going from 8 kHz to 384 kHz is a ratio of 48 and passes,
// while 1 Hz to 44100 Hz is refused.
constexpr double kMaxConversionRatio = 64.0;

// Puts the prefix on the file name and keeps the folder: music/a.wav becomes
// music/resampled_a.wav.
fs::path copy_path(const std::string& source, const std::string& prefix) {
    const fs::path src(source);
    return src.parent_path() / (prefix + src.filename().string());
}

}  // namespace

WavData resample(const WavData& source, int target_sample_rate) {
    // The format checks come before the ratio is worked out, so the division below does not meet a
    // source rate of zero.
    if (target_sample_rate <= 0) throw AudioError("invalid target sample rate " + std::to_string(target_sample_rate));
    if (source.sample_width < 1 || source.sample_width > 3)
        throw AudioError("cannot convert " + std::to_string(source.sample_width * 8) +
                         "-bit audio (only 8, 16 and 24-bit audio can be converted)");
    if (source.channels <= 0 || source.sample_rate <= 0) throw AudioError("cannot convert audio without a format");
    // Real audio lies between 8 and 384 kHz; a file that claims 1 Hz would take the
    // converter minutes to stretch and is no sound anyone can hear.
    const double ratio = static_cast<double>(target_sample_rate) / source.sample_rate;
    if (ratio > kMaxConversionRatio || ratio < 1.0 / kMaxConversionRatio)
        throw AudioError("cannot convert audio from " + std::to_string(source.sample_rate) + " Hz to " +
                         std::to_string(target_sample_rate) + " Hz");
    WavData out;
    out.channels = source.channels;
    out.sample_rate = target_sample_rate;
    out.sample_width = source.sample_width;
    const size_t frames = source.frames();
    // Equal rates skip soxr and keep the sample bytes as they are, cut to whole frames.
    if (target_sample_rate == source.sample_rate) {
        out.data = source.data.substr(0, frames * source.frame_size());
        return out;
    }
    // Audio without frames returns empty but with its format filled in, so the caller can still
    // write a valid header from it.
    if (frames == 0) return out;

    const std::vector<float> in = to_float(source);
    // Room for the expected output plus a margin: 1000 frames from 44100 to 48000 Hz give 1088.4,
    // rounded up to 1089, plus 16 makes 1105. Capacity is in frames, so the buffer multiplies it
    // by the channels.
    const size_t capacity = static_cast<size_t>(std::ceil(static_cast<double>(frames) * ratio)) + 16;
    std::vector<float> converted(capacity * static_cast<size_t>(source.channels));
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    size_t used = 0, produced = 0;
    soxr_error_t err = soxr_oneshot(source.sample_rate, target_sample_rate, static_cast<unsigned>(source.channels),
                                    in.data(), frames, &used, converted.data(), capacity, &produced, &io, &quality,
                                    &runtime);
    // soxr reports errors as a text pointer, null on success.
    if (err) throw AudioError(std::string("sample-rate conversion failed: ") + err);
    // The buffer is larger than the result, so what counts is the number of frames soxr says it
    // produced.
    out.data = from_float(converted.data(), produced * static_cast<size_t>(source.channels), source.sample_width);
    return out;
}

// For song.wav at 44100 Hz this gives resampled_song.wav when first_rate is set and
// resampled_44100_song.wav otherwise.
std::string resampled_copy_path(const std::string& source, int rate, bool first_rate) {
    return copy_path(source, first_rate ? "resampled_" : "resampled_" + std::to_string(rate) + "_").string();
}

StreamResampler::StreamResampler(int channels, int sample_width, int from_rate, int to_rate)
    : channels_(channels), sample_width_(sample_width), ratio_(static_cast<double>(to_rate) / from_rate) {
    // The width is checked before soxr_create, so this throw leaves no soxr handle behind.
    if (sample_width < 1 || sample_width > 3)
        throw AudioError("cannot convert " + std::to_string(sample_width * 8) +
                         "-bit audio (only 8, 16 and 24-bit audio can be converted)");
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    soxr_ = soxr_create(from_rate, to_rate, static_cast<unsigned>(channels), &err, &io, &quality, &runtime);
    if (err) throw AudioError(std::string("sample-rate conversion failed: ") + err);
}

StreamResampler::~StreamResampler() { soxr_delete(static_cast<soxr_t>(soxr_)); }

// Feeds one piece to soxr and gathers all output it has ready. A null `in` tells soxr that the
// input has ended, which makes it give up the frames its filter still holds.
std::string StreamResampler::run(const float* in, size_t frames) {
    std::string out;
    // The estimate plus 1024 frames usually takes a piece in one pass: 480 frames at a ratio of
    // 0.5 get room for 1264. A wrong estimate costs another turn of the loop, not lost audio.
    std::vector<float> buffer((static_cast<size_t>(static_cast<double>(frames) * ratio_) + 1024) *
                              static_cast<size_t>(channels_));
    const size_t capacity = buffer.size() / static_cast<size_t>(channels_);
    size_t used = 0;
    for (;;) {
        size_t done = 0, produced = 0;
        soxr_error_t err = soxr_process(static_cast<soxr_t>(soxr_), in ? in + used * static_cast<size_t>(channels_) : nullptr,
                                        frames - used, &done, buffer.data(), capacity, &produced);
        if (err) throw AudioError(std::string("sample-rate conversion failed: ") + err);
        // soxr may take less than it was offered, so the next turn starts behind the frames
        // already used.
        used += done;
        out += from_float(buffer.data(), produced * static_cast<size_t>(channels_), sample_width_);
        // A full buffer means more output may be waiting, so the loop goes on. With input it ends
        // once every frame is taken; when flushing it ends once soxr produces nothing more.
        if (produced < capacity && (in == nullptr ? produced == 0 : used == frames)) return out;
    }
}

std::string StreamResampler::process(const std::string& frames) {
    WavData piece;
    piece.channels = channels_;
    piece.sample_width = sample_width_;
    // A filler value: to_float reads the channels, width and data but not the rate.
    piece.sample_rate = 1;
    piece.data = frames;
    const std::vector<float> in = to_float(piece);
    // An empty vector may have a null data pointer, which run() would take for the end of the
    // input and drain the stream too early.
    if (in.empty()) return {};
    return run(in.data(), piece.frames());
}

std::string StreamResampler::flush() { return run(nullptr, 0); }

std::string resample_audio(const std::string& file_path, int target_sample_rate) {
    // Reading and converting come first, so a failure in either throws before an existing copy is
    // touched.
    const WavData converted = resample(read_wav(file_path), target_sample_rate);
    const std::string target = resampled_copy_path(file_path, target_sample_rate, true);
    write_wav(target, converted.channels, converted.sample_rate, converted.sample_width, converted.data);
    return target;
}

// ---------------------------------------------------------------- playback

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
        // The path is made absolute and normal so that a.wav and ./a.wav share one conversion. If
        // that fails, the path as given is the key.
        std::string key = fs::absolute(path, ec).lexically_normal().string();
        if (ec) key = path;
        if (auto done = done_.find({key, rate}); done != done_.end()) return done->second;
        // try_emplace keeps the rate already stored, so later rates of the same source compare
        // unequal below and get the name with the rate in it.
        const auto first = first_rate_.try_emplace(key, rate).first;
        WavData converted = resample(source, rate);
        // The copy on disk is a by-product: the streams play the converted audio held
        // here, so a disk that cannot take the copy (full, read-only) does not stop them.
        try {
            write_wav(resampled_copy_path(path, rate, first->second == rate), converted.channels,
                      converted.sample_rate, converted.sample_width, converted.data);
        } catch (const std::exception& e) {
            std::cerr << "Could not keep the converted copy of " << path << ": " << e.what() << std::endl;
        }
        // The samples are moved out of `converted`, so this has to follow the writing of the copy.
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
                            const PlaybackHooks& hooks) {
    // Holds the message until the try block has been left, because showing a box inside it would
    // keep the streams and the session open meanwhile.
    std::optional<std::string> failure;
    try {
        PortAudioSession session;
        std::vector<StreamFeed> feeds;  // released before the session ends
        Conversions conversions;
        // Surplus entries of the longer list are ignored.
        const size_t pairs = std::min(file_paths.size(), device_indices.size());
        for (size_t i = 0; i < pairs; ++i) {
            const std::string& path = file_paths[i];
            const std::optional<int> index = device_indices[i];

            std::error_code ec;
            if (!fs::exists(path, ec)) {
                // A pair that fails gets its box and is skipped; the others still play.
                boxes.error("File Not Found", "Could not find audio file: " + path);
                continue;
            }
            WavData wav;
            try {
                wav = read_wav(path);
            } catch (const WavFormatError& e) {
                boxes.error("Wave Error", "Error reading audio file: " + path + ". Error: " + e.what());
                continue;
            }

            try {
                // An absent index throws in this call, so *index holds a value when the stream is
                // opened below.
                const DeviceInfo info = get_device_info(index);
                const int rate = static_cast<int>(info.defaultSampleRate);
                std::cout << "Sample Rate: " << rate << std::endl;
                StreamFeed feed;
                // With equal rates the samples are moved rather than copied. The move takes only
                // wav.data, so the channels and width can still be read for the stream format.
                feed.audio = rate == wav.sample_rate
                                 ? std::make_shared<const FrameBuffer>(wav.frame_size(), std::move(wav.data))
                                 : conversions.get(path, wav, rate);
                feed.stream = OutputStream::open({*index}, {wav.channels, wav.sample_width, rate},
                                                 output_latency(info.defaultHighOutputLatency));
                feeds.push_back(std::move(feed));
            } catch (const std::exception& e) {
                boxes.error("Stream Creation Error", "Failed to create audio stream for device index " +
                                                         (index ? std::to_string(*index) : std::string("None")) +
                                                         ": " + e.what());
            }
        }
        // Playing starts after the loop, when all streams that could be opened are ready, so that
        // they start together.
        play_feeds(std::move(feeds), hooks.first_chunks_written);
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    // Streams and PortAudio are released by now: the box holds nothing open.
    if (failure) boxes.error("Playback Error", "Error during multiplexed playback: " + *failure);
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
    // Tries the file's own rate first. `err` keeps the reason for a refusal, which decides whether
    // a conversion is worth a second attempt.
    auto stream = OutputStream::open({device}, {audio.channels, audio.sample_width, audio.sample_rate}, latency, err);
    const int device_rate = static_cast<int>(info->defaultSampleRate);
    if (err == paInvalidSampleRate && device_rate > 0 && device_rate != audio.sample_rate) {
        // A device that cannot play the file's rate gets it converted to its own.
        audio = resample(audio, device_rate);
        // The audio now has the device's rate, so the format has to name that rate as well.
        stream = OutputStream::open({device}, {audio.channels, audio.sample_width, device_rate}, latency, err);
    }
    // Covers both attempts: `err` holds the result of the last one made.
    if (!stream) throw AudioError(pa_error_text(err));
    // Declared after the session, so the feeds are released before PortAudio ends, also when
    // play_feeds throws.
    std::vector<StreamFeed> feeds;
    feeds.push_back({std::move(stream), std::make_shared<const FrameBuffer>(audio.frame_size(), std::move(audio.data))});
    play_feeds(std::move(feeds));
}

}  // namespace vox
