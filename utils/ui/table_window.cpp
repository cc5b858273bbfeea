// The settings windows' table of two columns.
#include "ui/table_window.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <set>

namespace vox {

namespace {

// Lets the user edit pairs of texts in a two-column table: the constructor fills it from the given
// rows, Add and Remove change it, and rows() reads it back from top to bottom. The table holds the
// only copy of the texts, so an edit in a cell needs no other bookkeeping. A cell that has no item
// reads as empty text.
QString cell_text(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

}  // namespace

TableWindow::TableWindow(QWidget* parent, const Names& names, const Rows& rows, SaveHandler on_save)
    : SettingsWindow(parent, names.id, names.title) {
    // Lower case for object names only: an item "Word" gives "word_table" and "add_word", but the
    // accessible name "Add Word".
    const QString item = QString(names.item).toLower();
    add_label(0, names.line);
    table_ = new QTableWidget(0, 2);
    table_->setObjectName(item + "_table");
    table_->setAccessibleName(names.title);
    table_->setHorizontalHeaderLabels({names.first_column, names.second_column});
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->verticalHeader()->hide();
    table_->setMinimumSize(420, 240);
    for (const auto& [first, second] : rows) {
        const int row = table_->rowCount();
        table_->insertRow(row);
        table_->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(first)));
        table_->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(second)));
    }
    put(table_, 1, 0, {}, 2);

    auto* buttons = new QWidget;
    auto* column = new QVBoxLayout(buttons);
    column->setContentsMargins(10, 0, 0, 0);
    auto* add = new QPushButton("Add");
    add->setObjectName("add_" + item);
    add->setAccessibleName(QString("Add ") + names.item);
    auto* remove = new QPushButton("Remove");
    remove->setObjectName("remove_" + item);
    remove->setAccessibleName(QString("Remove ") + names.item);
    column->addWidget(add);
    column->addWidget(remove);
    column->addStretch(1);
    put(buttons, 1, 1, Qt::AlignTop, 2);
    connect(add, &QPushButton::clicked, this, [this] { add_row(); });
    connect(remove, &QPushButton::clicked, this, [this] { remove_rows(); });
    add_save_button(2, std::move(on_save));
}

void TableWindow::add_row() {
    const int row = table_->rowCount();
    table_->insertRow(row);
    // insertRow() leaves the cells without items, and editItem() below needs one to open.
    table_->setItem(row, 0, new QTableWidgetItem);
    table_->setItem(row, 1, new QTableWidgetItem);
    table_->setCurrentCell(row, 0);
    table_->editItem(table_->item(row, 0));
}

void TableWindow::remove_rows() {
    // Highest row first, since removing a row moves up those below it: with 1 and 3 selected, 3
    // goes first and 1 still means the same row. Two selected cells of one row count once.
    std::set<int, std::greater<>> rows;
    for (const QTableWidgetItem* item : table_->selectedItems()) rows.insert(item->row());
    // currentRow() is -1 when no cell is current; then nothing is removed.
    if (rows.empty() && table_->currentRow() >= 0) rows.insert(table_->currentRow());
    for (int row : rows) table_->removeRow(row);
}

TableWindow::Rows TableWindow::rows() const {
    Rows rows;
    for (int row = 0; row < table_->rowCount(); ++row)
        rows.emplace_back(cell_text(table_, row, 0).toStdString(), cell_text(table_, row, 1).toStdString());
    return rows;
}

}  // namespace vox
