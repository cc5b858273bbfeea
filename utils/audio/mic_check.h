// The self-check of a microphone that carries what the program plays: the test
// sound, where it stands in a recording and how loud it arrived, and the run that
// plays it on an output device while it records an input device.
#pragma once

#include <optional>
#include <vector>

#include "common/stop_signal.h"

namespace vox {

// The test sound: a sweep rising from 300 Hz to 3400 Hz (the band a call carries)
// over kTestSoundSeconds, faded in and out, peaking at kTestSoundLevelDbfs; mono
// samples in [-1, 1] at `rate`. A sweep stands out from speech, music and noise and
// matches itself at one offset only, so it is found at its exact place in a recording.
inline constexpr double kTestSoundSeconds = 0.6;
inline constexpr double kTestSoundLevelDbfs = -6.0;
std::vector<float> test_sound(int rate);

struct HeardSound {
    bool found = false;
    double delay_ms = 0;    // from the moment it was played to its start in the recording
    double level_dbfs = 0;  // the peak level it arrived at
    // How closely the recording follows the sound where it matches best: 1 for an
    // exact copy at any level, near 0 for anything else.
    double similarity = 0;
};

// Looks for the test sound (made at `rate`) in `recording`, mono samples in [-1, 1]
// at `rate` whose first sample was taken `played_at_s` seconds before the sound was
// played (negative: after). Found when the recording follows it closely; its level
// then is the level of that copy, whatever noise lies over it.
HeardSound find_test_sound(const std::vector<float>& recording, int rate, double played_at_s);

// Records the device `input` while the test sound plays once on the device `output`
// (PortAudio or sound server indices, see stream_device.h), after a moment of
// silence that wakes devices asleep, and up to a second after it; looks for it in
// the recording, its delay counted from the moment it was played. A raised `stop`
// ends it at once and throws Stopped. Throws AudioError when either device fails.
HeardSound play_and_listen(int output, int input, const StopSignal& stop);

}  // namespace vox
