// Fuzz target: the settings document reader and its one-line writer. Whatever is
// accepted is written as one ASCII line that reads back as the same document and
// is written again byte for byte the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "storage/json_text.h"
#include "storage/settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    vox::Settings doc;
    try {
        doc = vox::parse_settings_text(text, "settings.json");
    } catch (const vox::SettingsError&) {
        return 0;
    }
    // The readers take anything the document holds.
    (void)vox::setting_flag(doc, "chat_gpt_completion");
    (void)vox::setting_text(doc, "model", "gpt-4o-mini");
    (void)vox::setting_max_tokens(doc);
    (void)vox::setting_hotkeys(doc, {{"record_start_stop", {"ctrl", "shift", "0"}}, {"stop_speaking", {"f5"}}});

    const std::string line = vox::dump_one_line(doc);
    for (unsigned char c : line)
        if (c < 0x20 || c > 0x7E) std::abort();  // one line, ASCII only
    const vox::Settings again = vox::parse_settings_text(line, "settings.json");
    if (again != doc) std::abort();
    if (vox::dump_one_line(again) != line) std::abort();
    return 0;
}
