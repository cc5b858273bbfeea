// PortAudio's devices: the device maps, sessions, device information and error texts.
#include "audio/devices.h"

#include <charconv>
#include <cstdarg>
#include <system_error>

#if defined(__linux__)
#include <dlfcn.h>
#endif

#include "audio/device_set.h"
#include "audio/stream_device.h"

namespace vox {

// ---------------------------------------------------------------- device map

DeviceMap& DeviceMap::operator=(const DeviceMap& other) {
    // Copying first and locking second means the two mutexes are not held together, so maps
    // assigned to each other on two threads cannot block one another.
    if (this != &other) {
        Entries copy = other.entries();
        std::lock_guard lock(mutex_);
        entries_ = std::move(copy);
    }
    return *this;
}

// Returns a snapshot: later changes to the map do not show in it.
DeviceMap::Entries DeviceMap::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void DeviceMap::remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Since add() keeps names unique this drops one entry at most, and the rest keep their order.
    std::erase_if(entries_, [&](const auto& entry) { return entry.first == name; });
}

void DeviceMap::add(const std::string& name, int index) {
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_) {
        if (entry.first == name) {
            // Only the index changes, so a name seen again stays where it first stood in the list.
            entry.second = index;
            return;
        }
    }
    entries_.emplace_back(name, index);
}

std::optional<int> DeviceMap::find(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_)
        if (entry.first == name) return entry.second;
    // Absence is told by nullopt, as 0 is a valid device index.
    return std::nullopt;
}

std::vector<std::string> DeviceMap::names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) out.push_back(entry.first);
    return out;
}

// ---------------------------------------------------------------- PortAudio

namespace {

#if defined(__linux__)
// What ALSA and JACK print while PortAudio probes its hosts and lets them go (cards
// that are not there, "jack server is not running"), with the functions that set
// where their messages go, found in the libraries PortAudio loaded: the program
// links neither, and leaves alone one that PortAudio was built without.
struct ProbeMessages {
    // ALSA's handler for the calling thread, called while the process-wide one is ALSA's own.
    using AlsaHandler = void (*)(const char* file, int line, const char* function, int error, const char* format,
                                 va_list arguments);
    using JackHandler = void (*)(const char* message);
    // Any of these pointers stays null when the library that defines it is not loaded, and callers
    // test them before use.
    AlsaHandler (*set_alsa_handler)(AlsaHandler) = nullptr;  // snd_lib_error_set_local
    void (*set_jack_error)(JackHandler) = nullptr;           // jack_set_error_function
    void (*set_jack_info)(JackHandler) = nullptr;            // jack_set_info_function
    JackHandler* jack_error = nullptr;                       // the handlers those set
    JackHandler* jack_info = nullptr;

    static const ProbeMessages& find() {
        // The lookup runs once, at the first call, and its result, nulls included, serves for the
        // rest of the program.
        static const ProbeMessages found = [] {
            ProbeMessages m;
            m.set_alsa_handler =
                reinterpret_cast<AlsaHandler (*)(AlsaHandler)>(dlsym(RTLD_DEFAULT, "snd_lib_error_set_local"));
            m.set_jack_error = reinterpret_cast<void (*)(JackHandler)>(dlsym(RTLD_DEFAULT, "jack_set_error_function"));
            m.set_jack_info = reinterpret_cast<void (*)(JackHandler)>(dlsym(RTLD_DEFAULT, "jack_set_info_function"));
            // These two symbols are variables rather than functions, so dlsym gives the address
            // where JACK keeps its current handler.
            m.jack_error = static_cast<JackHandler*>(dlsym(RTLD_DEFAULT, "jack_error_callback"));
            m.jack_info = static_cast<JackHandler*>(dlsym(RTLD_DEFAULT, "jack_info_callback"));
            return m;
        }();
        return found;
    }
    // All four are required: without the two variables the present handlers could not be saved and
    // put back.
    bool has_jack() const { return set_jack_error && set_jack_info && jack_error && jack_info; }
};

// Leaves out ALSA's and JACK's messages while it lives, with the PortAudio lock held:
// a failure that matters comes back in PortAudio's answer, which the program says in
// its own words.
class QuietProbe {
public:
    QuietProbe() {
        if (m_.set_alsa_handler)
            alsa_before_ = m_.set_alsa_handler([](const char*, int, const char*, int, const char*, va_list) {});
        if (!m_.has_jack()) return;
        // JACK's handlers are read from its variables before they are replaced. They are shared by
        // the process, which is why the PortAudio lock must be held throughout.
        jack_error_before_ = *m_.jack_error;
        jack_info_before_ = *m_.jack_info;
        m_.set_jack_error([](const char*) {});
        m_.set_jack_info([](const char*) {});
    }
    ~QuietProbe() {
        // Puts back even a null handler, which returns this thread to having no handler of its
        // own.
        if (m_.set_alsa_handler) m_.set_alsa_handler(alsa_before_);
        if (!m_.has_jack()) return;
        m_.set_jack_error(jack_error_before_);
        m_.set_jack_info(jack_info_before_);
    }
    // A copy would restore the handlers a second time, possibly in the middle of another probe.
    QuietProbe(const QuietProbe&) = delete;
    QuietProbe& operator=(const QuietProbe&) = delete;

private:
    const ProbeMessages& m_ = ProbeMessages::find();
    ProbeMessages::AlsaHandler alsa_before_ = nullptr;
    ProbeMessages::JackHandler jack_error_before_ = nullptr;
    ProbeMessages::JackHandler jack_info_before_ = nullptr;
};
#else
struct QuietProbe {};  // neither library is there to quieten
#endif

PaError initialize_portaudio() {
    [[maybe_unused]] QuietProbe quiet;
    // The result is taken before `quiet` is destroyed, so the messages stay off for the whole
    // call.
    return Pa_Initialize();
}

void terminate_portaudio() {
    [[maybe_unused]] QuietProbe quiet;
    Pa_Terminate();
}

std::recursive_mutex g_portaudio_mutex;
// PortAudio's outstanding initialisations equal the live sessions, plus one while an instance is
// kept. An instance is kept only when no session is live.
int g_live_sessions = 0;  // under the lock
bool g_instance_kept = false;
// Empty where no sign can be had; such an instance is not reused for a listing.
std::optional<std::string> g_instance_sign;  // the device set the running instance found

// Ends the kept instance when the program ends.
struct KeptInstanceEnd {
    // This object is defined after the mutex, so it is destroyed first and can still lock it. With
    // a session still live the instance is left alone.
    ~KeptInstanceEnd() {
        std::lock_guard lock(g_portaudio_mutex);
        if (g_instance_kept && g_live_sessions == 0) terminate_portaudio();
        g_instance_kept = false;
    }
} g_kept_instance_end;

DeviceMap collect_devices(bool outputs) {
    // Relist asks for a current device list, so a kept instance is reused only if the device set's
    // sign is unchanged.
    PortAudioSession session(PortAudioSession::Relist);
    DeviceMap map;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0) throw AudioError(pa_error_text(count));
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        // Devices without a record are passed over, and the numbering of the others is unaffected
        // because `i` is PortAudio's own index.
        if (!info) continue;
        if ((outputs ? info->maxOutputChannels : info->maxInputChannels) > 0) map.add(info->name ? info->name : "", i);
    }
    return map;
}

std::string repr(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value);
    std::string text(buf, ec == std::errc() ? end : buf);
    // Text with a point or exponent is already a real number, and the 'n' catches inf and nan; the
    // rest gets ".0", so 0 becomes 0.0.
    if (text.find_first_of(".en") == std::string::npos) text += ".0";  // 44100 -> 44100.0, as a real number
    return text;
}

std::string repr(const std::string& text) {
    // Picks the quote that avoids escaping where it can: double quotes for a text holding single
    // quotes alone, single quotes in the other cases.
    const char quote = (text.find('\'') != std::string::npos && text.find('"') == std::string::npos) ? '"' : '\'';
    std::string out(1, quote);
    for (char c : text) {
        if (c == quote || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back(quote);
    return out;
}

// A sound-server device as PortAudio would describe it: at the server's own rate, on
// ALSA's host, with the latencies of ALSA's default device (which is the server too).
DeviceInfo server_device_info(const ServerEndpoint& endpoint) {
    DeviceInfo info;
    info.structVersion = 2;
    info.name = endpoint.menu_name;
    info.hostApi = Pa_HostApiTypeIdToHostApiIndex(paALSA);
    (endpoint.input ? info.maxInputChannels : info.maxOutputChannels) = endpoint.channels;
    info.defaultSampleRate = endpoint.rate;
    // PortAudio gives a negative index when it has no ALSA host, and without a host or its default
    // device the fixed latencies are used.
    const PaHostApiInfo* host = info.hostApi >= 0 ? Pa_GetHostApiInfo(info.hostApi) : nullptr;
    const PaDeviceInfo* like =
        host ? Pa_GetDeviceInfo(endpoint.input ? host->defaultInputDevice : host->defaultOutputDevice) : nullptr;
    info.defaultLowInputLatency = like ? like->defaultLowInputLatency : 0.02;
    info.defaultLowOutputLatency = like ? like->defaultLowOutputLatency : 0.02;
    info.defaultHighInputLatency = like ? like->defaultHighInputLatency : 0.1;
    info.defaultHighOutputLatency = like ? like->defaultHighOutputLatency : 0.1;
    return info;
}

}  // namespace

PortAudioSession::PortAudioSession(Listing listing) {
    auto lock = lock_api();
    // While another session is live its instance cannot be replaced, so even Relist joins it and
    // sees the devices it found.
    if (g_live_sessions == 0) {
        // A listing needs a fresh instance only when the devices may have changed.
        std::optional<std::string> sign;
        // The sign is taken before PortAudio starts. A device plugged in during the start then
        // makes the next sign differ and leads to a new listing, instead of going unnoticed.
        if (listing == Relist || !g_instance_kept) sign = audio_device_set_sign();
        if (g_instance_kept) {
            g_instance_kept = false;
            // UseFound accepts the kept instance as it is; Relist needs a known sign equal to the
            // stored one. Where signs are unknown, Relist falls through to a restart.
            if (listing == UseFound || (sign && sign == g_instance_sign)) {
                kept_ = true;  // takes over the kept instance's initialisation
                ++g_live_sessions;
                return;
            }
            // PortAudio looks for devices when its count of initialisations rises from zero, so
            // the old instance has to end before the new start.
            terminate_portaudio();
        }
        g_instance_sign = std::move(sign);
    }
    PaError err = initialize_portaudio();
    // A failed start throws before the session is counted, and the destructor will not run, so the
    // count stays right.
    if (err != paNoError) throw AudioError("PortAudio could not start: " + pa_error_text(err));
    ++g_live_sessions;
}

PortAudioSession::~PortAudioSession() {
    auto lock = lock_api();
    // With sessions A and B nested, B's end terminates one initialisation and A's end keeps the
    // last. The next session can then take it over without probing the hardware again.
    if (--g_live_sessions == 0)
        g_instance_kept = true;  // its initialisation stays for the next session
    else
        terminate_portaudio();
}

// Does nothing while a session is live or when no instance is kept. Afterwards the next session
// starts PortAudio anew and stores a fresh sign.
void PortAudioSession::end_kept_instance() {
    auto lock = lock_api();
    if (g_live_sessions != 0 || !g_instance_kept) return;
    g_instance_kept = false;
    terminate_portaudio();
}

std::unique_lock<std::recursive_mutex> PortAudioSession::lock_api() {
    return std::unique_lock<std::recursive_mutex>(g_portaudio_mutex);
}

DeviceMap get_audio_devices() { return collect_devices(true); }
DeviceMap get_input_devices() { return collect_devices(false); }

std::string DeviceInfo::describe() const {
    return "{'structVersion': " + std::to_string(structVersion) + ", 'name': " + repr(name) +
           ", 'hostApi': " + std::to_string(hostApi) + ", 'maxInputChannels': " + std::to_string(maxInputChannels) +
           ", 'maxOutputChannels': " + std::to_string(maxOutputChannels) +
           ", 'defaultLowInputLatency': " + repr(defaultLowInputLatency) +
           ", 'defaultLowOutputLatency': " + repr(defaultLowOutputLatency) +
           ", 'defaultHighInputLatency': " + repr(defaultHighInputLatency) +
           ", 'defaultHighOutputLatency': " + repr(defaultHighOutputLatency) +
           ", 'defaultSampleRate': " + repr(defaultSampleRate) + "}";
}

DeviceInfo get_device_info(std::optional<int> index) {
    if (!index) throw AudioError("no device index given");
    PortAudioSession session;
    // Asked first, so an index belonging to the sound server is answered without being measured
    // against PortAudio's count.
    if (const auto endpoint = server_endpoint(*index)) return server_device_info(*endpoint);
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0) throw AudioError(pa_error_text(count));
    if (*index < 0 || *index >= count) throw AudioError("invalid device index " + std::to_string(*index));
    const PaDeviceInfo* pa = Pa_GetDeviceInfo(*index);
    if (!pa) throw AudioError("invalid device index " + std::to_string(*index));
    DeviceInfo info;
    info.structVersion = pa->structVersion;
    info.name = pa->name ? pa->name : "";
    info.hostApi = pa->hostApi;
    info.maxInputChannels = pa->maxInputChannels;
    info.maxOutputChannels = pa->maxOutputChannels;
    info.defaultLowInputLatency = pa->defaultLowInputLatency;
    info.defaultLowOutputLatency = pa->defaultLowOutputLatency;
    info.defaultHighInputLatency = pa->defaultHighInputLatency;
    info.defaultHighOutputLatency = pa->defaultHighOutputLatency;
    info.defaultSampleRate = pa->defaultSampleRate;
    return info;
}

// For a host error PortAudio's own text is generic, so the host's text is added in brackets when
// there is one. It describes the most recent host error, so ask before making further PortAudio
// calls.
std::string pa_error_text(PaError err) {
    std::string text = Pa_GetErrorText(err);
    if (err == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host && host->errorText && *host->errorText) text += std::string(" (") + host->errorText + ")";
    }
    return text;
}

// Maps bytes per sample to PortAudio's format. One byte is unsigned, as WAV stores it, and the
// wider ones are signed. Other widths throw, so a call can also serve as a check before a device
// is opened.
PaSampleFormat sample_format(int sample_width) {
    switch (sample_width) {
        case 1: return paUInt8;
        case 2: return paInt16;
        case 3: return paInt24;
        default:
            throw AudioError("unsupported sample width: " + std::to_string(sample_width) +
                             " bytes (only 8, 16 and 24-bit audio can be played)");
    }
}

}  // namespace vox
