// The frame of the modal settings windows and the placing of their controls.
#pragma once

#include <QDialog>
#include <QGridLayout>
#include <QVBoxLayout>
#include <QWidget>

namespace vox {

// A modal settings window over `parent`, deleted when closed, holding one frame
// with a 10-pixel margin; `grid` receives the frame's grid, which takes every control.
inline QDialog* make_settings_window(QWidget* parent, const char* name, const char* title, QGridLayout*& grid) {
    auto* win = new QDialog(parent);
    win->setObjectName(name);
    win->setAttribute(Qt::WA_DeleteOnClose);
    win->setWindowTitle(title);
    win->setWindowModality(Qt::ApplicationModal);
    auto* outer = new QGridLayout(win);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QWidget;
    outer->addWidget(frame, 0, 0);
    grid = new QGridLayout(frame);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setSpacing(0);
    return win;
}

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
