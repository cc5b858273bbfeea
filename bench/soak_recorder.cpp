// Records from an input device for a long time and reports whether any input
// was lost and how much memory the recording took, against the 2 bytes a
// sample that the captured audio itself needs.
//
//   soak_recorder DEVICE_NAME SECONDS
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "audio/playback.h"
#include "audio/recorder.h"

namespace {

// Resident memory of this process in KiB, or -1 when the status text has no VmRSS line. std::stol
// skips the padding after the label and stops at the unit.
long rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: soak_recorder DEVICE_NAME SECONDS" << std::endl;
        return 2;
    }
    const std::string name = argv[1];
    const int seconds = std::stoi(argv[2]);
    // An unknown name ends with status 2, which keeps it apart from the 1 that reports lost input.
    auto index = vox::get_input_devices().find(name);
    if (!index) {
        std::cerr << "no input device named " << name << std::endl;
        return 2;
    }
    const int rate = static_cast<int>(vox::get_device_info(*index).defaultSampleRate);
    std::atomic<bool> recording{false};
    vox::Recorder recorder(recording);
    recording = true;
    recorder.open(*index, rate);
    recorder.start_capture();
    // Read once capture is running, so that the cost of opening the device is not counted as
    // growth.
    const long before = rss_kib();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Read before stop(), so that nothing stop() allocates or frees enters the figure.
    const long after = rss_kib();
    recording = false;
    recorder.stop();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Counts every entry of frames() as a full buffer. At 48000 Hz, 60 s give 2,880,000 samples,
    // so 5625 KiB are expected.
    const size_t samples = recorder.frames().size() * vox::Recorder::kFramesPerBuffer;
    const double expected_kib = samples * 2 / 1024.0;
    const double grown_kib = static_cast<double>(after - before);
    std::printf("device: %s at %d Hz, %.1f s\n", name.c_str(), rate, elapsed);
    std::printf("samples captured: %zu (%.3f s of audio)\n", samples, static_cast<double>(samples) / rate);
    std::printf("input overflows: %llu\n", static_cast<unsigned long long>(recorder.overflow_count()));
    // With nothing captured the share is printed as 0 instead of dividing by zero.
    std::printf("memory grown: %.0f KiB for %.0f KiB of samples (%.1f%%)\n", grown_kib, expected_kib,
                expected_kib > 0 ? 100.0 * grown_kib / expected_kib : 0.0);
    // Only overflows decide the status; memory growth is just printed.
    return recorder.overflow_count() == 0 ? 0 : 1;
}
