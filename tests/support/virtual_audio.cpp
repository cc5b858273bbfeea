// Virtual ALSA devices that capture exactly what PortAudio writes, for byte-exact checks.
#include "virtual_audio.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace vox::test {

std::string alsa_quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

namespace {

std::optional<std::string> get_env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void restore_env(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

// ALSA reads '.' in a name as a path into the configuration and ':' as the start of
// arguments; quotes and backslashes would need escapes PortAudio does not undo.
void check_name(const std::string& name) {
    if (name.empty() || name.find_first_of(".:\"\\") != std::string::npos)
        throw std::invalid_argument("unusable virtual device name: '" + name + "'");
}

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A capturing PCM: what is played goes to `file` (and on to the null device),
// what is recorded comes from `infile`.
std::string file_pcm(const fs::path& file, const fs::path* infile) {
    std::string pcm = "{ type file; slave.pcm \"null\"; file " + alsa_quoted(file.string());
    if (infile) pcm += "; infile " + alsa_quoted(infile->string());
    return pcm + "; format \"raw\" }";
}

// A device that runs at one rate only: PortAudio asks for its default rate with
// resampling disabled, so the plug's fixed slave rate becomes the device's rate.
std::string at_rate(const std::string& pcm, int rate) {
    if (rate <= 0) return pcm;
    return "{ type plug; slave { pcm " + pcm + "; rate " + std::to_string(rate) + " } }";
}

}  // namespace

VirtualAudio::VirtualAudio(std::vector<VirtualOutput> outputs, std::vector<VirtualInput> inputs, bool default_output)
    : default_output_(default_output) {
    std::string tmpl = (fs::temp_directory_path() / "voxtelle-audio-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    dir_ = tmpl;
    plug(std::move(outputs), std::move(inputs));

    saved_alsa_path_ = get_env("ALSA_CONFIG_PATH");
    saved_jack_ = get_env("JACK_NO_START_SERVER");
    ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + config_file().string()).c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
}

void VirtualAudio::plug(std::vector<VirtualOutput> outputs, std::vector<VirtualInput> inputs) {
    for (const auto& o : outputs) check_name(o.name);
    for (const auto& i : inputs) check_name(i.name);
    if (default_output_)
        for (const auto& o : outputs)
            if (o.name == "default") throw std::invalid_argument("\"default\" is already the default output");
    const auto remember = [](std::vector<std::string>& names, const std::string& name) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    };
    for (const auto& o : outputs) remember(output_names_, o.name);
    for (const auto& i : inputs) remember(input_names_, i.name);

    std::ostringstream conf;
    for (const auto& o : outputs)
        conf << "pcm." << alsa_quoted(o.name) << " { type asym; playback.pcm "
             << at_rate(file_pcm(output_file(o.name), nullptr), o.rate) << " }\n";
    for (const auto& i : inputs) {
        // The input file must exist before PortAudio looks at the device, or it has no channels.
        const fs::path in = input_file(i.name);
        write_file(in, i.content);
        conf << "pcm." << alsa_quoted(i.name) << " { type asym; capture.pcm "
             << at_rate(file_pcm("/dev/null", &in), i.rate) << " }\n";
    }
    if (default_output_)
        conf << "pcm.!default { type asym; playback.pcm " << file_pcm(output_file("default"), nullptr) << " }\n";
    // ALSA reloads its configuration when a file's inode or time (in seconds) changes:
    // a new file takes the old one's place, and the old one is kept, so that no later
    // file gets its inode.
    const fs::path next = dir_ / "test.asoundrc.new";
    write_file(next, conf.str());
    if (fs::exists(config_file()))
        fs::create_hard_link(config_file(), dir_ / ("replaced-" + std::to_string(++replaced_) + ".asoundrc"));
    fs::rename(next, config_file());
}

VirtualAudio::~VirtualAudio() {
    restore_env("ALSA_CONFIG_PATH", saved_alsa_path_);
    restore_env("JACK_NO_START_SERVER", saved_jack_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

fs::path VirtualAudio::output_file(const std::string& output) const {
    if (output == "default" && default_output_) return dir_ / "out_default.raw";
    for (size_t i = 0; i < output_names_.size(); ++i)
        if (output_names_[i] == output) return dir_ / ("out_" + std::to_string(i) + ".raw");
    throw std::invalid_argument("no virtual output named '" + output + "'");
}

fs::path VirtualAudio::input_file(const std::string& input) const {
    for (size_t i = 0; i < input_names_.size(); ++i)
        if (input_names_[i] == input) return dir_ / ("in_" + std::to_string(i) + ".raw");
    throw std::invalid_argument("no virtual input named '" + input + "'");
}

std::string VirtualAudio::received(const std::string& output) const {
    // Read in blocks: a device with no clock (the null plugin's) grows its file as fast as it is
    // written, and a reader that takes byte after byte may never catch up with it.
    std::ifstream in(output_file(output), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void VirtualAudio::clear_received() const {
    std::error_code ec;
    for (const auto& name : output_names_) fs::remove(output_file(name), ec);
    if (default_output_) fs::remove(output_file("default"), ec);
}

void VirtualAudio::set_input(const std::string& input, const std::string& content) const {
    write_file(input_file(input), content);
}

}  // namespace vox::test
