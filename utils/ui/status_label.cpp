// The status line and its accessible interface.
#include "ui/status_label.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "ui/accessible_factory.h"

namespace vox {

namespace {

// A status bar to screen readers, named by its text. QLabel::setText() sends the
// name-changed event that announces a new text.
class StatusLabelAccessible : public QAccessibleWidget {
public:
    explicit StatusLabelAccessible(StatusLabel* label) : QAccessibleWidget(label, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return static_cast<const QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

}  // namespace

StatusLabel::StatusLabel(QWidget* parent) : QLabel(parent) {
    install_accessible_once<StatusLabel, StatusLabelAccessible>();
}

}  // namespace vox
