// A label that answers the first mouse button: a press, and optionally a double
// click. With the keyboard focus, Space counts as a press and Enter as a double click.
#pragma once

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <functional>

namespace vox {

class ClickableLabel : public QLabel {
public:
    ClickableLabel(const QString& text, std::function<void()> on_press, std::function<void()> on_double_click = {})
        : QLabel(text), on_press_(std::move(on_press)), on_double_click_(std::move(on_double_click)) {}

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && on_press_) on_press_();
        QLabel::mousePressEvent(e);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && on_double_click_) on_double_click_();
        QLabel::mouseDoubleClickEvent(e);
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Space && on_press_) {
            on_press_();
        } else if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && on_double_click_) {
            on_double_click_();
        } else {
            QLabel::keyPressEvent(e);
        }
    }

private:
    std::function<void()> on_press_;
    std::function<void()> on_double_click_;
};

}  // namespace vox
