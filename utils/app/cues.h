// The cue sounds of the hotkeys and the recorder, played on the default output device.
#pragma once

namespace vox::cue {

inline constexpr const char* kRecordStartStop = "assets/pop.wav";              // a recording starts or ends
inline constexpr const char* kStopPressed = "assets/wrong-short.wav";          // the stop hotkey was pressed
inline constexpr const char* kNoLastAudio = "assets/no-last-audio.wav";        // nothing has been spoken yet
inline constexpr const char* kSelectInput = "assets/please-select-input.wav";  // no input device chosen

}  // namespace vox::cue
