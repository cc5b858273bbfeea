// Placing controls in a settings window's grid, with space above and below.
#pragma once

#include <QGridLayout>
#include <QVBoxLayout>
#include <QWidget>

namespace vox {

// Puts `w` into the grid cell with `pad` pixels above and below it, aligned by
// `align` (no alignment: stretched across the cell).
inline void put_in_grid(QGridLayout* grid, QWidget* w, int row, int col, Qt::Alignment align, int pad) {
    auto* holder = new QWidget;
    auto* box = new QVBoxLayout(holder);
    box->setContentsMargins(0, pad, 0, pad);
    box->addWidget(w, 0, align);
    grid->addWidget(holder, row, col);
}

}  // namespace vox
