// Replacing a file's content in one step, each platform in its own file
// (replace_file_posix.cpp, replace_file_windows.cpp). platform.h offers it as
// write_file_atomically and write_private_file.
#pragma once

#include <filesystem>
#include <string>

namespace vox::detail {

enum class FileMode { KeepOrDefault, OwnerOnly };

// The system's reason for an error number, with the path: "No space left on device: 'x.json'".
std::string file_failure(int err, const std::filesystem::path& path);

// New content is written to ".<name>.tmp.<process id>.<random>" beside the file.
std::string temporary_prefix(const std::filesystem::path& path);
std::filesystem::path temporary_beside(const std::filesystem::path& path, unsigned long process_id);

// Writes the content to a new file beside `path`, flushes it to the disk and gives
// it the old file's place in one step, so that after a crash or a power cut the path
// holds either the old content or the new, whole. When anything fails, the old file
// is untouched and the new one is removed. Throws std::runtime_error.
void replace_file(const std::filesystem::path& path, const std::string& content, FileMode mode);

}  // namespace vox::detail
