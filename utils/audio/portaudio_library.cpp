// PortAudio's functions in the program, each passing its call on to the library's own,
// found once on its first call.
#include "audio/portaudio_library.h"

#include <pa_linux_alsa.h>
#include <portaudio.h>

namespace vox {

// Gives the program's PortAudio calls one shared library object to go through. The macro lines
// below define global functions under PortAudio's own names and signatures, so callers include the
// usual header and call as if linked to it. Each call reaches the object through this accessor,
// which creates it on first use.
SharedLibrary& portaudio_library() {
    // A function-local static is built once even if several threads arrive together, and it is
    // ready for a caller that runs during another file's static initialisation.
    static SharedLibrary library("libportaudio.so.2", "PortAudio");
    return library;
}

}  // namespace vox

// The parameter list and the argument list each come in their own parentheses, so their commas
// don't split them into further macro arguments. The accessor is qualified because these lines
// expand outside the namespace.
#define VOX_PA_FORWARD(ret, name, params, args) VOX_FORWARD(vox::portaudio_library(), ret, name, params, args)

// A function without parameters takes (void) for its signature but () for the call.
VOX_PA_FORWARD(PaError, Pa_Initialize, (void), ())
VOX_PA_FORWARD(PaError, Pa_Terminate, (void), ())
VOX_PA_FORWARD(const char*, Pa_GetErrorText, (PaError code), (code))
VOX_PA_FORWARD(const PaHostErrorInfo*, Pa_GetLastHostErrorInfo, (void), ())
VOX_PA_FORWARD(PaDeviceIndex, Pa_GetDeviceCount, (void), ())
VOX_PA_FORWARD(const PaDeviceInfo*, Pa_GetDeviceInfo, (PaDeviceIndex device), (device))
VOX_PA_FORWARD(PaDeviceIndex, Pa_GetDefaultOutputDevice, (void), ())
VOX_PA_FORWARD(PaHostApiIndex, Pa_HostApiTypeIdToHostApiIndex, (PaHostApiTypeId type), (type))
VOX_PA_FORWARD(const PaHostApiInfo*, Pa_GetHostApiInfo, (PaHostApiIndex host), (host))
VOX_PA_FORWARD(PaError, Pa_OpenStream,
               (PaStream * *stream, const PaStreamParameters* input, const PaStreamParameters* output, double rate,
                unsigned long frames_per_buffer, PaStreamFlags flags, PaStreamCallback* callback, void* user_data),
               (stream, input, output, rate, frames_per_buffer, flags, callback, user_data))
VOX_PA_FORWARD(PaError, Pa_CloseStream, (PaStream * stream), (stream))
VOX_PA_FORWARD(PaError, Pa_StartStream, (PaStream * stream), (stream))
VOX_PA_FORWARD(PaError, Pa_StopStream, (PaStream * stream), (stream))
VOX_PA_FORWARD(PaError, Pa_ReadStream, (PaStream * stream, void* buffer, unsigned long frames),
               (stream, buffer, frames))
VOX_PA_FORWARD(PaError, Pa_WriteStream, (PaStream * stream, const void* buffer, unsigned long frames),
               (stream, buffer, frames))
VOX_PA_FORWARD(signed long, Pa_GetStreamWriteAvailable, (PaStream * stream), (stream))
VOX_PA_FORWARD(const PaStreamInfo*, Pa_GetStreamInfo, (PaStream * stream), (stream))
VOX_PA_FORWARD(void, PaAlsa_InitializeStreamInfo, (PaAlsaStreamInfo * info), (info))
