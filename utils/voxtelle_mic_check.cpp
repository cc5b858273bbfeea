// The self-check of what a call would hear: the test sound played on the primary
// device and looked for on the virtual microphone (or, without one, on an input
// the user picks in a small window), and the box that tells what came of it.
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "audio/mic_check.h"
#include "audio/stream_device.h"
#include "common/dialogs.h"
#include "ui/drop_down.h"
#include "voxtelle.h"

using vox::dialogs;

namespace {

constexpr const char* kTitle = "Test Virtual Microphone";
// Quieter than this, a call hears the speech faintly: the sound plays 24 dB louder.
constexpr double kFaintDbfs = -30;

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Fixed notation with one digit after the point, so -23.46 becomes "-23.5". A text longer than the
// buffer would be cut off by snprintf, not written past its end.
std::string one_decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Builds the box's text for a sound that was heard. The measured level stands beside the level the
// sound was played at, so that the user can see the loss on the way; the delay is rounded to whole
// milliseconds.
std::string arrived(const vox::HeardSound& heard, const std::string& primary, const std::string& input) {
    std::string text = "The test sound arrived: a call that uses " + quoted(input) + " hears what plays on " +
                       quoted(primary) + ".\n\nLevel: " + one_decimal(heard.level_dbfs) + " dBFS (played at " +
                       one_decimal(vox::kTestSoundLevelDbfs) +
                       " dBFS)\nDelay: " + std::to_string(std::lround(heard.delay_ms)) + " ms";
    // The comparison uses the unrounded level: -30 exactly gets no advice, while -30.04 does,
    // although both are shown as "-30.0".
    if (heard.level_dbfs < kFaintDbfs)
        text += "\n\nIt arrived faintly: turn up " + quoted(primary) + " and " + quoted(input) +
                " in the system's sound settings.";
    return text;
}

// Builds the advice for a sound that was not heard. The first hints depend on the route: with the
// virtual microphone they concern the cable and the call's choice of microphone, otherwise
// whatever links the two devices the user chose. The mute hint closes both forms.
std::string nothing_arrived(const std::string& primary, const std::string& input, bool virtual_microphone) {
    std::string text = "Nothing arrived: the test sound played on " + quoted(primary) + " did not reach " +
                       quoted(input) + ", so a call that uses it would hear nothing.\n\nCheck that:\n";
    if (virtual_microphone) {
        text += "- the primary device is " + quoted(vox::kVirtualCableDescription);
        // The device in use is named only when it differs from the cable; otherwise the hint would
        // contradict itself.
        if (primary != vox::kVirtualCableDescription) text += " (it is " + quoted(primary) + " now)";
        text += ": the virtual microphone carries only what plays into the cable;\n- the call uses " + quoted(input) +
                " as its microphone, not a monitor or another device;\n";
    } else {
        text += "- " + quoted(primary) + " carries its sound on to " + quoted(input) +
                ", through a virtual cable or a loopback;\n";
    }
    return text + "- neither device is muted or turned down in the system's sound settings.";
}

}  // namespace

// Returns null when the virtual microphone exists, since the check is then queued without a
// question. Otherwise it returns the window that asks for an input, and the check is queued from
// its button.
QWidget* Voxtelle::test_virtual_microphone() {
    wait_for_devices();  // start-up's listing, if it is still under way
    if (virtual_microphone_.exists()) {
        std::string microphone = server_menu_name(vox::kVirtualMicrophoneName, true);
        // When the lookup gives no menu name, the fixed description stands in, so
        // check_microphone() still gets a name to look up and to show.
        if (microphone.empty()) microphone = vox::kVirtualMicrophoneDescription;
        queue_job("check_microphone", [this, microphone] { check_microphone(microphone); });
        return nullptr;
    }
    if (!sound_server_found_) refresh_devices();  // the inputs there are now, as a device menu lists them
    auto* win = new QDialog(this);
    win->setObjectName("test_virtual_microphone");
    win->setAttribute(Qt::WA_DeleteOnClose);
    win->setWindowTitle(kTitle);
    auto* grid = new QGridLayout(win);
    grid->setContentsMargins(10, 10, 10, 10);
    auto* label = new QLabel(
        "There is no virtual microphone to test. The test sound plays on the primary device;\n"
        "record it from:");
    grid->addWidget(label, 0, 0, 1, 2);
    auto* input = new vox::ChoiceMenu;
    input->setObjectName("test_input");
    input->setAccessibleName("Input device to record from");
    for (const std::string& name : available_input_devices.names()) input->addItem(QString::fromStdString(name));
    // Starts from the main window's input device, so the usual choice needs no further step.
    vox::show_menu_value(input, QString::fromStdString(input_device_index.get()));
    grid->addWidget(input, 1, 0);
    auto* test = new QPushButton("Test");
    test->setObjectName("start_test");
    grid->addWidget(test, 1, 1);
    connect_command(test, &QPushButton::clicked, "test_virtual_microphone", [this, win, input] {
        // The name is copied out before the window closes, because closing deletes the window and
        // this menu with it. The job holds only the text.
        const std::string name = vox::menu_value(input).toStdString();
        win->close();
        queue_job("check_microphone", [this, name] { check_microphone(name); });
    });
    win->show();
    return win;
}

// Runs as a queued job. Both names are checked before any device is looked up, each failure ends
// the check with its own box, and the outcome is told only after playing and listening are over.
void Voxtelle::check_microphone(const std::string& input) {
    const bool virtual_microphone = virtual_microphone_.exists();
    // The primary device is read when the job's turn comes, not when it was queued, so a change
    // made in between counts. The read goes through the GUI thread, after the device listing has
    // finished.
    const std::string primary = read_on_gui([this] {
        wait_for_devices();
        return device_index.get();
    });
    if (primary == kNoPrimaryDevice) {
        dialogs().error(kTitle, "Choose the primary device first: the test sound plays on it.");
        return;
    }
    // The name is empty when the small window had no input to offer.
    if (input.empty() || input == kNoDevice) {
        dialogs().error(kTitle, "Choose the input device to record the test sound from.");
        return;
    }
    vox::HeardSound heard;
    {
        const vox::DeviceLookup now;  // the devices found are those played on and recorded from
        const std::optional<int> output = now.find(available_devices, primary, false);
        const std::optional<int> microphone = now.find(available_input_devices, input, true);
        // Both lookups are done before either is judged, so one report can name both missing
        // devices.
        std::vector<std::string> gone;
        if (!output) gone.push_back(primary);
        if (!microphone) gone.push_back(input);
        if (!gone.empty()) {
            report_unavailable(gone);
            return;
        }
        // Ends with the enclosing block, so the window no longer shows a test under way while the
        // result box is open.
        ActivityScope testing(*this, Activity::TestingMicrophone);
        try {
            heard = vox::play_and_listen(*output, *microphone, jobs_.stop_signal());
        } catch (const vox::AudioError& e) {
            dialogs().error(kTitle, std::string("The test could not run: ") + e.what());
            return;
        }
    }
    // Silence is a valid result of the test, not a failure to run it, so both outcomes use the
    // information box.
    if (heard.found)
        dialogs().info(kTitle, arrived(heard, primary, input));
    else
        dialogs().info(kTitle, nothing_arrived(primary, input, virtual_microphone));
}
