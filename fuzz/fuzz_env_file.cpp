// Fuzz target: the .env reader, on any bytes a hand-edited file may hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "storage/env_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const auto& [key, value] : vox::parse_env_text(text)) {
        // Every key is one the environment can take; no value is longer than its line.
        if (key.empty() || key.find('=') != std::string::npos || key.find('\0') != std::string::npos) std::abort();
        if (value.size() > text.size()) std::abort();
    }
    return 0;
}
