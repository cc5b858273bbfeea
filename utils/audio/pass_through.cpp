// The loopback module behind the microphone pass-through.
#include "audio/pass_through.h"

namespace vox {

bool ServerPassThrough::active() const {
    std::lock_guard lock(mutex_);
    return module_.has_value();
}

std::string ServerPassThrough::source() const {
    std::lock_guard lock(mutex_);
    return source_;
}

void ServerPassThrough::start(SoundServer& server, const std::string& source) {
    std::lock_guard lock(mutex_);
    if (module_ && source == source_) return;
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
}

void ServerPassThrough::stop(SoundServer& server) {
    std::lock_guard lock(mutex_);
    unload(server);
}

void ServerPassThrough::unload(SoundServer& server) {
    if (!module_) return;
    const uint32_t module = *module_;
    module_.reset();
    source_.clear();
    server.unload_module(module);
}

}  // namespace vox
