// The named looks of the window's buttons ("TButton", "Green.TButton",
// "Stop.TButton", "Recording.TButton", "Flat.TButton"), which the style sheets
// select by property.
#pragma once

#include <QPushButton>
#include <QStyle>
#include <QVariant>
#include <string>

namespace vox {

inline void set_button_style(QPushButton* button, const char* style) {
    button->setProperty("buttonStyle", style);
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

inline std::string button_style(const QPushButton* button) {
    return button->property("buttonStyle").toString().toStdString();
}

}  // namespace vox
