// The frame of the modal settings windows: the window, its one grid of controls
// and its "Save" button, which hands the window's values on.
#pragma once

#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "storage/settings_store.h"
#include "ui/drop_down.h"

namespace vox {

// A modal settings window over `parent`, deleted when closed, holding one frame
// with a 10-pixel margin whose grid takes every control.
class SettingsWindow : public QDialog {
public:
    // Receives the window's values at every press of "Save"; the window stays open.
    using SaveHandler = std::function<void(const Settings& values)>;

    // The settings keys the window owns, with the values it shows now.
    virtual Settings values() const = 0;

protected:
    static constexpr Qt::Alignment kWest = Qt::AlignLeft | Qt::AlignVCenter;

    SettingsWindow(QWidget* parent, const char* name, const char* title) : QDialog(parent) {
        setObjectName(name);
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(title);
        setWindowModality(Qt::ApplicationModal);
        auto* outer = new QGridLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* frame = new QWidget;
        outer->addWidget(frame, 0, 0);
        grid_ = new QGridLayout(frame);
        grid_->setContentsMargins(10, 10, 10, 10);
        grid_->setSpacing(0);
    }

    // Puts `w` into the grid cell with `pad` pixels above and below it, aligned by
    // `align` (no alignment: stretched across the cell).
    void put(QWidget* w, int row, int col, Qt::Alignment align, int pad) {
        auto* holder = new QWidget;
        auto* box = new QVBoxLayout(holder);
        box->setContentsMargins(0, pad, 0, pad);
        box->addWidget(w, 0, align);
        grid_->addWidget(holder, row, col);
    }

    // A label in column 0 of `row`.
    void add_label(int row, const char* text, Qt::Alignment align = kWest) { put(new QLabel(text), row, 0, align, 2); }

    // A drop-down menu of `entries` in the cell, named `name` for the program and
    // `accessible` for screen readers.
    QComboBox* add_menu(int row, int col, const QString& name, const QString& accessible,
                        const std::vector<std::string>& entries) {
        auto* menu = new ChoiceMenu;
        menu->setObjectName(name);
        menu->setAccessibleName(accessible);
        for (const auto& e : entries) menu->addItem(QString::fromStdString(e));
        put(menu, row, col, kWest, 2);
        return menu;
    }

    // A number field of `min` to `max` showing `value` in column 1 of `row`, beside its
    // label `text`, which is also its name for screen readers; `name` is its object name.
    QSpinBox* add_number(int row, const char* text, const QString& name, int min, int max, int value) {
        add_label(row, text);
        auto* number = new QSpinBox;
        number->setObjectName(name);
        number->setAccessibleName(text);
        number->setRange(min, max);
        number->setValue(value);
        put(number, row, 1, kWest, 2);
        return number;
    }

    // The "Save" button, across column 1 of `row`, with 10 pixels above and below it.
    void add_save_button(int row, SaveHandler on_save) {
        auto* save = new QPushButton("Save");
        save->setObjectName("save");
        put(save, row, 1, {}, 10);
        connect(save, &QPushButton::clicked, this, [this, on_save = std::move(on_save)] { on_save(values()); });
    }

private:
    QGridLayout* grid_ = nullptr;
};

}  // namespace vox
