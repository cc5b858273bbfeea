// The pronunciations window: a table of words and what the voice says in their
// place, with rows to add and remove.
#pragma once

#include "storage/pronunciations.h"
#include "ui/window_layout.h"

class QTableWidget;

namespace vox {

class PronunciationsWindow : public SettingsWindow {
public:
    // Shows the table's entries, one a row.
    PronunciationsWindow(QWidget* parent, const Pronunciations& table, SaveHandler on_save);

    // {"pronunciations": <the rows as Pronunciations::to_json() writes them>}; rows
    // without a word, and words already in an earlier row, are left out.
    Settings values() const override;
    static constexpr const char* kKey = "pronunciations";

private:
    // Adds an empty row and starts editing its word.
    void add_row();
    // Removes the rows that are selected, or the current one.
    void remove_rows();

    QTableWidget* table_ = nullptr;
};

}  // namespace vox
