// Replacing files whole: modes, and what writers killed mid-write left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/platform.h"
#include "work_dir.h"

namespace fs = std::filesystem;
using vox::test::read_file;
using vox::test::write_file;

namespace {

// Follows symbolic links, and the mask drops the file type bits, so a regular file's 0100640
// compares as 0640. If stat fails the check is recorded and the zeroed struct gives mode 0.
unsigned mode_of(const char* path) {
    struct stat st {};
    EXPECT_EQ(::stat(path, &st), 0);
    return st.st_mode & 0777;
}

}  // namespace

TEST(ReplaceFile, KeepsTheModeOrMakesItPrivate) {
    vox::test::ScopedWorkDir dir;
    write_file("doc.json", "old");
    ::chmod("doc.json", 0640);
    vox::write_file_atomically("doc.json", "new");
    EXPECT_EQ(read_file("doc.json"), "new");
    EXPECT_EQ(mode_of("doc.json"), 0640u);

    write_file("key.env", "old");
    ::chmod("key.env", 0644);
    // The file starts at 0644, so 0600 here shows that the private writer narrows the mode instead
    // of carrying the old one over.
    vox::write_private_file("key.env", "new");
    EXPECT_EQ(read_file("key.env"), "new");
    EXPECT_EQ(mode_of("key.env"), 0600u);
}

TEST(ReplaceFile, RemovesWhatKilledWritersLeftButNotWhatLiveOnesWrite) {
    vox::test::ScopedWorkDir dir;
    // Process ids above the kernel's limit belong to no process.
    const std::string dead = ".doc.json.tmp.2147483646.17";
    // The parent process is still running while the test is, so a name with its id counts as a
    // live writer's.
    const std::string live = ".doc.json.tmp." + std::to_string(::getppid()) + ".18";
    // Its process id is as dead as the first one's; only the document name in front of it differs.
    const std::string other = ".other.json.tmp.2147483646.19";
    for (const auto& name : {dead, live, other}) write_file(name, "half");
    vox::write_file_atomically("doc.json", "whole");
    EXPECT_EQ(read_file("doc.json"), "whole");
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other)) << "only this file's leftovers are looked at";
}
