// A headless Chromium driven over its DevTools pipe: opens a page and evaluates
// script in it, while the caller's Qt event loop keeps running (the page's server may
// be served by it).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace vox::test {

class HeadlessChromium {
public:
    // The browser's program, or "" when none is installed.
    static std::string program();
    // Starts the browser with a fresh profile; throws std::runtime_error when it cannot.
    HeadlessChromium();
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    // Opens `url` in a new tab, which evaluate() then runs in.
    void open(const std::string& url);
    // The value of `expression` in the tab (a promise's once it settles). Throws
    // std::runtime_error when the script throws or no answer comes within `limit`.
    nlohmann::json evaluate(const std::string& expression, std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    nlohmann::json command(const std::string& method, const nlohmann::json& params, const std::string& session,
                           std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    int to_browser_ = -1, from_browser_ = -1;
    std::string received_;
    int next_id_ = 0;
    std::string session_;
    std::filesystem::path profile_;
};

}  // namespace vox::test
