// The two kinds of microphone pass-through: the sound server's loopback module, and
// the program's own copy from an input stream to an output stream.
#include "audio/pass_through.h"

#include <portaudio.h>

#include <chrono>
#include <iostream>
#include <vector>

#include "audio/devices.h"
#include "audio/output_stream.h"
#include "audio/stream_device.h"

namespace vox {

bool ServerPassThrough::active() const {
    std::lock_guard lock(mutex_);
    return module_.has_value();
}

std::string ServerPassThrough::source() const {
    std::lock_guard lock(mutex_);
    return source_;
}

// Takes no lock itself: the overload it ends in locks mutex_, which is not recursive.
void ServerPassThrough::start(int input, std::optional<int>) {
    auto server = SoundServer::connect();
    if (!server) throw SoundServerError("the sound server does not answer");
    const auto endpoint = server_endpoint(input);
    start(*server, endpoint && endpoint->input ? endpoint->server_name : server->default_source());
}

void ServerPassThrough::stop() {
    // Leaves without connecting when nothing is loaded, so stopping twice works even with the
    // server gone.
    if (!active()) return;
    auto server = SoundServer::connect();
    if (!server) throw SoundServerError("the sound server does not answer");
    stop(*server);
}

void ServerPassThrough::set_level(double level) {
    std::lock_guard lock(mutex_);
    // Stored before the server is asked, so a level set while off, or while the server is away, is
    // used at the next load.
    level_ = level;
    if (!module_) return;
    auto server = SoundServer::connect();
    if (!server) throw SoundServerError("the sound server does not answer");
    apply_volume(*server);
}

void ServerPassThrough::start(SoundServer& server, const std::string& source) {
    std::lock_guard lock(mutex_);
    if (module_ && source == source_) return;
    // The old module goes before the new source is checked, so a refused source leaves the
    // pass-through off rather than on the previous one.
    unload(server);
    if (source.empty()) throw SoundServerError("the sound server has no input device to pass through");
    if (source == kVirtualMicrophoneName || source == std::string(kVirtualCableName) + ".monitor")
        throw SoundServerError("the virtual microphone cannot be passed through into itself");
    // Fixed ends: should the cable go first, the loopback goes with it rather than
    // moving on to the speakers.
    module_ = server.load_module("module-loopback", "source=" + source + " sink=" + kVirtualCableName +
                                                        " latency_msec=" + std::to_string(kPassThroughLatencyMs) +
                                                        " source_dont_move=true sink_dont_move=true"
                                                        " sink_input_properties='" +
                                                        module_owner_mark() + "'");
    source_ = source;
    try {
        apply_volume(server);
    } catch (const SoundServerError&) {
        // A loopback whose volume could not be set is not left running at full volume.
        unload(server);
        throw;
    }
}

void ServerPassThrough::stop(SoundServer& server) {
    std::lock_guard lock(mutex_);
    unload(server);
}

void ServerPassThrough::unload(SoundServer& server) {
    if (!module_) return;
    const uint32_t module = *module_;
    // State is cleared before the server is asked, so a throwing unload still leaves this object
    // off; the id is copied first because reset() discards it.
    module_.reset();
    source_.clear();
    server.unload_module(module);
}

void ServerPassThrough::apply_volume(SoundServer& server) {
    // The loopback's stream plays at full volume from the start; a server may make it
    // a moment after the module's load.
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + 2s;
    // Needs module_ set. False means the stream is not there yet, so it is tried again every 10 ms
    // for about two seconds, with the caller's lock held throughout.
    while (!server.set_module_volume(*module_, level_)) {
        if (std::chrono::steady_clock::now() > end)
            throw SoundServerError("the loopback's stream did not appear on the sound server");
        std::this_thread::sleep_for(10ms);
    }
}

namespace {

// Frames read and written at a time: 5 ms at 48 kHz.
constexpr unsigned long kPassFrames = 240;

}  // namespace

struct LocalPassThrough::Streams {
    // Declared first so that it is destroyed last, after both streams are closed.
    PortAudioSession session;
    int input = -1;
    int output = -1;
    PaStream* in = nullptr;
    std::unique_ptr<OutputStream> out;
    std::atomic<bool> stopping{false};
    std::thread copier;

    ~Streams() {
        // The order matters: the flag ends the copier's loop, the join waits out its current read
        // and write, and only then may the streams it uses go.
        stopping = true;
        if (copier.joinable()) copier.join();
        out.reset();  // drops what is still queued
        if (in) {
            auto api = PortAudioSession::lock_api();
            Pa_CloseStream(in);
        }
    }
};

LocalPassThrough::LocalPassThrough() = default;

LocalPassThrough::~LocalPassThrough() { stop(); }

bool LocalPassThrough::active() const {
    std::lock_guard lock(mutex_);
    // The copier also sets stopping when it fails, so a broken pass-through counts as off although
    // its streams are still held.
    return streams_ && !streams_->stopping;
}

void LocalPassThrough::start(int input, std::optional<int> output) {
    std::lock_guard lock(mutex_);
    if (streams_ && !streams_->stopping && streams_->input == input && streams_->output == output) return;
    // Joins the old copier under the lock, which cannot deadlock because the copier never takes
    // mutex_.
    streams_.reset();
    if (!output) throw AudioError("no primary playback device is chosen to carry the input device to");
    auto s = std::make_unique<Streams>();
    s->input = input;
    s->output = *output;
    // The input is opened at the output device's rate too, so the copier can pass frames on
    // unconverted.
    const int rate = static_cast<int>(get_device_info(*output).defaultSampleRate);
    const StreamFormat format{1, 2, rate};
    // 20 ms becomes 0.02 s; dividing by the integer 1000 would give 0.
    s->out = OutputStream::open({*output}, format, kPassThroughLatencyMs / 1000.0);
    PaStreamParameters params{};
    const StreamDevice device(input, params);
    params.channelCount = 1;
    params.sampleFormat = paInt16;
    params.suggestedLatency = get_device_info(input).defaultLowInputLatency;
    PaError err;
    {
        auto api = PortAudioSession::lock_api();
        // With no callback the stream is read by blocking calls, which pace the copier.
        err = Pa_OpenStream(&s->in, &params, nullptr, rate, kPassFrames, paClipOff, nullptr, nullptr);
    }
    if (err != paNoError) throw AudioError(pa_error_text(err));
    err = Pa_StartStream(s->in);
    if (err != paNoError) throw AudioError(pa_error_text(err));
    // The raw pointer stays good after the move into streams_, since the Streams object itself
    // does not move and its destructor joins this thread.
    s->copier = std::thread([streams = s.get(), this] {
        // One 16-bit mono frame is 2 bytes, so 240 frames take 480.
        std::vector<char> frames(kPassFrames * 2);
        try {
            while (!streams->stopping) {
                const PaError read = Pa_ReadStream(streams->in, frames.data(), kPassFrames);
                // An overflow means earlier input was lost, but this read still delivered frames,
                // so copying goes on.
                if (read != paNoError && read != paInputOverflowed) throw AudioError(pa_error_text(read));
                // Read afresh for each piece, so a new level is heard without a restart.
                streams->out->set_level(level_);
                streams->out->write(frames.data(), kPassFrames);
            }
        } catch (const std::exception& e) {
            std::cerr << "The microphone pass-through stopped: " << e.what() << std::endl;
            streams->stopping = true;
        }
    });
    streams_ = std::move(s);
}

void LocalPassThrough::stop() {
    // Declared outside the locked block so that joining and closing happen after the lock is
    // released, and active() need not wait for them.
    std::unique_ptr<Streams> gone;
    {
        std::lock_guard lock(mutex_);
        gone = std::move(streams_);
    }
}

}  // namespace vox
