// The chatbox window: whether each spoken text is shown in a VR world's chatbox over
// OSC, and the address and port it is sent to.
#pragma once

#include "app/chatbox.h"
#include "ui/window_layout.h"

class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace vox {

class ChatboxWindow : public SettingsWindow {
public:
    ChatboxWindow(QWidget* parent, const ChatboxSetting& stored, SaveHandler on_save);

    // {"chatbox": {"on": <bool>, "host": <text>, "port": <1-65535>}}; a blank address is the default one.
    Settings values() const override;

private:
    QCheckBox* on_ = nullptr;
    QLineEdit* host_ = nullptr;
    QSpinBox* port_ = nullptr;
};

}  // namespace vox
