// The offline voice on Linux: espeak-ng, loaded and started with its data at the
// first use and run synchronously on the caller's thread. It is not re-entrant: one
// text is spoken at a time. Its own rate (22050 Hz) is converted to the answer's as
// it speaks.
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <exception>
#include <mutex>

#include "audio/offline_voice.h"
#include "audio/offline_voice_shared.h"
#include "common/shared_library.h"

namespace {

// The library is opened when the voice first speaks: each function used here is
// defined in the program and passes its call on to the library's own.
vox::SharedLibrary& espeak_library() {
    static vox::SharedLibrary library("libespeak-ng.so.1", "espeak-ng");
    return library;
}

}  // namespace

#define VOX_ESPEAK_FORWARD(ret, name, params, args) VOX_FORWARD(espeak_library(), ret, name, params, args)

VOX_ESPEAK_FORWARD(void, espeak_ng_InitializePath, (const char* path), (path))
VOX_ESPEAK_FORWARD(espeak_ng_STATUS, espeak_ng_Initialize, (espeak_ng_ERROR_CONTEXT * context), (context))
VOX_ESPEAK_FORWARD(void, espeak_ng_ClearErrorContext, (espeak_ng_ERROR_CONTEXT * context), (context))
VOX_ESPEAK_FORWARD(espeak_ng_STATUS, espeak_ng_InitializeOutput,
                   (espeak_ng_OUTPUT_MODE mode, int buffer_length, const char* device), (mode, buffer_length, device))
VOX_ESPEAK_FORWARD(void, espeak_SetSynthCallback, (t_espeak_callback * callback), (callback))
VOX_ESPEAK_FORWARD(int, espeak_ng_GetSampleRate, (void), ())
VOX_ESPEAK_FORWARD(void, espeak_ng_GetStatusCodeMessage, (espeak_ng_STATUS status, char* buffer, size_t length),
                   (status, buffer, length))
VOX_ESPEAK_FORWARD(espeak_ng_STATUS, espeak_ng_SetVoiceByName, (const char* name), (name))
VOX_ESPEAK_FORWARD(espeak_ng_STATUS, espeak_ng_SetParameter, (espeak_PARAMETER parameter, int value, int relative),
                   (parameter, value, relative))
VOX_ESPEAK_FORWARD(espeak_ng_STATUS, espeak_ng_Synthesize,
                   (const void* text, size_t size, unsigned int position, espeak_POSITION_TYPE position_type,
                    unsigned int end_position, unsigned int flags, unsigned int* unique_identifier, void* user_data),
                   (text, size, position, position_type, end_position, flags, unique_identifier, user_data))

namespace vox {

namespace {

// Audio is handed on in pieces of this length, so that the first comes within a few
// milliseconds and a stop is seen as soon.
constexpr int kPieceMs = 10;
constexpr int kVolume = 85;  // of 100

std::mutex g_espeak;  // held around every call into espeak-ng
bool g_started = false;
int g_rate = 0;

// One text being spoken, as the synthesiser's callback sees it.
struct Speaking {
    OfflineSpeechStream& stream;
    const StopSignal* stop;
    std::exception_ptr failure;
};

// Returning non-zero ends the synthesis at once.
int take_samples(short* samples, int count, espeak_EVENT* events) {
    auto* speaking = static_cast<Speaking*>(events->user_data);
    if (speaking == nullptr) return 0;
    if (speaking->stop && speaking->stop->raised()) return 1;
    try {
        if (count > 0) speaking->stream.add(samples, static_cast<size_t>(count), g_rate);
    } catch (...) {
        speaking->failure = std::current_exception();
        return 1;
    }
    return 0;
}

std::string status_text(espeak_ng_STATUS status) {
    char text[256] = {};
    espeak_ng_GetStatusCodeMessage(status, text, sizeof text);
    return text;
}

// Under g_espeak.
void start_espeak() {
    if (g_started) return;
    if (!espeak_library().open())
        throw OfflineVoiceError("The offline voice (espeak-ng) cannot start: " + espeak_library().error() + ".");
    espeak_ng_InitializePath(nullptr);  // ESPEAK_DATA_PATH, else where the package puts its data
    espeak_ng_ERROR_CONTEXT context = nullptr;
    espeak_ng_STATUS status = espeak_ng_Initialize(&context);
    espeak_ng_ClearErrorContext(&context);
    if (status != ENS_OK)
        throw OfflineVoiceError("The offline voice (espeak-ng) cannot start: " + status_text(status) +
                                ". Is its data (the espeak-ng-data package) installed?");
    status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, kPieceMs, nullptr);
    if (status != ENS_OK)
        throw OfflineVoiceError("The offline voice (espeak-ng) cannot start: " + status_text(status) + ".");
    espeak_SetSynthCallback(take_samples);
    g_rate = espeak_ng_GetSampleRate();
    g_started = true;
}

}  // namespace

void speak_offline(const std::string& text, const std::string& voice,
                   const std::function<void(const std::string&)>& on_wav, const StopSignal* stop) {
    if (stop && stop->raised()) throw Stopped();
    std::lock_guard lock(g_espeak);
    start_espeak();
    const OfflineVoiceLook& look = offline_voice_look(voice);
    espeak_ng_STATUS status = espeak_ng_SetVoiceByName(look.espeak);
    if (status != ENS_OK)
        throw OfflineVoiceError(std::string("The offline voice (espeak-ng) has no voice \"") + look.espeak +
                                "\": " + status_text(status) + ".");
    espeak_ng_SetParameter(espeakPITCH, 50 + 4 * look.pitch, 0);
    // A little below its full volume, whose loudest moments reach full scale: room for
    // the conversion's overshoot, and still as loud as the service's speech.
    espeak_ng_SetParameter(espeakVOLUME, kVolume, 0);

    OfflineSpeechStream stream(on_wav);
    Speaking speaking{stream, stop, nullptr};
    status =
        espeak_ng_Synthesize(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &speaking);
    if (speaking.failure) std::rethrow_exception(speaking.failure);
    if (stop && stop->raised()) throw Stopped();
    if (status != ENS_OK && status != ENS_SPEECH_STOPPED)
        throw OfflineVoiceError("The offline voice (espeak-ng) failed: " + status_text(status) + ".");
    stream.finish();
}

}  // namespace vox
