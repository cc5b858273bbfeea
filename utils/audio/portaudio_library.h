// PortAudio, loaded when the program first plays, records or looks a device up rather
// than when it starts (Linux): with libasound, libjack and JACK's database it is the
// largest part of the audio stack, and start-up's listing of the devices is another
// process's (audio/device_listing.h). Each PortAudio function the program calls is
// defined in audio/portaudio_library.cpp and passes its call on to the library's own.
#pragma once

#include "common/shared_library.h"

namespace vox {

// The library, opened on its first use; its symbols include those of the libraries it links.
SharedLibrary& portaudio_library();

}  // namespace vox
