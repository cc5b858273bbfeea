// A private PulseAudio or PipeWire server with null sinks, for the tests that need a real sound server.
#include "sound_server_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "desktop.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace vox::test {

namespace {

// Ends a child: SIGTERM (or `sig`), then SIGKILL when it lingers.
void end_child(pid_t pid, int sig = SIGTERM) {
    // A pid of -1 marks a child that is not running or could not be forked. Passed on to kill(),
    // it would signal every process this user may signal, and 0 the whole process group.
    if (pid <= 0) return;
    ::kill(pid, sig);
    int status = 0;
    // waitpid() gives 0 only while the child still runs. Its pid (now reaped) and -1 (no such
    // child) both end the wait.
    if (!wait_until([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, 3s)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
}

// Returns the command's standard output; `status`, when given, receives the raw wait status from
// pclose(), where 0 means a normal exit with code 0.
std::string run(const std::string& command, int* status = nullptr) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string out;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0) out.append(buf.data(), n);
    // Released from the pointer first, so that the explicit pclose(), needed for the status, is
    // the only one.
    const int rc = ::pclose(pipe.release());
    if (status) *status = rc;
    return out;
}

// Makes one shell word of any text: a single quote closes the quoting, adds an escaped quote and
// opens it again, so it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The rate always follows the name, so the name is followed by a space; remove_sink() relies on
// that to find the exact sink.
std::string sink_argument(const NullSink& s) {
    std::string args = "sink_name=" + s.name + " rate=" + std::to_string(s.rate);
    if (s.channels > 0) args += " channels=" + std::to_string(s.channels);
    return args + " sink_properties='device.description=\"" + s.description + "\"'";
}

}  // namespace

// A server that fails to start does not throw: the constructor returns with started_ false and
// why_ set, and the destructor still ends whatever was started. The environment is changed before
// the first spawn(), because the children inherit it.
SoundServerDaemon::SoundServerDaemon(std::vector<NullSink> sinks, ServerKind kind) {
    std::string tmpl = (fs::temp_directory_path() / "voxtelle-sound-XXXXXX").string();
    // mkdtemp() replaces the X's in the string itself, so tmpl holds the real directory name
    // afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    for (const char* name : {"XDG_RUNTIME_DIR", "PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS"}) {
        const char* v = std::getenv(name);
        // An unset variable is kept as an empty optional, distinct from one set to an empty text,
        // so the destructor can unset it again.
        saved_env_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    ::unsetenv("PULSE_SERVER");

    if (kind == ServerKind::PulseAudio) {
        std::vector<std::string> argv{"pulseaudio",
                                      "-n",
                                      "--daemonize=no",
                                      "--exit-idle-time=-1",
                                      "--disallow-exit",
                                      "--use-pid-file=no",
                                      "--disable-shm=yes",
                                      "-L",
                                      "module-native-protocol-unix auth-anonymous=1"};
        for (const NullSink& s : sinks) {
            argv.push_back("-L");
            // Passed straight to execvp() with no shell between, so unlike in add_sink() the
            // argument is not shell-quoted.
            argv.push_back("module-null-sink " + sink_argument(s));
        }
        children_.push_back(spawn(argv, "pulseaudio.log"));
        started_ = wait_for_server();
        if (!started_) why_ = "PulseAudio did not start";
        return;
    }

    const std::string bus = "unix:path=" + (dir_ / "bus").string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    children_.push_back(spawn({"dbus-daemon", "--session", "--nofork", "--address=" + bus}, "dbus.log"));
    children_.push_back(spawn({"pipewire"}, "pipewire.log"));
    // The socket's appearance shows that PipeWire accepts clients; WirePlumber and the pulse
    // server started below connect to it.
    if (!wait_until([&] { return fs::exists(dir_ / "pipewire-0"); }, 5s)) {
        why_ = "PipeWire did not start";
        return;
    }
    // Held apart from children_ because its pid changes whenever the keeper replaces it.
    session_manager_ = spawn({"wireplumber"}, "wireplumber.log");
    children_.push_back(spawn({"pipewire-pulse"}, "pipewire-pulse.log"));
    // Started only once session_manager_ holds a pid to watch. The earlier returns leave keeper_
    // without a thread, hence the joinable() test in the destructor.
    keeper_ = std::thread([this] { keep_session_manager(); });
    if (!wait_for_server()) {
        why_ = "PipeWire's pulse server did not start";
        return;
    }
    // PipeWire gets its sinks through pactl, so the pulse server must already answer.
    for (const NullSink& s : sinks) add_sink(s);
    started_ = true;
}

SoundServerDaemon::~SoundServerDaemon() {
    // The keeper must be stopped and joined before WirePlumber is ended; otherwise it could take
    // that end for a failure and start a new one that nobody ends.
    ending_ = true;
    if (keeper_.joinable()) keeper_.join();
    end_child(session_manager_);
    // In reverse starting order, so clients go before the servers they are connected to, and the
    // session bus last.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) end_child(*it);
    for (const auto& [name, value] : saved_env_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// Returns the child's pid at once, without telling whether the program could be run: a failed exec
// shows only as exit code 127. Output and errors go to `log` in the private directory, which is
// truncated at each start.
pid_t SoundServerDaemon::spawn(const std::vector<std::string>& argv, const std::string& log) const {
    const std::string log_path = (dir_ / log).string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// WirePlumber links every new stream to its device. On a loaded machine it now and then loses its
// connection to PipeWire, at its start or later, and from then on no stream is linked: a recording
// hears nothing and a playback plays nowhere. Started again, it links them. Each time a little
// later, and some times at most, so that one that cannot start at all is not started over and over.
void SoundServerDaemon::keep_session_manager() {
    for (int restarts = 0; restarts < 10 && !ending_;) {
        std::this_thread::sleep_for(50ms);
        const pid_t pid = session_manager_;
        int status = 0;
        // 0 means WirePlumber still runs. Only this thread reaps it while the keeper is active, so
        // its pid is returned here exactly once.
        if (::waitpid(pid, &status, WNOHANG) != pid) continue;
        session_manager_ = -1;  // gone: nothing to end
        ++restarts;
        // The pause grows by 100 ms with each restart: 100 ms before the first, 300 ms before the
        // third, 1 s before the tenth. It is slept in 50 ms slices so that the destructor's join()
        // is not held up.
        for (int waited = 0; waited < restarts * 2 && !ending_; ++waited) std::this_thread::sleep_for(50ms);
        if (ending_) break;
        session_manager_ = spawn({"wireplumber"}, "wireplumber-" + std::to_string(restarts) + ".log");
    }
}

void SoundServerDaemon::renew_session_manager() const {
    // Only kills and does not reap: the keeper's waitpid() must see the end to start a
    // replacement. With PulseAudio the pid stays -1 and nothing happens.
    if (const pid_t pid = session_manager_; pid > 0) ::kill(pid, SIGKILL);
}

bool SoundServerDaemon::wait_for_server() const {
    return wait_until(
        [&] {
            int status = 0;
            run("pactl info >/dev/null 2>&1", &status);
            return status == 0;
        },
        10s);
}

// Error messages are merged into the result, so a failed command shows in the text and not as an
// exception.
std::string SoundServerDaemon::pactl(const std::string& args) const { return run("pactl " + args + " 2>&1"); }

std::vector<std::string> SoundServerDaemon::modules_with(const std::string& text) const {
    std::vector<std::string> found;
    std::istringstream lines(pactl("list modules short"));
    for (std::string line; std::getline(lines, line);)
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

void SoundServerDaemon::add_sink(const NullSink& sink) const {
    // The argument holds spaces and both kinds of quotes, and pactl() runs through a shell, so it
    // is quoted to arrive as one word.
    pactl("load-module module-null-sink " + shell_quoted(sink_argument(sink)));
}

void SoundServerDaemon::remove_sink(const std::string& name) const {
    // A line "12\tmodule-null-sink\tsink_name=phones rate=44100 ..."
    for (const std::string& line : modules_with("sink_name=" + name + " "))
        pactl("unload-module " + line.substr(0, line.find('\t')));
}

SoundServerDaemon::Recording::Recording(const SoundServerDaemon& server, const std::string& source, int latency_msec)
    : file_(server.dir_ / ("recording-" + std::to_string(::getpid()) + "-" + std::to_string(++count_) + ".wav")) {
    // The source's own format, from a line "1\tcable.monitor\tmodule-null-sink.c\ts16le 2ch 48000Hz\tIDLE".
    int channels = 0, rate = 0;
    std::istringstream sources(server.pactl("list short sources"));
    for (std::string line; std::getline(sources, line);) {
        std::istringstream fields(line);
        std::string index, name, driver, format, ch, hz;
        // The example line splits at white space into "2ch" and "48000Hz", of which atoi() reads
        // the leading 2 and 48000.
        fields >> index >> name >> driver >> format >> ch >> hz;
        if (name != source) continue;
        channels = std::atoi(ch.c_str());
        rate = std::atoi(hz.c_str());
    }
    // Both stay 0 when no line carried the source's name.
    if (channels <= 0 || rate <= 0) throw std::runtime_error("no source named " + source);

    std::vector<std::string> argv{"parecord",
                                  "--device=" + source,
                                  "--file-format=wav",
                                  "--format=s16le",
                                  "--rate=" + std::to_string(rate),
                                  "--channels=" + std::to_string(channels)};
    if (latency_msec > 0) argv.push_back("--latency-msec=" + std::to_string(latency_msec));
    argv.push_back(file_.string());
    // Wait until the recorder's sound reaches the file (a suspended sink's monitor
    // takes a moment to start), so nothing played after this is missed. A recorder
    // that hears nothing for long has not been linked to the source: with PipeWire,
    // WirePlumber is replaced and the recorder started again.
    bool started = false;
    // Up to three attempts, waiting 6 s for the first and 12 s for each later one, as a replaced
    // WirePlumber needs time to come up.
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) {
            // The old recorder is ended before a new one is started, since both write to the same
            // file.
            end_child(pid_, SIGINT);
            server.renew_session_manager();
        }
        pid_ = server.spawn(argv, "parecord.log");
        started = wait_until(
            [&] {
                std::error_code ec;
                const auto size = fs::file_size(file_, ec);
                // More than a WAV header, so real sound has arrived: at 48000 Hz in 16-bit stereo,
                // 4096 bytes are about 21 ms.
                return !ec && size > 4096;
            },
            attempt == 0 ? 6s : 12s);
    }
    if (!started) throw std::runtime_error("parecord did not start recording " + source);
}

SoundServerDaemon::Recording::~Recording() {
    // After stop() the pid is -1 and only the file is left to remove.
    if (pid_ > 0) end_child(pid_, SIGINT);
    std::error_code ec;
    fs::remove(file_, ec);
}

WavData SoundServerDaemon::Recording::stop(std::chrono::milliseconds settle) {
    // Sound still in the buffers of the server and the recorder reaches the file during this
    // pause; ending at once would cut off the tail.
    std::this_thread::sleep_for(settle);
    end_child(pid_, SIGINT);  // parecord completes the file's header on SIGINT
    // The process is reaped and its number may be reused, so the destructor must not signal it.
    pid_ = -1;
    return read_wav(file_.string());
}

int peak(const WavData& wav) {
    int top = 0;
    // Other sample widths are not measured and give 0, the same as silence.
    if (wav.sample_width != 2) return 0;
    for (size_t i = 0; i + 1 < wav.data.size(); i += 2) {
        // Samples are little-endian: bytes 00 80 make 0x8000, which is -32768. Held in an int, its
        // absolute value 32768 fits, as it would not in 16 bits.
        const int v = static_cast<int16_t>(static_cast<unsigned char>(wav.data[i]) |
                                           static_cast<unsigned char>(wav.data[i + 1]) << 8);
        top = std::max(top, v < 0 ? -v : v);
    }
    return top;
}

std::string steady_tone(double seconds, int rate) {
    std::string data;
    // A fraction of a frame is dropped; 0.5 s at 44100 Hz gives 22050 frames, or 44100 bytes.
    const auto frames = static_cast<size_t>(seconds * rate);
    for (size_t f = 0; f < frames; ++f) {
        const double x = std::sin(2 * std::numbers::pi * 440 * static_cast<double>(f) / rate);
        const auto s = static_cast<int16_t>(std::lround(16383 * x));
        // Low byte first, the order in which peak() and find_tone() read samples.
        data.push_back(static_cast<char>(s & 0xFF));
        data.push_back(static_cast<char>((s >> 8) & 0xFF));
    }
    return data;
}

// One pass over the frames of a channel: `quiet` counts the current run of samples below the
// threshold, and a loud sample closes that run. A recording that is not 16-bit, lacks the channel
// or has no loud sample gives a span with found false.
ToneSpan find_tone(const WavData& recording, int channel, int threshold) {
    ToneSpan span;
    if (recording.sample_width != 2 || channel >= recording.channels) return span;
    const auto* p = reinterpret_cast<const unsigned char*>(recording.data.data());
    const size_t frames = recording.frames();
    const size_t stride = static_cast<size_t>(recording.channels) * 2;
    size_t first = 0, last = 0, quiet = 0, longest = 0;
    for (size_t f = 0; f < frames; ++f) {
        const unsigned char* s = p + f * stride + static_cast<size_t>(channel) * 2;
        const int v = static_cast<int16_t>(s[0] | s[1] << 8);
        // A tone also dips below the threshold where it crosses zero, but briefly: steady_tone()
        // at 48000 Hz changes by about 940 per sample there, so with a threshold of 200 a crossing
        // adds at most one quiet sample.
        if (std::abs(v) < threshold) {
            ++quiet;
            continue;
        }
        if (!span.found) {
            span.found = true;
            first = f;
        } else {
            // A run counts as a gap only when a loud sample stands on both sides, so silence
            // before the tone and after it is left out.
            longest = std::max(longest, quiet);
        }
        quiet = 0;
        last = f;
    }
    if (!span.found) return span;
    const double rate = recording.sample_rate;
    span.start_s = static_cast<double>(first) / rate;
    // The end lies just after the last loud frame. Loud frames 4800 to 5279 at 48000 Hz give 0.1 s
    // to 0.11 s, a length of 10 ms for 480 frames.
    span.end_s = static_cast<double>(last + 1) / rate;
    span.longest_gap_ms = 1000.0 * static_cast<double>(longest) / rate;
    return span;
}

}  // namespace vox::test
