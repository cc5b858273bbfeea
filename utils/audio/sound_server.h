// The desktop's sound server (PulseAudio, or PipeWire's pulse server) through libpulse:
// its sinks and sources as the desktop's sound settings show them, a watch that
// reports them as they come and go, and the program's own virtual microphone, a null
// sink with a source over its monitor that other programs list as a microphone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vox {

class SoundServerError : public std::runtime_error {
    using runtime_error::runtime_error;
};

// A sink or a source: its name on the server and the description people see.
struct ServerDevice {
    std::string name;
    std::string description;
    int rate = 0;
    int channels = 0;
    bool operator==(const ServerDevice&) const = default;
};

// Every sink and every source (monitors of sinks left out), in the server's order.
struct ServerDevices {
    std::vector<ServerDevice> sinks;
    std::vector<ServerDevice> sources;
    bool operator==(const ServerDevices&) const = default;
};

struct ServerModule {
    uint32_t index = 0;
    std::string name;
    std::string argument;
};

class SoundServer {
public:
    // Connects to the server that libpulse finds ($PULSE_SERVER, else the user's
    // runtime directory); never starts one. Null when no server answers.
    static std::unique_ptr<SoundServer> connect();
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // In the server's order. Throw SoundServerError when the server fails.
    std::vector<ServerDevice> sinks();
    std::vector<ServerDevice> sources();  // monitors of sinks left out
    ServerDevices devices();
    std::vector<ServerModule> modules();
    std::string default_source();  // the source's name; empty when the server has none
    uint32_t load_module(const std::string& name, const std::string& argument);
    void unload_module(uint32_t index);
    // Sets every playing stream of a module to `level` (1: as it comes; linear).
    // False when the module plays none (yet).
    bool set_module_volume(uint32_t module, double level);

private:
    struct Impl;
    explicit SoundServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Watches the server's sinks and sources on a thread of its own, which runs a libpulse
// main loop of its own. Whenever a device has been added or removed, it lists them all
// and, when the lists differ from those it reported last (at first: from `known`),
// calls `changed` with them on that thread; when the connection is lost, once more with
// empty lists. `changed` must not wait for other threads that may be ending the watch.
class DeviceWatch {
public:
    using Changed = std::function<void(const ServerDevices&)>;
    // Connects in the background; a server that does not answer is never reported.
    DeviceWatch(ServerDevices known, Changed changed);
    // Ends the thread, after a call of `changed` that is under way.
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

inline constexpr const char* kVirtualCableName = "voxtelle_virtual_cable";
inline constexpr const char* kVirtualCableDescription = "Voxtelle Virtual Cable";
inline constexpr const char* kVirtualMicrophoneName = "voxtelle_virtual_microphone";
inline constexpr const char* kVirtualMicrophoneDescription = "Voxtelle Virtual Microphone";

// What tells the run of process `pid` apart from every other run on this machine, also
// from one that had the same process id: its process namespace and its start time
// ("4026531836:123456"). Empty when no such process runs here.
std::string run_mark(long pid);

// What every module this process loads carries, so that a later run can tell its
// leftovers: "voxtelle.owner=<pid> voxtelle.run=<run mark>".
std::string module_owner_mark();

// The pair of modules behind the virtual microphone. Every module it loads carries
// the loading process's id and its run ("voxtelle.owner=<pid> voxtelle.run=<run mark>"),
// so that a later run can tell what a killed run left behind from what a running one,
// or anyone else, owns. Safe to use from several threads.
class VirtualMicrophone {
public:
    bool exists() const;
    // Loads the cable and the microphone over its monitor. On failure, unloads what
    // it loaded and throws SoundServerError.
    void create(SoundServer& server);
    // Unloads what create() loaded, newest first. Throws SoundServerError.
    void remove(SoundServer& server);

    // Unloads the modules marked by runs that have ended; returns how many. Modules
    // marked before runs carried a run mark count as ended when their process is gone.
    static int remove_leftovers(SoundServer& server);
    // Unloads the modules of the run whose module_owner_mark() is `mark`, whether it
    // has ended or not; returns how many.
    static int remove_run(SoundServer& server, const std::string& mark);

private:
    void unload_all(SoundServer& server);  // newest first, with the lock held
    mutable std::mutex mutex_;
    std::vector<uint32_t> modules_;
};

// Whatever ends this process, a crash or SIGKILL included, the modules it loaded
// leave the server: a watcher process that outlives it unloads them. The watcher is
// this program again, started with kOption and this run's mark; it holds the reading
// end of a pipe whose other end only this process holds, and once that end is
// closed, at this process's end whatever the cause, it unloads the modules marked
// by this run (none after a clean end, which unloaded them itself) and ends. It has
// a session of its own and ignores the signals of a terminal and of a session's end,
// so that what ends the program does not end it first.
class ModuleWatch {
public:
    static constexpr const char* kOption = "--unload-modules-of";
    // The executable start() runs as the watcher ("/proc/self/exe" in the program);
    // without one, start() starts nothing.
    static void set_program(const std::string& path);
    // Starts the watcher of this process's modules, once; later calls do nothing.
    // False when there is no program to run or it could not be started.
    static bool start();
    // The watcher's own run, with `mark` the watched run's module_owner_mark(): waits
    // for the end of its standard input, then unloads that run's modules. Its exit status.
    static int serve(const std::string& mark);
};

}  // namespace vox
