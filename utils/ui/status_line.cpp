// The status line's texts and its accessible interface.
#include "ui/status_line.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <algorithm>
#include <cmath>
#include <map>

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
}

void StatusLine::show_activity(Activity activity) {
    activity_ = activity;
    show_text();
}

void StatusLine::add_note(const std::string& note) {
    notes_ = note.empty() || notes_.empty() ? note : notes_ + "; " + note;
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
