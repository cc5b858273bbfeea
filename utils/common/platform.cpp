#include "common/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace fs = std::filesystem;

namespace vox {

namespace {
std::mutex g_platform_mutex;
PlatformFacts* g_platform = nullptr;

std::string system_reason(int err) { return std::error_code(err, std::generic_category()).message(); }
}  // namespace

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
    f.home = home && *home ? fs::path(home) : fs::current_path();
    f.resource_dir = executable_dir();
    return f;
}

const PlatformFacts& platform() {
    std::lock_guard lock(g_platform_mutex);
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

namespace {

std::string failure(int err, const fs::path& path) { return system_reason(err) + ": '" + path.string() + "'"; }

// New content is written to ".<name>.tmp.<process id>.<random>" beside the file.
std::string temporary_prefix(const fs::path& path) { return "." + path.filename().string() + ".tmp."; }

fs::path temporary_beside(const fs::path& path) {
    static std::mutex m;
    static std::mt19937_64 rng{std::random_device{}()};
    std::lock_guard lock(m);
    fs::path dir = path.parent_path();
    std::string name = temporary_prefix(path);
#if defined(_WIN32)
    name.append(std::to_string(GetCurrentProcessId()));
#else
    name.append(std::to_string(::getpid()));
#endif
    name.append(".").append(std::to_string(rng() % 1000000000));
    return (dir.empty() ? fs::path(".") : dir) / name;
}

#if !defined(_WIN32)
// Removes what writers of this file that were killed mid-write left behind:
// temporary files of processes that no longer exist.
void remove_orphans(const fs::path& path) {
    const std::string prefix = temporary_prefix(path);
    const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        if (pid <= 0 || pid == ::getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ::unlink(it->path().c_str());
    }
}
#endif

enum class Mode { KeepOrDefault, OwnerOnly };

// Writes the content to a new file beside `path`, flushes it to the disk, gives it
// the old file's place in one step and flushes the directory, so that after a crash
// or a power cut the path holds either the old content or the new, whole. When
// anything fails, the old file is untouched and the new one is removed.
void replace_file(const fs::path& path, const std::string& content, Mode mode) {
    fs::path tmp = temporary_beside(path);
#if defined(_WIN32)
    int fd = -1;
    (void)mode;  // the profile's inherited access rules keep the user's files private
    if (_wsopen_s(&fd, tmp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYRW, _S_IREAD | _S_IWRITE) != 0)
        throw std::runtime_error("[Errno " + std::to_string(errno) + "] " + failure(errno, path));
    auto fail = [&](int err) {
        _close(fd);
        std::error_code ignore;
        fs::remove(tmp, ignore);
        throw std::runtime_error(failure(err, path));
    };
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        const unsigned chunk = static_cast<unsigned>(std::min<size_t>(left, 1u << 30));
        const int w = _write(fd, p, chunk);
        if (w < 0) fail(errno);
        p += w;
        left -= static_cast<size_t>(w);
    }
    if (_commit(fd) != 0) fail(errno);
    if (_close(fd) != 0) {
        std::error_code ignore;
        fs::remove(tmp, ignore);
        throw std::runtime_error(failure(errno, path));
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignore;
        fs::remove(tmp, ignore);
        throw std::runtime_error(ec.message() + ": '" + path.string() + "'");
    }
#else
    const mode_t create_mode = mode == Mode::OwnerOnly ? 0600 : 0666;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (fd < 0) throw std::runtime_error("[Errno " + std::to_string(errno) + "] " + failure(errno, path));
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw std::runtime_error(failure(err, path));
    };
    if (mode == Mode::OwnerOnly) {
        if (::fchmod(fd, 0600) != 0) fail(errno);
    } else if (struct stat st {}; ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ::fchmod(fd, st.st_mode & 07777);  // the replaced file's mode stays
    }
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    if (::fsync(fd) != 0) fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw std::runtime_error(failure(err, path));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw std::runtime_error(failure(err, path));
    }
    // The rename itself reaches the disk with the directory.
    fs::path dir = path.parent_path();
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    remove_orphans(path);
#endif
}

}  // namespace

std::string read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("[Errno " + std::to_string(errno) + "] " + failure(errno, path));
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read '" + path.string() + "'");
    return data;
}

void write_private_file(const fs::path& path, const std::string& content) {
    replace_file(path, content, Mode::OwnerOnly);
}

void write_file_atomically(const fs::path& path, const std::string& content) {
    replace_file(path, content, Mode::KeepOrDefault);
}

}  // namespace vox

#include <iostream>

namespace vox {

std::string resource_path(const std::string& relative_path) {
    fs::path p = platform().resource_dir;
    std::string rest = relative_path;
    size_t start = 0;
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

}  // namespace vox

namespace vox {

fs::path app_support_path_mac() {
    fs::path p = platform().home / "Library" / "Application Support" / "velloray-voxtelle";
    fs::create_directories(p);
    return p;
}

}  // namespace vox
