// Gives screen readers a widget class's own accessible interface: installed once,
// the first time such a widget is made.
#pragma once

#include <QAccessible>

namespace vox {

// `Widget` has no Q_OBJECT of its own, so Qt asks the factory under its base
// class's name; `Interface` is built from a `Widget*`.
template <class Widget, class Interface>
void install_accessible_once() {
    static const bool installed = [] {
        QAccessible::installFactory([](const QString& class_name, QObject* object) -> QAccessibleInterface* {
            if (class_name != QLatin1String(Widget::staticMetaObject.className())) return nullptr;
            auto* widget = dynamic_cast<Widget*>(object);
            return widget ? new Interface(widget) : nullptr;
        });
        return true;
    }();
    (void)installed;
}

}  // namespace vox
