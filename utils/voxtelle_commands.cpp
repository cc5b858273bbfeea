// The window's answers to the command line (app/command_line.h): each command runs what
// its action's hotkey runs in the table of actions, or speaks as the quick entry does,
// and the text or preset is refused with a reason before anything is done.
#include <QApplication>
#include <cstdlib>
#include <string_view>

#if defined(Q_OS_LINUX)
#include <xcb/xcb.h>
#endif

#include "common/text_util.h"
#include "voxtelle.h"

namespace {

// The action each command runs, by the id of its row.
constexpr struct {
    std::string_view command;
    const char* action;
} kCommandActions[] = {
    {"stop", "stop_speaking"},
    {"replay", "play_last_audio"},
    {"quick-entry", "quick_entry"},
    {"record", "record_start_stop"},
};

}  // namespace

vox::CommandAnswer Voxtelle::answer_command(const vox::Command& command) {
    vox::CommandAnswer answer{false, "the command failed; Voxtelle's standard error says why."};
    guarded(command.name.c_str(), [&] { answer = carry_out(command); });
    return answer;
}

vox::CommandAnswer Voxtelle::carry_out(const vox::Command& command) {
    if (command.name == vox::kRaiseCommand) {
        bring_to_front();
        return {};
    }
    if (command.name == "status") return {true, status_text()};
    if (command.name == "say") {
        const std::string text = vox::trim_whitespace(command.text);
        if (text.empty()) return {false, "there is no text to say."};
        queue_job("say", [this, text] { submit_text_helper(text); });
        return {};
    }
    if (command.name == "preset") {
        const std::optional<std::string> phrase = presets_.find(vox::trim_whitespace(command.text));
        if (!phrase) return {false, "there is no preset phrase \"" + command.text + "\"."};
        play_preset(*phrase);
        return {};
    }
    if (command.name == "replay" && !last_audio()) return {false, "nothing has been spoken yet to play again."};
    for (const auto& c : kCommandActions)
        if (c.command == command.name) {
            const vox::Action* action = vox::find_action(actions_, c.action);
            if (!action || !action->hotkey) break;
            action->hotkey(*this);
            return {};
        }
    return {false, "\"" + command.name + "\" is not a command of this Voxtelle."};
}

std::string Voxtelle::status_text() const {
    if (recording.load()) return "recording";
    switch (activity_.load()) {
        case Activity::GeneratingSpeech: return "generating speech";
        case Activity::Speaking: return "speaking";
        case Activity::Transcribing: return "transcribing";
        case Activity::Rewriting: return "rewriting";
        case Activity::TestingMicrophone: return "testing the microphone";
        case Activity::None: break;
    }
    return "idle";
}

void Voxtelle::bring_to_front() {
    QApplication::setQuitOnLastWindowClosed(true);
    showNormal();
    raise();
    activateWindow();
#if defined(Q_OS_LINUX)
    // Asked for by another process, the window has no event of the user's to show for it:
    // it asks as a desktop's pager does, and takes the focus at once where no window
    // manager gives it.
    if (QGuiApplication::platformName() != "xcb") return;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return;
    const auto window = static_cast<xcb_window_t>(winId());
    constexpr std::string_view kActiveWindow = "_NET_ACTIVE_WINDOW";
    if (xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(kActiveWindow.size()), kActiveWindow.data()), nullptr)) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom->atom;
        event.data.data32[0] = 2;  // a pager's request: the user's own
        event.data.data32[1] = XCB_CURRENT_TIME;
        std::free(atom);
        xcb_send_event(c, 0, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }
    // A window that is not on screen yet refuses the focus; its window manager gives it.
    std::free(xcb_request_check(c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME)));
#endif
}
