// The sign of the audio device set: ALSA's nodes, cards and configuration on Linux.
#include "audio/device_set.h"

#if defined(__linux__)
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
#endif

namespace vox {

#if defined(__linux__)

namespace {

// A file or folder as it stands: replaced, rewritten, grown or gone, it reads otherwise.
void add_entry(std::ostringstream& sign, const std::string& path) {
    struct stat st {};
    sign << path << '|';
    if (::stat(path.c_str(), &st) == 0)
        sign << st.st_ino << ':' << st.st_size << ':' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec << ':'
             << st.st_ctim.tv_sec << '.' << st.st_ctim.tv_nsec;
    sign << '\n';
}

}  // namespace

std::optional<std::string> audio_device_set_sign() {
    namespace fs = std::filesystem;
    std::ostringstream sign;
    // Device nodes come and go with cards plugged in and out.
    std::error_code ec;
    std::vector<std::string> nodes;
    for (const auto& entry : fs::directory_iterator("/dev/snd", ec)) nodes.push_back(entry.path().string());
    std::sort(nodes.begin(), nodes.end());
    for (const std::string& node : nodes) add_entry(sign, node);
    std::ifstream cards("/proc/asound/cards");
    for (std::string line; std::getline(cards, line);) sign << line << '\n';
    // Named devices are defined by the configuration ALSA reads.
    const char* config_path = std::getenv("ALSA_CONFIG_PATH");
    std::string paths = config_path ? config_path : "/usr/share/alsa/alsa.conf";
    sign << "ALSA_CONFIG_PATH=" << paths << '\n';
    std::istringstream each(paths);
    for (std::string path; std::getline(each, path, ':');) add_entry(sign, path);
    for (const char* path : {"/etc/asound.conf", "/etc/alsa/conf.d", "/usr/share/alsa/alsa.conf.d"})
        add_entry(sign, path);
    if (const char* home = std::getenv("HOME")) {
        add_entry(sign, std::string(home) + "/.asoundrc");
        add_entry(sign, std::string(home) + "/.asoundrc.asoundconf");
    }
    return sign.str();
}

#else

std::optional<std::string> audio_device_set_sign() { return std::nullopt; }

#endif

}  // namespace vox
