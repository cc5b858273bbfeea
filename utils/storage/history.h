// The history "history.jsonl": the last 200 texts given to speech, oldest first,
// one JSON string to a line, beside the settings document. Its reader keeps every
// line it can read and skips the others, so that a damaged file loses only its
// damaged lines; and the walk through it that Up and Down take in a text field.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vox {

inline constexpr const char* kHistoryFile = "history.jsonl";
inline constexpr size_t kHistoryLimit = 200;
// Only the file's last 16 MiB are read: a larger file was not written by the program.
inline constexpr size_t kHistoryReadLimit = 16u << 20;

// The entries of a history file's text, oldest first: every line that is one JSON
// string of UTF-8 text that is not blank (a CR before the LF is allowed), each
// once, at the place of its last line, the newest kHistoryLimit of them. `damaged`,
// when given, tells whether a line other than a blank one was left out.
std::vector<std::string> parse_history_text(const std::string& text, bool* damaged = nullptr);

// The file's text: each entry as an ASCII JSON string on a line of its own,
// platform line endings.
std::string history_text(const std::vector<std::string>& entries);

// The spoken texts of the program, kept in a file. From any thread.
class History {
public:
    // Reads the file; one that is missing or cannot be read gives an empty history.
    // A file with a line that could not be read is kept as "<name>.damaged".
    explicit History(std::filesystem::path file);

    // Oldest first.
    std::vector<std::string> entries() const;
    // Adds a spoken text as the newest entry (an earlier equal entry goes), drops the
    // oldest past kHistoryLimit and writes the file anew in one step, the old one kept
    // as "<name>.bak". A blank text is
    // not added. Throws std::runtime_error when the file cannot be written; the
    // entries are changed all the same.
    void add(const std::string& text);
    // Removes the entry of exactly that text, or every entry, and writes the file anew
    // in one step. Throws std::runtime_error as add() does.
    void remove(const std::string& text);
    void clear();

private:
    void write();  // with mutex_ held

    const std::filesystem::path file_;
    mutable std::mutex mutex_;  // guards entries_ and orders the writes of the file
    std::vector<std::string> entries_;
};

// Steps through the history from a text field, as a shell's command line does:
// back to older entries, forward to newer ones and, past the newest, to the text
// that was being typed when the walk began. A field whose text the walk did not
// put there begins a new walk.
class HistoryWalk {
public:
    // The text the field should show after a step back, or nothing at the oldest entry.
    std::optional<std::string> back(const std::vector<std::string>& entries, const std::string& shown);
    // The text after a step forward, or nothing when the walk shows the typed text.
    std::optional<std::string> forward(const std::vector<std::string>& entries, const std::string& shown);

private:
    void follow(const std::string& shown);

    size_t steps_ = 0;  // entries back from the newest; 0: the typed text
    std::string typed_;
    std::string put_;  // the text the walk put in the field last
};

}  // namespace vox
