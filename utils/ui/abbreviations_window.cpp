// The abbreviations window.
#include "ui/abbreviations_window.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <set>

namespace vox {

namespace {

enum Column { kAbbreviation, kExpansion };

QString cell_text(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

}  // namespace

AbbreviationsWindow::AbbreviationsWindow(QWidget* parent, const Abbreviations& table, SaveHandler on_save)
    : SettingsWindow(parent, "abbreviations", "Abbreviations") {
    add_label(0, "Whole words, case ignored, put in place once a space or . , ! ? follows:");
    table_ = new QTableWidget(0, 2);
    table_->setObjectName("abbreviation_table");
    table_->setAccessibleName("Abbreviations");
    table_->setHorizontalHeaderLabels({"Abbreviation", "Expansion"});
    table_->horizontalHeader()->setSectionResizeMode(kAbbreviation, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(kExpansion, QHeaderView::Stretch);
    table_->verticalHeader()->hide();
    table_->setMinimumSize(420, 240);
    for (const Abbreviation& entry : table.entries()) {
        const int row = table_->rowCount();
        table_->insertRow(row);
        table_->setItem(row, kAbbreviation, new QTableWidgetItem(QString::fromStdString(entry.abbreviation)));
        table_->setItem(row, kExpansion, new QTableWidgetItem(QString::fromStdString(entry.expansion)));
    }
    put(table_, 1, 0, {}, 2);

    auto* buttons = new QWidget;
    auto* column = new QVBoxLayout(buttons);
    column->setContentsMargins(10, 0, 0, 0);
    auto* add = new QPushButton("Add");
    add->setObjectName("add_abbreviation");
    add->setAccessibleName("Add Abbreviation");
    auto* remove = new QPushButton("Remove");
    remove->setObjectName("remove_abbreviation");
    remove->setAccessibleName("Remove Abbreviation");
    column->addWidget(add);
    column->addWidget(remove);
    column->addStretch(1);
    put(buttons, 1, 1, Qt::AlignTop, 2);
    connect(add, &QPushButton::clicked, this, [this] { add_row(); });
    connect(remove, &QPushButton::clicked, this, [this] { remove_rows(); });
    add_save_button(2, std::move(on_save));
}

void AbbreviationsWindow::add_row() {
    const int row = table_->rowCount();
    table_->insertRow(row);
    table_->setItem(row, kAbbreviation, new QTableWidgetItem);
    table_->setItem(row, kExpansion, new QTableWidgetItem);
    table_->setCurrentCell(row, kAbbreviation);
    table_->editItem(table_->item(row, kAbbreviation));
}

void AbbreviationsWindow::remove_rows() {
    std::set<int, std::greater<>> rows;
    for (const QTableWidgetItem* item : table_->selectedItems()) rows.insert(item->row());
    if (rows.empty() && table_->currentRow() >= 0) rows.insert(table_->currentRow());
    for (int row : rows) table_->removeRow(row);
}

Settings AbbreviationsWindow::values() const {
    std::vector<Abbreviation> rows;
    for (int row = 0; row < table_->rowCount(); ++row)
        rows.push_back(
            {cell_text(table_, row, kAbbreviation).toStdString(), cell_text(table_, row, kExpansion).toStdString()});
    return Settings{{kKey, Abbreviations(rows).to_json()}};
}

}  // namespace vox
