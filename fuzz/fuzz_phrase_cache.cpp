// Fuzz target: a kept phrase's file as the cache folder may hold it after a crash, a
// full disk or another program's writing. Reading it must give back a WAV answer that
// reads as one, or nothing; it must never answer for another phrase.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/wav.h"
#include "storage/phrase_cache.h"

namespace fs = std::filesystem;

namespace {

const fs::path& cache_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("fuzz-phrase-cache-" + std::to_string(::getpid()));
        fs::create_directories(d);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(cache_dir(), ec);
        });
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vox::PhraseCache cache(cache_dir());
    const vox::PhraseKey key{"tts-1", "nova", "Hello."};
    const fs::path file = cache.file_of(key);
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
    if (const auto kept = cache.get(key)) {
        vox::parse_wav(*kept);  // a kept answer reads as a WAV file; a throw here is a finding
        // The same file never answers for another phrase.
        const vox::PhraseKey other{"tts-1", "nova", "Hello!"};
        std::error_code ec;
        fs::copy_file(file, cache.file_of(other), fs::copy_options::overwrite_existing, ec);
        if (!ec && cache.get(other)) std::abort();
    }
    return 0;
}
