// The status line and its accessible interface.
#include "ui/status_label.h"

#include <QAccessible>
#include <QAccessibleWidget>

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

QAccessibleInterface* status_label_accessible(const QString& class_name, QObject* object) {
    if (class_name != QLatin1String("QLabel")) return nullptr;
    auto* label = dynamic_cast<StatusLabel*>(object);
    return label ? new StatusLabelAccessible(label) : nullptr;
}

}  // namespace

StatusLabel::StatusLabel(QWidget* parent) : QLabel(parent) {
    static const bool factory_installed = [] {
        QAccessible::installFactory(status_label_accessible);
        return true;
    }();
    (void)factory_installed;
}

}  // namespace vox
