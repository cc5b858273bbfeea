// The table of the program's actions: every menu entry, tray entry and hotkey, in order.
// A new action is a row here beside its own code: the menu bar, the tray, the hotkeys,
// the hotkey window, the first settings document and the Hotkey Instructions follow the
// row. A new settings window registers itself from its own file (app/settings_windows.h).
#include <QAction>
#include <QKeySequence>
#include <stdexcept>

#include "app/settings_windows.h"
#include "ui/tray_icon.h"
#include "voxtelle.h"

// Builds the list of actions in two steps: a fixed table of rows, then the registered settings
// windows slotted in among them. A row pairs an id and a label with small functions that take the
// window as an argument, so the table holds no pointer to a particular window, and state such as a
// check mark is read when a function is called. The settings windows name the row they follow by
// its id, so they can go in only once that row is there. The command line also looks rows up by id
// and calls their hotkey function.
std::vector<vox::Action> Voxtelle::program_actions() {
    using Kind = vox::Action::Kind;
    // Designated initializers must keep the order in which Action declares its members, or the row
    // does not compile. The ids are looked up elsewhere: carry_out() finds "stop_speaking",
    // "play_last_audio", "quick_entry" and "record_start_stop" by id and needs their hotkey
    // function, so renaming one makes its command answer that it is not a command. An entry
    // function returns a reference to the window's own pointer, so that the QAction made for the
    // row can be stored there; the toggles use it later. The tray numbers run from 1 to 5 across
    // rows that stand far apart, so moving a row leaves its number as it was.
    std::vector<vox::Action> table{
        {.id = "change_api_key",
         .label = "Change API Key",
         .menu = "Settings",
         .run = [](Voxtelle& w) { w.change_api_key(); }},
        {.id = "test_virtual_microphone",
         .label = "Test Virtual Microphone",
         .menu = "Settings",
         .run = [](Voxtelle& w) { w.test_virtual_microphone(); }},
        {.id = "toggle_virtual_microphone",
         .label = "Virtual Microphone",
         .menu = "Settings",
         .kind = Kind::Check,
         .run = [](Voxtelle& w) { w.toggle_virtual_microphone(); },
         .shown = [](const Voxtelle& w) { return w.devices_.sound_server_found(); },
         .checked = [](const Voxtelle& w) { return w.has_virtual_microphone(); },
         .entry = [](Voxtelle& w) -> QAction*& { return w.virtual_microphone_action; }},
        {.id = "toggle_pass_through",
         .label = "Microphone Pass-Through",
         .menu = "Settings",
         .kind = Kind::Check,
         .run = [](Voxtelle& w) { w.toggle_pass_through(); },
         .checked = [](const Voxtelle& w) { return w.has_pass_through(); },
         .entry = [](Voxtelle& w) -> QAction*& { return w.pass_through_action; }},
        {.id = "toggle_keep_spoken_phrases",
         .label = "Keep Spoken Phrases",
         .menu = "Settings",
         .kind = Kind::Check,
         .run = [](Voxtelle& w) { w.toggle_keep_spoken_phrases(); },
         .checked = [](const Voxtelle& w) { return w.keeps_spoken_phrases(); },
         .entry = [](Voxtelle& w) -> QAction*& { return w.keep_phrases_action; }},
        {.id = "clear_spoken_phrases",
         .label = "Clear Spoken Phrases",
         .menu = "Settings",
         .run = [](Voxtelle& w) { w.clear_spoken_phrases(); }},
        {.id = "speech_model",
         .label = "Speech Model",
         .menu = "Settings",
         .kind = Kind::Submenu,
         .build = [](Voxtelle& w, QMenu* menu) { w.fill_speech_model_menu(menu); }},
        {.id = "transcription_model",
         .label = "Transcription Model",
         .menu = "Settings",
         .kind = Kind::Submenu,
         .build = [](Voxtelle& w, QMenu* menu) { w.fill_transcription_model_menu(menu); }},
        {.id = "toggle_offline_voice_fallback",
         .label = "Offline Voice When the Service Fails",
         .menu = "Settings",
         .kind = Kind::Check,
         .run = [](Voxtelle& w) { w.toggle_offline_voice_fallback(); },
         .checked = [](const Voxtelle& w) { return w.models_.falls_back_offline(); },
         .entry = [](Voxtelle& w) -> QAction*& { return w.offline_voice_action; }},
        {.id = "typing", .label = "Typing", .menu = "Settings", .kind = Kind::Submenu},
        {.id = "toggle_enter_speaks",
         .label = "Enter Speaks",
         .menu = "Settings/Typing",
         .kind = Kind::Check,
         .run = [](Voxtelle& w) { w.toggle_enter_speaks(); },
         .checked = [](const Voxtelle& w) { return w.all_day_.enter_speaks.load(); },
         .entry = [](Voxtelle& w) -> QAction*& { return w.enter_speaks_action; }},
        {.id = "toggle_clear_after_speaking",
         .label = "Clear After Speaking",
         .menu = "Settings/Typing",
         .kind = Kind::Check,
         .run = [](Voxtelle& w) { w.toggle_clear_after_speaking(); },
         .checked = [](const Voxtelle& w) { return w.all_day_.clear_after_speaking.load(); },
         .entry = [](Voxtelle& w) -> QAction*& { return w.clear_after_speaking_action; }},
        {.id = "toggle_close_to_tray",
         .label = "Close to Tray",
         .menu = "Settings",
         .kind = Kind::Check,
         .run = [](Voxtelle& w) { w.toggle_close_to_tray(); },
         .shown = [](const Voxtelle&) { return vox::TrayIcon::available(); },
         .checked = [](const Voxtelle& w) { return w.all_day_.close_to_tray.load(); },
         .entry = [](Voxtelle& w) -> QAction*& { return w.close_to_tray_action; }},

        // The hotkeys, in the order of the hotkey window's rows.
        {.id = "record_start_stop",
         .label = "Record Start/Stop",
         .hotkey = [](Voxtelle& w) { w.hotkey_record_trigger(); },
         .keys = {"ctrl", "shift", "0"},
         .in_first_document = true,
         .description = "Start or stop a recording",
         .help = "This starts a recording, then converts to text and plays when you press this hotkey again."},
        {.id = "stop_recording",
         .label = "Stop Recording",
         .hotkey = [](Voxtelle& w) { w.hotkey_stop_trigger(); },
         .keys = {"ctrl", "shift", "9"},
         .in_first_document = true,
         .description = "Stop the recording without speaking",
         .help = "If you are recording, you can press this hotkey to stop recording without playing"},
        {.id = "play_last_audio",
         .label = "Play Last Audio",
         .menu = "Playback",
         .run = [](Voxtelle& w) { w.play_last_audio(); },
         .long_job = true,
         .hotkey = [](Voxtelle& w) { w.hotkey_play_last_audio_trigger(); },
         .keys = {"ctrl", "shift", "8"},
         .in_first_document = true,
         .description = "Play the last speech again",
         .help = "This replays the last audio clip played"},
        {.id = "stop_speaking",
         .label = "Stop Speaking",
         .menu = "Playback",
         .run = [](Voxtelle& w) { w.stop_speaking(); },
         .shortcut = Qt::Key_Escape,
         .tray = 4,
         .hotkey = [](Voxtelle& w) { w.hotkey_stop_speaking_trigger(); },
         .keys = {"ctrl", "shift", "7"},
         .at_once = true,
         .description = "Stop the speech at once",
         .help = "This stops the speech at once"},
        {.id = "speak_clipboard",
         .label = "Speak Clipboard",
         .run = [](Voxtelle& w) { w.hotkey_speak_clipboard_trigger(); },
         .tray = 2,
         .hotkey = [](Voxtelle& w) { w.hotkey_speak_clipboard_trigger(); },
         .keys = {"ctrl", "shift", "6"},
         .description = "Speak the text on the clipboard",
         .help = "This speaks the text on the clipboard"},
        {.id = "quick_entry",
         .label = "Quick Entry",
         .run = [](Voxtelle& w) { w.open_quick_entry(); },
         .tray = 3,
         .hotkey = [](Voxtelle& w) { w.hotkey_quick_entry_trigger(); },
         .keys = {"ctrl", "shift", "5"},
         .at_once = true,
         .description = "Open a line to type a text to speak",
         .help = "This opens a line where you type a text to speak"},

        {.id = "apply_ai",
         .label = "Apply AI Manipulation to Input Text",
         .menu = "Input",
         .run = [](Voxtelle& w) { w.apply_ai(); },
         .long_job = true},
        {.id = "show_instructions",
         .label = "How to Use",
         .menu = "Help",
         .open = [](Voxtelle& w) { return w.show_instructions(); }},
        {.id = "show_terms_of_use",
         .label = "Terms of Use and Licence",
         .menu = "Help",
         .open = [](Voxtelle& w) { return w.show_terms_of_use(); }},
        {.id = "show_version",
         .label = "Version",
         .menu = "Help",
         .open = [](Voxtelle& w) { return w.show_version(); }},
        {.id = "show_hotkey_instructions",
         .label = "Hotkey Instructions",
         .menu = "Help",
         .open = [](Voxtelle& w) { return w.show_hotkey_instructions(); }},

        // The tray's own entries.
        {.id = "toggle_window",
         .label = "Show or Hide Window",
         .run = [](Voxtelle& w) { w.toggle_window(); },
         .tray = 1},
        {.id = "quit",
         .label = "Quit",
         .run = [](Voxtelle& w) { w.end_program(0); },
         .tray = 5,
         .tray_separator = true},
    };
    // Called once the fixed rows are in place, since a window that follows one of them is found by
    // searching this same table. It throws if a window cannot be placed, and then no table is
    // returned.
    add_settings_windows(table);
    return table;
}

// Works on a copy of the registered entries, crossing each off as it is placed, so the registrar's
// own list stays whole. Registrars are static objects in several source files, whose order of
// construction the language leaves open, so a window may be met before the one it follows.
// "pronunciations", for example, follows "push_to_talk_settings", which is no fixed row and must
// itself be placed first.
void Voxtelle::add_settings_windows(std::vector<vox::Action>& table) {
    // Each follows the entry it names, which may be another window's: placed pass by pass.
    std::vector<vox::SettingsWindowEntry> waiting(vox::SettingsWindowRegistrar::all().begin(),
                                                  vox::SettingsWindowRegistrar::all().end());
    // Each pass places at least one entry or throws, so the loop ends after at most as many passes
    // as there are entries. If A follows B and B follows a fixed row, the order A, B takes two
    // passes: the first places B, the second A. The order B, A takes one.
    while (!waiting.empty()) {
        const size_t before = waiting.size();
        // The predicate does the placing as well as the choosing. That works because erase_if
        // calls it exactly once for an entry in a pass, and because it changes the table, not the
        // vector being walked.
        std::erase_if(waiting, [&](const vox::SettingsWindowEntry& e) {
            // Searched afresh for each entry, since an insertion may move the table's storage and
            // leave older iterators dangling. The string_view makes this a comparison of
            // characters, not of pointers.
            auto after = std::find_if(table.begin(), table.end(),
                                      [&](const vox::Action& a) { return std::string_view(a.id) == e.after; });
            // Stays in the waiting list; the entry it follows may be placed later in this pass or
            // in the next.
            if (after == table.end()) return false;
            // The new row takes the menu of the row it follows, submenu path included, so moving
            // that row to another menu takes the window along. The Action is complete before
            // insert shifts anything, so reading after->menu here is sound, but the iterator must
            // not be used afterwards. When two windows name the same row, the one placed later
            // stands directly below it and pushes the earlier one down.
            table.insert(after + 1, vox::Action{.id = e.id, .label = e.title, .menu = after->menu, .open = e.open});
            return true;
        });
        // A pass that placed nothing left the table unchanged, so another would fail the same way
        // and the loop would never end. This happens when an entry names an id that does not
        // exist, or when entries follow each other in a circle. The message names the first one
        // still waiting, which may only be held up by another.
        if (waiting.size() == before)
            throw std::logic_error(std::string("The settings window ") + waiting.front().id + " follows no entry");
    }
}
