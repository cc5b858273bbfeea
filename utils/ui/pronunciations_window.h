// The pronunciations window: a table of words and what the voice says in their
// place, with rows to add and remove.
#pragma once

#include "storage/pronunciations.h"
#include "ui/table_window.h"

namespace vox {

class PronunciationsWindow : public TableWindow {
public:
    // Shows the table's entries, one a row.
    PronunciationsWindow(QWidget* parent, const Pronunciations& table, SaveHandler on_save);

    // {"pronunciations": <the rows as Pronunciations::to_json() writes them>}; rows
    // without a word, and words already in an earlier row, are left out.
    Settings values() const override;
    static constexpr const char* kKey = "pronunciations";
};

}  // namespace vox
