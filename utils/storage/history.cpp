// The history file: its tolerant reader, its writer, the kept entries with their removal, and the
// walk through them.
#include "storage/history.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <utility>

#include "common/platform.h"
#include "common/text_util.h"
#include "storage/json_text.h"

namespace fs = std::filesystem;

namespace vox {

namespace {

// The entry a line holds, or nothing: a line is read only when it is a JSON string.
std::optional<std::string> line_entry(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() != '"') return std::nullopt;
    try {
        nlohmann::ordered_json value = parse_json_text(line);
        if (!value.is_string()) return std::nullopt;
        std::string text = value.get<std::string>();
        if (trim_whitespace(text).empty()) return std::nullopt;
        return text;
    } catch (const std::exception&) {
        return std::nullopt;  // damaged: the other lines are kept
    }
}

// Moves `text` to the end of `entries`, dropping an equal entry before it.
void put_last(std::vector<std::string>& entries, std::string text) {
    entries.erase(std::remove(entries.begin(), entries.end(), text), entries.end());
    entries.push_back(std::move(text));
}

// The file's text, its last kHistoryReadLimit bytes from the first whole line among them.
std::string read_history_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return {};
    const std::streamoff skipped = std::max<std::streamoff>(0, size - static_cast<std::streamoff>(kHistoryReadLimit));
    in.seekg(skipped);
    std::string text(static_cast<size_t>(size - skipped), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
    if (skipped > 0) {
        const size_t first_break = text.find('\n');
        text.erase(0, first_break == std::string::npos ? text.size() : first_break + 1);
    }
    return text;
}

}  // namespace

std::vector<std::string> parse_history_text(const std::string& text, bool* damaged) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (std::optional<std::string> entry = line_entry(line))
            put_last(entries, std::move(*entry));
        else if (damaged && !trim_whitespace(line).empty())
            *damaged = true;
        start = end + 1;
    }
    if (entries.size() > kHistoryLimit) entries.erase(entries.begin(), entries.end() - kHistoryLimit);
    return entries;
}

std::string history_text(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& entry : entries) text += quote_ascii(entry) + text_line_ending();
    return text;
}

History::History(fs::path file) : file_(std::move(file)) {
    try {
        bool damaged = false;
        entries_ = parse_history_text(read_history_file(file_), &damaged);
        // The lines left out are not written again: the file as it was is kept.
        if (damaged) keep_damaged(file_);
    } catch (const std::exception& e) {
        std::cerr << "Could not read the history: " << e.what() << std::endl;
    }
}

std::vector<std::string> History::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void History::add(const std::string& text) {
    if (trim_whitespace(text).empty()) return;
    std::lock_guard lock(mutex_);
    put_last(entries_, text);
    if (entries_.size() > kHistoryLimit) entries_.erase(entries_.begin());
    write();
}

void History::remove(const std::string& text) {
    std::lock_guard lock(mutex_);
    const auto kept = std::remove(entries_.begin(), entries_.end(), text);
    if (kept == entries_.end()) return;
    entries_.erase(kept, entries_.end());
    write();
}

void History::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    write();
}

void History::write() { write_document(file_, history_text(entries_)); }

void HistoryWalk::follow(const std::string& shown) {
    if (steps_ > 0 && shown == put_) return;
    steps_ = 0;  // the field holds a text of its own: a new walk from it
    typed_ = shown;
}

std::optional<std::string> HistoryWalk::back(const std::vector<std::string>& entries, const std::string& shown) {
    follow(shown);
    if (steps_ >= entries.size()) return std::nullopt;
    ++steps_;
    return put_ = entries[entries.size() - steps_];
}

std::optional<std::string> HistoryWalk::forward(const std::vector<std::string>& entries, const std::string& shown) {
    follow(shown);
    if (steps_ == 0) return std::nullopt;
    steps_ = std::min(steps_ - 1, entries.size());
    return put_ = steps_ == 0 ? typed_ : entries[entries.size() - steps_];
}

}  // namespace vox
