// Replacing a file in one step on POSIX systems: a new file beside it, fsync, rename,
// and the directory flushed, so that the rename reaches the disk too.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "common/replace_file.h"

namespace fs = std::filesystem;

namespace vox::detail {

namespace {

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

}  // namespace

void replace_file(const fs::path& path, const std::string& content, FileMode mode) {
    fs::path tmp = temporary_beside(path, static_cast<unsigned long>(::getpid()));
    const mode_t create_mode = mode == FileMode::OwnerOnly ? 0600 : 0666;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (fd < 0) throw std::runtime_error("[Errno " + std::to_string(errno) + "] " + file_failure(errno, path));
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw std::runtime_error(file_failure(err, path));
    };
    if (mode == FileMode::OwnerOnly) {
        if (::fchmod(fd, 0600) != 0) fail(errno);
    } else if (struct stat st{}; ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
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
        throw std::runtime_error(file_failure(err, path));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw std::runtime_error(file_failure(err, path));
    }
    // The rename itself reaches the disk with the directory.
    fs::path dir = path.parent_path();
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    remove_orphans(path);
}

}  // namespace vox::detail
