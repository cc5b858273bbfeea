// A dialog seam for benchmarks: counts the boxes a playback shows and writes the
// errors to standard error.
#pragma once

#include <cstddef>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/dialogs.h"

// Answers every dialog at once without waiting on a user: notices raise one running tally, while
// questions are declined and leave it unchanged.
class CountingDialogs : public vox::Dialogs {
public:
    void info(const std::string&, const std::string&) override { ++boxes; }
    void error(const std::string& title, const std::string& message) override {
        ++boxes;
        std::cerr << title << ": " << message << std::endl;
    }
    // An empty optional, not an empty string, so no answer stays distinct from a blank one.
    std::optional<std::string> ask_masked(const std::string&, const std::string&) override { return std::nullopt; }
    std::optional<std::string> ask_text(const std::string&, const std::string&) override { return std::nullopt; }
    bool ask_yes_no(const std::string&, const std::string&) override { return false; }
    std::optional<std::size_t> choose(const std::string&, const std::string&,
                                      const std::vector<std::string>&) override {
        return std::nullopt;
    }
    // Never reset here and not synchronised: compare before and after, with no dialog call running
    // on another thread.
    int boxes = 0;
};
