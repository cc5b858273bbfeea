// The spoken history: the file's entries, a failure to keep one told on standard error, and their removal.
#include "app/spoken_history.h"

#include <iostream>

#include "storage/history.h"

namespace vox {

SpokenHistory::SpokenHistory() = default;
SpokenHistory::~SpokenHistory() = default;

void SpokenHistory::open(const std::filesystem::path& file) { history_ = std::make_unique<History>(file); }

std::vector<std::string> SpokenHistory::entries() const {
    return history_ ? history_->entries() : std::vector<std::string>{};
}

void SpokenHistory::add(const std::string& text) {
    if (!history_) return;
    try {
        history_->add(text);
    } catch (const std::exception& e) {
        std::cerr << "Could not keep the text in the history: " << e.what() << std::endl;
    }
}

void SpokenHistory::remove(const std::string& text) {
    if (history_) history_->remove(text);
}

void SpokenHistory::clear() {
    if (history_) history_->clear();
}

}  // namespace vox
