// Which device a stream opens: PortAudio's own, or a sound-server device through ALSA's
// pulse plugin; and the devices chosen by name, found as they are now.
#include "audio/stream_device.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <vector>

#include "audio/devices.h"

namespace vox {

namespace {

// Keeps a process-wide table of sound server devices, in which an entry's position plus
// kServerDeviceBase is the index callers handle. Listing devices for a menu enters them here.
// DeviceLookup::find later turns a chosen name into a current index, asking the server about names
// that lead to a table entry and PortAudio about the others, and StreamDevice turns an index into
// stream parameters. The mutex guards the table, and entries leave it as copies, so nothing refers
// into the vector once the lock is released.
std::mutex g_endpoints_mutex;
std::vector<ServerEndpoint> g_endpoints;

}  // namespace

int register_server_endpoint(const ServerEndpoint& endpoint) {
    std::lock_guard lock(g_endpoints_mutex);
    auto known = std::find_if(g_endpoints.begin(), g_endpoints.end(), [&](const ServerEndpoint& e) {
        return e.server_name == endpoint.server_name && e.input == endpoint.input;
    });
    // Entries are overwritten or appended, never erased or moved, because the position is the
    // index: the third device registered stays 1002 even after it has gone from the server.
    if (known == g_endpoints.end()) known = g_endpoints.insert(g_endpoints.end(), endpoint);
    *known = endpoint;
    return kServerDeviceBase + static_cast<int>(known - g_endpoints.begin());
}

std::optional<ServerEndpoint> server_endpoint(int index) {
    std::lock_guard lock(g_endpoints_mutex);
    if (index < kServerDeviceBase || index - kServerDeviceBase >= static_cast<int>(g_endpoints.size()))
        return std::nullopt;
    return g_endpoints[static_cast<size_t>(index - kServerDeviceBase)];
}

std::vector<std::string> add_server_devices(DeviceMap& map, const std::vector<ServerDevice>& devices, bool input) {
    std::vector<std::string> added;
    for (const ServerDevice& d : devices) {
        std::string name = d.description.empty() ? d.name : d.description;
        // With "USB Audio" already in the map, a device of server name "b" becomes "USB Audio
        // [b]", and if that is taken too, "USB Audio [b] 2", then 3 and so on.
        if (map.find(name)) name += " [" + d.name + "]";
        const std::string base = name;
        for (int n = 2; map.find(name); ++n) name = base + " " + std::to_string(n);
        map.add(name, register_server_endpoint({d.name, name, input, d.rate, d.channels}));
        added.push_back(name);
    }
    return added;
}

namespace {

// The index of the server device last shown under `menu_name`.
std::optional<int> server_index_named(const std::string& menu_name, bool input) {
    std::lock_guard lock(g_endpoints_mutex);
    // Several entries can carry one menu name, so the search runs from the newest registration
    // back.
    for (size_t i = g_endpoints.size(); i-- > 0;)
        if (g_endpoints[i].menu_name == menu_name && g_endpoints[i].input == input)
            return kServerDeviceBase + static_cast<int>(i);
    return std::nullopt;
}

}  // namespace

DeviceLookup::DeviceLookup() = default;
DeviceLookup::~DeviceLookup() = default;

std::optional<int> DeviceLookup::find(const DeviceMap& known, const std::string& name, bool input) const {
    std::optional<int> index = known.find(name);
    if (!index) index = server_index_named(name, input);
    if (const auto endpoint = index ? server_endpoint(*index) : std::nullopt) {
        if (!server_) {
            // Filled before connecting, so that a failed or unanswered query leaves empty lists
            // and is not repeated by later calls on this object.
            server_.emplace();
            try {
                if (auto server = SoundServer::connect()) *server_ = server->devices();
            } catch (const SoundServerError& e) {
                std::cerr << "Could not list the sound server's devices: " << e.what() << std::endl;
            }
        }
        for (const ServerDevice& d : input ? server_->sources : server_->sinks) {
            if (d.name != endpoint->server_name) continue;
            // Registering again keeps the index but takes up the rate and channels the server
            // reports now.
            return register_server_endpoint({d.name, endpoint->menu_name, input, d.rate, d.channels});
        }
        // A server device that is gone is not replaced by a PortAudio device that happens to have
        // the same name.
        return std::nullopt;
    }
    // One attempt per object: the session is kept for later calls, and a failure is remembered.
    if (!session_ && !portaudio_failed_) {
        try {
            session_ = std::make_unique<PortAudioSession>(PortAudioSession::Relist);
        } catch (const AudioError& e) {
            std::cerr << e.what() << std::endl;
            portaudio_failed_ = true;
        }
    }
    if (!session_) return std::nullopt;
    std::optional<int> found;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        // The channel count picks the direction. The loop goes on after a match, so the last one
        // wins.
        if (info && info->name && info->name == name && (input ? info->maxInputChannels : info->maxOutputChannels) > 0)
            found = i;
    }
    return found;
}

StreamDevice::StreamDevice(int index, PaStreamParameters& params) {
    params.hostApiSpecificStreamInfo = nullptr;
    if (const auto endpoint = server_endpoint(index)) {
#if defined(__linux__)
        if (Pa_HostApiTypeIdToHostApiIndex(paALSA) < 0) throw AudioError("PortAudio has no ALSA host");
        device_string_ = "pulse:DEVICE=" + endpoint->server_name;
        PaAlsa_InitializeStreamInfo(&alsa_);
        // This points into a member of this object, which is why the object must outlive the
        // opening of the stream and cannot be copied.
        alsa_.deviceString = device_string_.c_str();
        params.device = paUseHostApiSpecificDeviceSpecification;
        params.hostApiSpecificStreamInfo = &alsa_;
        return;
#else
        throw AudioError("sound server devices are reached through ALSA, which this system lacks");
#endif
    }
    if (index < 0 || index >= Pa_GetDeviceCount()) throw AudioError("invalid device index " + std::to_string(index));
    params.device = index;
}

}  // namespace vox
