// The spoken history as the program keeps it: every text given to speech goes into
// "history.jsonl" beside the settings (storage/history.h), and the text area, the
// Recent tab and the quick entry read it back. From any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vox {

class History;

class SpokenHistory {
public:
    SpokenHistory();
    ~SpokenHistory();
    SpokenHistory(const SpokenHistory&) = delete;
    SpokenHistory& operator=(const SpokenHistory&) = delete;

    // Reads the file, at start-up before any speech. Until then, and when it throws
    // (its folder could not be made), the history is empty and keeps nothing.
    void open(const std::filesystem::path& file);
    // Oldest first.
    std::vector<std::string> entries() const;
    // Keeps a text given to speech; a file that cannot take it is told on standard error.
    void add(const std::string& text);
    // Forgets one text (a Recent tile's bin), or every text. Throws std::runtime_error
    // when the file cannot be written; the history has forgotten it all the same.
    void remove(const std::string& text);
    void clear();

private:
    std::unique_ptr<History> history_;
};

}  // namespace vox
