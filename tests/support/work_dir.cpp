// A temporary working directory for one test, removed afterwards.
#include "work_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vox::test {

// Makes a uniquely named directory under the system's temporary one and the process's current
// directory, so that relative paths land there, and the destructor returns to the previous
// directory before deleting it.
ScopedWorkDir::ScopedWorkDir() : previous_(fs::current_path()) {
    std::string tmpl = (fs::temp_directory_path() / "voxtelle-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    fs::current_path(dir_);
}

ScopedWorkDir::~ScopedWorkDir() {
    std::error_code ec;
    fs::current_path(previous_, ec);
    // Adds owner rights to the directory itself in case a test took them away; errors go to `ec`,
    // as a destructor must not throw.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace vox::test
