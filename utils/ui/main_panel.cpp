// The main panel's rows, built into one grid whose text area takes the room the
// window has to spare, and what its controls send and show.
#include "ui/main_panel.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleHints>
#include <QTextDocument>
#include <QTimer>

#include "ui/button_style.h"
#include "ui/clickable_label.h"
#include "ui/drop_down.h"
#include "ui/event_hook.h"
#include "ui/history_keys.h"

namespace vox {

namespace {

// The rows, top to bottom; the labels and the controls stay siblings in the one
// grid, as the accessibility tree needs for their labelled-by relation.
enum PanelRow {
    kVoiceRow,
    kInputRow,
    kPrimaryRow,
    kSecondaryRow,
    kTextLabelRow,
    kTextRow,
    kUnderTextRow,
    kButtonRow,
    kStatusRow,
    kFooterRow
};

// Where a label or a drop-down menu sits in its row: centred on the row's height,
// so that a label's text stands level with the text of the control it names.
constexpr Qt::Alignment kLevel = Qt::AlignVCenter;

// A drop-down menu on a text variable; a value that is not an entry is shown
// without being offered. `label`, when given, names the menu.
QComboBox* make_menu(TextVar& var, const std::vector<std::string>& entries, QLabel* label) {
    auto* combo = new ChoiceMenu;
    for (const auto& e : entries) combo->addItem(QString::fromStdString(e));
    show_menu_value(combo, QString::fromStdString(var.get()));
    if (label) label->setBuddy(combo);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Given new entries, the menu sets itself to the size they need; the grid then
    // gives it its column's width again.
    combo->installEventFilter(new EventHook(combo, [combo](QObject*, QEvent* e) {
        if (e->type() == QEvent::Resize) combo->updateGeometry();
        return false;
    }));
    QObject::connect(combo, &QComboBox::currentTextChanged, combo, [&var, combo](const QString& t) {
        if (combo->currentIndex() >= 0) var.set(t.toStdString());
    });
    return combo;
}

// A row of the panel: a label beside its control, and in column 1 a drop-down
// menu on `var`, named `name`, which the label names. The menus fill column 1,
// so that they all have one width.
QComboBox* add_menu_row(QGridLayout* grid, int row, const char* label_text, const char* name, TextVar& var,
                        const std::vector<std::string>& entries) {
    auto* label = new QLabel(label_text);
    grid->addWidget(label, row, 0, Qt::AlignRight | kLevel);
    QComboBox* menu = make_menu(var, entries, label);
    menu->setObjectName(name);
    grid->addWidget(menu, row, 1, kLevel);
    return menu;
}

}  // namespace

MainPanel::MainPanel(Choices choices, const Entries& entries, QWidget* parent)
    : QFrame(parent),
      no_primary_(QString::fromStdString(entries.no_primary)),
      no_device_(QString::fromStdString(entries.no_device)) {
    setObjectName("main_frame");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(16, 16, 16, 8);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    build_menu_rows(grid, choices, entries);
    build_text_rows(grid, choices, entries);
    build_action_buttons(grid);
    status_line_ = new StatusLine;
    grid->addWidget(status_line_, kStatusRow, 0, 1, 2);
    build_footer(grid);
    // The text area takes the height and the menus' column the width that the
    // window has beyond the rows' own sizes.
    grid->setRowStretch(kTextRow, 1);
    grid->setColumnStretch(1, 1);
    follow_device_menus();
}

void MainPanel::build_menu_rows(QGridLayout* grid, Choices& choices, const Entries& entries) {
    // The optional devices' menus offer "none" first, at all times.
    const auto with_none = [&entries](std::vector<std::string> devices) {
        devices.insert(devices.begin(), entries.no_device);
        return devices;
    };
    voice_menu_ = add_menu_row(grid, kVoiceRow, "Voice", "voice_menu", choices.voice, entries.voices);
    input_device_menu_ = add_menu_row(grid, kInputRow, "Input Device (optional):", "input_device_menu",
                                      choices.input_device, with_none(entries.inputs));
    device_menu_ =
        add_menu_row(grid, kPrimaryRow, "Primary Playback Device:", "device_menu", choices.device, entries.outputs);
    device_menu_2_ = add_menu_row(grid, kSecondaryRow, "Secondary Playback Device (optional):", "device_menu_2",
                                  choices.device_2, with_none(entries.outputs));
    for (QComboBox* menu : {input_device_menu_, device_menu_})
        connect(menu, &QComboBox::currentTextChanged, this, &MainPanel::route_changed);
    const std::pair<QComboBox*, Menu> chosen[] = {{voice_menu_, Menu::Voice},
                                                  {input_device_menu_, Menu::Input},
                                                  {device_menu_, Menu::Primary},
                                                  {device_menu_2_, Menu::Secondary}};
    for (const auto& one : chosen)
        connect(one.first, &QComboBox::currentTextChanged, this,
                [this, menu = one.first, which = one.second](const QString& entry) {
                    if (menu->currentIndex() >= 0) emit menu_chosen(which, entry);
                });
}

void MainPanel::build_text_rows(QGridLayout* grid, Choices& choices, const Entries& entries) {
    auto* text_label = new QLabel("Text to Read:");
    // Set apart from the menus above it, level with the save row beside it.
    grid->setRowMinimumHeight(kTextLabelRow, 40);
    grid->addWidget(text_label, kTextLabelRow, 0, Qt::AlignLeft | Qt::AlignBottom);
    grid->addWidget(build_save_row(choices.category, entries.categories), kTextLabelRow, 1,
                    Qt::AlignRight | Qt::AlignBottom);

    text_input_ = new QPlainTextEdit;
    text_input_->setObjectName("text_input");
    text_label->setBuddy(text_input_);
    text_input_->setTabChangesFocus(true);
    new HistoryKeys(text_input_, entries.history);  // Up and Down at its edges
    connect(text_input_, &QPlainTextEdit::textChanged, this,
            [this] { emit text_edited(!text_input_->toPlainText().trimmed().isEmpty()); });
    text_input_->installEventFilter(new EventHook(this, [this](QObject*, QEvent* e) {
        if (e->type() != QEvent::KeyPress) return false;
        emit typing();
        return text_key(*static_cast<QKeyEvent*>(e));
    }));
    // The desktop's own font for reading; at least three lines high, and as large
    // as the window lets it be.
    text_input_->setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    QFontMetrics fm(text_input_->font());
    int chrome = 2 * text_input_->frameWidth() + 2 * static_cast<int>(text_input_->document()->documentMargin());
    text_input_->setMinimumHeight(fm.lineSpacing() * 3 + chrome);
    text_input_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    grid->addWidget(text_input_, kTextRow, 0, 1, 2);
}

QWidget* MainPanel::build_save_row(TextVar& category, const std::vector<std::string>& categories) {
    auto* save_row = new QWidget;
    save_row->setObjectName("save_row");
    auto* save_line = new QHBoxLayout(save_row);
    save_line->setContentsMargins(0, 0, 0, 0);
    save_line->setSpacing(6);
    // The save row has no label: the menu's own name says what it is for.
    category_menu_ = make_menu(category, categories, nullptr);
    category_menu_->setObjectName("category_menu");
    category_menu_->setAccessibleName("Category");
    save_line->addWidget(category_menu_);
    auto* save_button = new QPushButton("Save");
    save_button->setObjectName("save_button");
    save_button->setFixedWidth(save_button->fontMetrics().horizontalAdvance('0') * 8 + 16);
    connect(save_button, &QPushButton::clicked, this, &MainPanel::save_pressed);
    save_line->addWidget(save_button);
    return save_row;
}

void MainPanel::build_action_buttons(QGridLayout* grid) {
    record_button_ = new QPushButton("Record Mic");
    record_button_->setObjectName("record_button");
    set_button_style(record_button_, "TButton");
    connect(record_button_, &QPushButton::clicked, this, &MainPanel::record_pressed);
    grid->addWidget(record_button_, kButtonRow, 0);

    submit_button_ = new QPushButton(idle_play_text_);
    submit_button_->setObjectName("submit_button");
    set_button_style(submit_button_, "Green.TButton");
    connect(submit_button_, &QPushButton::clicked, this, [this] {
        const bool again = last_play_press_.isValid() &&
                           last_play_press_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval();
        last_play_press_.start();
        if (again) return;
        if (shows_stop())
            emit stop_pressed();
        else
            emit play_pressed();
    });
    grid->addWidget(submit_button_, kButtonRow, 1);
}

void MainPanel::build_footer(QGridLayout* grid) {
    auto* footer = new ClickableLabel("Brought to you by velloray.com", [this] { emit footer_pressed(); });
    footer->setObjectName("footer_label");
    footer->setStyleSheet("color: blue;");
    footer->setCursor(Qt::PointingHandCursor);
    grid->addWidget(footer, kFooterRow, 0, 1, 2, Qt::AlignHCenter);
}

void MainPanel::follow_device_menus() {
    for (QComboBox* menu : {input_device_menu_, device_menu_, device_menu_2_})
        static_cast<ChoiceMenu*>(menu)->on_open([this] { emit device_menu_opening(); });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && (now == input_device_menu_ || now == device_menu_ || now == device_menu_2_))
            emit device_menu_focused();
    });
}

bool MainPanel::text_key(QKeyEvent& key) {
    if (!enter_speaks_ || (key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter)) return false;
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ShiftModifier) {
        text_input_->insertPlainText("\n");
        return true;
    }
    if (modifiers != Qt::NoModifier) return false;
    emit enter_pressed();
    return true;
}

std::string MainPanel::text() const { return text_input_->toPlainText().toStdString(); }

void MainPanel::set_text(const std::string& text) {
    text_input_->clear();
    text_input_->insertPlainText(QString::fromStdString(text));
    text_input_->moveCursor(QTextCursor::Start);
}

void MainPanel::clear_text() { text_input_->clear(); }

void MainPanel::insert_text(const std::string& text) {
    if (text.empty()) return;
    QTextCursor caret = text_input_->textCursor();
    const QTextDocument* doc = text_input_->document();
    const QChar before = caret.selectionStart() > 0 ? doc->characterAt(caret.selectionStart() - 1) : QChar(' ');
    const QChar after =
        caret.selectionEnd() < doc->characterCount() - 1 ? doc->characterAt(caret.selectionEnd()) : QChar(' ');
    QString inserted = QString::fromStdString(text);
    if (!before.isSpace()) inserted.prepend(' ');
    if (!after.isSpace()) inserted.append(' ');
    caret.beginEditBlock();
    caret.insertText(inserted);
    caret.endEditBlock();
    text_input_->setTextCursor(caret);
}

void MainPanel::add_under_text(QWidget* row) {
    static_cast<QGridLayout*>(layout())->addWidget(row, kUnderTextRow, 0, 1, 2);
}

void MainPanel::set_enter_speaks(bool on) { enter_speaks_ = on; }

void MainPanel::set_devices(const QStringList& outputs, const QStringList& inputs) {
    set_menu_entries(input_device_menu_, QStringList{no_device_} + inputs);
    set_menu_entries(device_menu_, outputs);
    set_menu_entries(device_menu_2_, QStringList{no_device_} + outputs);
    static_cast<ChoiceMenu*>(input_device_menu_)->mark_missing(no_device_);
    static_cast<ChoiceMenu*>(device_menu_)->mark_missing(no_primary_);
    static_cast<ChoiceMenu*>(device_menu_2_)->mark_missing(no_device_);
}

void MainPanel::show_primary_device(const QString& name) { show_menu_value(device_menu_, name); }

void MainPanel::set_voices(const QStringList& voices) { set_menu_entries(voice_menu_, voices); }

void MainPanel::show_voice(const QString& voice) { show_menu_value(voice_menu_, voice); }

void MainPanel::add_category(const QString& category) {
    if (category_menu_->findText(category) < 0) category_menu_->addItem(category);
}

void MainPanel::follow_input_level(std::function<float()> input_level) {
    input_level_ = std::move(input_level);
    recording_clock_ = new QTimer(this);
    recording_clock_->setInterval(250);
    connect(recording_clock_, &QTimer::timeout, this, &MainPanel::show_recording_time);
}

void MainPanel::show_recording_time() {
    status_line_->show_recording(static_cast<int>(recording_started_.elapsed() / 1000), input_level_());
}

void MainPanel::show_recording(bool recording) {
    if (recording_clock_ && recording != recording_shown_) {
        if (recording) {
            recording_started_.start();
            show_recording_time();
            recording_clock_->start();
        } else {
            recording_clock_->stop();
            status_line_->end_recording();
        }
    }
    record_button_->setText(recording ? "Stop and Insert" : "Record Mic");
    set_button_style(record_button_, recording ? "Recording.TButton" : "TButton");
    recording_shown_ = recording;
    if (!recording) idle_play_text_ = "Play";
    show_play_button();
}

void MainPanel::show_speech(bool speech) {
    speech_shown_ = speech;
    show_play_button();
}

void MainPanel::show_play_button() {
    // A running recording comes first: the button then stops it to speak it.
    submit_button_->setText(recording_shown_ ? "Stop and Play" : speech_shown_ ? "Stop" : idle_play_text_);
    set_button_style(submit_button_, recording_shown_ ? "Recording.TButton"
                                     : speech_shown_  ? "Stop.TButton"
                                                      : "Green.TButton");
}

void MainPanel::show_activity(Activity activity) {
    status_line_->show_activity(activity);
    show_speech(activity == Activity::GeneratingSpeech || activity == Activity::Speaking);
}

void MainPanel::add_note(const std::string& note) { status_line_->add_note(note); }

}  // namespace vox
