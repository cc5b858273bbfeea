// Drop-down menus that show a value which is not one of their entries
// ("Select Device", or a stored value the menu does not offer).
#pragma once

#include <QComboBox>
#include <QString>

namespace vox {

// A drop-down menu that opens even without entries (an empty list) and tells
// screen readers the value it shows, also while that value is not an entry.
class ChoiceMenu : public QComboBox {
public:
    explicit ChoiceMenu(QWidget* parent = nullptr);
    void showPopup() override;
};

// Selects `value` when it is an entry; otherwise shows it without offering it.
inline void show_menu_value(QComboBox* combo, const QString& value) {
    int at = combo->findText(value);
    if (at >= 0) {
        combo->setCurrentIndex(at);
    } else {
        combo->setPlaceholderText(value);
        combo->setCurrentIndex(-1);
    }
}

// The chosen entry, or the value shown until the user picks one.
inline QString menu_value(const QComboBox* combo) {
    return combo->currentIndex() >= 0 ? combo->currentText() : combo->placeholderText();
}

}  // namespace vox
