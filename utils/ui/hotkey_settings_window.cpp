// The hotkey settings window: its rows of key menus, the fields that take a combination
// pressed, and the combinations it saves.
#include "ui/hotkey_settings_window.h"

#include <QComboBox>
#include <QKeyEvent>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "hotkeys/hotkey_service.h"

namespace vox {

namespace {

// The names the window offers: the modifier positions, then the main key.
std::vector<std::string> modifier_names() { return {"", "ctrl", "shift", "alt", "tab", "altgr"}; }

// The main key's name for a key pressed, or "" for a key the hotkeys do not take.
// With Shift a key gives its sign; on the US layout, whose names the menus use, the
// sign's key is the one named.
std::string main_key_name(const QKeyEvent& event) {
    static const std::map<int, std::string> kShifted{
        {Qt::Key_ParenRight, "0"}, {Qt::Key_Exclam, "1"},    {Qt::Key_At, "2"},          {Qt::Key_NumberSign, "3"},
        {Qt::Key_Dollar, "4"},     {Qt::Key_Percent, "5"},   {Qt::Key_AsciiCircum, "6"}, {Qt::Key_Ampersand, "7"},
        {Qt::Key_Asterisk, "8"},   {Qt::Key_ParenLeft, "9"}, {Qt::Key_BraceLeft, "["},   {Qt::Key_BraceRight, "]"},
        {Qt::Key_Colon, ";"},      {Qt::Key_QuoteDbl, "'"},  {Qt::Key_AsciiTilde, "`"},  {Qt::Key_Less, ","},
        {Qt::Key_Greater, "."},    {Qt::Key_Question, "/"}};
    const int key = event.key();
    std::string name;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        name = "f" + std::to_string(key - Qt::Key_F1 + 1);
    else if (auto it = kShifted.find(key); it != kShifted.end() && event.modifiers() & Qt::ShiftModifier)
        name = it->second;
    else if (key >= 0x20 && key < 0x7f)
        name = std::string(1, static_cast<char>(std::tolower(key)));
    const auto& names = hotkey_main_key_names();
    return std::find(names.begin(), names.end(), name) == names.end() ? std::string() : name;
}

}  // namespace

KeyCatcher::KeyCatcher(std::function<QString()> shown, std::function<void(const KeyCombo&)> taken)
    : shown_(std::move(shown)), taken_(std::move(taken)) {
    setReadOnly(true);
    setPlaceholderText("Press the keys");
    show_keys();
}

void KeyCatcher::show_keys() { setText(hasFocus() ? QString() : shown_()); }

void KeyCatcher::keyPressEvent(QKeyEvent* event) {
    event->accept();  // Escape too: it ends the wait, not the window
    if (event->key() == Qt::Key_Escape) {
        clearFocus();
        return;
    }
    const std::string main = main_key_name(*event);
    if (main.empty()) return;  // a modifier alone, or a key the hotkeys do not take: still waiting
    KeyCombo keys;
    const std::pair<Qt::KeyboardModifier, const char*> kModifiers[] = {{Qt::ControlModifier, "ctrl"},
                                                                       {Qt::ShiftModifier, "shift"},
                                                                       {Qt::AltModifier, "alt"},
                                                                       {Qt::GroupSwitchModifier, "altgr"}};
    for (const auto& [modifier, name] : kModifiers)
        if (event->modifiers() & modifier && keys.size() < 2) keys.push_back(name);
    keys.resize(2);
    keys.push_back(main);
    taken_(keys);
    clearFocus();
}

void KeyCatcher::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    show_keys();
}

void KeyCatcher::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    show_keys();
}

HotkeySettingsWindow::HotkeySettingsWindow(QWidget* parent, Actions actions, const HotkeySettings& stored,
                                           SaveHandler on_save)
    : SettingsWindow(parent, "hotkey_settings", "Hotkey Settings") {
    for (const Action& a : actions) {
        if (!a.hotkey) continue;
        const auto it = stored.find(a.id);
        rows_.push_back(add_row(static_cast<int>(rows_.size()), a, it == stored.end() ? a.keys : it->second));
    }
    add_save_button(static_cast<int>(rows_.size()), std::move(on_save));
}

// The label, three menus, each showing the stored name at its position (blank past
// the end of the list), even a name the menu does not offer, and the field that takes
// a combination into them.
HotkeySettingsWindow::Row HotkeySettingsWindow::add_row(int row, const Action& action, const KeyCombo& keys) {
    const QString label = QString("%1:").arg(action.label);
    add_label(row, label.toUtf8().constData());
    Row added{action.id, {}};
    for (int pos = 0; pos < 3; ++pos) {
        added.menus[pos] =
            add_menu(row, pos + 1, QString("%1_%2").arg(action.id).arg(pos + 1),
                     QString("%1 %2").arg(label).arg(pos + 1), pos < 2 ? modifier_names() : hotkey_main_key_names());
        show_menu_value(added.menus[pos], QString::fromStdString(pos < static_cast<int>(keys.size()) ? keys[pos] : ""));
    }
    const auto menus = added.menus;
    auto* catcher = new KeyCatcher(
        [menus] {
            KeyCombo shown;
            for (QComboBox* menu : menus) shown.push_back(menu_value(menu).toStdString());
            return QString::fromStdString(combination_text(shown));
        },
        [menus](const KeyCombo& taken) {
            for (size_t pos = 0; pos < menus.size(); ++pos)
                show_menu_value(menus[pos], QString::fromStdString(taken[pos]));
        });
    catcher->setObjectName(QString("%1_pressed").arg(action.id));
    catcher->setAccessibleName(QString("%1 pressed").arg(label));
    for (QComboBox* menu : menus) connect(menu, &QComboBox::currentTextChanged, catcher, &KeyCatcher::show_keys);
    put(catcher, row, 4, kWest, 2);
    return added;
}

Settings HotkeySettingsWindow::values() const {
    Settings hotkeys = Settings::object();
    for (const Row& row : rows_) {
        Settings names = Settings::array();
        for (QComboBox* menu : row.menus) names.push_back(menu_value(menu).toStdString());
        hotkeys[row.id] = names;
    }
    return hotkeys;
}

}  // namespace vox
