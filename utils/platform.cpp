/*
 * Supplies the operating system, home and resource directories to the rest of the program, and
 * reads and writes whole files. The directory facts live in one mutex-guarded object, filled by
 * detection on first use or by an explicit override, and the path helpers at the end build on it.
 * Files are written either in place with owner-only access or through a temporary file that is
 * renamed over the target. Failed opens and writes surface as std::runtime_error carrying a
 * readable reason.
 */
#include "platform.h"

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
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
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
// Allocated once and never deleted, so references handed out by platform() stay valid until the
// process ends. set_platform() assigns into the same object, which makes a later override visible
// through them.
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
    // A nonzero result means the path did not fit the buffer; the function then falls through to
    // the current directory.
    if (_NSGetExecutablePath(buf, &size) == 0) {
        std::error_code ec;
        // Resolves symbolic links, so a program started through a link still finds the directory
        // of the real binary. If that fails, the unresolved path is used.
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
    // An empty variable counts as unset, since an empty path would make everything built on it
    // relative.
    f.home = home && *home ? fs::path(home) : fs::current_path();
    f.resource_dir = executable_dir();
    return f;
}

const PlatformFacts& platform() {
    std::lock_guard lock(g_platform_mutex);
    // Detection runs with the lock held, so detect_platform() and what it calls must not call
    // platform(): the mutex is not recursive.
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

void write_private_file(const fs::path& path, const std::string& content) {
#if defined(_WIN32)
    // Files under the user's profile inherit an ACL that only the user (and
    // administrators) can read; Windows has no mode bits to narrow further here.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot open " + path.string() + " for writing");
    out << content;
    out.close();
    // Closing flushes the buffered bytes, so testing the stream afterwards also catches a write
    // that fails only then.
    if (!out) throw std::runtime_error("cannot write " + path.string());
#else
    // The 0600 mode applies only when open() creates the file. Existing content is truncated here,
    // and new content is written only after the mode has been narrowed.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("[Errno " + std::to_string(errno) + "] " + system_reason(errno) + ": '" + path.string() + "'");
    // A file that existed before keeps its old mode on open(): narrow it now.
    if (::fchmod(fd, 0600) != 0) {
        // Saved first because close() may overwrite errno.
        int err = errno;
        ::close(fd);
        throw std::runtime_error(system_reason(err) + ": '" + path.string() + "'");
    }
    const char* p = content.data();
    size_t left = content.size();
    // write() may accept fewer bytes than asked: if it takes 4096 of 10000, p advances by 4096 and
    // the next round offers the remaining 5904. An interrupted call is repeated with p and left
    // unchanged.
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw std::runtime_error(system_reason(err) + ": '" + path.string() + "'");
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    // Some file systems report a failed write only on close, so its result counts too.
    if (::close(fd) != 0) throw std::runtime_error(system_reason(errno) + ": '" + path.string() + "'");
#endif
}

std::string read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("[Errno " + std::to_string(errno) + "] " + system_reason(errno) + ": '" + path.string() + "'");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read '" + path.string() + "'");
    return data;
}

void write_file_atomically(const fs::path& path, const std::string& content) {
    fs::path dir = path.parent_path();
    std::random_device rd;
    std::string name = ".";
    name.append(path.filename().string()).append(".tmp").append(std::to_string(rd() % 1000000));
    // The temporary file sits beside the target because a rename cannot cross file systems. For
    // "a.txt" the name looks like ".a.txt.tmp4821".
    fs::path tmp = (dir.empty() ? fs::path(".") : dir) / name;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("[Errno " + std::to_string(errno) + "] " + system_reason(errno) + ": '" + path.string() + "'");
        out << content;
        // Pushes the buffer out so that the check below sees write errors while the target is
        // still untouched. The enclosing block then closes the stream before the rename.
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(tmp, ec);
            throw std::runtime_error("cannot write '" + path.string() + "'");
        }
    }
#if !defined(_WIN32)
    // Keep the mode of the file being replaced.
    struct stat st {};
    // Done before the rename, so the new content does not appear under the target's name with
    // another mode first. Without an existing target, the temporary file's default mode stays.
    if (::stat(path.c_str(), &st) == 0) ::chmod(tmp.c_str(), st.st_mode & 07777);
#endif
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignore;
        // Uses its own error code so that the reason for the failed rename survives for the
        // message.
        fs::remove(tmp, ignore);
        throw std::runtime_error(ec.message() + ": '" + path.string() + "'");
    }
}

}  // namespace vox

#include <iostream>

namespace vox {

// Joins the parts one by one below the resource directory and skips empty ones, so "/a//b" gives
// resource_dir/a/b. Appending "/a" whole would replace the directory, as an absolute path does in
// std::filesystem. An empty argument gives the directory itself.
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
    // Does nothing when the directory already exists, and throws filesystem_error when it cannot
    // be created.
    fs::create_directories(p);
    return p;
}

}  // namespace vox
