// A line of status text that screen readers hear: its accessible role is a
// status bar, its name is the text, and every change of the text is announced.
#pragma once

#include <QLabel>

namespace vox {

class StatusLabel : public QLabel {
public:
    explicit StatusLabel(QWidget* parent = nullptr);
};

}  // namespace vox
