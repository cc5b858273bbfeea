// Fuzz target: the pronunciations file's reader and writer, and the table applied
// to a text. Whatever entries are read are written as ASCII lines that read back as
// the same entries; the table is applied to the input itself, and the empty table
// leaves a text as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "storage/pronunciations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const vox::Pronunciations table = vox::Pronunciations::parse(text);

    const std::string written = table.text();
    for (unsigned char c : written)
        if (c != '\n' && (c < 0x20 || c > 0x7E)) std::abort();  // ASCII, one entry a line
    const vox::Pronunciations again = vox::Pronunciations::parse(written);
    if (again.entries() != table.entries() || again.text() != written) std::abort();

    (void)table.apply(text);
    if (vox::Pronunciations().apply(text) != text) std::abort();
    return 0;
}
