// PortAudio's devices listed once, here or by the program run again: the other process
// writes both maps on its standard output as one line of JSON, each an array of
// [name, index] in the map's order.
#include "audio/device_listing.h"

#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

#if defined(__linux__)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/program_again.h"
#endif

namespace vox {

namespace {

using json = nlohmann::json;

std::mutex g_mutex;
std::string g_program;  // under the lock

json entries_of(const DeviceMap& map) {
    json entries = json::array();
    for (const auto& [name, index] : map.entries()) entries.push_back(json::array({name, index}));
    return entries;
}

#if defined(__linux__)
DeviceMap map_of(const json& entries) {
    DeviceMap map;
    for (const json& entry : entries) map.add(entry.at(0).get<std::string>(), entry.at(1).get<int>());
    return map;
}

// Runs `program` with kOption, its standard output into a pipe: all it wrote, or nothing
// when it could not start or did not end with status 0.
std::optional<std::string> run_listing(const std::string& program) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = start_program_again(program, {DeviceListing::kOption}, ends[1], 1);
    const bool failed = pid < 0;
    ::close(ends[1]);
    std::string out;
    if (!failed) {
        char buffer[4096];
        while (true) {
            const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
            if (n > 0)
                out.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
    }
    ::close(ends[0]);
    if (failed) return std::nullopt;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}
#endif

}  // namespace

DeviceMaps list_portaudio_devices() {
    try {
        // One PortAudio instance over both lists, so the devices are probed once.
        PortAudioSession one_scan(PortAudioSession::Relist);
        return {get_audio_devices(), get_input_devices()};
    } catch (const std::exception& e) {
        std::cerr << "Could not list the audio devices: " << e.what() << std::endl;
        return {};
    }
}

void DeviceListing::set_program(const std::string& path) {
    std::lock_guard lock(g_mutex);
    g_program = path;
}

std::optional<DeviceMaps> DeviceListing::list() {
#if defined(__linux__)
    std::string program;
    {
        std::lock_guard lock(g_mutex);
        program = g_program;
    }
    if (program.empty()) return std::nullopt;
    const std::optional<std::string> out = run_listing(program);
    if (!out) return std::nullopt;
    try {
        const json maps = json::parse(*out);
        return DeviceMaps{map_of(maps.at("outputs")), map_of(maps.at("inputs"))};
    } catch (const json::exception&) {
        return std::nullopt;
    }
#else
    return std::nullopt;
#endif
}

int DeviceListing::serve() {
    const DeviceMaps maps = list_portaudio_devices();
    std::cout << json{{"outputs", entries_of(maps.first)}, {"inputs", entries_of(maps.second)}}.dump() << std::endl;
    return std::cout ? 0 : 1;
}

}  // namespace vox
