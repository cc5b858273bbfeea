// The Captions window: whether the program serves captions for a stream, the port it
// serves them on, and the page's address to give a stream's browser source.
#pragma once

#include "app/captions.h"
#include "ui/window_layout.h"

class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace vox {

class CaptionsWindow : public SettingsWindow {
public:
    CaptionsWindow(QWidget* parent, const CaptionsSetting& stored, SaveHandler on_save);

    // {"captions": {"on": <bool>, "port": <port>}}
    Settings values() const override;

private:
    QCheckBox* on_ = nullptr;
    QSpinBox* port_ = nullptr;
    QLineEdit* address_ = nullptr;
};

}  // namespace vox
