/*
 * Runs a private PulseAudio daemon in a temporary directory and records what its sources carry.
 * The constructor points the environment at that directory, then starts the daemon and polls it
 * with pactl until it answers; the destructor undoes these steps in reverse. Later requests also
 * go through pactl, which finds the daemon by the same environment variables. A recording looks up
 * its source's format, lets parecord write a WAV file and returns it as WavData once stopped, and
 * find_tone measures where the sound stands in it.
 */
#include "pulse_server.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "virtual_audio.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace vox::test {

namespace {


std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A rate or channel count of 0 is left out, so the server applies its default: {"cable", 48000}
// gives "sink_name=cable rate=48000". The description needs two layers of quoting, the outer for
// the module's argument and the inner for the property list inside it.
std::string sink_arguments(const PulseSink& sink) {
    std::string args = "sink_name=" + sink.name;
    if (sink.rate > 0) args += " rate=" + std::to_string(sink.rate);
    if (sink.channels > 0) args += " channels=" + std::to_string(sink.channels);
    if (!sink.description.empty()) args += " sink_properties='device.description=" + alsa_quoted(sink.description) + "'";
    return args;
}

std::string pcm_config(const PulsePcm& pcm) {
    return "pcm." + alsa_quoted(pcm.name) + " { type pulse; device " + alsa_quoted(pcm.device) + " }\n";
}

}  // namespace

PulseServer::PulseServer(std::vector<PulseSink> sinks, std::vector<PulsePcm> pcms) {
    std::string tmpl = (fs::temp_directory_path() / "voxtelle-pulse-XXXXXX").string();
    // mkdtemp replaces the X's in tmpl's own buffer, so tmpl holds the real directory name
    // afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    dir_ = tmpl;
    runtime_dir_ = dir_ / "run";
    fs::create_directories(runtime_dir_);
    fs::permissions(runtime_dir_, fs::perms::owner_all, fs::perm_options::replace);

    std::ofstream conf(dir_ / "asoundrc");
    for (const auto& pcm : pcms) conf << pcm_config(pcm);
    conf.close();

    const std::vector<std::pair<std::string, std::string>> env = {
        {"XDG_RUNTIME_DIR", runtime_dir_.string()},
        {"PULSE_RUNTIME_PATH", (runtime_dir_ / "pulse").string()},
        {"ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + (dir_ / "asoundrc").string()},
        {"JACK_NO_START_SERVER", "1"},
    };
    for (const auto& [name, value] : env) {
        const char* old = std::getenv(name.c_str());
        // The old value is copied before setenv replaces it, and an unset variable is kept as
        // nullopt so that the destructor unsets it rather than leaving it empty.
        saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    // With -n the daemon skips its default start-up script, so it has just the modules named with
    // -L here: the socket that pactl connects to, and the null sinks.
    std::vector<std::string> argv = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                     "--disallow-exit", "--use-pid-file=no", "--log-target=stderr",
                                     "-L", "module-native-protocol-unix auth-anonymous=1"};
    for (const auto& sink : sinks) {
        argv.push_back("-L");
        argv.push_back("module-null-sink " + sink_arguments(sink));
    }
    daemon_ = std::make_unique<ChildProcess>(argv, dir_ / "pulseaudio.log");
    const bool up = wait_until(
        [&] {
            // A daemon that has already died ends the wait at once instead of using up the 15 s;
            // the check after the wait tells this case from a successful start.
            if (!daemon_->running()) return true;
            try {
                pactl({"info"});
                return true;
            } catch (const std::exception&) {
                return false;
            }
        },
        15s);
    if (!up || !daemon_->running())
        throw std::runtime_error("the PulseAudio server did not start: " + read_text(dir_ / "pulseaudio.log"));
}

PulseServer::~PulseServer() {
    if (daemon_ && daemon_->running()) {
        ::kill(daemon_->pid(), SIGTERM);
        daemon_->wait(5s);
    }
    // The daemon must be gone before its directory is removed below, and before the environment is
    // put back.
    daemon_.reset();  // kills it should it still run
    for (const auto& [name, value] : saved_env_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// Collects the child's output in a file of its own, named from the process id and a counter shared
// by all servers of the process, so that no two calls use the same file. The text is read before
// the file is removed.
std::string PulseServer::pactl(const std::vector<std::string>& args) const {
    static int calls = 0;
    const fs::path out = dir_ / ("pactl-" + std::to_string(::getpid()) + "-" + std::to_string(++calls) + ".out");
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv, out);
    const std::optional<int> status = child.wait(10s);
    std::string text = child.output();
    std::error_code ec;
    fs::remove(out, ec);
    // An empty status compares unequal to 0 as well, so a missing exit status throws just like a
    // failing one.
    if (status != 0) throw std::runtime_error("pactl failed: " + text);
    return text;
}

int PulseServer::load_module(const std::string& module, const std::string& arguments) const {
    // pactl prints the new module's index and a newline; stoi reads the leading digits, so "23\n"
    // gives 23, and it throws when there is no number.
    return std::stoi(pactl({"load-module", module, arguments}));
}

std::vector<std::unique_ptr<PulseServer::Recording>> PulseServer::record(const std::vector<std::string>& sources,
                                                                        int latency_msec) const {
    std::vector<std::unique_ptr<Recording>> recordings;
    // All recorders are started before the first wait, so their start-up times overlap. When the
    // second loop ends, each of them has sound in its file.
    for (const auto& source : sources) recordings.push_back(std::make_unique<Recording>(*this, source, latency_msec));
    for (const auto& r : recordings) r->wait_started();
    return recordings;
}

PulseServer::Recording::Recording(const PulseServer& server, const std::string& source, int latency_msec) {
    // The source's own format, from a line "1\tcable.monitor\tmodule-null-sink.c\ts16le 2ch 48000Hz\tIDLE".
    int channels = 0, rate = 0;
    std::istringstream sources(server.pactl({"list", "short", "sources"}));
    for (std::string line; std::getline(sources, line);) {
        std::istringstream fields(line);
        std::string index, name, driver, format, ch, hz;
        // Extraction splits at tabs and spaces alike, so the format column falls into three
        // fields. atoi then stops at the unit: "2ch" gives 2 and "48000Hz" gives 48000. A source
        // that isn't listed leaves both at 0.
        fields >> index >> name >> driver >> format >> ch >> hz;
        if (name != source) continue;
        channels = std::atoi(ch.c_str());
        rate = std::atoi(hz.c_str());
    }
    if (channels <= 0 || rate <= 0) throw std::runtime_error("no source named " + source);

    static int count = 0;
    file_ = server.dir() / ("recording-" + std::to_string(++count) + ".wav");
    std::vector<std::string> argv = {"parecord", "--device=" + source, "--file-format=wav", "--format=s16le",
                                     "--rate=" + std::to_string(rate), "--channels=" + std::to_string(channels)};
    if (latency_msec > 0) argv.push_back("--latency-msec=" + std::to_string(latency_msec));
    argv.push_back(file_.string());
    recorder_ = std::make_unique<ChildProcess>(argv, file_.string() + ".log");
}

void PulseServer::Recording::wait_started() const {
    const auto recording = [&] {
        std::error_code ec;
        const auto size = fs::file_size(file_, ec);
        // A WAV header alone is far below 1024 bytes, so a larger file already holds samples.
        return !ec && size > 1024;
    };
    if (!wait_until([&] { return !recorder_->running() || recording(); }, 10s) || !recorder_->running())
        throw std::runtime_error("parecord did not start: " + recorder_->output());
}

// recorder_ is destroyed after this body, so the files may lose their names while parecord still
// has them open, which Linux permits.
PulseServer::Recording::~Recording() {
    std::error_code ec;
    fs::remove(file_, ec);
    fs::remove(file_.string() + ".log", ec);
}

WavData PulseServer::Recording::stop(std::chrono::milliseconds settle) {
    std::this_thread::sleep_for(settle);
    ::kill(recorder_->pid(), SIGINT);  // parecord completes the file's header on SIGINT
    if (!recorder_->wait(10s)) throw std::runtime_error("parecord did not stop: " + recorder_->output());
    return read_wav(file_.string());
}

// Returns the default span, with found false, for samples that aren't 16-bit, a channel the
// recording lacks, or one with no loud sample.
ToneSpan find_tone(const WavData& recording, int channel, int threshold) {
    ToneSpan span;
    if (recording.sample_width != 2 || channel >= recording.channels) return span;
    const auto* p = reinterpret_cast<const unsigned char*>(recording.data.data());
    const size_t frames = recording.frames();
    const size_t stride = static_cast<size_t>(recording.channels) * 2;
    size_t first = 0, last = 0, quiet = 0, longest = 0;
    for (size_t f = 0; f < frames; ++f) {
        const unsigned char* s = p + f * stride + static_cast<size_t>(channel) * 2;
        // Joins two little-endian bytes and restores the sign: 0x38 0xFF is 65336 as an int and
        // -200 as int16_t, which just counts as loud at a threshold of 200.
        const int v = static_cast<int16_t>(s[0] | s[1] << 8);
        if (std::abs(v) < threshold) {
            ++quiet;
            continue;
        }
        if (!span.found) {
            span.found = true;
            first = f;
        } else {
            // A quiet run counts only when a loud sample ends it after the tone has begun, so the
            // silence before and after the tone is left out.
            longest = std::max(longest, quiet);
        }
        quiet = 0;
        last = f;
    }
    if (!span.found) return span;
    const double rate = recording.sample_rate;
    span.start_s = static_cast<double>(first) / rate;
    // The end lies just past the last loud sample: at 44100 Hz, first 44100 and last 88199 give
    // 1.0 s to 2.0 s.
    span.end_s = static_cast<double>(last + 1) / rate;
    span.longest_gap_ms = 1000.0 * static_cast<double>(longest) / rate;
    return span;
}

}  // namespace vox::test
