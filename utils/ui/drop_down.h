// Drop-down menus that show a value which is not one of their entries
// ("Select Device", a stored value the menu does not offer, a device that is away,
// marked as missing in a device menu), and that change their entries without
// changing the value they show.
#pragma once

#include <QComboBox>
#include <QPalette>
#include <QSignalBlocker>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

namespace vox {

// A drop-down menu that opens even without entries (an empty list) and tells
// screen readers the value it shows, also while that value is not an entry.
class ChoiceMenu : public QComboBox {
public:
    explicit ChoiceMenu(QWidget* parent = nullptr);
    void showPopup() override;
    // Wide enough for the value shown while it is not an entry, too.
    QSize sizeHint() const override;
    // Runs `before` each time the menu opens, before its list is shown.
    void on_open(std::function<void()> before) { on_open_ = std::move(before); }
    // From now on a device menu: a value it shows that is neither an entry nor `unchosen`
    // is a chosen device that is missing, shown as "Name (missing)", with a tooltip and an
    // accessible description that say so.
    void mark_missing(const QString& unchosen);
    // Takes note of the value shown, an entry (`offered`) or not; the text shown for it.
    QString take_shown(const QString& value, bool offered);

private:
    std::function<void()> on_open_;
    bool marks_missing_ = false;
    QString unchosen_;
};

// The property that holds the value a menu shows while it is not an entry.
inline constexpr const char* kShownValueProperty = "shown_value";

// Selects `value` when it is an entry; otherwise shows it without offering it,
// drawn like any chosen value rather than in the faint colour of a hint.
inline void show_menu_value(QComboBox* combo, const QString& value) {
    combo->setProperty(kShownValueProperty, value);
    auto* choice = dynamic_cast<ChoiceMenu*>(combo);
    int at = combo->findText(value);
    if (choice) choice->take_shown(value, at >= 0);
    if (at >= 0) {
        combo->setCurrentIndex(at);
    } else {
        QPalette pal = combo->palette();
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            pal.setColor(group, QPalette::PlaceholderText, pal.color(group, QPalette::ButtonText));
        combo->setPalette(pal);
        combo->setPlaceholderText(choice ? choice->take_shown(value, false) : value);
        combo->setCurrentIndex(-1);
        combo->updateGeometry();
    }
}

// The chosen entry, or the value shown until the user picks one.
inline QString menu_value(const QComboBox* combo) {
    return combo->currentIndex() >= 0 ? combo->currentText() : combo->property(kShownValueProperty).toString();
}

// Makes `entries` the menu's entries, in their order, without changing what it shows:
// a shown value that is no longer an entry goes on being shown, not offered, and is
// chosen again once it is an entry again.
inline void set_menu_entries(QComboBox* combo, const QStringList& entries) {
    QStringList now;
    for (int i = 0; i < combo->count(); ++i) now << combo->itemText(i);
    if (now == entries) return;
    const QString shown = menu_value(combo);
    const QSignalBlocker quiet(combo);
    combo->clear();
    combo->addItems(entries);
    show_menu_value(combo, shown);
}

}  // namespace vox
