// The frame of the settings windows that keep a table of texts in two columns (the
// pronunciations, the abbreviations): the table with a line above it, and Add and
// Remove beside it.
#pragma once

#include <QString>
#include <string>
#include <utility>
#include <vector>

#include "ui/window_layout.h"

class QTableWidget;

namespace vox {

class TableWindow : public SettingsWindow {
public:
    using Rows = std::vector<std::pair<std::string, std::string>>;
    struct Names {
        const char* id;     // the window's object name
        const char* title;  // the window's title, also the table's accessible name
        const char* line;   // the line above the table
        const char* item;   // what a row is, capitalised: "add_<item>" and "Add <Item>" name its buttons
        QString first_column, second_column;
    };

protected:
    // Shows `rows`, one a row, in a table named "<item>_table".
    TableWindow(QWidget* parent, const Names& names, const Rows& rows, SaveHandler on_save);
    // The rows as they stand, empty cells included.
    Rows rows() const;

private:
    // Adds an empty row and starts editing its first cell.
    void add_row();
    // Removes the rows that are selected, or the current one.
    void remove_rows();

    QTableWidget* table_ = nullptr;
};

}  // namespace vox
