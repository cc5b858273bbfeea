// A small file system of its own (a tmpfs) for tests of writing when the disk is
// full or read-only. Mounting needs root: without it, available() is false and
// the test skips.
#pragma once

#include <filesystem>
#include <string>

namespace vox::test {

class SmallDisk {
public:
    explicit SmallDisk(size_t kib = 256);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool available() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    const std::filesystem::path& path() const { return dir_; }

    // Writes a filler file until no byte more fits.
    void fill();
    // Makes the whole file system read-only.
    void make_read_only();

private:
    std::filesystem::path dir_;
    bool mounted_ = false;
    std::string why_not_;
};

}  // namespace vox::test
