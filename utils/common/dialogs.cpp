// The dialog seam: the boxes in force, and the fallback that writes them to standard error.
#include "common/dialogs.h"

#include <iostream>
#include <mutex>

namespace vox {

namespace {

class ConsoleDialogs : public Dialogs {
public:
    void info(const std::string& title, const std::string& message) override {
        std::cerr << title << ": " << message << std::endl;
    }
    void error(const std::string& title, const std::string& message) override {
        std::cerr << title << ": " << message << std::endl;
    }
    std::optional<std::string> ask_masked(const std::string&, const std::string&) override { return std::nullopt; }
};

std::mutex g_mutex;
std::shared_ptr<Dialogs> g_dialogs;

}  // namespace

Dialogs& dialogs() {
    std::lock_guard lock(g_mutex);
    if (!g_dialogs) g_dialogs = std::make_shared<ConsoleDialogs>();
    return *g_dialogs;
}

void set_dialogs(std::shared_ptr<Dialogs> d) {
    std::lock_guard lock(g_mutex);
    g_dialogs = std::move(d);
}

}  // namespace vox
