// Facts about the machine the program runs on, gathered in one place so that
// tests can stand in for another operating system (the macOS paths run on Linux).
#pragma once

#include <filesystem>
#include <string>

namespace vox {

enum class OsKind { MacOS, Windows, Linux };

struct PlatformFacts {
    OsKind os = OsKind::Linux;
    std::filesystem::path home;          // the user's home directory
    std::filesystem::path resource_dir;  // the directory of the program's executable
};

// The facts the program was built for and started with.
PlatformFacts detect_platform();

// The facts in force; detect_platform() until set_platform() replaces them.
const PlatformFacts& platform();
void set_platform(const PlatformFacts& facts);

inline bool is_macos() { return platform().os == OsKind::MacOS; }

// The line ending of text files: CR LF on Windows, LF elsewhere.
inline const char* text_line_ending() { return platform().os == OsKind::Windows ? "\r\n" : "\n"; }

// The directory that holds the running executable.
std::filesystem::path executable_dir();

// The file's bytes. Throws std::runtime_error with the system's reason.
std::string read_whole_file(const std::filesystem::path& path);

// Replaces a file's content without ever leaving a half-written file behind, also
// across a crash or a power cut: the new text goes to a temporary file beside it,
// is flushed to the disk, and then takes the old file's place in one step. When
// writing fails (a full disk, a read-only directory, a directory in the file's
// place) the old file stays as it was. A replaced file keeps its mode.
// Throws std::runtime_error with the system's reason.
void write_file_atomically(const std::filesystem::path& path, const std::string& content);

// The same for a file that only its owner may read or write, from the moment it exists.
void write_private_file(const std::filesystem::path& path, const std::string& content);

// Saves one of the user's documents (settings, presets, history, pronunciations) as
// write_file_atomically does, keeping its previous version beside it: the file's
// present bytes are first written to "<name>.bak" (one step too), so a mistaken save
// can be undone by hand. Throws std::runtime_error; the document is then untouched.
void write_document(const std::filesystem::path& path, const std::string& content);

// Keeps a document that could not be read beside it as "<name>.damaged", byte for
// byte, before anything is written in its place; a copy of the same bytes is not
// written again. Returns the copy's path. Throws std::runtime_error.
std::filesystem::path keep_damaged(const std::filesystem::path& path);

// Joins the resource directory with a relative name written with "/" separators,
// prints "Resolved path for {relative_path}: {abs_path}" and returns the path.
// The file need not exist.
std::string resource_path(const std::string& relative_path);

// macOS only: ~/Library/Application Support/velloray-voxtelle, created with any
// missing parents on every call.
std::filesystem::path app_support_path_mac();

// The user's cache folder of the program, by the OS kind in force (not created here):
// Linux $XDG_CACHE_HOME/voxtelle (an absolute one only) or else ~/.cache/voxtelle;
// macOS ~/Library/Caches/velloray-voxtelle; Windows %LOCALAPPDATA%\velloray-voxtelle\cache
// or else ~\AppData\Local\velloray-voxtelle\cache. The variables are read on every call.
std::filesystem::path cache_dir();

}  // namespace vox
