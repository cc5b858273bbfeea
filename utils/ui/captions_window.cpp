// The Captions window and the setting it saves.
#include "ui/captions_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace vox {

CaptionsWindow::CaptionsWindow(QWidget* parent, const CaptionsSetting& stored, SaveHandler on_save)
    : SettingsWindow(parent, "captions_settings", "Captions") {
    on_ = new QCheckBox("Serve captions for a stream");
    on_->setObjectName("on");
    on_->setChecked(stored.on);
    put(on_, 0, 1, kWest, 2);

    port_ = add_number(1, "Port:", "port", kMinCaptionsPort, kMaxCaptionsPort,
                       stored.port >= kMinCaptionsPort ? stored.port : kDefaultCaptionsPort);

    add_label(2, "Browser source:");
    address_ = new QLineEdit;
    address_->setObjectName("address");
    address_->setAccessibleName("Browser source:");
    address_->setReadOnly(true);
    put(address_, 2, 1, {}, 2);
    auto* copy = new QPushButton("Copy");
    copy->setObjectName("copy");
    put(copy, 2, 2, kWest, 2);
    const auto show_address = [this] {
        address_->setText(QString::fromStdString(captions_address(port_->value())) + "?size=48&color=white");
    };
    show_address();
    // Wide enough for the longest address, so that all of it is seen before it is copied.
    address_->setMinimumWidth(address_->fontMetrics().horizontalAdvance(address_->text() + "0") + 16);
    connect(port_, &QSpinBox::valueChanged, this, show_address);
    connect(copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(address_->text()); });
    add_save_button(3, std::move(on_save));
}

Settings CaptionsWindow::values() const {
    return Settings{{kCaptionsKey, captions_value({on_->isChecked(), port_->value()})}};
}

}  // namespace vox
