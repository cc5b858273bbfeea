// The offline voice on Windows: a SAPI voice of the kind asked for speaking into a
// stream of this program's own, in the answer's format (24 kHz, 16-bit mono), so that
// nothing needs converting. The voice speaks on SAPI's thread; the calling thread hands
// on what it has written so far between short waits, and looks for a stop there.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// SAPI's headers need windows.h before them.
#include <sapi.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "audio/offline_voice.h"
#include "audio/offline_voice_shared.h"

using Microsoft::WRL::ComPtr;

namespace vox {

namespace {

constexpr int kRate = 24000;
constexpr DWORD kWaitMs = 5;  // between the pieces handed on, and the looks for a stop
// SAPI's format identifier for a stream described by a WAVEFORMATEX (SPDFID_WaveFormatEx,
// which not every SDK's libraries define).
constexpr GUID kWaveFormatEx = {0xC31ADBAE, 0x527F, 0x4FF5, {0xA2, 0x30, 0xF6, 0x2B, 0xB6, 0x1F, 0xF7, 0x0C}};

// What SAPI writes, kept for the calling thread. SAPI only writes and asks where it is.
class SpeechSink : public IStream {
public:
    // Whole samples written since the last call.
    std::vector<int16_t> take() {
        std::lock_guard lock(mutex_);
        std::vector<int16_t> samples(pending_.size() / 2);
        std::memcpy(samples.data(), pending_.data(), samples.size() * 2);
        pending_.erase(0, samples.size() * 2);
        return samples;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (id == IID_IUnknown || id == IID_ISequentialStream || id == IID_IStream) {
            *out = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* written) override {
        {
            std::lock_guard lock(mutex_);
            pending_.append(static_cast<const char*>(data), size);
        }
        position_ += size;
        if (written) *written = size;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override {
        const LONGLONG from = origin == STREAM_SEEK_SET ? 0 : static_cast<LONGLONG>(position_.load());
        if (origin == STREAM_SEEK_END || from + move.QuadPart != static_cast<LONGLONG>(position_.load()))
            return STG_E_INVALIDFUNCTION;
        if (at) at->QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    virtual ~SpeechSink() = default;
    std::atomic<ULONG> references_{1};
    std::atomic<ULONGLONG> position_{0};
    std::mutex mutex_;
    std::string pending_;
};

void check(HRESULT result, const char* what) {
    if (FAILED(result)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
        throw OfflineVoiceError(std::string("The offline voice (Windows speech) ") + what + " (" + code + ").");
    }
}

// The first installed voice of that kind, English where there is one; the system's
// default voice stays where there is none.
void choose_voice(ISpVoice* speaker, bool female) {
    ComPtr<ISpObjectTokenCategory> category;
    ComPtr<IEnumSpObjectTokens> tokens;
    ComPtr<ISpObjectToken> token;
    if (SUCCEEDED(CoCreateInstance(CLSID_SpObjectTokenCategory, nullptr, CLSCTX_ALL, IID_ISpObjectTokenCategory,
                                   reinterpret_cast<void**>(category.GetAddressOf()))) &&
        SUCCEEDED(category->SetId(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Speech\\Voices", FALSE)) &&
        SUCCEEDED(
            category->EnumTokens(female ? L"Gender=Female" : L"Gender=Male", L"Language=409", tokens.GetAddressOf())) &&
        tokens->Next(1, token.GetAddressOf(), nullptr) == S_OK)
        speaker->SetVoice(token.Get());
}

// The text as SAPI's XML at the voice's pitch: the text's own markup characters escaped.
std::wstring spoken_xml(const std::string& text, int pitch) {
    std::wstring wide(
        static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0)),
        L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        static_cast<int>(wide.size()));
    std::wstring xml = L"<pitch absmiddle=\"" + std::to_wstring(pitch) + L"\">";
    for (const wchar_t c : wide) {
        if (c == L'<')
            xml += L"&lt;";
        else if (c == L'>')
            xml += L"&gt;";
        else if (c == L'&')
            xml += L"&amp;";
        else
            xml += c;
    }
    return xml + L"</pitch>";
}

// COM on this thread for the call: the caller's own where it set it up already.
struct ComScope {
    ComScope() : started(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~ComScope() {
        if (started) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    const bool started;
};

}  // namespace

void speak_offline(const std::string& text, const std::string& voice,
                   const std::function<void(const std::string&)>& on_wav, const StopSignal* stop) {
    if (stop && stop->raised()) throw Stopped();
    const ComScope com;
    ComPtr<ISpVoice> speaker;
    check(CoCreateInstance(CLSID_SpVoice, nullptr, CLSCTX_ALL, IID_ISpVoice,
                           reinterpret_cast<void**>(speaker.GetAddressOf())),
          "is not available");
    const OfflineVoiceLook& look = offline_voice_look(voice);
    choose_voice(speaker.Get(), look.female);

    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = kRate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = kRate * 2;
    ComPtr<SpeechSink> sink;
    sink.Attach(new SpeechSink);
    ComPtr<ISpStream> output;
    check(CoCreateInstance(CLSID_SpStream, nullptr, CLSCTX_ALL, IID_ISpStream,
                           reinterpret_cast<void**>(output.GetAddressOf())),
          "cannot make its output stream");
    check(output->SetBaseStream(sink.Get(), kWaveFormatEx, &format), "cannot speak in 24 kHz");
    check(speaker->SetOutput(output.Get(), FALSE), "cannot speak into its output stream");

    OfflineSpeechStream answer(on_wav);
    check(speaker->Speak(spoken_xml(text, look.pitch).c_str(), SPF_ASYNC | SPF_IS_XML, nullptr), "cannot speak");
    // Whatever ends the wait early (a stop, a failing receiver) silences the voice.
    struct Silencer {
        ISpVoice* speaker;
        bool done = false;
        ~Silencer() {
            if (!done) speaker->Speak(nullptr, SPF_PURGEBEFORESPEAK, nullptr);
        }
    } silencer{speaker.Get()};
    for (;;) {
        const HRESULT waited = speaker->WaitUntilDone(kWaitMs);  // S_OK once done, S_FALSE meanwhile
        check(waited, "failed while speaking");
        const std::vector<int16_t> samples = sink->take();
        answer.add(samples.data(), samples.size(), kRate);
        if (stop && stop->raised()) throw Stopped();
        if (waited == S_OK) break;
    }
    silencer.done = true;
    answer.finish();
}

}  // namespace vox
