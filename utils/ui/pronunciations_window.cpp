// The pronunciations window.
#include "ui/pronunciations_window.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <set>

namespace vox {

namespace {

// Column indexes of the table, in the same order as the header labels set in the constructor.
enum Column { kWord, kSayAs };

// item() is null for a cell that was never given an item, so such a cell reads as empty text.
QString cell_text(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

}  // namespace

PronunciationsWindow::PronunciationsWindow(QWidget* parent, const Pronunciations& table, SaveHandler on_save)
    : SettingsWindow(parent, "pronunciations", "Pronunciations") {
    add_label(0, "Whole words, case ignored, said as written beside them:");
    table_ = new QTableWidget(0, 2);
    table_->setObjectName("pronunciation_table");
    table_->setAccessibleName("Pronunciations");
    table_->setHorizontalHeaderLabels({"Word", "Say As"});
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->verticalHeader()->hide();
    table_->setMinimumSize(420, 240);
    for (const Pronunciation& entry : table.entries()) {
        const int row = table_->rowCount();
        // The row must exist before its items are set; the table then owns them.
        table_->insertRow(row);
        table_->setItem(row, kWord, new QTableWidgetItem(QString::fromStdString(entry.word)));
        table_->setItem(row, kSayAs, new QTableWidgetItem(QString::fromStdString(entry.say_as)));
    }
    put(table_, 1, 0, {}, 2);

    auto* buttons = new QWidget;
    auto* column = new QVBoxLayout(buttons);
    column->setContentsMargins(10, 0, 0, 0);
    auto* add = new QPushButton("Add");
    add->setObjectName("add_pronunciation");
    add->setAccessibleName("Add Pronunciation");
    auto* remove = new QPushButton("Remove");
    remove->setObjectName("remove_pronunciation");
    remove->setAccessibleName("Remove Pronunciation");
    column->addWidget(add);
    column->addWidget(remove);
    column->addStretch(1);
    put(buttons, 1, 1, Qt::AlignTop, 2);
    connect(add, &QPushButton::clicked, this, [this] { add_row(); });
    connect(remove, &QPushButton::clicked, this, [this] { remove_rows(); });
    add_save_button(2, std::move(on_save));
}

// Both cells get an item at once, because editItem() needs an existing one to open its editor on.
void PronunciationsWindow::add_row() {
    const int row = table_->rowCount();
    table_->insertRow(row);
    table_->setItem(row, kWord, new QTableWidgetItem);
    table_->setItem(row, kSayAs, new QTableWidgetItem);
    table_->setCurrentCell(row, kWord);
    table_->editItem(table_->item(row, kWord));
}

// Works on whole rows even if only single cells are selected; with neither a selection nor a
// current cell it does nothing.
void PronunciationsWindow::remove_rows() {
    // The set merges several selected cells of one row, and its descending order keeps the
    // remaining indexes valid: for rows 1 and 3, row 3 goes first. Removing row 1 first would move
    // row 3 up to 2, and the wrong row would go next.
    std::set<int, std::greater<>> rows;
    for (const QTableWidgetItem* item : table_->selectedItems()) rows.insert(item->row());
    // currentRow() is -1 when there is no current cell, hence the check.
    if (rows.empty() && table_->currentRow() >= 0) rows.insert(table_->currentRow());
    for (int row : rows) table_->removeRow(row);
}

// Collects the rows from top to bottom just as they stand, blank ones included; building a
// Pronunciations from them decides what is kept, so the order of the rows matters for repeated
// words.
Settings PronunciationsWindow::values() const {
    std::vector<Pronunciation> rows;
    for (int row = 0; row < table_->rowCount(); ++row)
        rows.push_back({cell_text(table_, row, kWord).toStdString(), cell_text(table_, row, kSayAs).toStdString()});
    return Settings{{kKey, Pronunciations(rows).to_json()}};
}

}  // namespace vox
