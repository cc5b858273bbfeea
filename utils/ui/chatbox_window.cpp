// The chatbox window and the setting it saves.
#include "ui/chatbox_window.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>

#include "common/text_util.h"

namespace vox {

ChatboxWindow::ChatboxWindow(QWidget* parent, const ChatboxSetting& stored, SaveHandler on_save)
    : SettingsWindow(parent, "chatbox_settings", "Chatbox (OSC)") {
    on_ = new QCheckBox("Show the spoken text in the chatbox");
    on_->setObjectName("chatbox_on");
    on_->setChecked(stored.on);
    put(on_, 0, 1, kWest, 2);
    add_label(1, "Address:");
    host_ = new QLineEdit(QString::fromStdString(stored.host));
    host_->setObjectName("chatbox_host");
    host_->setAccessibleName("Address:");
    host_->setPlaceholderText(kDefaultChatboxHost);
    put(host_, 1, 1, {}, 2);
    port_ = add_number(2, "Port:", "chatbox_port", 1, 65535, stored.port);
    add_save_button(3, std::move(on_save));
}

Settings ChatboxWindow::values() const {
    ChatboxSetting setting;
    setting.on = on_->isChecked();
    if (const std::string host = trim_whitespace(host_->text().toStdString()); !host.empty()) setting.host = host;
    setting.port = port_->value();
    return Settings{{kChatboxKey, chatbox_value(setting)}};
}

}  // namespace vox
