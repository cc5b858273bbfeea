// The status line's texts, its Undo button and its accessible interface.
#include "ui/status_line.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "ui/accessible_factory.h"

namespace vox {

namespace {

// A status bar to screen readers, named by its accessible name, which show_text() keeps.
class StatusLineAccessible : public QAccessibleWidget {
public:
    explicit StatusLineAccessible(StatusLine* label) : QAccessibleWidget(label, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }
};

// Five cells for the peak `level` from -60 dBFS to full scale, 12 dB a cell, to the nearest cell.
QString level_meter(float level) {
    const double db = level > 0 ? 20 * std::log10(level) : -100;
    const int filled = static_cast<int>(std::clamp(std::lround((db + 60) / 12), 0L, 5L));
    return QString(filled, QChar(0x25AE)) + QString(5 - filled, QChar(0x25AF));
}

// "" or "a", "b" joined by " — ".
QString joined(const QString& a, const QString& b) { return a.isEmpty() ? b : b.isEmpty() ? a : a + " \u2014 " + b; }

}  // namespace

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
    install_accessible_once<StatusLine, StatusLineAccessible>();
    setObjectName("status_label");
    // In the 20 pixels below the buttons, whatever its text: nothing else moves.
    setFixedHeight(20);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    undo_button_ = new QPushButton("Undo", this);
    undo_button_->setObjectName("undo_button");
    undo_button_->setAccessibleDescription("Puts the phrase deleted last back");
    undo_button_->setFlat(true);
    // Drawn as a link beside the note.
    undo_button_->setCursor(Qt::PointingHandCursor);
    QFont underlined = undo_button_->font();
    underlined.setUnderline(true);
    undo_button_->setFont(underlined);
    undo_button_->setStyleSheet(
        "QPushButton { color: palette(link); border: 0px; padding: 0px 4px; background: transparent; }"
        "QPushButton:focus { border: 1px dotted palette(text); }");
    undo_button_->setFixedHeight(20);
    undo_button_->hide();
    row->addWidget(undo_button_);
    connect(undo_button_, &QPushButton::clicked, this, [this] {
        if (undo_) undo_();
    });
}

void StatusLine::offer_undo(std::function<void()> undo) {
    undo_ = std::move(undo);
    undo_button_->setVisible(static_cast<bool>(undo_));
}

void StatusLine::show_activity(Activity activity) {
    activity_ = activity;
    show_text();
}

void StatusLine::add_note(const std::string& note) {
    notes_ = note.empty() || notes_.empty() ? note : notes_ + "; " + note;
    if (note.empty()) offer_undo({});
    show_text();
}

void StatusLine::show_recording(int seconds, float level) {
    recording_ =
        QString("Recording %1:%2 ").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0')) + level_meter(level);
    show_text();
}

void StatusLine::end_recording() {
    recording_.clear();
    show_text();
}

void StatusLine::show_text() {
    static const std::map<Activity, const char*> kTexts{{Activity::None, ""},
                                                        {Activity::GeneratingSpeech, "Generating speech\u2026"},
                                                        {Activity::Speaking, "Speaking"},
                                                        {Activity::Transcribing, "Transcribing\u2026"},
                                                        {Activity::Rewriting, "Rewriting\u2026"},
                                                        {Activity::TestingMicrophone, "Testing the microphone\u2026"}};
    const QString said = joined(QString::fromUtf8(kTexts.at(activity_)), QString::fromStdString(notes_));
    const QString name = joined(recording_.isEmpty() ? "" : "Recording", said);
    // QLabel announces a new text only while the accessible name is empty: the name
    // is set before a text with a name, and after one without, so that each change
    // of the name is announced once and a new clock or level alone never is.
    if (!name.isEmpty() && name != accessibleName()) setAccessibleName(name);
    setText(joined(recording_, said));
    if (name.isEmpty() && !accessibleName().isEmpty()) setAccessibleName(name);
}

}  // namespace vox
