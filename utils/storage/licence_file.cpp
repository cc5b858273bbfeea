// Reading the terms of use and licence, with a text for every way it can fail.
#include "storage/licence_file.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace vox {

namespace {

// High digit first: byte 0xC3 gives "0xc3".
std::string hex_byte(unsigned char b) {
    const char* digits = "0123456789abcdef";
    return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

std::string reason(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

// Walks the bytes one sequence at a time and stops at the first fault. Positions are byte offsets
// counted from 0, not characters.
std::optional<std::string> utf8_problem(const std::string& bytes) {
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        size_t len;
        unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            // C0 and C1 are left out because they could only start overlong forms; they fall
            // through to the invalid start bytes, as does a continuation byte standing alone.
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;  // no overlong forms
            if (b == 0xED) hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            return "invalid start byte " + hex_byte(b) + " at position " + std::to_string(i);
        }
        for (size_t k = 1; k < len; ++k) {
            // Names the start of the unfinished sequence, not the end of the data: "a" followed by
            // E2 82 reports position 1.
            if (i + k >= n) return "unexpected end of data at position " + std::to_string(i);
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            // Only the second byte has a narrowed range. ED A0 80 fails at its second byte, since
            // A0 is above the limit 9F set for ED.
            const unsigned min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
            if (c < min || c > max)
                return "invalid continuation byte " + hex_byte(c) + " at position " + std::to_string(i + k);
        }
        i += len;
    }
    return std::nullopt;
}

std::string read_licence_text(const std::filesystem::path& path) {
    // Binary mode, so that the bytes checked and their positions are those of the file.
    std::FILE* f = std::fopen(path.string().c_str(), "rb");
    if (!f) {
        // Copied at once, before another call can change errno.
        const int err = errno;
        if (err == ENOENT)
            return "License file not found. Please ensure the LICENSE.md file exists in the application directory.";
        if (err == EACCES || err == EPERM)
            return "Permission denied. Please ensure the script has read access to LICENSE.md.";
        return "An unexpected error occurred while reading the license file: " + reason(err);
    }
    std::string bytes;
    char buf[16384];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, got);
    // Must come before fclose(), which ends the stream and may change errno. EIO stands in when
    // the stream reports an error but errno holds none.
    const int err = std::ferror(f) ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(f);
    if (err != 0) {
        if (err == EACCES || err == EPERM)
            return "Permission denied. Please ensure the script has read access to LICENSE.md.";
        return "An unexpected error occurred while reading the license file: " + reason(err);
    }
    // An empty file passes the check and gives an empty text.
    if (auto problem = utf8_problem(bytes)) return "Error reading license file due to encoding issue: " + *problem;
    return bytes;
}

}  // namespace vox
