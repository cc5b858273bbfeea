// The abbreviations window: a table of abbreviations and what each stands for,
// with rows to add and remove.
#pragma once

#include "storage/abbreviations.h"
#include "ui/table_window.h"

namespace vox {

class AbbreviationsWindow : public TableWindow {
public:
    // Shows the table's entries, one a row.
    AbbreviationsWindow(QWidget* parent, const Abbreviations& table, SaveHandler on_save);

    // {"abbreviations": <the rows as Abbreviations::to_json() writes them>}; rows
    // that Abbreviations leaves out are left out.
    Settings values() const override;
    static constexpr const char* kKey = "abbreviations";
};

}  // namespace vox
