// The Help menu's windows: How to Use (for the virtual microphone of the system in force),
// the version, the hotkey instructions (every hotkey with the keys the user set) and the
// terms of use, rendered from their Markdown. None is modal; every call opens a further
// window, beside the main window.
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "common/platform.h"
#include "storage/licence_file.h"
#include "voxtelle.h"

namespace {

// Where the speech goes into the call: VB-Cable on Windows and macOS, the program's own
// virtual microphone on Linux.
std::string virtual_cable_step() {
    if (vox::platform().os == vox::OsKind::Linux)
        return "1. Turn on Settings \u2192 Virtual Microphone\n"
               "This creates a virtual microphone on this computer, \"Voxtelle Virtual Microphone\", and plays the "
               "speech into it through \"Voxtelle Virtual Cable\", which becomes the playback device. Nothing "
               "else needs to be installed.\n"
               "Settings \u2192 Test Virtual Microphone checks that the call can hear it.";
    return "1. Install VB-Cable if you haven't already\n"
           "https://vb-audio.com/Cable/\n"
           "This tool creates a virtual microphone on your Windows computer or Mac. Once installed you can then "
           "trigger audio to be played on this virual cable.";
}

std::string playback_device_step() {
    if (vox::platform().os == vox::OsKind::Linux)
        return "4. Select a playback device. I recommend you keep \"Voxtelle Virtual Cable\" as the first device "
               "and select your headphones as the second. Then, in the call (Zoom, Teams, Meet, Discord or any "
               "other), choose \"Voxtelle Virtual Microphone\" as the microphone.";
    return "4. Select a playback device. I recommend you select one device to be your headphones, and the other "
           "the virtuall microphone installed above (Which is usually labelled \"Cable Input (VB-Audio))\"";
}

std::string how_to_use_text() {
    return "How to Use Velloray Voxtelle:\n"
           "\n" +
           virtual_cable_step() +
           "\n"
           "\n"
           "2. Open the Voxtelle app by Velloray, and input your OpenAPI key. How to set up an API key:\n"
           "https://platform.openai.com/docs/quickstart/account-setup\n"
           "(note that this may require you to add your billing details to OpenAI's playground before a key can "
           "be generated)\n"
           "In short, you sign up, go to playground, add billing details, go to API keys, add one, copy it, paste "
           "into Voxtelle.\n"
           "\n"
           "WARNING: This will use your OpenAI key to generate audio via the OpenAI API, which will incur charges "
           "per use. So please make sure to carefully monitor use.\n"
           "OpenAI pricing: https://openai.com/api/pricing/\n"
           "\n"
           "3. Choose a voice that you prefer for the speech synthesis.\n"
           "\n" +
           playback_device_step() +
           "\n"
           "\n"
           "3. Enter the text in the provided text area that you want to convert to speech.\n"
           "\n"
           "4. Click 'Submit' to hear the spoken version of your text.\n"
           "\n"
           "5. The 'Play Last Audio' button can be used to replay the last generated speech output.\n"
           "\n"
           "6. You can change the API key at any time under the 'Settings' menu.\n"
           "\n"
           "This tool was brought to you by Velloray - We build custom apps to your requirements. Please contact "
           "us if you have a requirement for a custom app project.\n"
           "\n"
           "If you like this tool then please help us out and give us a backlink to help others find it at:\n"
           "https://velloray.com/voxtelle\n"
           "\n"
           "Please also make sure you read the Terms of use and licence statement before using this app.";
}

// A label whose lines keep to the left among themselves and wrap at `wrap`
// pixels; it is as wide as its longest line up to that width.
QLabel* wrapped_label(const QString& text, int wrap) {
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Text is laid out with fractional widths: round the longest line up.
    const int widest = static_cast<int>(std::ceil(QFontMetricsF(label->font()).size(0, text).width()));
    label->setWordWrap(true);
    label->setFixedWidth(std::min(widest, wrap));
    return label;
}

// Puts `win` beside `owner` at its top: to its right where it fits, else to its left,
// else on the side with more room as far as the screen's free area allows.
void place_beside(QWidget* win, const QWidget* owner) {
    const QScreen* screen = owner->screen();
    if (!screen) return;
    const QRect free = screen->availableGeometry();
    const QRect beside = owner->frameGeometry();
    // A frame is the size of the window's own until the window manager has framed it.
    const QSize frame = win->frameGeometry().size().expandedTo(win->size());
    constexpr int kGap = Voxtelle::kHelpWindowGap;
    const int right = beside.right() + 1 + kGap, left = beside.left() - kGap - frame.width();
    const bool fits_right = right + frame.width() <= free.right() + 1, fits_left = left >= free.left();
    const bool more_room_right = free.right() - beside.right() >= beside.left() - free.left();
    QPoint at(fits_right || (!fits_left && more_room_right) ? right : left, beside.top());
    at.setX(std::clamp(at.x(), free.left(), std::max(free.left(), free.right() + 1 - frame.width())));
    at.setY(std::clamp(at.y(), free.top(), std::max(free.top(), free.bottom() + 1 - frame.height())));
    win->move(at);
}

// A secondary window of `owner` in the common form of the help windows:
// `content` on top, then a centred "Close" button 10 pixels below it. With
// `fill`, the content takes all the space the button leaves.
QWidget* info_window(QWidget* owner, const char* name, const char* title, QSize size, QLayout* content, bool fill) {
    auto* win = new QWidget(owner, Qt::Window);
    win->setAttribute(Qt::WA_DeleteOnClose);
    win->setObjectName(name);
    win->setWindowTitle(title);
    win->resize(size);
    auto* layout = new QVBoxLayout(win);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(content, fill ? 1 : 0);
    auto* close = new QPushButton("Close");
    close->setObjectName("close");
    QObject::connect(close, &QPushButton::clicked, win, &QWidget::close);
    auto* close_box = new QHBoxLayout;
    close_box->setContentsMargins(0, 10, 0, 0);
    close_box->addStretch();
    close_box->addWidget(close);
    close_box->addStretch();
    layout->addLayout(close_box);
    if (!fill) layout->addStretch();
    place_beside(win, owner);
    win->show();
    return win;
}

// A window that shows one wrapped label, centred at its top with 10 pixels around it.
QWidget* label_window(QWidget* owner, const char* name, const char* title, QSize size, const QString& text, int wrap) {
    QLabel* label = wrapped_label(text, wrap);
    label->setObjectName("text");
    auto* box = new QHBoxLayout;
    box->setContentsMargins(10, 10, 10, 10);
    box->addStretch();
    box->addWidget(label);
    box->addStretch();
    return info_window(owner, name, title, size, box, false);
}

}  // namespace

QWidget* Voxtelle::show_instructions() {
    return label_window(this, "how_to_use", "How to Use", kHowToUseSize, QString::fromStdString(how_to_use_text()),
                        580);
}

QWidget* Voxtelle::show_version() {
    const QString text = QStringLiteral("Version " VOXTELLE_VERSION "\n\nMade by Velloray: velloray.com");
    return label_window(this, "app_version", "App Version", {300, 150}, text, 280);
}

QWidget* Voxtelle::show_hotkey_instructions() {
    const vox::HotkeySettings keys = vox::setting_hotkeys(stored_settings(), vox::default_hotkeys(actions_));
    const QString text = QString::fromStdString(vox::hotkey_instructions(actions_, keys));
    return label_window(this, "hotkey_instructions", "Hotkey Instructions", {400, 360}, text, 380);
}

QWidget* Voxtelle::show_terms_of_use() {
    // The licence is read whole before the window exists.
    const std::string text = vox::read_licence_text(vox::resource_path("LICENSE.md"));

    // The licence is Markdown: shown with its headings and emphasis, its raw HTML as text.
    auto* field = new QTextBrowser;
    field->setObjectName("terms_text");
    field->setOpenExternalLinks(true);
    field->setLineWrapMode(QTextEdit::WidgetWidth);
    field->setWordWrapMode(QTextOption::WordWrap);
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    field->document()->setMarkdown(
        QString::fromStdString(text),
        QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML));
    field->moveCursor(QTextCursor::Start);
    auto* frame = new QHBoxLayout;
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(field);
    return info_window(this, "terms_of_use", "Terms of Use", {800, 700}, frame, true);
}
