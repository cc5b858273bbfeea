// Fuzz target: the history file's reader. Whatever a file holds, the reader keeps
// at most 200 distinct texts that are not blank, and what it kept is written as
// ASCII lines that read back as the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "common/text_util.h"
#include "storage/history.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> entries = vox::parse_history_text(text);
    if (entries.size() > vox::kHistoryLimit) std::abort();
    if (std::set<std::string>(entries.begin(), entries.end()).size() != entries.size()) std::abort();
    for (const std::string& e : entries)
        if (vox::trim_whitespace(e).empty() || !vox::is_valid_utf8(e)) std::abort();

    const std::string written = vox::history_text(entries);
    for (unsigned char c : written)
        if (c != '\n' && (c < 0x20 || c > 0x7E)) std::abort();
    if (vox::parse_history_text(written) != entries) std::abort();

    // The walk through what was read never leaves it.
    vox::HistoryWalk walk;
    std::string shown = "typed";
    for (size_t i = 0; i < entries.size() + 2; ++i)
        if (auto back = walk.back(entries, shown)) shown = *back;
    for (size_t i = 0; i < entries.size() + 2; ++i)
        if (auto forward = walk.forward(entries, shown)) shown = *forward;
    if (shown != "typed") std::abort();
    return 0;
}
