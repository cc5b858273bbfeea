// Virtual ALSA devices for tests: named output devices that capture the exact bytes
// played on them, and input devices that deliver prepared bytes, with no sound card
// and no sound server. PortAudio lists them under their names.
//
// Create the fixture before the process first initialises PortAudio (ALSA reads the
// configuration then), one per process; gtest_discover_tests runs every test in a
// process of its own.
//
// Beware: PortAudio's start-up opens a JACK client (its JACK host API, and ALSA's
// "jack" device), and libjack keeps a Berkeley DB for every process of the user in
// /dev/shm/jack_db-<uid>. A process that dies inside that start-up (an abort, a kill
// on time-out) can leave the database locked, after which every PortAudio start on
// the machine hangs in jack_client_open. Moving that directory away clears it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vox::test {

// A text quoted for an ALSA configuration file (and a sound server's module arguments).
std::string alsa_quoted(const std::string& text);

struct VirtualOutput {
    std::string name;  // as PortAudio will list it; spaces and punctuation are fine
    int rate = 0;      // 0: any rate, PortAudio's default rate 44100; else the only rate the device runs at
};

struct VirtualInput {
    std::string name;
    std::string content;  // raw interleaved samples, in the format the recording stream asks for
    int rate = 0;         // as for outputs
};

class VirtualAudio {
public:
    // Writes test.asoundrc with the devices into a new temporary directory and points
    // ALSA at it (ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:<file>), with
    // JACK_NO_START_SERVER=1. With `default_output`, "default" (the system's default
    // output device) is one more capturing output, read back as received("default").
    // Outputs are playback-only and inputs capture-only.
    explicit VirtualAudio(std::vector<VirtualOutput> outputs, std::vector<VirtualInput> inputs = {},
                          bool default_output = true);
    ~VirtualAudio();  // removes the directory and restores the environment
    VirtualAudio(const VirtualAudio&) = delete;
    VirtualAudio& operator=(const VirtualAudio&) = delete;

    // Every byte the last stream opened on this output wrote (each stream opening
    // starts the capture afresh); empty when nothing was played on it.
    std::string received(const std::string& output) const;
    // Forgets what the outputs received.
    void clear_received() const;

    // Replaces what an input delivers; takes effect at the next stream opened on it.
    void set_input(const std::string& input, const std::string& content) const;

    // Lists these devices in place of those before, as when devices are plugged in or
    // out: a PortAudio that starts afresh numbers them anew, and a stream opened on a
    // device no longer listed fails. What a device received stays readable.
    void plug(std::vector<VirtualOutput> outputs, std::vector<VirtualInput> inputs = {});

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path config_file() const { return dir_ / "test.asoundrc"; }

private:
    std::filesystem::path output_file(const std::string& output) const;
    std::filesystem::path input_file(const std::string& input) const;

    std::filesystem::path dir_;
    bool default_output_;
    // Every device ever listed, in the order first listed: their files' numbers.
    std::vector<std::string> output_names_;
    std::vector<std::string> input_names_;
    int replaced_ = 0;  // configuration files replaced by plug()
    std::optional<std::string> saved_alsa_path_;
    std::optional<std::string> saved_jack_;
};

}  // namespace vox::test
