// Replacing a file in one step on Windows: a new file beside it, committed to the
// disk, then renamed over the old one.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "common/replace_file.h"

namespace fs = std::filesystem;

namespace vox::detail {

void replace_file(const fs::path& path, const std::string& content, FileMode mode) {
    fs::path tmp = temporary_beside(path, GetCurrentProcessId());
    int fd = -1;
    (void)mode;  // the profile's inherited access rules keep the user's files private
    if (_wsopen_s(&fd, tmp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYRW, _S_IREAD | _S_IWRITE) != 0)
        throw std::runtime_error("[Errno " + std::to_string(errno) + "] " + file_failure(errno, path));
    auto fail = [&](int err) {
        _close(fd);
        std::error_code ignore;
        fs::remove(tmp, ignore);
        throw std::runtime_error(file_failure(err, path));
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
        throw std::runtime_error(file_failure(errno, path));
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignore;
        fs::remove(tmp, ignore);
        throw std::runtime_error(ec.message() + ": '" + path.string() + "'");
    }
}

}  // namespace vox::detail
