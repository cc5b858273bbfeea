// Fuzz target: the presets document reader and its indented writer. Whatever is
// accepted is written as pure ASCII text that reads back as the same list and is
// written again byte for byte the same; the views, the tile labels and the changes
// take whatever the list holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "storage/presets.h"

using nlohmann::ordered_json;

namespace {

// The document's text must read back as `presets` and be written the same again.
void expect_round_trip(const ordered_json& presets) {
    const std::string text = vox::presets_document_text(presets);
    for (unsigned char c : text)
        if (c != '\n' && (c < 0x20 || c > 0x7E)) std::abort();  // ASCII, line breaks only between lines
    const ordered_json again = vox::parse_presets_text(text, "presets.json");
    if (again != presets) std::abort();
    if (vox::presets_document_text(again) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ordered_json presets;
    try {
        presets = vox::parse_presets_text(text, "presets.json");
    } catch (const std::runtime_error&) {
        return 0;
    }
    expect_round_trip(presets);

    // What the browser shows: every tab's tiles with their labels.
    for (const std::string& tab : vox::tab_names(presets))
        for (const vox::PhrasePlace& at : vox::view_phrases(presets, tab)) {
            const std::string* phrase = vox::phrase_text(presets.at(at.category).at("phrases").at(at.phrase));
            if (!phrase) std::abort();  // a view lists only phrases that have a text
            (void)vox::wrap_text(*phrase);
        }

    // The user's changes on whatever entries the list holds, then a save.
    const std::vector<std::string> names = vox::category_names(presets);
    vox::add_phrase(presets, names.empty() ? "New" : names.front(), "Added phrase", true);
    for (const vox::PhrasePlace& at : vox::view_phrases(presets, "All"))
        vox::flip_favourite(presets[at.category]["phrases"][at.phrase]);
    for (ordered_json& category : presets) vox::remove_phrases(category, "Added phrase");
    expect_round_trip(presets);
    return 0;
}
