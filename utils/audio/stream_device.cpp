// Which device a stream opens: PortAudio's own, or a sound-server device through ALSA's pulse plugin.
#include "audio/stream_device.h"

#include <mutex>
#include <vector>

#include "audio/devices.h"

namespace vox {

namespace {

std::mutex g_endpoints_mutex;
std::vector<ServerEndpoint> g_endpoints;

}  // namespace

int register_server_endpoint(const ServerEndpoint& endpoint) {
    std::lock_guard lock(g_endpoints_mutex);
    g_endpoints.push_back(endpoint);
    return kServerDeviceBase + static_cast<int>(g_endpoints.size()) - 1;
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
        if (map.find(name)) name += " [" + d.name + "]";
        const std::string base = name;
        for (int n = 2; map.find(name); ++n) name = base + " " + std::to_string(n);
        map.add(name, register_server_endpoint({d.name, name, input, d.rate, d.channels}));
        added.push_back(name);
    }
    return added;
}

StreamDevice::StreamDevice(int index, PaStreamParameters& params) {
    params.hostApiSpecificStreamInfo = nullptr;
    if (const auto endpoint = server_endpoint(index)) {
#if defined(__linux__)
        if (Pa_HostApiTypeIdToHostApiIndex(paALSA) < 0) throw AudioError("PortAudio has no ALSA host");
        device_string_ = "pulse:DEVICE=" + endpoint->server_name;
        PaAlsa_InitializeStreamInfo(&alsa_);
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
