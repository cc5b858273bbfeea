// A small tmpfs of its own, for tests of writing when the disk is full or read-only.
#include "small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace vox::test {

// When mounting isn't possible the object still exists: mounted_ stays false, why_not_ gives the
// reason, and path() names an ordinary directory.
SmallDisk::SmallDisk(size_t kib) {
    std::string templ = (std::filesystem::temp_directory_path() / "voxtelle-disk-XXXXXX").string();
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = buf.data();
    if (::geteuid() != 0) {
        why_not_ = "mounting a small file system needs root";
        return;
    }
    const std::string opts = "size=" + std::to_string(kib) + "k,mode=0755";
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
        why_not_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    // MNT_DETACH takes the mount out of the tree even if files on it are still open, leaving the
    // empty directory for remove to delete.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove(dir_, ec);
}

void SmallDisk::fill() {
    int fd = ::open((dir_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) throw std::runtime_error(std::string("cannot create the filler: ") + std::strerror(errno));
    std::vector<char> block(4096, 'f');
    // Each ENOSPC halves the request, from 4096 through 2048 down to 1 and then 0, which ends the
    // loop. Any other error ends it at once.
    for (size_t size = block.size(); size > 0;) {
        if (::write(fd, block.data(), size) < 0) {
            if (errno != ENOSPC) break;
            size /= 2;  // fill the last page to the byte
        }
    }
    ::close(fd);
}

// The remount keeps the files already there. Linux refuses it while a file on the disk is open for
// writing.
void SmallDisk::make_read_only() {
    if (::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        throw std::runtime_error(std::string("cannot make the disk read-only: ") + std::strerror(errno));
}

}  // namespace vox::test
