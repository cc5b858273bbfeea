// The abbreviations window.
#include "ui/abbreviations_window.h"

namespace vox {

namespace {

TableWindow::Rows rows_of(const Abbreviations& table) {
    TableWindow::Rows rows;
    for (const Abbreviation& entry : table.entries()) rows.emplace_back(entry.abbreviation, entry.expansion);
    return rows;
}

}  // namespace

AbbreviationsWindow::AbbreviationsWindow(QWidget* parent, const Abbreviations& table, SaveHandler on_save)
    : TableWindow(parent,
                  {"abbreviations", "Abbreviations",
                   "Whole words, case ignored, put in place once a space or . , ! ? follows:", "Abbreviation",
                   "Abbreviation", "Expansion"},
                  rows_of(table), std::move(on_save)) {}

Settings AbbreviationsWindow::values() const {
    std::vector<Abbreviation> entries;
    for (const auto& [abbreviation, expansion] : rows()) entries.push_back({abbreviation, expansion});
    return Settings{{kKey, Abbreviations(entries).to_json()}};
}

}  // namespace vox
