# The program's sources by folder, and the files each platform adds. The top-level
# build makes three libraries of them (the engine, the hotkey service, the window);
# the fuzz build compiles the engine's list again with its sanitizers.
#
#   common/   platform facts, files, the dialog seam, small text helpers, the job queue and its stop,
#             the queued call, what a WAV file's bytes mean, the termination signals' watch
#   audio/    devices, resampling, output streams, playback, recording, WAV, sound server, the microphone self-check,
#             the offline voice
#   openai/   the service's clients (HTTP, the Realtime WebSocket) and what its answers and events mean
#   storage/  settings, presets, their JSON text, .env, the licence file, the kept phrases, the pronunciations,
#             the spoken history
#   hotkeys/  the system-wide hotkey service and its platform backends
#   speech/   the speech engines behind one interface, one file per engine, picked by the model table
#   app/      the capabilities, without widgets: speech, transcription and rewriting, model choice,
#             the preferences, the audio devices, the recorder, push-to-talk, the spoken history,
#             the pronunciations and the all-day flags
#   ui/       the Qt side: the dialog seam's boxes, drop-down menus, the settings windows, widgets
#   voxtelle*.cpp  the main window, one companion file per subsystem

set(VOXTELLE_UTILS ${CMAKE_CURRENT_LIST_DIR})

# Logic that needs no window: tests and fuzz targets call it directly.
set(VOXTELLE_ENGINE_SOURCES
  ${VOXTELLE_UTILS}/common/dialogs.cpp
  ${VOXTELLE_UTILS}/common/job_queue.cpp
  ${VOXTELLE_UTILS}/common/platform.cpp
  ${VOXTELLE_UTILS}/common/stop_signal.cpp
  ${VOXTELLE_UTILS}/common/termination_watch.cpp
  ${VOXTELLE_UTILS}/common/text_pieces.cpp
  ${VOXTELLE_UTILS}/common/wav_format.cpp
  ${VOXTELLE_UTILS}/common/word_chars.cpp
  ${VOXTELLE_UTILS}/audio/devices.cpp
  ${VOXTELLE_UTILS}/audio/device_listing.cpp
  ${VOXTELLE_UTILS}/audio/device_set.cpp
  ${VOXTELLE_UTILS}/audio/stream_device.cpp
  ${VOXTELLE_UTILS}/audio/sound_server.cpp
  ${VOXTELLE_UTILS}/audio/pass_through.cpp
  ${VOXTELLE_UTILS}/audio/wav.cpp
  ${VOXTELLE_UTILS}/audio/resample.cpp
  ${VOXTELLE_UTILS}/audio/level.cpp
  ${VOXTELLE_UTILS}/audio/output_stream.cpp
  ${VOXTELLE_UTILS}/audio/playback.cpp
  ${VOXTELLE_UTILS}/audio/speech_joiner.cpp
  ${VOXTELLE_UTILS}/audio/recorder.cpp
  ${VOXTELLE_UTILS}/audio/mic_check.cpp
  ${VOXTELLE_UTILS}/audio/offline_voice_shared.cpp
  ${VOXTELLE_UTILS}/openai/openai_answers.cpp
  ${VOXTELLE_UTILS}/openai/openai_client.cpp
  ${VOXTELLE_UTILS}/openai/model_table.cpp
  ${VOXTELLE_UTILS}/openai/service_address.cpp
  ${VOXTELLE_UTILS}/openai/realtime_events.cpp
  ${VOXTELLE_UTILS}/speech/speech_engine.cpp
  ${VOXTELLE_UTILS}/speech/speech_engines.cpp
  ${VOXTELLE_UTILS}/speech/openai_speech_engine.cpp
  ${VOXTELLE_UTILS}/speech/realtime_speech_engine.cpp
  ${VOXTELLE_UTILS}/speech/offline_speech_engine.cpp
  ${VOXTELLE_UTILS}/storage/env_file.cpp
  ${VOXTELLE_UTILS}/storage/history.cpp
  ${VOXTELLE_UTILS}/storage/json_text.cpp
  ${VOXTELLE_UTILS}/storage/licence_file.cpp
  ${VOXTELLE_UTILS}/storage/phrase_cache.cpp
  ${VOXTELLE_UTILS}/storage/presets.cpp
  ${VOXTELLE_UTILS}/storage/pronunciations.cpp
  ${VOXTELLE_UTILS}/storage/abbreviations.cpp
  ${VOXTELLE_UTILS}/storage/settings_store.cpp)
if(WIN32)
  list(APPEND VOXTELLE_ENGINE_SOURCES ${VOXTELLE_UTILS}/common/replace_file_windows.cpp)
else()
  list(APPEND VOXTELLE_ENGINE_SOURCES ${VOXTELLE_UTILS}/common/replace_file_posix.cpp)
endif()
# The offline voice: each platform's own speech synthesiser.
if(WIN32)
  list(APPEND VOXTELLE_ENGINE_SOURCES ${VOXTELLE_UTILS}/audio/offline_voice_windows.cpp)
elseif(APPLE)
  list(APPEND VOXTELLE_ENGINE_SOURCES ${VOXTELLE_UTILS}/audio/offline_voice_macos.mm)
else()
  list(APPEND VOXTELLE_ENGINE_SOURCES ${VOXTELLE_UTILS}/audio/offline_voice_espeak.cpp)
endif()
# On Linux libcurl is loaded at its first use (openai/curl_library.cpp), not at the start.
if(UNIX AND NOT APPLE)
  list(APPEND VOXTELLE_ENGINE_SOURCES ${VOXTELLE_UTILS}/openai/curl_library.cpp)
endif()
# On Linux espeak-ng (the offline voice) is opened at its first use too, and the Realtime client
# (Boost.Beast's WebSocket, OpenSSL) is a plugin of the program's own, opened at the first phrase
# spoken through Realtime (openai/realtime_library.cpp); elsewhere the client is linked.
if(UNIX AND NOT APPLE)
  list(APPEND VOXTELLE_ENGINE_SOURCES
    ${VOXTELLE_UTILS}/common/shared_library.cpp
    ${VOXTELLE_UTILS}/openai/realtime_library.cpp)
  set(VOXTELLE_REALTIME_PLUGIN_SOURCES
    ${VOXTELLE_UTILS}/openai/realtime_speech.cpp
    ${VOXTELLE_UTILS}/openai/realtime_plugin.cpp)
else()
  list(APPEND VOXTELLE_ENGINE_SOURCES ${VOXTELLE_UTILS}/openai/realtime_speech.cpp)
endif()

# The hotkey service: what every service shares, the engine of those that grab
# keys themselves, and each platform's backends. Linux has two, chosen at run
# time: the X server's key grabs and, in Wayland sessions, the desktop portal's
# global shortcuts.
# Beside them the key holders that hold the push-to-talk key down: XTest
# in X sessions and the portal's RemoteDesktop or uinput in Wayland ones, chosen
# at run time on Linux.
set(VOXTELLE_HOTKEY_SOURCES
  ${VOXTELLE_UTILS}/hotkeys/hotkey_service.cpp
  ${VOXTELLE_UTILS}/hotkeys/hotkey_engine.cpp
  ${VOXTELLE_UTILS}/hotkeys/key_holder.cpp)
if(WIN32)
  list(APPEND VOXTELLE_HOTKEY_SOURCES
    ${VOXTELLE_UTILS}/hotkeys/hotkey_service_windows.cpp
    ${VOXTELLE_UTILS}/hotkeys/key_holder_windows.cpp)
elseif(APPLE)
  list(APPEND VOXTELLE_HOTKEY_SOURCES
    ${VOXTELLE_UTILS}/hotkeys/hotkey_service_macos.cpp
    ${VOXTELLE_UTILS}/hotkeys/key_holder_macos.cpp)
else()
  list(APPEND VOXTELLE_HOTKEY_SOURCES
    ${VOXTELLE_UTILS}/hotkeys/hotkey_service_linux.cpp
    ${VOXTELLE_UTILS}/hotkeys/hotkey_service_x11.cpp
    ${VOXTELLE_UTILS}/hotkeys/hotkey_service_portal.cpp
    ${VOXTELLE_UTILS}/hotkeys/portal_request.cpp
    ${VOXTELLE_UTILS}/hotkeys/key_holder_linux.cpp
    ${VOXTELLE_UTILS}/hotkeys/key_holder_portal.cpp
    ${VOXTELLE_UTILS}/hotkeys/key_holder_x11.cpp
    ${VOXTELLE_UTILS}/hotkeys/key_holder_uinput.cpp)
endif()

# The window: the capabilities without widgets (app/), the Voxtelle class and the Qt side of the seams.
set(VOXTELLE_WINDOW_SOURCES
  ${VOXTELLE_UTILS}/app/actions.cpp
  ${VOXTELLE_UTILS}/app/api_key.cpp
  ${VOXTELLE_UTILS}/app/key_prompt.cpp
  ${VOXTELLE_UTILS}/app/caption_page.cpp
  ${VOXTELLE_UTILS}/app/caption_server.cpp
  ${VOXTELLE_UTILS}/app/captions.cpp
  ${VOXTELLE_UTILS}/app/command_line.cpp
  ${VOXTELLE_UTILS}/app/chatbox.cpp
  ${VOXTELLE_UTILS}/app/deleted_phrases.cpp
  ${VOXTELLE_UTILS}/app/all_day.cpp
  ${VOXTELLE_UTILS}/app/devices.cpp
  ${VOXTELLE_UTILS}/app/devices_mic_check.cpp
  ${VOXTELLE_UTILS}/app/levels.cpp
  ${VOXTELLE_UTILS}/app/models.cpp
  ${VOXTELLE_UTILS}/app/preferences.cpp
  ${VOXTELLE_UTILS}/app/preset_store.cpp
  ${VOXTELLE_UTILS}/app/push_to_talk.cpp
  ${VOXTELLE_UTILS}/app/recorder.cpp
  ${VOXTELLE_UTILS}/app/settings_windows.h
  ${VOXTELLE_UTILS}/app/speech.cpp
  ${VOXTELLE_UTILS}/app/spoken_history.cpp
  ${VOXTELLE_UTILS}/app/transcription.cpp
  ${VOXTELLE_UTILS}/app/word_predictor.cpp
  ${VOXTELLE_UTILS}/app/suggestion_typing.cpp
  ${VOXTELLE_UTILS}/app/word_prediction.cpp
  ${VOXTELLE_UTILS}/app/initials.cpp
  ${VOXTELLE_UTILS}/ui/suggestion_row.cpp
  ${VOXTELLE_UTILS}/voxtelle_prediction.cpp
  ${VOXTELLE_UTILS}/ui/qt_dialogs.cpp
  ${VOXTELLE_UTILS}/ui/drop_down.cpp
  ${VOXTELLE_UTILS}/ui/chat_gpt_settings_window.cpp
  ${VOXTELLE_UTILS}/ui/output_levels_window.cpp
  ${VOXTELLE_UTILS}/ui/hotkey_settings_window.cpp
  ${VOXTELLE_UTILS}/ui/pronunciations_window.cpp
  ${VOXTELLE_UTILS}/app/typing_aids.cpp
  ${VOXTELLE_UTILS}/ui/abbreviation_keys.cpp
  ${VOXTELLE_UTILS}/ui/abbreviations_window.cpp
  ${VOXTELLE_UTILS}/ui/sentence_watch.cpp
  ${VOXTELLE_UTILS}/ui/table_window.cpp
  ${VOXTELLE_UTILS}/voxtelle_typing_aids.cpp
  ${VOXTELLE_UTILS}/ui/tray_icon.cpp
  ${VOXTELLE_UTILS}/ui/push_to_talk_window.cpp
  ${VOXTELLE_UTILS}/ui/captions_window.cpp
  ${VOXTELLE_UTILS}/ui/chatbox_window.cpp
  ${VOXTELLE_UTILS}/ui/speak_in_window.cpp
  ${VOXTELLE_UTILS}/ui/status_line.cpp
  ${VOXTELLE_UTILS}/ui/main_panel.cpp
  ${VOXTELLE_UTILS}/ui/preset_browser.cpp
  ${VOXTELLE_UTILS}/ui/history_keys.cpp
  ${VOXTELLE_UTILS}/ui/quick_entry.cpp
  ${VOXTELLE_UTILS}/ui/accessible_factory.h
  ${VOXTELLE_UTILS}/ui/button_style.h
  ${VOXTELLE_UTILS}/ui/clickable_label.h
  ${VOXTELLE_UTILS}/ui/event_hook.h
  ${VOXTELLE_UTILS}/voxtelle.h
  ${VOXTELLE_UTILS}/voxtelle.cpp
  ${VOXTELLE_UTILS}/voxtelle_actions.cpp
  ${VOXTELLE_UTILS}/voxtelle_commands.cpp
  ${VOXTELLE_UTILS}/voxtelle_chatbox.cpp
  ${VOXTELLE_UTILS}/voxtelle_devices.cpp
  ${VOXTELLE_UTILS}/voxtelle_end.cpp
  ${VOXTELLE_UTILS}/voxtelle_entry.cpp
  ${VOXTELLE_UTILS}/voxtelle_help.cpp
  ${VOXTELLE_UTILS}/voxtelle_hotkeys.cpp
  ${VOXTELLE_UTILS}/voxtelle_presets.cpp
  ${VOXTELLE_UTILS}/voxtelle_recorder.cpp
  ${VOXTELLE_UTILS}/voxtelle_models.cpp
  ${VOXTELLE_UTILS}/voxtelle_settings.cpp
  ${VOXTELLE_UTILS}/voxtelle_speech.cpp
  ${VOXTELLE_UTILS}/voxtelle_all_day.cpp)
# The command line's socket: a Unix socket of the program's own, Qt's named pipe on Windows.
if(WIN32)
  list(APPEND VOXTELLE_WINDOW_SOURCES ${VOXTELLE_UTILS}/app/command_socket_windows.cpp)
else()
  list(APPEND VOXTELLE_WINDOW_SOURCES ${VOXTELLE_UTILS}/app/command_socket_posix.cpp)
endif()
