// Small text helpers shared by the window's operations.
#pragma once

#include <string>

namespace vox {

// The text with white space removed from both ends.
inline std::string trim_whitespace(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

}  // namespace vox
