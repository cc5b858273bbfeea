// A library of the system opened at its first use: dlopen(3) once, then dlsym(3).
#include "common/shared_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace vox {

bool SharedLibrary::open() {
    std::call_once(once_, [this] {
        handle_ = ::dlopen(file_, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) error_ = ::dlerror();
    });
    return handle_ != nullptr;
}

const std::string& SharedLibrary::error() {
    open();
    return error_;
}

void* SharedLibrary::required(const char* name) {
    void* f = open() ? ::dlsym(handle_, name) : nullptr;
    if (!f) {
        std::fprintf(stderr, "Cannot use %s (%s): %s\n", name_, name, handle_ ? "no such function" : error_.c_str());
        std::abort();
    }
    return f;
}

}  // namespace vox
