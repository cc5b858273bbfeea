// Where a PortAudio stream goes: a device that PortAudio lists by index, or a sink or
// source of the sound server, which PortAudio reaches through ALSA's pulse plugin
// with the device string "pulse:DEVICE=<name>". Server devices get indices of their
// own, from kServerDeviceBase up, so that device maps and playback treat both alike.
// And which device a name chosen in a menu means now: PortAudio numbers its devices
// afresh whenever it starts, and devices come and go while the program runs.
#pragma once

#include <portaudio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/sound_server.h"

#if defined(__linux__)
#include <pa_linux_alsa.h>
#endif

namespace vox {

inline constexpr int kServerDeviceBase = 1000;

struct ServerEndpoint {
    std::string server_name;  // the sink's or source's name on the server
    std::string menu_name;    // the name the device menus show
    bool input = false;
    int rate = 0;
    int channels = 0;
};

// Gives a server device its index for the rest of the run: a device of the same
// server name and direction keeps the index it had, taking the new menu name, rate
// and channels.
int register_server_endpoint(const ServerEndpoint& endpoint);
// The server device behind an index, if it is one.
std::optional<ServerEndpoint> server_endpoint(int index);

class DeviceMap;
class PortAudioSession;

// Registers each device and adds it to the map under its description; a name the
// map already holds gets the device's server name in brackets after it (and a
// number, should that be taken too). Returns the names added, in order.
std::vector<std::string> add_server_devices(DeviceMap& map, const std::vector<ServerDevice>& devices, bool input);

// Finds devices chosen by name among those there are now. From the first device it
// looks up among PortAudio's to its end it holds a PortAudio instance open, so that
// the indices it finds stay those of the devices it found while it lives: open
// streams on them before it ends (playback and recording take up the instance it
// holds). The sound server's devices are asked of the server, and need no new
// PortAudio instance.
class DeviceLookup {
public:
    DeviceLookup();
    ~DeviceLookup();
    DeviceLookup(const DeviceLookup&) = delete;
    DeviceLookup& operator=(const DeviceLookup&) = delete;

    // The index of the device of the `input` or output direction that is listed as
    // `name` in `known` or was a sound server device of that menu name: a server
    // device when the server has it now (under its server name), else the last device
    // PortAudio lists now under that name. Nothing when there is no such device now.
    std::optional<int> find(const DeviceMap& known, const std::string& name, bool input) const;

private:
    mutable std::unique_ptr<PortAudioSession> session_;
    mutable bool portaudio_failed_ = false;        // without PortAudio, only the sound server's devices are found
    mutable std::optional<ServerDevices> server_;  // asked for once, when first needed
};

// Aims a stream's parameters at the device with this index. Keep the object alive
// until Pa_OpenStream has returned. Throws AudioError for an unknown index, or for a
// server device where PortAudio has no ALSA host.
class StreamDevice {
public:
    StreamDevice(int index, PaStreamParameters& params);
    StreamDevice(const StreamDevice&) = delete;
    StreamDevice& operator=(const StreamDevice&) = delete;

private:
    std::string device_string_;
#if defined(__linux__)
    PaAlsaStreamInfo alsa_{};
#endif
};

}  // namespace vox
