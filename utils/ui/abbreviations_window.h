// The abbreviations window: a table of abbreviations and what each stands for,
// with rows to add and remove.
#pragma once

#include "storage/abbreviations.h"
#include "ui/window_layout.h"

class QTableWidget;

namespace vox {

class AbbreviationsWindow : public SettingsWindow {
public:
    // Shows the table's entries, one a row.
    AbbreviationsWindow(QWidget* parent, const Abbreviations& table, SaveHandler on_save);

    // {"abbreviations": <the rows as Abbreviations::to_json() writes them>}; rows
    // that Abbreviations leaves out are left out.
    Settings values() const override;
    static constexpr const char* kKey = "abbreviations";

private:
    // Adds an empty row and starts editing its abbreviation.
    void add_row();
    // Removes the rows that are selected, or the current one.
    void remove_rows();

    QTableWidget* table_ = nullptr;
};

}  // namespace vox
