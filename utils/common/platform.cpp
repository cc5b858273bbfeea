// Facts about the machine, the program's resource paths, and files written in one step.
#include "common/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>

#include "common/replace_file.h"

#if defined(_WIN32)
#include <windows.h>
#endif
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace fs = std::filesystem;

namespace vox {

namespace {
std::mutex g_platform_mutex;
// Once made, the object stays at the same address: set_platform() assigns into it, so references
// that platform() gave out earlier remain valid and show the new facts.
PlatformFacts* g_platform = nullptr;
}  // namespace

namespace detail {

std::string file_failure(int err, const fs::path& path) {
    return std::error_code(err, std::generic_category()).message() + ": '" + path.string() + "'";
}

// For "notes.txt" this gives ".notes.txt.tmp.", the part that the temporary names of one file have
// in common, whichever process made them.
std::string temporary_prefix(const fs::path& path) {
    // Appended in turn: a literal put before a temporary string is where GCC 12's
    // -O3 warns falsely of overlapping copies (-Wrestrict in char_traits.h).
    std::string prefix = ".";
    prefix += path.filename().string();
    prefix += ".tmp.";
    return prefix;
}

// The name lies in the target's own directory, since a rename replaces a file in one step only
// within one file system. Process 42 drawing 7 for "notes.txt" gets ".notes.txt.tmp.42.7"; the
// process number and the draw keep writers apart.
fs::path temporary_beside(const fs::path& path, unsigned long process_id) {
    static std::mutex m;
    static std::mt19937_64 rng{std::random_device{}()};
    // The generator is shared by all threads and changes with each draw.
    std::lock_guard lock(m);
    const fs::path dir = path.parent_path();
    const std::string name =
        temporary_prefix(path) + std::to_string(process_id) + "." + std::to_string(rng() % 1000000000);
    // A bare file name has an empty parent path, which means the current directory.
    return (dir.empty() ? fs::path(".") : dir) / name;
}

}  // namespace detail

// When the system does not tell where the program lies, each branch falls through to the current
// directory.
fs::path executable_dir() {
#if defined(_WIN32)
    wchar_t buf[32768];
    DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
    if (n > 0) return fs::path(std::wstring(buf, n)).parent_path();
#elif defined(__APPLE__)
    char buf[4096];
    uint32_t size = sizeof(buf);
    if (_NSGetExecutablePath(buf, &size) == 0) {
        std::error_code ec;
        // The reported path may be a symbolic link; resolving it finds the directory of the real
        // program, and the path as reported serves when that fails.
        fs::path p = fs::canonical(buf, ec);
        return (ec ? fs::path(buf) : p).parent_path();
    }
#else
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return p.parent_path();
#endif
    return fs::current_path();
}

PlatformFacts detect_platform() {
    PlatformFacts f;
#if defined(__APPLE__)
    f.os = OsKind::MacOS;
#elif defined(_WIN32)
    f.os = OsKind::Windows;
#else
    f.os = OsKind::Linux;
#endif
#if defined(_WIN32)
    const char* home = std::getenv("USERPROFILE");
#else
    const char* home = std::getenv("HOME");
#endif
    // An empty variable counts as unset; otherwise the paths built on home would become relative.
    f.home = home && *home ? fs::path(home) : fs::current_path();
    f.resource_dir = executable_dir();
    return f;
}

const PlatformFacts& platform() {
    std::lock_guard lock(g_platform_mutex);
    // Detected at first use, unless set_platform() came first. The lock is held meanwhile and is
    // not recursive, so detect_platform() must not call platform().
    if (!g_platform) g_platform = new PlatformFacts(detect_platform());
    return *g_platform;
}

void set_platform(const PlatformFacts& facts) {
    std::lock_guard lock(g_platform_mutex);
    if (!g_platform)
        g_platform = new PlatformFacts(facts);
    else
        *g_platform = facts;
}

std::string read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("[Errno " + std::to_string(errno) + "] " + detail::file_failure(errno, path));
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read '" + path.string() + "'");
    return data;
}

void write_private_file(const fs::path& path, const std::string& content) {
    detail::replace_file(path, content, detail::FileMode::OwnerOnly);
}

void write_file_atomically(const fs::path& path, const std::string& content) {
    detail::replace_file(path, content, detail::FileMode::KeepOrDefault);
}

namespace {

// += lengthens the file name where / would add a path component: "a.json" becomes "a.json.bak".
fs::path beside(const fs::path& path, const char* suffix) {
    fs::path copy = path;
    copy += suffix;
    return copy;
}

}  // namespace

void write_document(const fs::path& path, const std::string& content) {
    std::error_code ec;
    // The first save has nothing to back up. Later ones copy the present content to ".bak" before
    // replacing it, so an unreadable document throws here and is left as it was. One earlier
    // version is kept, as each save overwrites the last backup.
    if (fs::is_regular_file(path, ec))
        detail::replace_file(beside(path, ".bak"), read_whole_file(path), detail::FileMode::KeepOrDefault);
    detail::replace_file(path, content, detail::FileMode::KeepOrDefault);
}

fs::path keep_damaged(const fs::path& path) {
    const fs::path copy = beside(path, ".damaged");
    const std::string bytes = read_whole_file(path);
    std::error_code ec;
    // The sizes are compared first, so the copy is read only when they match. An identical copy is
    // not written again; a different one is replaced. The damaged file itself stays where it is.
    if (!fs::is_regular_file(copy, ec) || fs::file_size(copy, ec) != bytes.size() || read_whole_file(copy) != bytes)
        detail::replace_file(copy, bytes, detail::FileMode::KeepOrDefault);
    return copy;
}

std::string resource_path(const std::string& relative_path) {
    fs::path p = platform().resource_dir;
    std::string rest = relative_path;
    size_t start = 0;
    // Adds the parts one by one, so the system's own separator is used. Empty parts are skipped:
    // "/icons//a.png" becomes icons and a.png under the resource directory, where appending it
    // whole would have dropped that directory as an absolute path. A trailing slash makes start
    // equal the size, which substr() still accepts.
    while (start <= rest.size()) {
        size_t slash = rest.find('/', start);
        std::string part = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty()) p /= part;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string abs = p.string();
    std::cout << "Resolved path for " << relative_path << ": " << abs << std::endl;
    return abs;
}

fs::path app_support_path_mac() {
    fs::path p = platform().home / "Library" / "Application Support" / "velloray-voxtelle";
    // Creates the directory on each call if it is not there, and throws when that fails;
    // cache_dir() only names its path.
    fs::create_directories(p);
    return p;
}

namespace {

// An environment variable holding an absolute path, or nothing.
std::optional<fs::path> absolute_from_env(const char* name) {
#if defined(_WIN32)
    // Widened character by character, which suits the plain ASCII names passed here. The wide
    // lookup keeps characters in the value that the narrow code page cannot hold.
    const std::wstring wide(name, name + std::strlen(name));
    const wchar_t* value = _wgetenv(wide.c_str());
#else
    const char* value = std::getenv(name);
#endif
    if (!value || !*value) return std::nullopt;
    fs::path p(value);
    // A relative value would point elsewhere whenever the current directory changed, so it counts
    // as unset and the caller's default applies.
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

}  // namespace

fs::path cache_dir() {
    const PlatformFacts& f = platform();
    // Chosen by the facts in force, not by #if, so facts given to set_platform() decide the layout
    // on any system.
    switch (f.os) {
        case OsKind::MacOS: return f.home / "Library" / "Caches" / "velloray-voxtelle";
        case OsKind::Windows: {
            const fs::path local = absolute_from_env("LOCALAPPDATA").value_or(f.home / "AppData" / "Local");
            return local / "velloray-voxtelle" / "cache";
        }
        case OsKind::Linux: break;
    }
    // With XDG_CACHE_HOME at /var/c this is /var/c/voxtelle; without it, .cache/voxtelle under
    // home.
    return absolute_from_env("XDG_CACHE_HOME").value_or(f.home / ".cache") / "voxtelle";
}

}  // namespace vox
