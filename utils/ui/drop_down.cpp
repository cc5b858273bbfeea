// The drop-down menu of the windows: an empty list that still opens, and what
// screen readers are told about it.
#include "ui/drop_down.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>

#include "ui/accessible_factory.h"

namespace vox {

namespace {

// Qt's own account of a drop-down menu reads its chosen entry, which is empty
// while the menu shows a value it does not offer ("None", "Select Device").
// This one reads the value shown, whatever it is ("Phones (missing)" too); the
// description of a missing device, its tooltip, says what that means.
class ChoiceMenuAccessible : public QAccessibleWidget {
public:
    explicit ChoiceMenuAccessible(ChoiceMenu* menu) : QAccessibleWidget(menu, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        // On Unix desktops (AT-SPI) a drop-down menu's name is the value it shows and
        // its label comes through the labelled-by relation; elsewhere the name is the label.
#if defined(Q_OS_UNIX)
        constexpr bool name_is_value = true;
#else
        constexpr bool name_is_value = false;
#endif
        if (t == QAccessible::Value || (t == QAccessible::Name && name_is_value))
            return menu()->currentIndex() >= 0 ? menu()->currentText() : menu()->placeholderText();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = menu()->view()->window()->isVisible();
        return s;
    }

    // The list that opens is the one child.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(menu()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* c) const override {
        return c && c->object() == menu()->view() ? 0 : -1;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& name) override {
        if (name != showMenuAction() && name != pressAction()) return QAccessibleWidget::doAction(name);
        if (menu()->view()->window()->isVisible())
            menu()->hidePopup();
        else
            menu()->showPopup();
    }

private:
    ChoiceMenu* menu() const { return static_cast<ChoiceMenu*>(widget()); }
};

}  // namespace

ChoiceMenu::ChoiceMenu(QWidget* parent) : QComboBox(parent) {
    install_accessible_once<ChoiceMenu, ChoiceMenuAccessible>();
    // An entry chosen from the list is there.
    connect(this, &QComboBox::currentIndexChanged, this, [this](int at) {
        if (at >= 0) take_shown(currentText(), true);
    });
}

void ChoiceMenu::mark_missing(const QString& unchosen) {
    if (marks_missing_) return;
    marks_missing_ = true;
    unchosen_ = unchosen;
    if (currentIndex() < 0) show_menu_value(this, menu_value(this));
}

QString ChoiceMenu::take_shown(const QString& value, bool offered) {
    if (!marks_missing_) return value;
    const bool missing = !offered && value != unchosen_;
    setToolTip(missing ? "The chosen device \"" + value +
                             "\" is missing. It is used again as soon as it is connected; or choose another."
                       : QString());
    return missing ? value + " (missing)" : value;
}

QSize ChoiceMenu::sizeHint() const {
    const QSize entries = QComboBox::sizeHint();
    if (currentIndex() >= 0 || placeholderText().isEmpty()) return entries;
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText = placeholderText();
    const QSize text(fontMetrics().horizontalAdvance(placeholderText()), fontMetrics().height());
    return entries.expandedTo(style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, this));
}

void ChoiceMenu::showPopup() {
    if (on_open_) on_open_();
    if (count() > 0) {
        QComboBox::showPopup();
        return;
    }
    // QComboBox does not open without entries: open its list frame empty, as
    // wide as the menu, just below it, and tall enough to be seen.
    QWidget* popup = view()->window();
    const int empty_height = std::max(popup->minimumSizeHint().height(), 8);
    popup->setGeometry(QRect(mapToGlobal(QPoint(0, height())), QSize(width(), empty_height)));
    popup->show();
    view()->setFocus();
}

}  // namespace vox
