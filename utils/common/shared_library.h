// A library of the system opened at its first use rather than when the program
// starts (Linux), so that what loading it costs is paid by the feature that needs
// it; and the forwarders that stand in the program for the library's functions.
#pragma once

#include <mutex>
#include <string>

namespace vox {

class SharedLibrary {
public:
    // `file` is found as dlopen(3) finds a name without a "/": the program's RUNPATH
    // (its own directory), then the system's library directories; `name` is what the
    // messages call it.
    SharedLibrary(const char* file, const char* name) : file_(file), name_(name) {}
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Opens it on the first call; false when it cannot be opened, with the reason in error().
    bool open();
    const std::string& error();

    // Its function `name`. When the library cannot be opened or lacks the function, the
    // program ends with a message, as it could not have started with a linked one missing.
    template <class F>
    F* function(const char* name) {
        return reinterpret_cast<F*>(required(name));
    }

private:
    void* required(const char* name);
    const char* file_;
    const char* name_;
    std::once_flag once_;
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace vox

// Defines the C function `name` of `library` (a SharedLibrary) in the program: it
// looks the library's own up once, on its first call, and passes each call on.
#define VOX_FORWARD(library, ret, name, params, args)                 \
    extern "C" ret name params {                                      \
        static auto* const f = (library).function<ret params>(#name); \
        return f args;                                                \
    }
