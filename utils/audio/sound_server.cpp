// The sound server through libpulse: requests one at a time on a main loop run while
// each waits, and the watch of its devices on a threaded main loop.
#include "audio/sound_server.h"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

#if defined(VOXTELLE_HAVE_PULSE)
#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <mutex>

#include "common/program_again.h"
#endif

namespace vox {

namespace {

// Talks to the desktop's sound server through libpulse and keeps the program's virtual microphone
// modules from outliving the run that loaded them. A SoundServer request starts a libpulse
// operation, then runs the main loop in the calling thread until the callback has filled a local
// variable of the caller. DeviceWatch works the other way round, with callbacks on its own loop
// thread that chain a sink listing into a source listing and a report. VirtualMicrophone loads its
// modules with an owner mark in their arguments, and the cleanup functions later read that mark
// back to choose what to unload. ModuleWatch passes the same mark to a second process that waits
// for this one to end. Without libpulse, stubs of the same shape take their place.
constexpr std::string_view kOwnerMark = "voxtelle.owner=";
constexpr std::string_view kRunMark = "voxtelle.run=";

}  // namespace

#if defined(VOXTELLE_HAVE_PULSE)

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(5);
constexpr long kMaxProcessId = 4194304;  // the largest id Linux gives a process

// The value that follows `mark` in a module's argument, up to white space or a quote.
std::string_view mark_value(std::string_view argument, std::string_view mark) {
    const size_t at = argument.find(mark);
    if (at == std::string_view::npos) return {};
    std::string_view value = argument.substr(at + mark.size());
    return value.substr(0, value.find_first_of(" \t'\""));
}

// The process id that marks a module's argument; nothing when it bears no mark or
// one that is no process id.
std::optional<long> owner_of(std::string_view argument) {
    const std::string_view text = mark_value(argument, kOwnerMark);
    long pid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // The whole value must be a number: "412x" stops early and is rejected, and an empty value
    // fails in from_chars. The lower bound matters because kill() takes 0 and negative ids as
    // process groups, so process_runs() would answer for something else.
    if (ec != std::errc() || end != text.data() + text.size() || pid <= 0 || pid > kMaxProcessId) return std::nullopt;
    return pid;
}

// Signal 0 delivers nothing and only checks that the process can be signalled. EPERM means that it
// exists but belongs to another user, so it counts as running.
bool process_runs(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

long own_pid() { return static_cast<long>(::getpid()); }

// The process id namespace this process sees, as "/proc/self/ns/pid" names it; empty
// where the system does not say.
std::string own_pid_namespace() {
    char link[64] = {};
    // readlink() does not terminate the text, so its length has to come from the return value.
    const ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
    if (n <= 0) return {};
    const std::string text(link, static_cast<size_t>(n));  // "pid:[4026531836]"
    const size_t open = text.find('['), close = text.find(']');
    // For the example above, the brackets are at 4 and 15, so ten characters from position 5 are
    // taken: "4026531836".
    return open == std::string::npos || close <= open ? std::string() : text.substr(open + 1, close - open - 1);
}

// When the process started, in clock ticks after boot (the 22nd field of its stat
// file); empty when no such process runs here.
std::string start_time_of(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return {};
    size_t at = stat.rfind(')');  // the command name may hold spaces and brackets
    if (at == std::string::npos) return {};
    // `at` starts on the bracket that ends field 2. Each of the 20 rounds moves it to the space
    // before the next field, so it ends on the space before field 22.
    for (int field = 2; field < 22; ++field) {
        at = stat.find(' ', at + 1);
        if (at == std::string::npos) return {};
    }
    return stat.substr(at + 1, stat.find(' ', at + 1) - at - 1);
}

}  // namespace

// The namespace is this process's own, whatever `pid` is, because the id is looked up in the /proc
// that this process sees. An unreadable start time gives an empty mark rather than half of one.
std::string run_mark(long pid) {
    const std::string started = start_time_of(pid);
    return started.empty() ? std::string() : own_pid_namespace() + ":" + started;
}

namespace {

// Whether the modules marked `argument` belong to a run that has ended. A run is told
// by its process id with the namespace and start time of that process, so a process
// that has since taken over the id does not keep a dead run's modules alive; a mark
// from another process namespace cannot be checked here, and is left alone.
bool marked_by_ended_run(const std::string& argument) {
    const std::optional<long> pid = owner_of(argument);
    if (!pid) return false;
    const std::string_view run = mark_value(argument, kRunMark);
    if (run.empty()) return *pid != own_pid() && !process_runs(*pid);  // marked before runs were told apart
    // Settles this process's own modules without going through the owner's id.
    if (run == run_mark(own_pid())) return false;
    const size_t colon = run.find(':');
    if (colon == std::string_view::npos || run.substr(0, colon) != own_pid_namespace()) return false;
    // Covers both ways a run can be over. If the process is gone, its mark is empty and differs
    // from `run`; if the id has been reused, the start time differs, as in "4026531836:98765"
    // against "4026531836:120000". Only a process with the recorded start time keeps its modules.
    return run_mark(*pid) != run;
}

// Whether the modules marked `argument` belong to the run whose mark is `mark`.
bool marked_by_run(const std::string& argument, const std::string& mark) {
    const std::string_view owner = mark_value(mark, kOwnerMark), run = mark_value(mark, kRunMark);
    // The values of `mark` must not be empty, since an argument without marks also yields empty
    // values and would otherwise compare equal, which would pick modules that belong to others.
    return !owner.empty() && !run.empty() && mark_value(argument, kOwnerMark) == owner &&
           mark_value(argument, kRunMark) == run;
}

}  // namespace

// The connection of one SoundServer. No thread runs this loop in the background: callbacks run
// only while run_until() is turning it, which is why requests can hand them pointers to local
// variables.
struct SoundServer::Impl {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;

    // The context works through the loop's API, so it is let go before the loop is freed. Either
    // pointer may still be null when connect() gives up halfway.
    ~Impl() {
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_mainloop_free(loop);
    }

    std::string error_text() const { return pa_strerror(pa_context_errno(context)); }

    // Runs the loop until `done` holds; false after the time-out or when the
    // connection is lost.
    bool run_until(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + kRequestTimeout;
        // `done` is tested before the state and the clock, so an answer that has already arrived
        // counts even if the time is up. The poll waits at most 100 ms (the argument is in
        // microseconds), so the time limit is noticed soon after it passes even when the server
        // sends nothing.
        while (!done()) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) return false;
            if (std::chrono::steady_clock::now() > end) return false;
            if (pa_mainloop_prepare(loop, 100 * 1000) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0)
                return false;
        }
        return true;
    }

    // Waits for an operation to finish; throws when it cannot be started or the server is lost.
    void finish(pa_operation* op, const char* what) {
        if (!op) throw SoundServerError(std::string(what) + ": " + error_text());
        const bool done = run_until([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        // Cancelling makes sure the callback is not called any more. That is essential before
        // throwing, because the callback's target is a local variable of the caller that is about
        // to disappear.
        if (!done) pa_operation_cancel(op);
        pa_operation_unref(op);
        if (!done) throw SoundServerError(std::string(what) + ": the sound server did not answer");
    }
};

SoundServer::SoundServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SoundServer::~SoundServer() = default;

std::unique_ptr<SoundServer> SoundServer::connect() {
    auto impl = std::make_unique<Impl>();
    impl->loop = pa_mainloop_new();
    if (!impl->loop) return nullptr;
    impl->context = pa_context_new(pa_mainloop_get_api(impl->loop), "Voxtelle");
    if (!impl->context) return nullptr;
    // The call only begins to connect; the wait below turns the loop until the context is ready,
    // and ends early if it fails. NOAUTOSPAWN keeps libpulse from launching a server. Every early
    // return destroys `impl`, which releases whatever was created.
    if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
    Impl* raw = impl.get();
    if (!raw->run_until([raw] { return pa_context_get_state(raw->context) == PA_CONTEXT_READY; })) return nullptr;
    return std::unique_ptr<SoundServer>(new SoundServer(std::move(impl)));
}

namespace {

// What the callbacks of one device listing fill in; shared by the waiting requests of SoundServer
// and the chained ones of DeviceWatch.
struct DeviceQuery {
    std::vector<ServerDevice> devices;
    bool failed = false;
    bool skip_monitors = false;
};

// Handles one callback of a list request: libpulse passes `eol` 0 with an entry, a positive value
// at the end and a negative one on failure. The strings belong to libpulse and last only for the
// callback, so they are copied here. A failure is only recorded, for the caller to deal with once
// the operation is over.
template <class Info>
void collect(DeviceQuery& q, const Info* info, int eol, bool monitor) {
    if (eol < 0) q.failed = true;
    if (eol != 0 || !info || (q.skip_monitors && monitor)) return;
    q.devices.push_back({info->name ? info->name : "", info->description ? info->description : "",
                         static_cast<int>(info->sample_spec.rate), info->sample_spec.channels});
}

}  // namespace

std::vector<ServerDevice> SoundServer::sinks() {
    DeviceQuery q;
    impl_->finish(pa_context_get_sink_info_list(
                      impl_->context,
                      [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
                          collect(*static_cast<DeviceQuery*>(ud), i, eol, false);
                      },
                      &q),
                  "Could not list the sound server's outputs");
    if (q.failed) throw SoundServerError("Could not list the sound server's outputs: " + impl_->error_text());
    return q.devices;
}

std::vector<ServerDevice> SoundServer::sources() {
    DeviceQuery q;
    q.skip_monitors = true;
    impl_->finish(pa_context_get_source_info_list(
                      impl_->context,
                      [](pa_context*, const pa_source_info* i, int eol, void* ud) {
                          // A source that monitors a sink carries that sink's index;
                          // PA_INVALID_INDEX marks one that does not. `i` is null in the closing
                          // call, so it is tested first.
                          collect(*static_cast<DeviceQuery*>(ud), i, eol, i && i->monitor_of_sink != PA_INVALID_INDEX);
                      },
                      &q),
                  "Could not list the sound server's inputs");
    if (q.failed) throw SoundServerError("Could not list the sound server's inputs: " + impl_->error_text());
    return q.devices;
}

// Two separate requests, sinks first, so a device that comes or goes between them may show in only
// one of the lists.
ServerDevices SoundServer::devices() { return {sinks(), sources()}; }

std::vector<ServerModule> SoundServer::modules() {
    struct Query {
        std::vector<ServerModule> modules;
        bool failed = false;
    } q;
    impl_->finish(pa_context_get_module_info_list(
                      impl_->context,
                      [](pa_context*, const pa_module_info* i, int eol, void* ud) {
                          auto& q = *static_cast<Query*>(ud);
                          if (eol < 0) q.failed = true;
                          if (eol != 0 || !i) return;
                          q.modules.push_back({i->index, i->name ? i->name : "", i->argument ? i->argument : ""});
                      },
                      &q),
                  "Could not list the sound server's modules");
    if (q.failed) throw SoundServerError("Could not list the sound server's modules: " + impl_->error_text());
    return q.modules;
}

std::string SoundServer::default_source() {
    std::string name;
    impl_->finish(pa_context_get_server_info(
                      impl_->context,
                      [](pa_context*, const pa_server_info* i, void* ud) {
                          if (i && i->default_source_name) *static_cast<std::string*>(ud) = i->default_source_name;
                      },
                      &name),
                  "Could not ask the sound server for its default input");
    return name;
}

uint32_t SoundServer::load_module(const std::string& name, const std::string& argument) {
    // Stays invalid unless the callback delivers a real index, so the check below also catches a
    // load that the server turned down.
    uint32_t index = PA_INVALID_INDEX;
    impl_->finish(pa_context_load_module(
                      impl_->context, name.c_str(), argument.c_str(),
                      [](pa_context*, uint32_t idx, void* ud) { *static_cast<uint32_t*>(ud) = idx; }, &index),
                  "Could not load a sound server module");
    if (index == PA_INVALID_INDEX)
        throw SoundServerError("The sound server refused " + name + ": " + impl_->error_text());
    return index;
}

// Lists the playing streams first and changes them afterwards, because finish() turns the loop and
// so cannot be used from within the listing's callback. If one stream is refused, for instance
// because it ended in between, the streams before it keep the new level.
bool SoundServer::set_module_volume(uint32_t module, double level) {
    struct Query {
        uint32_t module;
        std::vector<std::pair<uint32_t, uint8_t>> inputs;  // index, channels
    } q{module, {}};
    impl_->finish(pa_context_get_sink_input_info_list(
                      impl_->context,
                      [](pa_context*, const pa_sink_input_info* i, int eol, void* ud) {
                          auto& q = *static_cast<Query*>(ud);
                          if (eol == 0 && i && i->owner_module == q.module)
                              q.inputs.emplace_back(i->index, i->channel_map.channels);
                      },
                      &q),
                  "Could not list the sound server's playing streams");
    for (const auto& [index, channels] : q.inputs) {
        pa_cvolume volume;
        // The server's volume scale is cubic, so the linear level is converted: 0.5 becomes about
        // 79% of PA_VOLUME_NORM. The volume needs one value per channel, hence the stored channel
        // count.
        pa_cvolume_set(&volume, channels, pa_sw_volume_from_linear(level));
        int ok = 0;
        impl_->finish(pa_context_set_sink_input_volume(
                          impl_->context, index, &volume,
                          [](pa_context*, int success, void* ud) { *static_cast<int*>(ud) = success; }, &ok),
                      "Could not set a stream's volume");
        if (!ok) throw SoundServerError("The sound server refused a stream's volume: " + impl_->error_text());
    }
    return !q.inputs.empty();
}

void SoundServer::unload_module(uint32_t index) {
    int ok = 0;
    impl_->finish(
        pa_context_unload_module(
            impl_->context, index, [](pa_context*, int success, void* ud) { *static_cast<int*>(ud) = success; }, &ok),
        "Could not unload a sound server module");
    if (!ok)
        throw SoundServerError("The sound server could not unload module " + std::to_string(index) + ": " +
                               impl_->error_text());
}

// The state of the background watch. After a successful start the loop's thread drives everything
// through on_state(), on_event(), on_sink() and on_source(), which receive this object as their
// user data, so it must stay at one address until the thread has stopped.
struct DeviceWatch::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    Changed changed;
    // The rest is used on the loop's thread only.
    ServerDevices reported;
    DeviceQuery sinks, sources;  // the listing under way
    bool listing = false;
    bool again = false;  // a device came or went while the listing was under way
    bool connected = false;

    ~Impl() {
        // Stopping waits for the loop's thread, so no callback runs beside the lines below and the
        // context can be used without the loop's lock. It must therefore not be called from that
        // thread. The callbacks are removed before disconnecting because the disconnect itself
        // changes the state, and on_state() would report empty lists during destruction.
        if (loop) pa_threaded_mainloop_stop(loop);
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_threaded_mainloop_free(loop);
    }

    void report(ServerDevices now) {
        // An add and a removal that cancel out leave the lists equal, so the caller hears nothing.
        if (now == reported) return;
        reported = std::move(now);
        changed(reported);
    }

    // Lists the sinks, then the sources, then reports them.
    void list() {
        // Only one listing runs at a time, since both share `sinks` and `sources`. Events that
        // arrive meanwhile just set `again`: three of them during one listing lead to one more
        // listing, not three.
        if (listing) {
            again = true;
            return;
        }
        listing = true;
        again = false;
        sinks = {};
        sources = {};
        sources.skip_monitors = true;
        pa_operation* op = pa_context_get_sink_info_list(context, on_sink, this);
        if (!op) {
            listing = false;
            return;
        }
        pa_operation_unref(op);
    }

    static void on_sink(pa_context* c, const pa_sink_info* i, int eol, void* ud) {
        auto* self = static_cast<Impl*>(ud);
        collect(self->sinks, i, eol, false);
        // Called once per sink with `eol` 0; the source listing starts only at the closing call. A
        // failed sink listing goes on as well, and its `failed` flag keeps on_source() from
        // reporting.
        if (eol == 0) return;
        pa_operation* op = pa_context_get_source_info_list(c, on_source, self);
        if (!op) {
            self->listing = false;
            return;
        }
        pa_operation_unref(op);
    }

    static void on_source(pa_context*, const pa_source_info* i, int eol, void* ud) {
        auto* self = static_cast<Impl*>(ud);
        collect(self->sources, i, eol, i && i->monitor_of_sink != PA_INVALID_INDEX);
        if (eol == 0) return;
        // Cleared before list() is called, which would otherwise only set `again` and return. When
        // something changed meanwhile, the finished lists may be out of date and are dropped in
        // favour of the new listing.
        self->listing = false;
        if (self->again) {
            self->list();
        } else if (!self->sinks.failed && !self->sources.failed) {
            self->report({std::move(self->sinks.devices), std::move(self->sources.devices)});
        }
    }

    static void on_event(pa_context*, pa_subscription_event_type_t t, uint32_t, void* ud) {
        // The event value also holds the kind of object, which the mask removes. What is left is a
        // number to compare, not a set of bits. Change events, such as a new volume, are ignored.
        const unsigned type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (type == PA_SUBSCRIPTION_EVENT_NEW || type == PA_SUBSCRIPTION_EVENT_REMOVE) static_cast<Impl*>(ud)->list();
    }

    static void on_state(pa_context* c, void* ud) {
        auto* self = static_cast<Impl*>(ud);
        switch (pa_context_get_state(c)) {
            case PA_CONTEXT_READY: {
                self->connected = true;
                pa_context_set_subscribe_callback(c, on_event, self);
                const auto mask =
                    static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE);
                // Subscribing comes before the listing, so a device that appears between the two
                // still causes an event and is not missed.
                if (pa_operation* op = pa_context_subscribe(c, mask, nullptr, nullptr)) pa_operation_unref(op);
                self->list();  // what changed since the caller's own listing
                break;
            }
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                // Only a connection that was once ready reports its loss; a server that was never
                // reached stays silent. Clearing `connected` keeps the loss from being reported
                // twice.
                if (self->connected) self->report({});
                self->connected = false;
                break;
            default: break;
        }
    }
};

// A failure at any step returns quietly and leaves a watch that reports nothing. Callbacks and
// fields are set before the thread starts, so no lock is needed here. `known` serves as the last
// report, so the first listing calls `changed` only if something differs from it.
DeviceWatch::DeviceWatch(ServerDevices known, Changed changed) : impl_(std::make_unique<Impl>()) {
    impl_->reported = std::move(known);
    impl_->changed = std::move(changed);
    impl_->loop = pa_threaded_mainloop_new();
    if (!impl_->loop) return;
    impl_->context = pa_context_new(pa_threaded_mainloop_get_api(impl_->loop), "Voxtelle");
    if (!impl_->context) return;
    pa_context_set_state_callback(impl_->context, Impl::on_state, impl_.get());
    if (pa_context_connect(impl_->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    pa_threaded_mainloop_start(impl_->loop);
}

DeviceWatch::~DeviceWatch() = default;

namespace {
// Guards the path and the flag together, so that two threads calling start() cannot both start a
// watcher.
std::mutex g_watch_mutex;
std::string g_watch_program;  // under the lock
bool g_watch_started = false;
}  // namespace

void ModuleWatch::set_program(const std::string& path) {
    std::lock_guard lock(g_watch_mutex);
    g_watch_program = path;
}

bool ModuleWatch::start() {
    std::lock_guard lock(g_watch_mutex);
    if (g_watch_started) return true;
    if (g_watch_program.empty()) return false;
    // The writing end is closed in every program this one starts: only this process's end closes it.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    // Made here and passed on, because the watcher has a process id and start time of its own and
    // could not work out this run's mark by itself.
    const std::string mark = module_owner_mark();
    const bool failed = start_program_again(g_watch_program, {kOption, mark}, ends[0], 0, true) < 0;
    ::close(ends[0]);
    // The flag is still false at this point, so a later call can try again.
    if (failed) {
        ::close(ends[1]);
        return false;
    }
    g_watch_started = true;  // ends[1] stays open until this process ends
    return true;
}

// Runs in the watcher process. It connects to the server only after the watched process has ended,
// so it holds no connection during the wait, and it finds the modules by their mark instead of by
// indexes.
int ModuleWatch::serve(const std::string& mark) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(signal, SIG_IGN);
    char byte = 0;
    while (true) {
        const ssize_t n = ::read(0, &byte, 1);
        // End of input means that the last writing end is closed. Bytes that arrive are ignored
        // and an interrupted read is repeated; other read errors end the wait too.
        if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    auto server = SoundServer::connect();
    if (!server) return 0;  // the server has gone, and the modules with it
    try {
        VirtualMicrophone::remove_run(*server, mark);
    } catch (const SoundServerError& e) {
        std::cerr << "Voxtelle could not remove its sound server modules after it ended: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}

#else  // no libpulse: there is never a server

// Stubs that let the shared code below build without libpulse. connect() returns null and the
// lists are empty, while load_module() throws because it has no index to return.
struct SoundServer::Impl {};
SoundServer::SoundServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SoundServer::~SoundServer() = default;
std::unique_ptr<SoundServer> SoundServer::connect() { return nullptr; }
std::vector<ServerDevice> SoundServer::sinks() { return {}; }
std::vector<ServerDevice> SoundServer::sources() { return {}; }
ServerDevices SoundServer::devices() { return {}; }
std::vector<ServerModule> SoundServer::modules() { return {}; }
std::string SoundServer::default_source() { return {}; }
bool SoundServer::set_module_volume(uint32_t, double) { return false; }
uint32_t SoundServer::load_module(const std::string&, const std::string&) {
    throw SoundServerError("no sound server support in this build");
}
void SoundServer::unload_module(uint32_t) {}

std::string run_mark(long) { return {}; }
struct DeviceWatch::Impl {};
DeviceWatch::DeviceWatch(ServerDevices, Changed) {}
DeviceWatch::~DeviceWatch() = default;

namespace {
long own_pid() { return 0; }
// With both tests false, unload_modules() picks nothing.
bool marked_by_ended_run(const std::string&) { return false; }
bool marked_by_run(const std::string&, const std::string&) { return false; }
}  // namespace

void ModuleWatch::set_program(const std::string&) {}
bool ModuleWatch::start() { return false; }
int ModuleWatch::serve(const std::string&) { return 0; }

#endif

// For process 412 this gives "voxtelle.owner=412 voxtelle.run=4026531836:98765". The space ends
// the first value for mark_value(), and the text holds no quotes, so it can stand inside the
// quoted properties that create() builds.
std::string module_owner_mark() {
    return std::string(kOwnerMark) + std::to_string(own_pid()) + " " + std::string(kRunMark) + run_mark(own_pid());
}

bool VirtualMicrophone::exists() const {
    std::lock_guard lock(mutex_);
    return !modules_.empty();
}

// Does nothing when the modules are already loaded. The lock is held to the end, including the
// wait for the devices, so exists() and remove() on other threads wait as well.
void VirtualMicrophone::create(SoundServer& server) {
    std::lock_guard lock(mutex_);
    if (!modules_.empty()) return;
    const auto listed = [](const std::vector<ServerDevice>& devices, const char* name) {
        for (const auto& d : devices)
            if (d.name == name) return true;
        return false;
    };
    // Another run's cable (or anyone's of that name) is not ours to take over.
    if (listed(server.sinks(), kVirtualCableName))
        throw SoundServerError(std::string("the sound server has a device named ") + kVirtualCableName +
                               " already (is another Voxtelle running?)");
    const std::string owner = module_owner_mark();
    try {
        // The sink comes first because the second module names its monitor as master. Each index
        // is stored as soon as it is known, so a failure of the second load still unloads the
        // first. The owner mark sits inside the single-quoted properties, after the description in
        // double quotes.
        modules_.push_back(server.load_module("module-null-sink", std::string("sink_name=") + kVirtualCableName +
                                                                      " sink_properties='device.description=\"" +
                                                                      kVirtualCableDescription + "\" " + owner + "'"));
        modules_.push_back(server.load_module(
            "module-remap-source",
            std::string("master=") + kVirtualCableName + ".monitor source_name=" + kVirtualMicrophoneName +
                " source_properties='device.description=\"" + kVirtualMicrophoneDescription + "\" " + owner + "'"));
        // Some servers (PipeWire) finish making the devices a moment after the load.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // Looks at the server's lists again every 20 ms until both devices appear, so a caller can
        // use them as soon as create() returns. On a time-out the exception leads to the unloading
        // below.
        while (!listed(server.sinks(), kVirtualCableName) || !listed(server.sources(), kVirtualMicrophoneName)) {
            if (std::chrono::steady_clock::now() > end)
                throw SoundServerError("the sound server did not make the virtual microphone's devices");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } catch (const SoundServerError&) {
        try {
            unload_all(server);
        } catch (const SoundServerError&) {
            // Forgetting the indexes lets a later create() start afresh instead of taking the
            // modules as present. The second error is swallowed, so the caller gets the one that
            // made create() fail.
            modules_.clear();  // the server is gone, and with it what was loaded
        }
        throw;
    }
}

void VirtualMicrophone::remove(SoundServer& server) {
    std::lock_guard lock(mutex_);
    unload_all(server);
}

void VirtualMicrophone::unload_all(SoundServer& server) {
    while (!modules_.empty()) {
        // The index is dropped only after the unload succeeded. If it throws, that module and the
        // older ones stay listed, and a later remove() tries them again.
        server.unload_module(modules_.back());
        modules_.pop_back();
    }
}

namespace {

// Unloads the modules whose argument `chosen` picks, newest first: the microphone
// before the cable it listens to. Returns how many.
int unload_modules(SoundServer& server, const std::function<bool(const std::string&)>& chosen) {
    int removed = 0;
    // Works on a copy of the list taken before the first unload. An unload that fails throws out
    // of the loop, leaving the remaining modules loaded.
    std::vector<ServerModule> modules = server.modules();
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
        if (!chosen(it->argument)) continue;
        server.unload_module(it->index);
        ++removed;
    }
    return removed;
}

}  // namespace

int VirtualMicrophone::remove_leftovers(SoundServer& server) { return unload_modules(server, marked_by_ended_run); }

// Does not check whether the run has ended, so the caller must know that its modules are no longer
// wanted; ModuleWatch::serve() calls it once its input has closed.
int VirtualMicrophone::remove_run(SoundServer& server, const std::string& mark) {
    return unload_modules(server, [&mark](const std::string& argument) { return marked_by_run(argument, mark); });
}

}  // namespace vox
