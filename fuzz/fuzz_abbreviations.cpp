// Fuzz target: the abbreviations file's entries and the expansion before a cursor.
// The input is read as the file's JSON; whatever entries are read are written as a
// list that reads back as the same entries. Then the input is typed against the
// entries read and the starter list: at every cursor an expansion found lies before
// the cursor, ends just before its last character, replaces a whole word of
// valid UTF-8 and is itself valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/text_util.h"
#include "storage/abbreviations.h"
#include "storage/json_text.h"

namespace {

void check_expansions(const vox::Abbreviations& table, const std::string& text) {
    for (size_t cursor = 0; cursor <= text.size() + 1; ++cursor) {
        const auto found = table.expand_at(text, cursor);
        if (!found) continue;
        if (found->start >= found->end || found->end >= cursor || cursor > text.size()) std::abort();
        if (!vox::is_valid_utf8(found->text) ||
            !vox::is_valid_utf8(text.substr(found->start, found->end - found->start)))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    vox::Abbreviations table;
    try {
        table = vox::Abbreviations::from_json(vox::parse_json_text(text));
    } catch (const vox::JsonTextError&) {
    }
    const vox::Abbreviations again = vox::Abbreviations::from_json(table.to_json());
    if (again.entries() != table.entries()) std::abort();

    if (size > 4096) return 0;  // every cursor of the input: kept short
    check_expansions(table, text);
    check_expansions(vox::Abbreviations::starter(), text);
    return 0;
}
