// Drop-down menus that show a value which is not one of their entries
// ("Select Device", or a stored value the menu does not offer), and that take
// entries in and out without changing the value they show.
#pragma once

#include <QComboBox>
#include <QPalette>
#include <QSignalBlocker>
#include <QString>

namespace vox {

// A drop-down menu that opens even without entries (an empty list) and tells
// screen readers the value it shows, also while that value is not an entry.
class ChoiceMenu : public QComboBox {
public:
    explicit ChoiceMenu(QWidget* parent = nullptr);
    void showPopup() override;
};

// Selects `value` when it is an entry; otherwise shows it without offering it,
// drawn like any chosen value rather than in the faint colour of a hint.
inline void show_menu_value(QComboBox* combo, const QString& value) {
    int at = combo->findText(value);
    if (at >= 0) {
        combo->setCurrentIndex(at);
    } else {
        QPalette pal = combo->palette();
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            pal.setColor(group, QPalette::PlaceholderText, pal.color(group, QPalette::ButtonText));
        combo->setPalette(pal);
        combo->setPlaceholderText(value);
        combo->setCurrentIndex(-1);
    }
}

// The chosen entry, or the value shown until the user picks one.
inline QString menu_value(const QComboBox* combo) {
    return combo->currentIndex() >= 0 ? combo->currentText() : combo->placeholderText();
}

// Adds an entry at the end without changing what the menu shows.
inline void add_menu_entry(QComboBox* combo, const QString& entry) {
    const QString shown = menu_value(combo);
    const bool placeholder = combo->currentIndex() < 0;
    const QSignalBlocker quiet(combo);
    combo->addItem(entry);
    if (placeholder) show_menu_value(combo, shown);
}

// Takes an entry out; a menu that showed it goes on showing it, no longer offered.
inline void remove_menu_entry(QComboBox* combo, const QString& entry) {
    const int at = combo->findText(entry);
    if (at < 0) return;
    const QString shown = menu_value(combo);
    const QSignalBlocker quiet(combo);
    combo->removeItem(at);
    show_menu_value(combo, shown);
}

}  // namespace vox
