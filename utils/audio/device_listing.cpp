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
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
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
    // Named as the file it runs, also where that is reached through a link such as /proc/self/exe.
    std::error_code unnamed;
    std::string name = std::filesystem::read_symlink(program, unnamed).string();
    if (unnamed) name = program;
    char* argv[] = {name.data(), const_cast<char*>(DeviceListing::kOption), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // what this process opened without O_CLOEXEC
#endif
    // The signals this thread holds back are not the listing's to hold back.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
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
