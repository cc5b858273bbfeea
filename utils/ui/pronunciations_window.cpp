// The pronunciations window.
#include "ui/pronunciations_window.h"

namespace vox {

namespace {

// Copies the stored entries into two-column rows for the base table to show, and on reading turns
// the current rows back into entries, serialised as one setting under kKey.
TableWindow::Rows rows_of(const Pronunciations& table) {
    TableWindow::Rows rows;
    for (const Pronunciation& entry : table.entries()) rows.emplace_back(entry.word, entry.say_as);
    return rows;
}

}  // namespace

PronunciationsWindow::PronunciationsWindow(QWidget* parent, const Pronunciations& table, SaveHandler on_save)
    : TableWindow(parent,
                  {"pronunciations", "Pronunciations",
                   "Whole words, case ignored, said as written beside them:", "Pronunciation", "Word", "Say As"},
                  rows_of(table), std::move(on_save)) {}

Settings PronunciationsWindow::values() const {
    std::vector<Pronunciation> entries;
    // Rows go over in table order with no filtering here, so an earlier row stays ahead of a later
    // duplicate.
    for (const auto& [word, say_as] : rows()) entries.push_back({word, say_as});
    return Settings{{kKey, Pronunciations(entries).to_json()}};
}

}  // namespace vox
